/*
 * Tests the Qt bridge that turns DNS-SD browse results into Qt signals. A Receiver, bound by
 * signature text, records each discovered or removed service, or a spy catches a browse failure,
 * and the tests compare what arrives with what was passed to resolved, removed or browse_failed.
 * The checks cover string conversion, the type given at creation, and queued in-order delivery
 * from a foreign thread. They also cover how the listener is deleted when its last shared pointer
 * is dropped on another thread or on its own.
 */
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSignalSpy>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <string>
#include <thread>
#include <vector>

#include "BonjourListener/QtBrowserListener.h"
#include "log/log.h"
#include "tests/CorvaneDiscoveryWidget/test_names.h"
#include "tests/slack.h"

// Receives the bridge's signals the way the device list does: slots of the same parameter
// lists, connected by signature text, on the user-interface thread.
class Receiver : public QObject {
  Q_OBJECT

 public:
  // One received signal. Removal records leave host, address, port and txt empty, and thread is
  // where the slot actually ran.
  struct Record {
    QString event;
    int ifindex;
    int type;
    QString name, serviceType, host, address, port;
    QStringList txt;
    QThread* thread;
  };
  std::vector<Record> records;

 public Q_SLOTS:
  void slotAdd(int ifindex, int type, const QString& name, const QString& serviceType,
               const QString& host, const QString& address, const QString& port,
               const QStringList& txt) {
    records.push_back({QStringLiteral("add"), ifindex, type, name, serviceType, host, address, port,
                       txt, QThread::currentThread()});
  }
  void slotRemove(int ifindex, int type, const QString& name, const QString& serviceType) {
    records.push_back({QStringLiteral("remove"), ifindex, type, name, serviceType, QString(),
                       QString(), QString(), QStringList(), QThread::currentThread()});
  }
};

namespace {

// String-based connects fail at run time, returning false, when a signature does not match, so the
// asserts prove the listener's signals fit these slots. The default automatic connection is direct
// on the listener's thread and queued otherwise.
void bind(CQtBrowserListener* listener, Receiver* receiver) {
  ASSERT_TRUE(QObject::connect(
      listener,
      SIGNAL(signalDiscovered(int, int, const QString &, const QString &, const QString &,
                              const QString &, const QString &, const QStringList &)),
      receiver,
      SLOT(slotAdd(int, int, const QString &, const QString &, const QString &, const QString &,
                   const QString &, const QStringList &))));
  ASSERT_TRUE(QObject::connect(listener,
                               SIGNAL(signalRemoved(int, int, const QString &, const QString &)),
                               receiver, SLOT(slotRemove(int, int, const QString &, const QString &))));
}

// indexOfSignal needs the normalised form (spaces and const-ref spelling adjusted), and it returns
// -1 when the signal is absent.
TEST(QtBrowserListener, DeclaresBothSignalsUnderTheirNormalisedSignatures) {
  const QMetaObject& meta = CQtBrowserListener::staticMetaObject;
  EXPECT_GE(meta.indexOfSignal(QMetaObject::normalizedSignature(
                "signalDiscovered(int, int, const QString &, const QString &, const QString &, "
                "const QString &, const QString &, const QStringList &)")),
            0);
  EXPECT_GE(meta.indexOfSignal(
                QMetaObject::normalizedSignature("signalRemoved(int, int, const QString &, const QString &)")),
            0);
}

// txt is what the browser hands over and expectedTxt what the signal should carry. The port is
// expected as decimal text.
struct ResolvedCase {
  std::vector<std::string> txt;
  unsigned short port;
  QStringList expectedTxt;
  QString expectedPort;
};

class QtBrowserListenerResolved : public ::testing::TestWithParam<ResolvedCase> {};

TEST_P(QtBrowserListenerResolved, CarriesTheRecordAsQtStrings) {
  const ResolvedCase& c = GetParam();
  Receiver receiver;
  boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerOther);
  bind(listener.get(), &receiver);
  // The name is passed as UTF-8 bytes and must arrive decoded, as the expected "Café" below shows.
  listener->resolved(3, "Caf\xc3\xa9 TAVRO", "_http._tcp.", "TAVRO_1.local.", "127.0.0.5", c.port,
                     c.txt);
  ASSERT_EQ(receiver.records.size(), 1u);  // same thread: delivered at once
  const Receiver::Record& r = receiver.records[0];
  EXPECT_EQ(r.ifindex, 3);
  EXPECT_EQ(r.type, 15);
  EXPECT_EQ(r.name, QStringLiteral("Caf\u00e9 TAVRO"));
  EXPECT_EQ(r.serviceType, QStringLiteral("_http._tcp."));
  EXPECT_EQ(r.host, QStringLiteral("TAVRO_1.local."));
  EXPECT_EQ(r.address, QStringLiteral("127.0.0.5"));
  EXPECT_EQ(r.port, c.expectedPort);
  EXPECT_EQ(r.txt, c.expectedTxt);
}

// The first case shows empty txt strings being dropped: {"", "a=1", ""} arrives as {"a=1"}.
INSTANTIATE_TEST_SUITE_P(
    Table, QtBrowserListenerResolved,
    ::testing::Values(ResolvedCase{{"", "a=1", ""}, 8080, {"a=1"}, "8080"},
                      ResolvedCase{{}, 0, {}, "0"},
                      ResolvedCase{{"path=/", "vers=2"}, 65535, {"path=/", "vers=2"}, "65535"},
                      // A string with a zero byte counts up to that byte.
                      ResolvedCase{{std::string("k=v\0tail", 8)}, 80, {"k=v"}, "80"}),
    [](const ::testing::TestParamInfo<ResolvedCase>& info) {
      // Names are built from the port alone, so every row must use a different port, since gtest
      // rejects duplicate names.
      return "Port" + test_names::Number(info.param.port);
    });

TEST(QtBrowserListener, TurnsABrowseErrorIntoASignalWithItsCode) {
  boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerOther);
  QSignalSpy failed(listener.get(), SIGNAL(signalBrowseFailed(int)));
  // browse_failed is called through a zeroconf::browser_listener reference rather than on the
  // derived type.
  static_cast<zeroconf::browser_listener&>(*listener).browse_failed(-65537);
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed[0][0].toInt(), -65537);
}

TEST(QtBrowserListener, SendsTheTypeGivenAtConstructionWhateverTheInstance) {
  Receiver receiver;
  boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerZobe);
  bind(listener.get(), &receiver);
  listener->resolved(1, "TAVRO 1", "_http._tcp.", "TAVRO_1.local.", "10.0.0.1", 80, {});
  listener->removed(2, "TAVRO 1", "_http._tcp.");
  ASSERT_EQ(receiver.records.size(), 2u);
  // Both the added and the removed record must carry 3, the type for eWebServerZobe, even though
  // the instance name says "TAVRO".
  EXPECT_EQ(receiver.records[0].type, 3);
  EXPECT_EQ(receiver.records[1].event, QStringLiteral("remove"));
  EXPECT_EQ(receiver.records[1].ifindex, 2);
  EXPECT_EQ(receiver.records[1].type, 3);
  EXPECT_EQ(receiver.records[1].name, QStringLiteral("TAVRO 1"));
  EXPECT_EQ(receiver.records[1].serviceType, QStringLiteral("_http._tcp."));
}

TEST(QtBrowserListener, DeliversCallsFromAnotherThreadQueuedAndInOrderOnTheReceiversThread) {
  Receiver receiver;
  boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerOther);
  bind(listener.get(), &receiver);
  std::thread poll([&] {
    for (int i = 0; i < 20; ++i) {
      const std::string name = "dev " + std::to_string(i);
      listener->resolved(i, name.c_str(), "_http._tcp.", "h.local.", "10.0.0.1", 80, {"a=1"});
      listener->removed(i, name.c_str(), "_http._tcp.");
    }
  });
  poll.join();
  EXPECT_TRUE(receiver.records.empty());  // nothing runs on the emitting thread
  // qWaitFor spins the event loop, which is where the 40 queued calls (20 adds and 20 removes)
  // finally run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.records.size() == 40; }, tavro::test::kDeadlineMs));
  // Records 2i and 2i+1 must be the add and remove of the same device, which shows that queueing
  // kept the emitting order.
  for (int i = 0; i < 20; ++i) {
    const Receiver::Record& added = receiver.records[2 * i];
    const Receiver::Record& removed = receiver.records[2 * i + 1];
    EXPECT_EQ(added.event, QStringLiteral("add"));
    EXPECT_EQ(added.name, QStringLiteral("dev %1").arg(i));
    EXPECT_EQ(added.txt, QStringList{"a=1"});
    EXPECT_EQ(removed.event, QStringLiteral("remove"));
    EXPECT_EQ(removed.name, QStringLiteral("dev %1").arg(i));
    EXPECT_EQ(added.thread, QThread::currentThread());
    EXPECT_EQ(removed.thread, QThread::currentThread());
  }
}

TEST(QtBrowserListener, ReleasedLastOnAnotherThreadIsDeletedLaterOnItsOwnThread) {
  boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerOther);
  QPointer<CQtBrowserListener> watch(listener.get());
  QThread* deletedOn = nullptr;
  QObject::connect(listener.get(), &QObject::destroyed, [&] { deletedOn = QThread::currentThread(); });
  // The pointer is moved into the thread, so the reset there drops the last reference away from
  // the listener's own thread.
  std::thread poll([held = std::move(listener)]() mutable { held.reset(); });
  poll.join();
  EXPECT_FALSE(watch.isNull());  // not deleted on the releasing thread
  // The capture starts only after the release, so it sees just the lines logged during the
  // deferred deletion.
  tavro::log::capture capture;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(deletedOn, QThread::currentThread());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].priority, tavro::log::error);
  EXPECT_EQ(capture.lines()[0].line.rfind("In QtBrowserListener, line ", 0), 0u);
  // ": dtor\n" is 7 characters, so the last 7 characters of the line must equal it exactly.
  EXPECT_EQ(capture.lines()[0].line.substr(capture.lines()[0].line.size() - 7), ": dtor\n");
}

// Here the last reference is dropped on the listener's own thread, so no event processing is
// needed before the object is gone.
TEST(QtBrowserListener, ReleasedLastOnItsOwnThreadIsDeletedAtOnce) {
  boost::shared_ptr<CQtBrowserListener> listener = CQtBrowserListener::Create(eWebServerOther);
  QPointer<CQtBrowserListener> watch(listener.get());
  listener.reset();
  EXPECT_TRUE(watch.isNull());
}

}  // namespace

#include "qt_browser_listener_test.moc"
