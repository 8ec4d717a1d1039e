// Volume page figures, all in one run against the simulated device on loopback:
// - one 1 dB gesture step (a mouse move through the window) until the device's
//   acknowledgement and the repaint of the page with the confirmed value, beside the device
//   client's own change round trip with the same record (slotConfigure until the pushed
//   settings have arrived): p50, p99, worst, stalls of 40 ms, and the ratio of the p50s;
// - one digits-only repaint against one full-page repaint.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/GainControlWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "client/ravenna_device_client.h"
#include "tools/device_simulator/device.h"
#include "bench/latency.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kSteps = 500;

using tavro::bench::percentiles;
using tavro::bench::report;
using tavro::bench::summarize;

percentiles client_figures, gesture_figures;
double digits_ns = 0, full_ns = 0;

tavro::sim::settings device_settings() {
  tavro::sim::settings settings;
  settings.hold = std::chrono::seconds(10);
  return settings;
}

// Runs the event loop until the condition holds; false after 5 s.
bool run_until(const std::function<bool()>& condition) {
  const auto deadline = clock_type::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (clock_type::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// The page with counters of handled settings messages and of finished paints.
class CountedPage : public CVolumeControlWidget {
 public:
  using CVolumeControlWidget::CVolumeControlWidget;
  long sets = 0;
  long paints = 0;
  long paintsAtLastSet = 0;  // paints finished when the last message had been handled

  double setUs = 0, paintUs = 0;  // time spent handling messages and painting
  void onSet(const rapidjson::Value& jsMessage) override {
    const auto t0 = clock_type::now();
    CVolumeControlWidget::onSet(jsMessage);
    setUs += std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
    ++sets;
    paintsAtLastSet = paints;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const auto t0 = clock_type::now();
    CVolumeControlWidget::paintEvent(event);
    paintUs += std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
    ++paints;
  }
};

std::string gain_record(int dB) {
  return R"({"path":"$","value":{"_modules":[{"id":6,"Gain":)" + std::to_string(dB) + R"(,"attenuation":)" +
         std::to_string(dB * 10) + "}]}}";
}

// The device client's own round trip, with the record a gesture step sends.
void BM_ClientChangeRoundTrip(benchmark::State& state) {
  tavro::sim::device device(tavro::sim::default_document(), device_settings());
  device.start();
  CRavennaDeviceClient client("127.0.0.1", std::to_string(device.port()));
  long pushed = 0;
  QObject receiver;
  QObject::connect(&client, &CRavennaDeviceClient::signalSet, &receiver,
                   [&](boost::shared_ptr<const rapidjson::Document>) { ++pushed; });
  if (!client.Start()) {
    state.SkipWithError("the client did not start");
    return;
  }
  QCoreApplication::processEvents();
  std::vector<double> us;
  int step = 0;
  for (auto _ : state) {
    const std::string text = gain_record(++step % 2 ? -19 : -20);
    rapidjson::Document record;
    record.Parse(text.c_str(), text.size());
    const long expected = pushed + 1;
    const auto start = clock_type::now();
    client.slotConfigure(record);
    if (!run_until([&] { return pushed >= expected; })) {
      state.SkipWithError("a change did not come back");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
  }
  client_figures = summarize(us);
  report(state, client_figures);
}
BENCHMARK(BM_ClientChangeRoundTrip)->Iterations(kSteps)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A gesture step: a move through the window that changes the gain by 1 dB, until the
// device's pushed answer has reached the page and the page has been repainted after it.
void BM_GestureStepToRepaint(benchmark::State& state) {
  tavro::sim::device device(tavro::sim::default_document(), device_settings());
  device.start();
  CRavennaDeviceClient client("127.0.0.1", std::to_string(device.port()));
  QWidget host;
  host.resize(330, 408);
  auto* page = new CountedPage(CWidgetParameters(), &host);
  page->setGeometry(0, 0, 330, 408);
  QObject::connect(page, &CWidgetBase::signalConfigure, &client, &CRavennaDeviceClient::slotConfigure);
  QObject::connect(page, &CWidgetBase::signalGetConfig, &client, &CRavennaDeviceClient::slotGetConfig,
                   Qt::DirectConnection);
  QObject::connect(page, &CWidgetBase::signalUpdate, &client, &CRavennaDeviceClient::slotUpdate);
  QObject::connect(&client, &CRavennaDeviceClient::signalSet, page, &CWidgetBase::slotSet);
  if (!client.Start()) {
    state.SkipWithError("the client did not start");
    return;
  }
  page->Init();
  host.show();
  if (!QTest::qWaitForWindowExposed(&host) || !page->AreModulesLoaded()) {
    state.SkipWithError("the page did not load");
    return;
  }
  QWindow* window = host.windowHandle();
  // From -20 dB, a third of a centimetre to the right is -19.5 dB, truncated to -19; back at
  // the press it is -20 again.
  const QPoint press(60, 100);
  const int dpiStep =
      static_cast<int>(std::lround(0.333 * QGuiApplication::primaryScreen()->physicalDotsPerInchX() / 2.54));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, press);
  std::vector<double> us;
  int step = 0;
  for (auto _ : state) {
    const QPoint to(press.x() + (++step % 2 ? dpiStep : 0), press.y());
    const long expectedSet = page->sets + 1;
    const auto start = clock_type::now();
    QTest::mouseMove(window, to);
    const bool ok = run_until([&] { return page->sets >= expectedSet && page->paints > page->paintsAtLastSet; });
    if (!ok) {
      state.SkipWithError("a step did not come back and repaint");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, press);
  gesture_figures = summarize(us);
  report(state, gesture_figures);
  // Where the page's own time goes: per handled message, per paint, and paints per step.
  state.counters["set_us"] = page->sets ? page->setUs / page->sets : 0;
  state.counters["paint_us"] = page->paints ? page->paintUs / page->paints : 0;
  state.counters["paints_per_step"] = static_cast<double>(page->paints) / kSteps;
  state.counters["device_gain"] = device.document()["_modules"][5]["attenuation"].get<int>();
}
BENCHMARK(BM_GestureStepToRepaint)->Iterations(kSteps)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Repaints of a loaded page: the digits area alone, and the whole page.
void Repaint(benchmark::State& state, bool digitsOnly) {
  QWidget host;
  host.resize(330, 408);
  auto* page = new CVolumeControlWidget(CWidgetParameters(), &host);
  page->setGeometry(0, 0, 330, 408);
  const std::string text = R"({"path":"$","value":)" + tavro::sim::default_document().dump() + "}";
  auto message = boost::make_shared<rapidjson::Document>();
  message->Parse(text.c_str(), text.size());
  QObject::connect(page, &CWidgetBase::signalGetConfig, page,
                   [&](boost::shared_ptr<rapidjson::Document> d) { d->CopyFrom((*message)["value"], d->GetAllocator()); },
                   Qt::DirectConnection);
  page->slotSet(message);
  host.show();
  if (!QTest::qWaitForWindowExposed(&host)) {
    state.SkipWithError("the page was not shown");
    return;
  }
  for (auto _ : state) {
    if (digitsOnly)
      page->repaint(page->GainArea());
    else
      page->repaint();
  }
}

void BM_RepaintDigitsOnly(benchmark::State& state) { Repaint(state, true); }
BENCHMARK(BM_RepaintDigitsOnly)->Unit(benchmark::kMicrosecond);

void BM_RepaintFullPage(benchmark::State& state) { Repaint(state, false); }
BENCHMARK(BM_RepaintFullPage)->Unit(benchmark::kMicrosecond);

// Keeps the mean time per iteration of the repaint benchmarks for the ratio.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double ns = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1000.0 : 1.0);
      if (run.benchmark_name() == "BM_RepaintDigitsOnly") digits_ns = ns;
      if (run.benchmark_name() == "BM_RepaintFullPage") full_ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  tavro::log::set_sink([](int, const std::string& line) { if (std::getenv("BENCH_LOG")) std::fprintf(stderr, "%s\n", line.c_str()); });
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (client_figures.p50 > 0 && gesture_figures.p50 > 0)
    std::printf(
        "gesture step to confirmed repaint: p50 %.0f us, p99 %.0f us, max %.0f us, %d stalls of 40 ms\n"
        "device client change round trip:   p50 %.0f us, p99 %.0f us, max %.0f us, %d stalls of 40 ms\n"
        "ratio of p50s (gesture / client) %.2f\n",
        gesture_figures.p50, gesture_figures.p99, gesture_figures.max, gesture_figures.stalls,
        client_figures.p50, client_figures.p99, client_figures.max, client_figures.stalls,
        gesture_figures.p50 / client_figures.p50);
  if (digits_ns > 0 && full_ns > 0)
    std::printf("digits-only repaint %.1f us, full-page repaint %.1f us; ratio %.2f\n", digits_ns / 1000,
                full_ns / 1000, digits_ns / full_ns);
  return 0;
}
