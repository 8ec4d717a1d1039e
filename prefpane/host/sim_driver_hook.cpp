#include "sim_driver_hook.h"

#include "sim/SimulatedDriver.h"

namespace prefpane {

namespace {

class Session : public SimulatedDriverSession {
 public:
  sim::SimulatedDriver driver;
};

}  // namespace

std::unique_ptr<SimulatedDriverSession> startSimulatedDriver(const QString& scenarioFile,
                                                             QString* error) {
  auto session = std::make_unique<Session>();
  if (!scenarioFile.isEmpty()) {
    std::string why;
    if (!session->driver.LoadScenarioFile(scenarioFile, &why)) {
      *error = QStringLiteral("scenario %1: %2").arg(scenarioFile, QString::fromStdString(why));
      return nullptr;
    }
  }
  // A scenario may keep the driver unplugged ("plugged": false); otherwise it is there.
  if (scenarioFile.isEmpty()) session->driver.Plug();
  return session;
}

}  // namespace prefpane
