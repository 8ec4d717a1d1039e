// Starts the simulated network-audio driver inside the host process, for trying a pane
// without the real driver.
#pragma once

#include <QString>

#include <memory>

namespace prefpane {

class SimulatedDriverSession {
 public:
  virtual ~SimulatedDriverSession() = default;
};

// The running driver (it stops when the session is dropped), or null with a reason.
std::unique_ptr<SimulatedDriverSession> startSimulatedDriver(const QString& scenarioFile,
                                                             QString* error);

}  // namespace prefpane
