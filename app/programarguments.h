// The program's command line, shared between Qt and the window.
//
// The driver pane starts the program on a device with two arguments, the device's service
// name and name, and marks that launch with TAVRO_DEVICE_LAUNCH in the program's
// environment. Those names come from the network and may begin with '-' ("-display",
// "-platform"): with the mark, Qt is given only the program's name, the two arguments go to
// the window as they are, and the mark is taken out of the environment so that nothing the
// program starts inherits it. Without the mark (a person at a terminal), Qt takes its own
// options first, as in any Qt program (TAVRO -style fusion), and the window gets the rest.
#pragma once

#include <QStringList>

#include <vector>

class CProgramArguments {
 public:
  static constexpr const char* kDeviceLaunchVariable = "TAVRO_DEVICE_LAUNCH";

  // Reads the mark (and removes it from the environment). argv stays untouched.
  CProgramArguments(int argc, char** argv);
  CProgramArguments(const CProgramArguments&) = delete;
  CProgramArguments& operator=(const CProgramArguments&) = delete;

  // What the application object is made with; both live as long as this object.
  int& QtArgc() { return m_iQtArgc; }
  char** QtArgv() { return m_QtArgv.data(); }

  bool IsDeviceLaunch() const { return m_bDeviceLaunch; }
  // The window's arguments, program name first: without the mark, what Qt left (ask once
  // the application object exists).
  QStringList WindowArguments() const;

 private:
  bool m_bDeviceLaunch = false;
  int m_iQtArgc = 0;
  std::vector<char*> m_QtArgv;
  QStringList m_qslDeviceLaunch;
};
