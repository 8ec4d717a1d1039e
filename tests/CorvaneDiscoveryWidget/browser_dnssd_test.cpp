// The browser view against a real DNS-SD responder (the ctest fixture tools/dnssd-fixture.sh
// runs one in a private network namespace); devices are announced with avahi-publish under
// host names of the device kinds, at loopback addresses.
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

namespace {

constexpr int kDeadlineMs = 5000;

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

}  // namespace
