#include "sim_driver_hook.h"

namespace prefpane {

std::unique_ptr<SimulatedDriverSession> startSimulatedDriver(const QString&, QString* error) {
  *error = QStringLiteral("this build has no simulated driver");
  return nullptr;
}

}  // namespace prefpane
