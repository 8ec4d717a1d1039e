// The program's panel against the simulated device on 127.0.0.1, discovery scripted: the
// fixture the page tests share. It starts the device with a document, shows the panel in a
// window of the program's size, resolves the service and waits for the volume page.
//
// A lost connection takes the panel's navigator and pages away, and whatever lets events
// through (a wait, a mouse event) lets that happen. So a test keeps no page across those: it
// takes the page again with Shown or WaitForPage, which fail the test, saying what the panel
// shows instead, and give null when the page is not there; the test stops on that null
// (ASSERT_NE) before it uses the page. StartPanel stops the test by itself: call it through
// ASSERT_NO_FATAL_FAILURE, or from SetUp.
#pragma once

#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/NavigatorWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "tests/slack.h"
#include "tests/Widgets/scripted_discovery.h"
#include "tools/device_simulator/device.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro::test {

class PanelOnDeviceTest : public ::testing::Test {
 protected:
  static constexpr const char* kService = "TAVRO 100012";

  // Starts the device with that document and the panel on it, showing the volume page.
  void StartPanel(tavro::sim::json document) {
    using namespace std::chrono_literals;
    tavro::sim::settings s;
    s.hold = 300ms;
    device = std::make_unique<tavro::sim::device>(std::move(document), s);
    device->start();

    CPanelSettings settings;
    settings.restartDelayMs = 150;
    // The client's waits are not what these tests are about: the request wait is the
    // tests' own deadline. The listener's pause after an error and the cap on a pause the
    // device advises only shorten delays; nothing can run out early on them.
    settings.clientLimits.request_wait_ms = kUntestedRequestWaitMs;
    settings.clientLimits.listener_pause_ms = 100;
    settings.clientLimits.advice_max_interval_ms = 50;
    settings.dnssdClientFactory = [this] { return discovery.NewClient(); };
    // The size of the program's view below its banner.
    frame = std::make_unique<CTAVRORemoteWidget>(QString::fromUtf8(kService), QStringLiteral("TAVRO_100012"),
                                                 nullptr, settings);
    frame->resize(330, 448);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    discovery.Resolve(1, kService, "127.0.0.1", device->port());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          auto* volume = Current<CVolumeControlWidget>();
          return volume && volume->AreModulesLoaded();
        },
        kDeadlineMs))
        << "no volume page with the device's modules within " << kDeadlineMs << " ms; the panel shows "
        << Showing();
    window = frame->windowHandle();
    sets = std::make_unique<QSignalSpy>(frame->Navigator(), &CNavigatorWidget::signalSet);
  }

  void TearDown() override {
    if (window) QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    sets.reset();
    frame.reset();
    if (device) device->stop();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  // The page the panel shows when it is a T; null otherwise. For the conditions of waits.
  template <typename T>
  T* Current() const {
    return frame && frame->Navigator() ? qobject_cast<T*>(frame->Navigator()->CurrentWidget()) : nullptr;
  }
  // The page the panel shows, for a test that goes on to use it: when it is not a T, fails
  // the test, saying what the panel shows, and gives null.
  template <typename T>
  T* Shown() const {
    T* page = Current<T>();
    if (!page) ADD_FAILURE() << "the panel shows no " << T::staticMetaObject.className() << " but " << Showing();
    return page;
  }
  // Waits until the panel shows a T of which `condition` holds, and gives it; when it does
  // not within the deadline, fails the test, saying what the panel shows, and gives null.
  template <typename T>
  T* WaitForPage(const std::function<bool(const T&)>& condition = [](const T&) { return true; }) {
    if (QTest::qWaitFor([&] { const T* page = Current<T>(); return page && condition(*page); }, kDeadlineMs))
      return Current<T>();
    ADD_FAILURE() << "no " << T::staticMetaObject.className() << " as awaited within " << kDeadlineMs
                  << " ms; the panel shows " << Showing();
    return nullptr;
  }
  // What the panel shows, for failure messages.
  std::string Showing() const {
    if (!frame || !frame->Navigator()) return "no pages: it is not connected to the device";
    const QWidget* page = frame->Navigator()->CurrentWidget();
    return page ? std::string("the page ") + page->metaObject()->className() : std::string("no page");
  }
  // Where a point of a widget lies in the window. Without a widget (a page that was not
  // there) the test fails, and the point lies outside the window, where a click reaches
  // nothing.
  QPoint InWindow(const QWidget* w, QPoint p) const {
    if (!w) {
      ADD_FAILURE() << "no widget to point at; the panel shows " << Showing();
      return QPoint(-1, -1);
    }
    return w->mapTo(frame.get(), p);
  }

  // The change records the device received, as compact JSON, in the order they arrived.
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const tavro::sim::json& m : device->messages())
      if (m.value("channel", "") == "/service/ravenna/settings") out.push_back(m["data"].dump());
    return out;
  }
  tavro::sim::json Module6() const { return device->document()["_modules"][5]; }
  // Waits until more settings than `before` have reached the page.
  bool WaitForPushesAfter(int before) {
    return QTest::qWaitFor([&] { return sets->count() > before; }, kDeadlineMs);
  }

  ScriptedDiscovery discovery;
  std::unique_ptr<tavro::sim::device> device;
  std::unique_ptr<CTAVRORemoteWidget> frame;
  QWindow* window = nullptr;
  std::unique_ptr<QSignalSpy> sets;
};

}  // namespace tavro::test
