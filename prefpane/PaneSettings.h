// Settings of the pane that are fixed when it is built.
#pragma once

namespace PaneSettings {

// The TAVRO program as the workspace knows it (platform::Workspace resolves it to the
// executable): started on a TAVRO device with its service name and display name.
constexpr const char* kTAVROApplicationIdentifier = "TAVRO";

// Set in the environment of the TAVRO program that the pane starts on a device: it tells the
// program that its two arguments are the device's service name and name, whatever they look
// like, so that none of them is taken as one of Qt's own options (a device on the network
// could call itself "-display" or "-platform").
constexpr const char* kTAVRODeviceLaunchVariable = "TAVRO_DEVICE_LAUNCH";

// Where the pane's images live among its resources.
constexpr const char* kBundleResources = ":/TAVROPreferencePanel";

}  // namespace PaneSettings
