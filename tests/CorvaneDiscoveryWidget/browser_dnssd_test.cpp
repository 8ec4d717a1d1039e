// The browser view against a real DNS-SD responder (the ctest fixture tools/dnssd-fixture.sh
// runs one in a private network namespace, with IPv6 and a second link); devices are
// announced with avahi-publish under host names of the device kinds, at loopback addresses,
// a different one in each test (a withdrawn device may outlive its test in the responder).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CorvaneDiscoveryWidget/CorvaneDiscoveryWidget.h"
#include "CorvaneDiscoveryWidget/ServiceItem.h"
#include "CorvaneDiscoveryWidget/ServiciesListView.h"
#include "CorvaneDiscoveryWidget/ServiciesModel.h"
#include "CorvaneDiscoveryWidget/QProgressIndicator.h"
#include "log/log.h"
#include "tests/slack.h"
#include "zeroconf/client.h"

namespace {

// A real responder probes and announces before a browse hears of a service: seconds on a
// loaded machine, whatever the build; never less than the tests' deadline (TAVRO_TEST_SLACK
// gives more still).
const int kDeadlineMs = static_cast<int>(tavro::test::DeadlineAtLeast(std::chrono::seconds(15)).count());

// Points this process's DNS-SD calls at the fixture's responder; empty on success,
// otherwise why the test cannot run.
QString useResponder() {
  const QString dir = qEnvironmentVariable("TAVRO_DNSSD_DIR");
  if (dir.isEmpty()) return QStringLiteral("TAVRO_DNSSD_DIR is not set (run through ctest)");
  QFile skip(QDir(dir).filePath(QStringLiteral("skip")));
  if (skip.open(QIODevice::ReadOnly)) return QString::fromUtf8(skip.readAll()).trimmed();
  QFile env(QDir(dir).filePath(QStringLiteral("env")));
  if (!env.open(QIODevice::ReadOnly)) return QStringLiteral("no responder: %1 missing").arg(env.fileName());
  for (const QByteArray& line : env.readAll().split('\n')) {
    const int equals = line.indexOf('=');
    if (equals > 0) qputenv(line.left(equals).constData(), line.mid(equals + 1));
  }
  return QString();
}

// One announced device: its host's address record and its web service.
class Device {
 public:
  Device(const QString& host, const QString& address, const QString& name, int port) {
    start(addressRecord_, {"-a", "-R", host + ".local", address});
    start(service_, {"-s", "-H", host + ".local", name, "_http._tcp", QString::number(port)});
  }
  ~Device() {
    stop(service_);
    stop(addressRecord_);
  }
  void Withdraw() { stop(service_); }

 private:
  static void start(QProcess& process, const QStringList& arguments) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("avahi-publish"), arguments);
    EXPECT_TRUE(process.waitForStarted(kDeadlineMs)) << arguments.join(' ').toStdString();
  }
  static void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(kDeadlineMs)) {
      process.kill();
      process.waitForFinished(kDeadlineMs);
    }
  }
  QProcess addressRecord_;
  QProcess service_;
};

// Runs a program to its end; true when it ended with status 0.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                  process.exitCode() == 0;
  EXPECT_TRUE(ok) << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                  << process.readAll().toStdString();
  return ok;
}

QString fixtureValue(const char* key) { return qEnvironmentVariable(key); }

// Runs a command of the fixture script on this test's responder.
bool fixture(const QString& command) {
  return run(QStringLiteral(TAVRO_DNSSD_FIXTURE), {command});
}

// A command inside the responder's namespace (the "browsing host" of these tests).
bool inResponderHost(const QStringList& command) {
  return run(QStringLiteral("ip"), QStringList{"netns", "exec", fixtureValue("TAVRO_DNSSD_NETNS")} + command);
}

// The interface index of a link of the responder's host, as the responder reports it.
int linkIndex(const QString& link) {
  QProcess process;
  process.start(QStringLiteral("ip"), {"-n", fixtureValue("TAVRO_DNSSD_NETNS"), "-o", "link", "show", "dev", link});
  if (!process.waitForFinished(10000)) return -1;
  const QByteArray out = process.readAllStandardOutput();  // "2: tzc0@if2: <...> ..."
  bool ok = false;
  const int index = out.left(out.indexOf(':')).toInt(&ok);
  return ok ? index : -1;
}

std::unique_ptr<CCorvaneDiscoveryWidget> makeBrowser(QWidget* window, int retryMs) {
  return std::make_unique<CCorvaneDiscoveryWidget>(
      window, [] { return boost::shared_ptr<zeroconf::client>(zeroconf::client::instance(-1)); },
      retryMs);
}

int rowOf(const CServiciesModel& model, const QString& name) {
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row, 0).data(CServiceItem::ServiceNameRole).toString() == name) return row;
  return -1;
}

TEST(BrowserViewWithResponder, ListsAnnouncedDevicesAndDropsAWithdrawnOne) {
  const QString reason = useResponder();
  if (!reason.isEmpty()) GTEST_SKIP() << reason.toStdString();

  QWidget window;
  window.resize(640, 420);
  CCorvaneDiscoveryWidget browser(&window);
  browser.resize(640, 420);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(browser.IsBrowsing());

  std::vector<QThread*> insertedOn;
  QObject::connect(browser.Model(), &QAbstractItemModel::rowsInserted,
                   [&] { insertedOn.push_back(QThread::currentThread()); });
  CServiciesModel& model = *browser.Model();

  Device tavro(QStringLiteral("TAVRO_7001"), QStringLiteral("127.0.0.5"), QStringLiteral("TAVRO 7001"), 80);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(model, "TAVRO 7001") >= 0; }, kDeadlineMs));
  const QModelIndex tavroRow = model.index(rowOf(model, "TAVRO 7001"), 0);
  EXPECT_EQ(tavroRow.data(CServiceItem::KindRole).toInt(), 5);
  EXPECT_TRUE(tavroRow.data(CServiceItem::ReachableRole).toBool());
  EXPECT_EQ(tavroRow.data(Qt::DisplayRole).toString(), QStringLiteral("TAVRO_7001"));
  EXPECT_EQ(tavroRow.data(CServiceItem::URLRole).toString(), QStringLiteral("http://127.0.0.5:80"));
  EXPECT_FALSE(qvariant_cast<QIcon>(tavroRow.data(Qt::DecorationRole)).pixmap(128, 128).isNull());
  EXPECT_EQ(browser.View()->ProgressIndicator(), nullptr);

  Device zobe(QStringLiteral("Zobe_7002"), QStringLiteral("127.0.0.6"), QStringLiteral("Zobe 7002"), 8080);
  Device tarvi(QStringLiteral("Tarvi_7003"), QStringLiteral("127.0.0.7"),
               QStringLiteral("Tarvi 7003 maintenance"), 80);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rowOf(model, "Zobe 7002") >= 0 && rowOf(model, "Tarvi 7003 maintenance") >= 0; },
      kDeadlineMs));
  EXPECT_EQ(model.index(rowOf(model, "Zobe 7002"), 0).data(CServiceItem::KindRole).toInt(), 3);
  EXPECT_EQ(model.index(rowOf(model, "Tarvi 7003 maintenance"), 0).data(CServiceItem::KindRole).toInt(), 2);

  QApplication::processEvents();
  const QString shot = QDir(QStringLiteral(TAVRO_ARTEFACT_DIR))
                           .filePath(QStringLiteral("browser_view_three_devices.png"));
  EXPECT_TRUE(browser.grab().toImage().save(shot));

  zobe.Withdraw();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(model, "Zobe 7002") < 0; }, kDeadlineMs));
  EXPECT_GE(rowOf(model, "TAVRO 7001"), 0);

  ASSERT_GE(insertedOn.size(), 3u);
  for (QThread* thread : insertedOn) EXPECT_EQ(thread, QThread::currentThread());
}

// As on a network with IPv6 and two links: the responder reports the device once per link
// and protocol, and withdraws copies as IPv6 goes off or a link goes down; the row stays, and
// the search never comes back, while any copy is alive.
TEST(BrowserViewWithResponder, KeepsADeviceWhileItIsAnnouncedOnAnyLinkOrProtocol) {
  const QString reason = useResponder();
  if (!reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
  const QString link2 = fixtureValue("TAVRO_DNSSD_LINK2");
  if (link2.isEmpty() || fixtureValue("TAVRO_DNSSD_IPV6") != QLatin1String("1"))
    GTEST_SKIP() << "the responder runs without IPv6 or without a second link";
  const int lo = linkIndex(QStringLiteral("lo"));
  const int second = linkIndex(link2);
  ASSERT_GT(lo, 0);
  ASSERT_GT(second, 0);

  QWidget window;
  auto browser = makeBrowser(&window, 2000);
  CServiciesModel& model = *browser->Model();
  const QString name = QStringLiteral("TAVRO 7101");
  // Devices of earlier tests may still come and go in the responder: only this one counts.
  int removals = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
                   [&](const QModelIndex&, int first, int last) {
                     const int row = rowOf(model, name);
                     if (row >= first && row <= last) ++removals;
                   });
  auto copies = [&](int ifindex) { return model.AnnouncementCount(name, ifindex); };

  auto device = std::make_unique<Device>(QStringLiteral("TAVRO_7101"), QStringLiteral("127.0.0.15"), name, 80);
  // IPv4 on lo; IPv4 and IPv6 on the second link.
  ASSERT_TRUE(QTest::qWaitFor([&] { return copies(lo) == 1 && copies(second) == 2; }, kDeadlineMs))
      << "lo " << copies(lo) << ", second link " << copies(second);

  // Whatever happens below, the responder's host is given back as it was.
  struct Restore {
    QString link;
    ~Restore() {
      inResponderHost({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=0",
                       "net.ipv6.conf." + link + ".disable_ipv6=0"});
      run(QStringLiteral("ip"), {"-n", fixtureValue("TAVRO_DNSSD_NETNS"), "link", "set", link, "up"});
    }
  } restore{link2};

  // IPv6 switched off on the browsing host: the IPv6 copy goes, the row stays.
  ASSERT_TRUE(inResponderHost({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                               "net.ipv6.conf." + link2 + ".disable_ipv6=1"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return copies(second) == 1; }, kDeadlineMs)) << copies(second);
  EXPECT_GE(rowOf(model, name), 0);

  // The second link taken down: its copy goes; the device is still announced on lo.
  ASSERT_TRUE(run(QStringLiteral("ip"), {"-n", fixtureValue("TAVRO_DNSSD_NETNS"), "link", "set", link2, "down"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return copies(second) == 0; }, kDeadlineMs)) << copies(second);
  QTest::qWait(300);  // room for a wrong removal to show
  EXPECT_GE(rowOf(model, name), 0);
  EXPECT_EQ(copies(lo), 1);
  EXPECT_EQ(removals, 0);
  EXPECT_EQ(browser->View()->ProgressIndicator(), nullptr);

  // The link comes back: so do its copies, on the same row.
  ASSERT_TRUE(run(QStringLiteral("ip"), {"-n", fixtureValue("TAVRO_DNSSD_NETNS"), "link", "set", link2, "up"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return copies(second) == 1; }, kDeadlineMs)) << copies(second);
  EXPECT_GE(rowOf(model, name), 0);
  EXPECT_EQ(removals, 0);

  // Withdrawn everywhere: now the row goes, and the search shows again.
  device.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(model, name) < 0; }, kDeadlineMs));
  EXPECT_EQ(removals, 1);
}

// The responder dies during the browse and comes back: the stale rows go, the search
// shows, and the browse starts anew through the retry path once the responder is back.
TEST(BrowserViewWithResponder, StartsOverWhenTheResponderDiesAndComesBack) {
  const QString reason = useResponder();
  if (!reason.isEmpty()) GTEST_SKIP() << reason.toStdString();

  QWidget window;
  auto browser = makeBrowser(&window, /*retryMs=*/200);
  CServiciesModel& model = *browser->Model();
  const QString name = QStringLiteral("Zobe 7201");
  auto device = std::make_unique<Device>(QStringLiteral("Zobe_7201"), QStringLiteral("127.0.0.16"), name, 80);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(model, name) >= 0; }, kDeadlineMs));

  tavro::log::capture capture;
  ASSERT_TRUE(fixture(QStringLiteral("stop-responder")));
  struct Restart {
    ~Restart() { fixture(QStringLiteral("start-responder")); }
  } restart;
  device.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 0; }, kDeadlineMs));
  EXPECT_FALSE(browser->IsBrowsing());
  ASSERT_NE(browser->View()->ProgressIndicator(), nullptr);
  EXPECT_TRUE(browser->View()->ProgressIndicator()->isAnimated());
  bool lost = false;
  for (const auto& line : capture.lines())
    lost = lost || line.line.find("discovery lost (errorCode = -65537), searching again") != std::string::npos;
  EXPECT_TRUE(lost);
  QTest::qWait(600);  // several attempts, all without a responder
  EXPECT_FALSE(browser->IsBrowsing());

  ASSERT_TRUE(fixture(QStringLiteral("start-responder")));
  device = std::make_unique<Device>(QStringLiteral("Zobe_7201"), QStringLiteral("127.0.0.16"), name, 80);
  ASSERT_TRUE(QTest::qWaitFor([&] { return browser->IsBrowsing() && rowOf(model, name) >= 0; }, 3 * kDeadlineMs));
  EXPECT_EQ(browser->View()->ProgressIndicator(), nullptr);
}

}  // namespace
