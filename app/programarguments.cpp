#include "app/programarguments.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cstdlib>

CProgramArguments::CProgramArguments(int argc, char** argv) {
  m_bDeviceLaunch = std::getenv(kDeviceLaunchVariable) != nullptr;
  if (m_bDeviceLaunch) {
    ::unsetenv(kDeviceLaunchVariable);
    // Decoded as Qt decodes the arguments it keeps.
    for (int i = 0; i < argc; ++i) m_qslDeviceLaunch << QString::fromLocal8Bit(argv[i]);
  }
  // A copy: Qt rearranges the array it is given as it takes its options out.
  m_iQtArgc = m_bDeviceLaunch ? std::min(argc, 1) : argc;
  m_QtArgv.assign(argv, argv + m_iQtArgc);
  m_QtArgv.push_back(nullptr);
}

QStringList CProgramArguments::WindowArguments() const {
  return m_bDeviceLaunch ? m_qslDeviceLaunch : QCoreApplication::arguments();
}
