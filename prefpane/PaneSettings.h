// Settings of the pane that are fixed when it is built.
#pragma once

namespace PaneSettings {

// The TAVRO program as the workspace knows it (platform::Workspace resolves it to the
// executable): started on a TAVRO device with its service name and display name.
constexpr const char* kTAVROApplicationIdentifier = "TAVRO";

// Where the pane's images live among its resources.
constexpr const char* kBundleResources = ":/TAVROPreferencePanel";

}  // namespace PaneSettings
