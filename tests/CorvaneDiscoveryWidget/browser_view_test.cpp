// The browser view with its DNS-SD client replaced by a fake whose browse listener the test
// drives from a thread of its own, as the DNS-SD poll thread would.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QNetworkAddressEntry>
#include <QSignalSpy>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneDiscoveryWidget/CorvaneDiscoveryWidget.h"
#include "CorvaneDiscoveryWidget/QProgressIndicator.h"
#include "CorvaneDiscoveryWidget/ServiceItem.h"
#include "CorvaneDiscoveryWidget/ServiceItemDelegate.h"
#include "CorvaneDiscoveryWidget/ServiciesListView.h"
#include "CorvaneDiscoveryWidget/ServiciesModel.h"
#include "log/log.h"
#include "tests/slack.h"
#include "zeroconf/client.h"

namespace {

using tavro::test::kDeadlineMs;

// Shared state between the test thread, the client factory and every browser it makes. The mutex
// guards calls, failuresLeft and listener. browsersAlive is atomic so a browser's destructor can
// change it without the lock.
struct Discovery {
  struct Call {
    std::string name, type, subtype;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  // Each create_browser call while this is positive throws and takes one off. For example, 2 makes
  // the first two calls fail and the third succeed, leaving calls.size() == 3.
  int failuresLeft = 0;  // browses that fail to start, as without a responder
  // Held weakly so the test never keeps the widget's listener alive. Once the widget lets it go,
  // currentListener returns null.
  boost::weak_ptr<zeroconf::browser_listener> listener;
  // Follows the number of FakeBrowser objects in existence, so a test can tell whether the widget
  // has released its browse.
  std::atomic<int> browsersAlive{0};

  // Takes a strong reference under the lock. It is null when no browse has started or the listener
  // has already expired.
  boost::shared_ptr<zeroconf::browser_listener> currentListener() {
    std::lock_guard<std::mutex> lock(mutex);
    return listener.lock();
  }
};

// A browser that only keeps discovery.browsersAlive in step with its own lifetime: plus one on
// construction, minus one on destruction.
class FakeBrowser : public zeroconf::browser {
 public:
  FakeBrowser(boost::shared_ptr<zeroconf::browser_listener> listener, Discovery& discovery)
      : browser(std::move(listener)), discovery_(discovery) {
    ++discovery_.browsersAlive;
  }
  ~FakeBrowser() override { --discovery_.browsersAlive; }

 private:
  Discovery& discovery_;
};

class FakeClient : public zeroconf::client {
 public:
  explicit FakeClient(Discovery& discovery) : client(0), discovery_(discovery) {}

  // The request is recorded before the failure check, so failed starts count in calls too. The
  // listener is stored only on success, so a failed attempt leaves the previous weak handle as it
  // was.
  boost::shared_ptr<zeroconf::browser> create_browser(
      const std::string& name, const std::string& type, const std::string& subtype,
      boost::shared_ptr<zeroconf::browser_listener> listener) override {
    std::lock_guard<std::mutex> lock(discovery_.mutex);
    discovery_.calls.push_back({name, type, subtype});
    if (discovery_.failuresLeft > 0) {
      --discovery_.failuresLeft;
      throw std::runtime_error("DNSServiceBrowse() failed (-65537).");
    }
    discovery_.listener = listener;
    return boost::make_shared<FakeBrowser>(listener, discovery_);
  }

  // Service publishing is never exercised here; an empty pointer is returned.
  boost::shared_ptr<zeroconf::service> create_service_internal(
      const std::string&, const std::string&, unsigned short, const std::vector<std::string>&,
      const std::vector<std::string>&, boost::function<void(zeroconf::service::state)>) override {
    return {};
  }

 private:
  Discovery& discovery_;
};

QNetworkAddressEntry entry(const char* ip, const char* netmask) {
  QNetworkAddressEntry e;
  e.setIp(QHostAddress(QString::fromLatin1(ip)));
  e.setNetmask(QHostAddress(QString::fromLatin1(netmask)));
  return e;
}

// The size check comes first so the compare offset cannot underflow.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether a line of the capture is "In CorvaneDiscoveryWidget, line N: " + message.
bool logged(const tavro::log::capture& capture, const std::string& message) {
  // rfind(..., 0) == 0 is a starts-with test. Only error-priority lines with the widget prefix and
  // the exact ": " + message ending match, whatever line number lies between.
  for (const auto& line : capture.lines())
    if (line.priority == tavro::log::error &&
        line.line.rfind("In CorvaneDiscoveryWidget, line ", 0) == 0 &&
        endsWith(line.line, ": " + message))
      return true;
  return false;
}

// The fixture members outlive each test's local widget because locals are destroyed first. This
// keeps discovery, which every FakeClient and FakeBrowser refers to, alive until the widget and
// its browsers are gone.
class BrowserView : public ::testing::Test {
 protected:
  std::unique_ptr<CCorvaneDiscoveryWidget> make(int retryMs = 2000) {
    auto widget = std::make_unique<CCorvaneDiscoveryWidget>(
        &window, [this] { return boost::shared_ptr<zeroconf::client>(new FakeClient(discovery)); },
        retryMs);
    widget->Model()->SetAddressEntriesProvider(
        [] { return QList<QNetworkAddressEntry>{entry("127.0.0.1", "255.0.0.0")}; });
    window.resize(640, 420);
    widget->resize(640, 420);
    return widget;
  }

  // Reports from another thread, as the poll thread does.
  void fromPollThread(const std::function<void(zeroconf::browser_listener&)>& report) {
    // The listener is pinned before the thread starts so it cannot expire mid-report. join() only
    // ends the report itself; its effect on the model comes later, which is why callers wait with
    // qWaitFor.
    boost::shared_ptr<zeroconf::browser_listener> listener = discovery.currentListener();
    ASSERT_TRUE(listener);
    std::thread poll([&] { report(*listener); });
    poll.join();
  }

  void resolve(const char* name, const char* host, const char* address, unsigned short port) {
    fromPollThread([&](zeroconf::browser_listener& l) {
      // The report arrives with interface 1, the type with its trailing dot, and a single "path=/"
      // TXT entry.
      l.resolved(1, name, "_http._tcp.", host, address, port, {"path=/"});
    });
  }

  Discovery discovery;
  QWidget window;
};

// The browse asks for _http._tcp with an empty name and subtype. The row is inserted on the GUI
// thread although the report came from another thread. The spinner is gone while a row exists and
// comes back once the list is empty. The display text is the host without ".local."
// (TAVRO_1.local. → TAVRO_1).
TEST_F(BrowserView, BrowsesHttpOnAllInterfacesAndListsWhatThePollThreadReports) {
  tavro::log::capture capture;
  auto widget = make();
  ASSERT_EQ(discovery.calls.size(), 1u);
  EXPECT_EQ(discovery.calls[0].name, "");
  EXPECT_EQ(discovery.calls[0].type, "_http._tcp");
  EXPECT_EQ(discovery.calls[0].subtype, "");
  EXPECT_TRUE(logged(capture, "onActive()\n"));
  EXPECT_TRUE(widget->IsBrowsing());
  EXPECT_EQ(widget->View()->pos(), QPoint(0, 0));
  ASSERT_NE(widget->View()->ProgressIndicator(), nullptr);

  QThread* insertedOn = nullptr;
  QObject::connect(widget->Model(), &QAbstractItemModel::rowsInserted,
                   [&] { insertedOn = QThread::currentThread(); });
  resolve("TAVRO 1", "TAVRO_1.local.", "127.0.0.5", 80);
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 1; }, kDeadlineMs));
  EXPECT_EQ(insertedOn, QThread::currentThread());
  EXPECT_EQ(widget->View()->ProgressIndicator(), nullptr);
  const QModelIndex row = widget->Model()->index(0, 0);
  EXPECT_EQ(row.data(CServiceItem::KindRole).toInt(), 5);
  EXPECT_EQ(row.data(CServiceItem::ReachableRole).toBool(), true);
  EXPECT_EQ(row.data(Qt::DisplayRole).toString(), QStringLiteral("TAVRO_1"));

  fromPollThread([](zeroconf::browser_listener& l) { l.removed(1, "TAVRO 1", "_http._tcp."); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 0; }, kDeadlineMs));
  ASSERT_NE(widget->View()->ProgressIndicator(), nullptr);
}

// The window must be exposed so visualRect and the clicks hit real cell geometry. The TAVRO row
// emits the service name and display name. The other row emits a URL built from its address and
// port.
TEST_F(BrowserView, RelaysTheViewsChoicesAsItsOwnSignals) {
  auto widget = make();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  resolve("TAVRO 1", "TAVRO_1.local.", "127.0.0.5", 80);
  resolve("Zobe 2", "Zobe_2.local.", "127.0.0.6", 8080);
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 2; }, kDeadlineMs));
  QSignalSpy tavro(widget.get(), &CCorvaneDiscoveryWidget::signalOpenTAVRO);
  QSignalSpy http(widget.get(), &CCorvaneDiscoveryWidget::signalOpenHTTPServer);
  for (int row = 0; row < 2; ++row) {
    const QRect rect = widget->View()->visualRect(widget->Model()->index(row, 0));
    QTest::mouseClick(widget->View()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return tavro.count() == 1 && http.count() == 1; }, kDeadlineMs));
  EXPECT_EQ(tavro[0][0].toString(), QStringLiteral("TAVRO 1"));
  EXPECT_EQ(tavro[0][1].toString(), QStringLiteral("TAVRO_1"));
  EXPECT_EQ(http[0][0].toString(), QStringLiteral("http://127.0.0.6:8080"));
}

// The default interval is 2000, the same as make()'s default. With two forced failures and 30 ms
// retries, the constructor's attempt fails and is logged while the spinner animates. The third
// call then succeeds: calls == 3, and only one browser ever exists, since failed starts create
// none.
TEST_F(BrowserView, KeepsSearchingAndRetriesABrowseThatCannotStart) {
  EXPECT_EQ(CCorvaneDiscoveryWidget::kBrowseRetryIntervalMs, 2000);
  discovery.failuresLeft = 2;
  tavro::log::capture capture;
  auto widget = make(/*retryMs=*/30);
  EXPECT_FALSE(widget->IsBrowsing());
  EXPECT_TRUE(logged(capture,
                     "browse of _http._tcp not started: DNSServiceBrowse() failed (-65537).\n"));
  ASSERT_NE(widget->View()->ProgressIndicator(), nullptr);
  EXPECT_TRUE(widget->View()->ProgressIndicator()->isAnimated());
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->IsBrowsing(); }, kDeadlineMs));
  EXPECT_EQ(discovery.calls.size(), 3u);
  EXPECT_EQ(discovery.browsersAlive.load(), 1);
  resolve("Zobe 2", "Zobe_2.local.", "127.0.0.6", 8080);
  EXPECT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 1; }, kDeadlineMs));
}

// Both reports are sent within one poll-thread call. The resolved that follows browse_failed must
// still leave the list empty, and the browser must be released.
TEST_F(BrowserView, ClearsItsRowsAndSearchesAgainWhenTheResponderIsLost) {
  auto widget = make(/*retryMs=*/100);
  resolve("TAVRO 1", "TAVRO_1.local.", "127.0.0.5", 80);
  resolve("Zobe 2", "Zobe_2.local.", "127.0.0.6", 8080);
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 2; }, kDeadlineMs));
  ASSERT_EQ(widget->View()->ProgressIndicator(), nullptr);

  tavro::log::capture capture;
  // The loss, and one more report that was on its way: it must not bring a stale row back.
  fromPollThread([](zeroconf::browser_listener& l) {
    l.browse_failed(-65537);
    l.resolved(1, "Tarvi 3", "_http._tcp.", "Tarvi_3.local.", "127.0.0.7", 80, {});
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 0; }, kDeadlineMs));
  EXPECT_TRUE(logged(capture, "discovery lost (errorCode = -65537), searching again\n"));
  ASSERT_NE(widget->View()->ProgressIndicator(), nullptr);
  EXPECT_TRUE(widget->View()->ProgressIndicator()->isAnimated());
  EXPECT_FALSE(widget->IsBrowsing());
  EXPECT_EQ(discovery.browsersAlive.load(), 0);

  // No responder yet: the retry path goes on until a browse starts.
  {
    // create_browser reads this under the same mutex, so the write takes the lock too. The three
    // calls are the first browse, one failed retry and one successful retry.
    std::lock_guard<std::mutex> lock(discovery.mutex);
    discovery.failuresLeft = 1;
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->IsBrowsing(); }, kDeadlineMs));
  EXPECT_EQ(discovery.calls.size(), 3u);
  EXPECT_EQ(widget->Model()->rowCount(), 0);
  resolve("TAVRO 1", "TAVRO_1.local.", "127.0.0.5", 80);
  EXPECT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 1; }, kDeadlineMs));
}

// A browse_failed with this other code keeps the rows and the browse. 100 ms covers more than
// three 30 ms intervals, so any retry would show up as a second call.
TEST_F(BrowserView, KeepsItsRowsThroughABrowseErrorThatLosesNothing) {
  auto widget = make(/*retryMs=*/30);
  resolve("TAVRO 1", "TAVRO_1.local.", "127.0.0.5", 80);
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 1; }, kDeadlineMs));
  fromPollThread([](zeroconf::browser_listener& l) { l.browse_failed(-65539); });
  QTest::qWait(100);
  EXPECT_EQ(widget->Model()->rowCount(), 1);
  EXPECT_TRUE(widget->IsBrowsing());
  EXPECT_EQ(discovery.calls.size(), 1u);
}

// At 200 ms, half of the 400 ms interval, only the first attempt has happened. After reset, 500 ms
// passes (more than one interval) with no further call.
TEST_F(BrowserView, RetriesNoSoonerThanItsInterval) {
  discovery.failuresLeft = 100;
  auto widget = make(/*retryMs=*/400);
  QTest::qWait(200);
  EXPECT_EQ(discovery.calls.size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return discovery.calls.size() == 2u; }, kDeadlineMs));
  widget.reset();  // stops retrying
  QTest::qWait(500);
  EXPECT_EQ(discovery.calls.size(), 2u);
}

// Deleting the widget destroys its browser at once and logs onInactive. The listener then expires,
// so the weak handle locks to null.
TEST_F(BrowserView, EndsItsBrowseAndEmptiesTheListWhenDeleted) {
  auto widget = make();
  resolve("Zobe 2", "Zobe_2.local.", "127.0.0.6", 8080);
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 1; }, kDeadlineMs));
  ASSERT_EQ(discovery.browsersAlive.load(), 1);
  tavro::log::capture capture;
  widget.reset();
  EXPECT_EQ(discovery.browsersAlive.load(), 0);
  EXPECT_TRUE(logged(capture, "onInactive()\n"));
  EXPECT_FALSE(discovery.currentListener());  // the bridge went with its browse
}

// Inactive ends the browse and empties the model. Hidden, while already inactive, starts nothing.
// Active starts a fresh browse: calls goes from 1 to 2, and one browser is alive.
TEST_F(BrowserView, FollowsTheApplicationStateWhenConnected) {
  auto widget = make();
  resolve("Zobe 2", "Zobe_2.local.", "127.0.0.6", 8080);
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 1; }, kDeadlineMs));
  tavro::log::capture capture;
  widget->slotApplicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(logged(capture, "Qt::ApplicationState: 0x2\n"));
  EXPECT_EQ(discovery.browsersAlive.load(), 0);
  EXPECT_EQ(widget->Model()->rowCount(), 0);
  widget->slotApplicationStateChanged(Qt::ApplicationHidden);
  EXPECT_EQ(discovery.calls.size(), 1u);
  widget->slotApplicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(logged(capture, "Qt::ApplicationState: 0x4\n"));
  EXPECT_EQ(discovery.calls.size(), 2u);
  EXPECT_EQ(discovery.browsersAlive.load(), 1);
}

TEST_F(BrowserView, ResizesItsListWithItself) {
  auto widget = make();
  widget->resize(900, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(widget->View()->size(), QSize(900, 500));
  // The spinner side is half the view's smaller dimension, centred: 500/2 = 250, at ((900-250)/2,
  // (500-250)/2) = (325, 125).
  EXPECT_EQ(widget->View()->ProgressIndicator()->geometry(), QRect(325, 125, 250, 250));
}

TEST_F(BrowserView, SavesAScreenshotOfThreeDiscoveredDevices) {
  auto widget = make();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  resolve("TAVRO 7001", "TAVRO_7001.local.", "127.0.0.5", 80);
  resolve("Zobe 7002 maintenance", "Zobe_7002.local.", "127.0.0.6", 8080);
  resolve("Tarvi 7003", "Tarvi_7003.local.", "192.168.77.7", 80);  // not on a host subnet
  ASSERT_TRUE(QTest::qWaitFor([&] { return widget->Model()->rowCount() == 3; }, kDeadlineMs));
  // Lets pending layout and paint events run before grabbing.
  QApplication::processEvents();
  const QImage shot = widget->grab().toImage();
  const QString path = QDir(QStringLiteral(TAVRO_ARTEFACT_DIR))
                           .filePath(QStringLiteral("browser_view_three_devices_fake.png"));
  ASSERT_TRUE(shot.save(path));
  // Converted to RGB32 to match the tile's format, so QImage equality compares pixels alone.
  const QImage saved = QImage(path).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(saved.size(), QSize(640, 420));

  // Each device's tile shows its kind's icon, greyed (disabled) when the device cannot be
  // reached, on the list's background: pixel for pixel what the icon paints there.
  const struct {
    const char* resource;
    QIcon::Mode mode;
  } expected[] = {{":/TAVRO", QIcon::Normal}, {":/ZobeMaintenance", QIcon::Normal},
                  {":/Tarvi", QIcon::Disabled}};
  for (int row = 0; row < 3; ++row) {
    const QRect cell = widget->View()->visualRect(widget->Model()->index(row, 0));
    const QPoint origin = widget->View()->viewport()->mapTo(
        widget.get(), cell.topLeft() + QPoint(0, CServiceItemDelegate::s_iTopOffsetY));
    const QRect iconRect = CServiceItemDelegate::s_rcIcon.translated(origin);
    ASSERT_TRUE(QRect(QPoint(0, 0), saved.size()).contains(iconRect)) << row;
    QImage tile(iconRect.size(), QImage::Format_RGB32);
    tile.fill(QColor(0x40, 0x40, 0x40));
    {
      QPainter painter(&tile);
      painter.drawPixmap(0, 0, QIcon(QString::fromLatin1(expected[row].resource))
                                   .pixmap(iconRect.size(), expected[row].mode));
    }
    EXPECT_EQ(saved.copy(iconRect), tile) << "row " << row << " should show "
                                          << expected[row].resource;
  }
  // The greyed icon is not the plain one: the comparison tells them apart.
  EXPECT_NE(QIcon(QStringLiteral(":/Tarvi")).pixmap(128, 128, QIcon::Disabled).toImage(),
            QIcon(QStringLiteral(":/Tarvi")).pixmap(128, 128, QIcon::Normal).toImage());
}

// The real DNS-SD client with no responder to reach: every browse start fails at once.
TEST(BrowserViewWithoutResponder, KeepsItsSpinnerAndTriesTheBrowseAgain) {
  // Points the system bus at a socket path under /nonexistent, so the real client finds no
  // responder.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavro-no-responder");
  tavro::log::capture capture;
  std::atomic<int> attempts{0};
  QWidget window;
  CCorvaneDiscoveryWidget browser(
      &window,
      [&] {
        // Counts factory calls. Reaching 3 shows that retries call the factory again rather than
        // reusing one client.
        ++attempts;
        return boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(-1));
      },
      /*browseRetryIntervalMs=*/50);
  EXPECT_FALSE(browser.IsBrowsing());
  EXPECT_TRUE(logged(capture,
                     "browse of _http._tcp not started: DNSServiceBrowse() failed (-65537).\n"));
  ASSERT_NE(browser.View()->ProgressIndicator(), nullptr);
  EXPECT_TRUE(browser.View()->ProgressIndicator()->isAnimated());
  EXPECT_TRUE(QTest::qWaitFor([&] { return attempts.load() >= 3; }, kDeadlineMs));
  EXPECT_FALSE(browser.IsBrowsing());
  EXPECT_NE(browser.View()->ProgressIndicator(), nullptr);
}

}  // namespace
