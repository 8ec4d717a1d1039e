// Preference pane figures, all in one run:
// - one refresh tick of the pane (CPU time) on the simulated driver (settings, status, exclusive use,
//   default output, a three-device list, the link LED), beside one bare settings read of
//   the driver: the tick costs `ratio_tick_to_settings_read` such reads;
// - the share of a one-second period that the tick takes (`tick_share_of_period`);
// - the settings host as a process, with the pane selected on the simulated driver and
//   nothing changing, sampled from /proc over TAVRO_PANE_IDLE_SECONDS (default 30):
//   `cpu_share_of_one_core` (the goal is under 0.005).
#include "TAVROPreferencePanel.h"

#include "CAHALCorvaneRAVENNAAudioDevice.h"
#include "platform/CACF.h"
#include "platform/PropertyListJson.h"
#include "sim/SimulatedDriver.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

double g_settingsReadNs = 0;

// CPU time of the calling thread in nanoseconds: the figures below are ratios of CPU costs,
// which other load on the machine does not stretch as it stretches wall time.
double threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

std::unique_ptr<sim::SimulatedDriver> studioDriver() {
  auto driver = std::make_unique<sim::SimulatedDriver>();
  std::string error;
  if (!driver->LoadScenarioFile(QStringLiteral(STUDIO_SCENARIO), &error)) {
    std::fprintf(stderr, "scenario: %s\n", error.c_str());
    std::abort();
  }
  return driver;
}

void BM_DriverSettingsRead(benchmark::State& state) {
  auto driver = studioDriver();
  const CACFString uid = CACFString::FromUtf8("CorvaneRAVENNAAudioDevice:0");
  CAHALCorvaneRAVENNAAudioDevice device(uid.GetCFString());
  for (auto _ : state) {
    CCorvaneRAVENNASettings settings(device.GetSettings(), true);
    benchmark::DoNotOptimize(settings.GetSampleRate());
  }
  const double start = threadCpuNs();
  for (int i = 0; i < 20000; ++i) {
    CCorvaneRAVENNASettings settings(device.GetSettings(), true);
    benchmark::DoNotOptimize(settings.GetSampleRate());
  }
  g_settingsReadNs = (threadCpuNs() - start) / 20000;
}
BENCHMARK(BM_DriverSettingsRead);

void BM_PaneRefreshTick(benchmark::State& state) {
  auto driver = studioDriver();
  prefpane::PaneBundle bundle;
  bundle.shortVersion = QStringLiteral("bench");
  TAVROPreferencePanelEnvironment environment;
  environment.makeNetworkWatch = [] {
    return std::make_unique<prefpane::network::NetworkWatch>(
        prefpane::network::NetworkWatchTimings{100, 3600000}, true);
  };
  auto pane = std::make_unique<TAVROPreferencePanel>(bundle, environment);
  std::unique_ptr<QWidget> view(pane->loadMainView());
  QCoreApplication::processEvents();
  for (auto _ : state) pane->timerFired();
  const double start = threadCpuNs();
  constexpr int ticks = 2000;
  for (int i = 0; i < ticks; ++i) pane->timerFired();
  const double tickNs = (threadCpuNs() - start) / ticks;
  state.counters["tick_us"] = tickNs / 1000;
  state.counters["tick_share_of_period"] = tickNs / 1e9;
  if (g_settingsReadNs > 0) state.counters["ratio_tick_to_settings_read"] = tickNs / g_settingsReadNs;
  pane.reset();
  view.reset();
}
BENCHMARK(BM_PaneRefreshTick);

// utime + stime of a process in clock ticks.
long long cpuTicks(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

void BM_HostIdleCpu(benchmark::State& state) {
  const char* seconds_text = std::getenv("TAVRO_PANE_IDLE_SECONDS");
  const int seconds = seconds_text ? std::max(1, std::atoi(seconds_text)) : 30;
  for (auto _ : state) {
    QProcess host;
    host.setProgram(QStringLiteral(TAVRO_SETTINGS_PROGRAM));
    host.setArguments({QStringLiteral("--sim-driver"), QStringLiteral(STUDIO_SCENARIO),
                       QStringLiteral("--screenshot"), QStringLiteral("/dev/null"),
                       QStringLiteral("--screenshot-delay"),
                       QString::number((seconds + 5) * 1000)});
    host.start();
    if (!host.waitForStarted(5000)) {
      state.SkipWithError("the host did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past start-up
    const long long before = cpuTicks(host.processId());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = cpuTicks(host.processId());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.kill();
    host.waitForFinished(5000);
    const double cpu = double(after - before) / double(::sysconf(_SC_CLK_TCK));
    state.counters["cpu_share_of_one_core"] = cpu / wall;
  }
}
BENCHMARK(BM_HostIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
