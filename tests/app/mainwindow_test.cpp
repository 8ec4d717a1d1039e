// The main window: settings and command line, view switches, "Always on top", opening
// device pages. The settings store is redirected to a scratch folder per test; DNS-SD is
// pointed at a bus that does not exist, so both views only ever retry their searches.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "CorvaneDiscoveryWidget/CorvaneDiscoveryWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#if TAVRO_WITH_DEVICE_SIMULATOR
#include "tests/slack.h"
#include "tests/Widgets/scripted_discovery.h"
#include "tests/console_watch.h"
#include "tools/device_simulator/device.h"

#include <QElapsedTimer>
#include <QThreadPool>
#endif

#include <memory>
#include <string>
#include <vector>

namespace {

// Receives the URLs the window hands to QDesktopServices once a test registers it for a scheme
// with setUrlHandler, which calls the slot by its name "open"; so the slot must keep that name and
// a QUrl parameter.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Each URL handed over, as text, in the order the window passed them on.
  QStringList opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened << url.toString(); }
};

// Text of every debug-level message since the last clear; SetUp clears it and recordDebug appends,
// so a test sees only its own output.
QStringList g_debugLines;
// The handler that was installed before recordDebug; TearDown puts it back and recordDebug
// forwards to it.
QtMessageHandler g_previous = nullptr;
// Keeps a copy of each debug message, then passes every message on to the previous handler except
// the two offscreen-platform notices, so a popup menu adds no noise to the console.
void recordDebug(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtDebugMsg) g_debugLines << text;
  // A popup menu asks the platform for calls the offscreen one lacks.
  if (text == QLatin1String("This plugin does not support raise()") ||
      text == QLatin1String("This plugin does not support grabbing the keyboard"))
    return;
  g_previous(type, context, text);
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A system bus at a path that cannot exist makes every DNS-SD search fail, so neither view
    // ever finds a device; it is set once, before any window of the suite is built.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavro-test-bus");
  }
  void SetUp() override {
    ASSERT_TRUE(scratch_.isValid());
    // Sends the user-scope settings to this test's scratch folder, so each test starts from an
    // empty store and the user's own settings are never read or written.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch_.path());
    g_debugLines.clear();
    // Installed after the clear, so no message from an earlier test shows in this one.
    g_previous = qInstallMessageHandler(recordDebug);
  }
  void TearDown() override {
    qInstallMessageHandler(g_previous);
    // Destroys widgets queued with deleteLater, such as a replaced view, now, while the fixture
    // still exists, so none of them outlives the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Opens the store under the same organization and application names as MainWindow, and therefore
  // the scratch folder chosen in SetUp.
  static QSettings store() {
    return QSettings(QLatin1String(MainWindow::kOrganizationDomain), QLatin1String(MainWindow::kApplicationName));
  }
  static void storeValues(const std::vector<std::pair<const char*, QVariant>>& values) {
    QSettings s = store();
    for (const auto& [key, value] : values) s.setValue(QLatin1String(key), value);
  }
  // Builds the list as the window receives it, with "TAVRO" as the program name first: args({})
  // has one entry and args({"a", "b"}) has three.
  static QStringList args(std::initializer_list<const char*> rest) {
    QStringList list{QStringLiteral("TAVRO")};
    for (const char* a : rest) list << QString::fromUtf8(a);
    return list;
  }

  // One temporary folder per test, removed when the fixture is destroyed.
  QTemporaryDir scratch_;
};

enum class View { none, browser, panel };
// Classifies the window's current view by widget type; a missing view and a view of any other type
// both count as none.
View viewOf(const MainWindow& w) {
  if (!w.View()) return View::none;
  if (qobject_cast<CCorvaneDiscoveryWidget*>(w.View())) return View::browser;
  if (qobject_cast<CTAVRORemoteWidget*>(w.View())) return View::panel;
  return View::none;
}

TEST_F(Window, FirstStartShowsTheBrowserAtTheFormSizeNotOnTop) {
  MainWindow w(args({}));
  w.show();
  EXPECT_EQ(viewOf(w), View::browser);
  EXPECT_EQ(w.size(), QSize(330, 480));
  // The view fills the window below a 32-pixel strip at the top: 480 - 32 = 448 pixels high.
  EXPECT_EQ(w.View()->geometry(), QRect(0, 32, 330, 448));
  EXPECT_FALSE(w.AlwaysOnTopAction()->isChecked());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("CORVANE+TAVRO"));
  const QPixmap banner = w.findChild<QLabel*>(QStringLiteral("labelBanner"))->pixmap(Qt::ReturnByValue);
  ASSERT_FALSE(banner.isNull());
  EXPECT_EQ(banner.size(), QSize(512, 36));
  // 512 x 36 pixels at a ratio of 2 gives 256 x 18 logical pixels.
  EXPECT_EQ(banner.devicePixelRatio(), 2.0);  // shown at 256 x 18
}

TEST_F(Window, CommandLineAndStoredSettingsChooseTheView) {
  struct Case {
    const char* what;
    QStringList arguments;
    QVariant storedMode;  // invalid: nothing stored
    View view;
    int mode;
    const char* service;
  };
  // Only exactly two names after the program name, a list of three, override the stored service;
  // with one or three names the stored mode and name decide. A stored mode with no known view,
  // such as 7, leaves no view but is kept as the mode.
  const Case cases[] = {
      {"two arguments", args({"TAVRO 7", "Desk 7"}), 0, View::panel, 1, "TAVRO 7"},
      {"one argument", args({"TAVRO 7"}), 0, View::browser, 0, "stored"},
      {"three arguments", args({"a", "b", "c"}), 1, View::panel, 1, "stored"},
      {"stored mode 0", args({}), 0, View::browser, 0, "stored"},
      {"stored mode 1", args({}), 1, View::panel, 1, "stored"},
      {"stored mode 7", args({}), 7, View::none, 7, "stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store().clear();
    // Each case starts with a mode, a service and a display name already stored, so a service
    // other than "stored" can only have come from the command line.
    storeValues({{"ViewMode", c.storedMode}, {"TAVROServiceName", "stored"}, {"TAVRODisplayName", "Stored"}});
    g_debugLines.clear();
    MainWindow w(c.arguments);
    EXPECT_EQ(viewOf(w), c.view);
    EXPECT_EQ(w.ViewMode(), c.mode);
    EXPECT_EQ(w.ServiceName().toStdString(), c.service);
    if (c.view == View::panel) {
      EXPECT_EQ(static_cast<CTAVRORemoteWidget*>(w.View())->ServiceName().toStdString(), c.service);
    }
    // The two-name case: the program writes the first name to its debug output in this form, and
    // the names replace the stored ones once the window closes.
    if (c.arguments.size() == 3) {
      EXPECT_TRUE(g_debugLines.contains(QStringLiteral("arguments.at(1)  \"TAVRO 7\"")))
          << g_debugLines.join(QLatin1Char('|')).toStdString();
      // Closing the window is what writes the settings checked below.
      w.close();
      EXPECT_EQ(store().value(QStringLiteral("ViewMode")).toInt(), 1);
      EXPECT_EQ(store().value(QStringLiteral("TAVROServiceName")).toString(), QStringLiteral("TAVRO 7"));
      EXPECT_EQ(store().value(QStringLiteral("TAVRODisplayName")).toString(), QStringLiteral("Desk 7"));
    }
  }
}

TEST_F(Window, StoredAlwaysOnTopAndGeometryApplyFromTheStart) {
  QRect placed;
  {
    // A first window is moved and then closed so that its geometry is stored; the second window
    // must take that geometry at construction, before it is shown.
    MainWindow first(args({}));
    first.show();
    first.move(40, 50);
    placed = first.geometry();
    first.close();
  }
  // The key is spelled "AlwayOnTop", as the window stores it.
  storeValues({{"AlwayOnTop", true}});
  MainWindow w(args({}));
  EXPECT_TRUE(w.AlwaysOnTopAction()->isChecked());
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w.geometry(), placed);
}

TEST_F(Window, ViewSwitchesSaveAllFiveSettingsAndKeepTheNames) {
  MainWindow w(args({}));
  w.show();
  QPointer<QWidget> browser = w.View();
  // Called directly, as the browser's signal would call it.
  w.slotOpenTAVRO(QStringLiteral("TAVRO 9"), QStringLiteral("Desk 9"));
  EXPECT_EQ(viewOf(w), View::panel);
  EXPECT_FALSE(browser.isNull());  // inside its own signal: deleted later
  // Running the deferred deletions destroys the old browser, which sets the QPointer to null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(browser.isNull());
  // A single switch stores all five keys: the mode, both names, "Always on top" and the geometry.
  EXPECT_EQ(store().value(QStringLiteral("ViewMode")).toInt(), 1);
  EXPECT_EQ(store().value(QStringLiteral("TAVROServiceName")).toString(), QStringLiteral("TAVRO 9"));
  EXPECT_EQ(store().value(QStringLiteral("TAVRODisplayName")).toString(), QStringLiteral("Desk 9"));
  EXPECT_TRUE(store().contains(QStringLiteral("AlwayOnTop")));
  EXPECT_TRUE(store().contains(QStringLiteral("mainWindowGeometry")));

  // The panel's "<" goes back to the browser.
  Q_EMIT static_cast<CTAVRORemoteWidget*>(w.View())->signalOpenDiscoverer();
  EXPECT_EQ(viewOf(w), View::browser);
  EXPECT_EQ(store().value(QStringLiteral("ViewMode")).toInt(), 0);
  // Going back to the browser stores mode 0 and leaves the service name as it was.
  EXPECT_EQ(store().value(QStringLiteral("TAVROServiceName")).toString(), QStringLiteral("TAVRO 9"));
  EXPECT_TRUE(g_debugLines.contains(QStringLiteral("slotOpenDiscoverer")));
}

TEST_F(Window, ContextMenuTogglesAndSavesAndDismissingSavesNothing) {
  MainWindow w(args({}));
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "chosen" : "dismissed");
    store().clear();
    // The checks right after slotShowContextMenu rely on it returning only once the menu has
    // closed, so the click or the dismissal is queued on a 50 ms timer that fires while the menu
    // is open.
    QTimer::singleShot(50, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      ASSERT_EQ(menu->actions().size(), 1);
      EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Always on top"));
      if (choose)
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
      else
        menu->close();
    });
    w.slotShowContextMenu(QPoint(10, 10));
    EXPECT_EQ(w.AlwaysOnTopAction()->isChecked(), choose);
    EXPECT_EQ(bool(w.windowFlags() & Qt::WindowStaysOnTopHint), choose);
    // Choosing stores all five keys; dismissing stores none, since the store was cleared at the
    // start of the iteration.
    EXPECT_EQ(store().allKeys().size(), choose ? 5 : 0);
    if (choose) {
      EXPECT_TRUE(store().value(QStringLiteral("AlwayOnTop")).toBool());
    }
  }
}

TEST_F(Window, OpensOnlyWebPagesWithAHost) {
  UrlCatcher catcher;
  // Handlers for file and ftp as well as the web schemes, so anything the window let through to
  // those schemes would show in the list.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("ftp"), &catcher, "open");
  MainWindow w(args({}));
  for (const char* url : {"http://127.0.0.5:80", "https://device.local/advanced", "127.0.0.6:8080",
                          "file:///etc/passwd", "ftp://127.0.0.5/", "http://", "javascript:alert(1)", ""})
    w.slotOpenHTTPServer(QString::fromUtf8(url));
  EXPECT_EQ(catcher.opened, (QStringList{"http://127.0.0.5:80", "https://device.local/advanced",
                                          "http://127.0.0.6:8080"}));
  // The catcher lives on the stack, so its registrations are removed before it is destroyed.
  for (const char* scheme : {"http", "https", "file", "ftp"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// The browser's own signals, as a click on one of its rows emits them, reach the window.
TEST_F(Window, TheBrowsersSignalsOpenThePanelAndWebPages) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
  MainWindow w(args({}));
  w.show();
  auto* browser = qobject_cast<CCorvaneDiscoveryWidget*>(w.View());
  ASSERT_NE(browser, nullptr);
  Q_EMIT browser->signalOpenHTTPServer(QStringLiteral("http://127.0.0.5:80"));
  EXPECT_EQ(catcher.opened, QStringList{QStringLiteral("http://127.0.0.5:80")});
  // Opening a web page leaves the browser in place.
  EXPECT_EQ(w.View(), browser);

  Q_EMIT browser->signalOpenTAVRO(QStringLiteral("TAVRO 11"), QStringLiteral("Desk 11"));
  ASSERT_EQ(viewOf(w), View::panel);
  EXPECT_EQ(static_cast<CTAVRORemoteWidget*>(w.View())->ServiceName(), QStringLiteral("TAVRO 11"));
  // The display name is the signal's second argument.
  EXPECT_EQ(w.DisplayName(), QStringLiteral("Desk 11"));
  EXPECT_EQ(store().value(QStringLiteral("ViewMode")).toInt(), 1);
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST_F(Window, ApplicationStateChangesAreLoggedAndRebuildTheView) {
  MainWindow w(args({}));
  tavro::log::capture log;
  // An inactive application drops the view and an active one builds the browser again; 0x2 in the
  // log is the value of Qt::ApplicationInactive.
  w.slotApplicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(viewOf(w), View::none);
  EXPECT_TRUE(log.contains("In mainwindow, line 225: Qt::ApplicationState: 0x2\n"));
  w.slotApplicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(viewOf(w), View::browser);
}

#if TAVRO_WITH_DEVICE_SIMULATOR
// The program's exit: once the window is gone, main waits for the thread pool (and the
// application object waits for it again). A panel whose start waits on a device must not
// hold that exit for the device's time-outs: not for one that accepts the connection and
// never answers (16 s for each handshake), nor for one that refuses the start's "update"
// with the advice to retry in 4 s.
TEST_F(Window, ClosingDuringAStalledStartLetsTheProgramEndWithinTheTeardownBound) {
  // One fault in each case: a handshake the device never answers, and a command publish refused
  // with advice to retry after 4000 ms.
  tavro::sim::fault stall;
  stall.on = tavro::sim::kind::handshake;
  stall.what = tavro::sim::action::stall;
  tavro::sim::fault pause;
  pause.on = tavro::sim::kind::commands;
  pause.reconnect = tavro::sim::advice::retry;
  pause.interval = std::chrono::milliseconds(4000);
  const struct {
    const char* label;
    tavro::sim::fault fault;
    int exitBoundMs;
  } cases[] = {
      {"handshake never answered", stall, 2000},
      {"pause on the device's advice", pause, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tavro::sim::device device;
    device.add_fault(c.fault);
    device.start();
    tavro::test::ScriptedDiscovery discovery;
    // Default panel settings, so the program's own waits apply; only the DNS-SD client is
    // replaced, by the scripted one.
    CPanelSettings settings;  // the program's waits
    settings.dnssdClientFactory = [&discovery] { return discovery.NewClient(); };
    tavro::test::ConsoleWatch console;  // a refused publish writes its line before the pause

    // Two names after the program name open the panel straight away.
    auto window = std::make_unique<MainWindow>(args({"TAVRO 7", "Desk 7"}), nullptr, settings);
    window->show();
    auto* panel = qobject_cast<CTAVRORemoteWidget*>(window->View());
    ASSERT_NE(panel, nullptr);
    // Resolves the panel's service to the simulated device, which sets off the panel's start.
    discovery.Resolve(1, "TAVRO 7", "127.0.0.1", device.port());
    const bool pausing = c.fault.on == tavro::sim::kind::commands;
    // Closing counts only once the start is under way: for the stall, the device has received a
    // request; for the pause, the refused publish has written its console line.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return panel->IsCreating() &&
                 (pausing ? console.Contains("client::set error") : device.request_count() > 0);
        },
        tavro::test::kDeadlineMs));

    QElapsedTimer closing;
    closing.start();
    window->close();
    // Destroys the window, and the panel with it, while the start is still waiting on the device.
    window.reset();
    // The same wait for the thread pool that the program's exit makes, bounded by the case's
    // limit.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(c.exitBoundMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Records the measured exit time among the test's output properties, labelled by case.
    RecordProperty(std::string("exit_ms: ") + c.label, static_cast<int>(closing.elapsed()));
    EXPECT_LT(closing.elapsed(), c.exitBoundMs);
    // Whatever happened, nothing of the start outlives the case.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
#endif

}  // namespace

#include "mainwindow_test.moc"
