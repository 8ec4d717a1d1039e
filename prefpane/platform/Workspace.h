// Starting programs and opening URLs for the pane.
//
// Programs are named by an application identifier, which is resolved to an executable:
// first through the table that RegisterApplication fills (tests set entries there), then as
// a program of that name beside the running executable (an installed host and the installed
// TAVRO program share one folder), then, for an executable run from inside the build tree,
// among the programs built in that tree, then on PATH. A program is started detached with an argument vector, never through a shell.
// URLs go to the desktop's URL handler (QDesktopServices, which tests can redirect).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

class Workspace {
 public:
  // Maps an application identifier to an executable path (an empty path removes it).
  static void RegisterApplication(const std::string& identifier, const std::string& executable);
  // The executable for the identifier, empty when none is found. lookedIn, when given, gets
  // the places searched, in order, up to the one that held it: a registered path, folders,
  // and last "PATH (...)" with the search path's value.
  static std::string FindApplication(const std::string& identifier,
                                     std::vector<std::string>* lookedIn = nullptr);
  // Variables set in a started program's environment (name, value), beside those it
  // inherits from this process.
  using Environment = std::vector<std::pair<std::string, std::string>>;
  // Starts the application with arguments, in this process's environment with `environment`
  // set in it; returns its process id, or 0 when it could not be found or started, and then,
  // when failure is given, tells why and where the program was looked for.
  static long LaunchApplication(const std::string& identifier,
                                const std::vector<std::string>& arguments,
                                std::string* failure = nullptr, const Environment& environment = {});
  // Hands the URL to the desktop; false when it was refused or nothing could open it.
  static bool OpenURL(const std::string& url);
};

}  // namespace platform
