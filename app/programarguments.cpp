#include "app/programarguments.h"

#include <QCoreApplication>
#include <QString>

#include <cstdlib>

CProgramArguments::CProgramArguments(int argc, char** argv) {
  m_bDeviceLaunch = std::getenv(kDeviceLaunchVariable) != nullptr;
  if (m_bDeviceLaunch) ::unsetenv(kDeviceLaunchVariable);
  // A copy: Qt rearranges the array it is given as it takes its options out.
  m_QtArgv.assign(argv, argv + argc);
  m_QtArgv.push_back(nullptr);
  m_iQtArgc = argc;
  if (m_bDeviceLaunch) {
    // Decoded as Qt decodes the arguments it keeps.
    for (int i = 0; i < argc; ++i) m_qslDeviceLaunch << QString::fromLocal8Bit(argv[i]);
    m_iQtArgc = argc > 0 ? 1 : 0;
    m_QtArgv.resize(m_iQtArgc);
    m_QtArgv.push_back(nullptr);
  }
}

QStringList CProgramArguments::WindowArguments() const {
  return m_bDeviceLaunch ? m_qslDeviceLaunch : QCoreApplication::arguments();
}
