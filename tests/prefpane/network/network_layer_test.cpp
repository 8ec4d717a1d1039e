/*
 * Tests the pane's network layer outside the pane. It checks how carrier and speed map to link
 * media kinds and tooltips, and how interfaces are classified and their links read from a fake
 * sysfs tree in a temporary directory. It also checks address and host-name lookups against the
 * running system, including that failed lookups leave no descriptors open. The NetworkWatch tests
 * first move into a private network namespace with a remounted /sys and skip when that fails. Only
 * then do they build the watch and create a veth pair, so the watch sees changes from that
 * namespace alone.
 */
#include "network_interfaces.h"
#include "network_watch.h"
#include "private_netns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace net = prefpane::network;

namespace {

// One expected row of the link mapping: speed is in Mb/s, with -1 standing for an unknown speed.
struct MediaCase {
  net::LinkState::Carrier carrier;
  long speed;
  net::LinkMedia::Kind kind;
  const char* tooltip;
};

// Shared tail of every slow-link tooltip, appended right after the speed digits: "Link speed: 100"
// plus this gives "Link speed: 100Mb/s\nNote: ...".
const char* const kSlowNote =
    "Mb/s\nNote: a 1Gb/s link is needed for high frequency or high number of channels";

TEST(LinkMedia, MapsCarrierAndSpeedToTheLinkTable) {
  using C = net::LinkState::Carrier;
  using K = net::LinkMedia::Kind;
  // Kept as named strings for the whole test because the table below stores their c_str()
  // pointers; built as temporaries, those pointers would dangle before the loop reads them.
  const std::string slow100 = std::string("Link speed: 100") + kSlowNote;
  const std::string slow10 = std::string("Link speed: 10") + kSlowNote;
  // A Down carrier wins over any speed. Up with 1000 or more is Full, written in Gb/s (2500 gives
  // "2.5Gb/s"). Up with 100 or 10 is Slow. Up with speed -1, or an unreadable carrier, is
  // Unreadable with an empty tooltip.
  const MediaCase cases[] = {
      {C::Down, -1, K::NoLink, "No link"},
      {C::Down, 1000, K::NoLink, "No link"},
      {C::Up, 1000, K::Full, "Link speed: 1Gb/s"},
      {C::Up, 2500, K::Full, "Link speed: 2.5Gb/s"},
      {C::Up, 10000, K::Full, "Link speed: 10Gb/s"},
      {C::Up, 100, K::Slow, slow100.c_str()},
      {C::Up, 10, K::Slow, slow10.c_str()},
      {C::Up, -1, K::Unreadable, ""},
      {C::Unreadable, 1000, K::Unreadable, ""},
  };
  for (const auto& c : cases) {
    net::LinkState link;
    link.carrier = c.carrier;
    link.speedMbps = c.speed;
    const auto media = net::mediaForLink(link);
    // The speed is streamed into the failure message so a failing row can be told apart.
    EXPECT_EQ(media.kind, c.kind) << c.speed;
    EXPECT_EQ(media.tooltip, c.tooltip) << c.speed;
  }
}

// A /sys/class/net of the test's own making.
class FakeSysfs : public ::testing::Test {
 protected:
  // Lays out one interface folder: a type file, the listed subdirectories that classification
  // looks for, and a uevent file starting with INTERFACE=name followed by any extra lines such as
  // DEVTYPE.
  void add(const std::string& name, int type, std::initializer_list<const char*> dirs,
           const std::string& uevent = {}) {
    const std::string folder = m_dir.path().toStdString() + "/" + name;
    QDir().mkpath(QString::fromStdString(folder));
    write(name, "type", std::to_string(type));
    for (const char* d : dirs) QDir().mkpath(QString::fromStdString(folder + "/" + d));
    write(name, "uevent", "INTERFACE=" + name + "\n" + uevent);
  }
  // Each file gets a trailing newline, as sysfs files have. The temporary stream closes at the end
  // of this statement, so the text is on disk before the provider reads it. The interface folder
  // must already exist (add makes it first), or the write goes nowhere.
  void write(const std::string& name, const std::string& file, const std::string& text) {
    std::ofstream(m_dir.path().toStdString() + "/" + name + "/" + file) << text << "\n";
  }
  // Rooted at the temporary tree instead of /sys, so each test sees exactly the folders it made.
  net::SysfsInterfaceProvider provider() const {
    return net::SysfsInterfaceProvider(m_dir.path().toStdString());
  }
  // Removed with everything in it when the fixture is destroyed.
  QTemporaryDir m_dir;
};

TEST_F(FakeSysfs, TellsEthernetPortsFromWirelessBluetoothBridgesBondsAndVirtualLinks) {
  // The expectations below: a "device" folder makes an interface physical, and "wireless" or
  // "phy80211" makes it WiFi. DEVTYPE=bluetooth makes it Bluetooth, and "bridge" or "bonding"
  // makes it a bridge or bond. veth0, with no device folder, is Ethernet but not physical.
  add("eth0", 1, {"device"});
  add("wlan0", 1, {"device", "wireless"});
  add("wlp2s0", 1, {"device", "phy80211"});
  add("bnep0", 1, {"device"}, "DEVTYPE=bluetooth\n");
  add("br0", 1, {"bridge"}, "DEVTYPE=bridge\n");
  add("bond0", 1, {"bonding"});
  add("veth0", 1, {});
  add("lo", 772, {});
  add("sit0", 776, {});
  const struct {
    const char* name;
    const char* type;
    bool physical;
  } expected[] = {
      {"eth0", net::kTypeEthernet, true},   {"wlan0", net::kTypeWiFi, true},
      {"wlp2s0", net::kTypeWiFi, true},     {"bnep0", net::kTypeBluetooth, true},
      {"br0", net::kTypeBridge, false},     {"bond0", net::kTypeBond, false},
      {"veth0", net::kTypeEthernet, false}, {"lo", net::kTypeLoopback, false},
      {"sit0", net::kTypeOther, false},
  };
  const auto p = provider();
  for (const auto& e : expected) {
    const auto itf = p.describe(e.name, 3);
    EXPECT_EQ(itf.type, e.type) << e.name;
    EXPECT_EQ(itf.physical, e.physical) << e.name;
    EXPECT_EQ(itf.bsdName, e.name);
    EXPECT_FALSE(itf.displayName.empty());
  }
  // The Bluetooth port's display name is expected to begin with "Bluetooth" (found at position 0).
  EXPECT_EQ(p.describe("bnep0", 3).displayName.find("Bluetooth"), 0u);
}

TEST_F(FakeSysfs, ReadsCarrierAndSpeedAndTreatsUnreadableValuesAsUnknown) {
  // A carrier of "1" reads Up and "0" reads Down. A speed of "-1" is kept as -1. With no carrier
  // file, operstate "down" reads Down and "unknown" reads Unreadable, as do a missing folder and a
  // name with a parent step.
  add("up", 1, {"device"});
  write("up", "carrier", "1");
  write("up", "speed", "1000");
  add("nospeed", 1, {"device"});
  write("nospeed", "carrier", "1");
  write("nospeed", "speed", "-1");
  add("cableout", 1, {"device"});
  write("cableout", "carrier", "0");
  add("admindown", 1, {"device"});  // carrier and speed answer EINVAL: no files here
  write("admindown", "operstate", "down");
  add("unknown", 1, {"device"});
  write("unknown", "operstate", "unknown");

  using C = net::LinkState::Carrier;
  const auto p = provider();
  EXPECT_EQ(p.link("up").carrier, C::Up);
  EXPECT_EQ(p.link("up").speedMbps, 1000);
  EXPECT_EQ(p.link("nospeed").carrier, C::Up);
  EXPECT_EQ(p.link("nospeed").speedMbps, -1);
  EXPECT_EQ(p.link("cableout").carrier, C::Down);
  EXPECT_EQ(p.link("admindown").carrier, C::Down);
  EXPECT_EQ(p.link("unknown").carrier, C::Unreadable);
  EXPECT_EQ(p.link("missing").carrier, C::Unreadable);
  EXPECT_EQ(p.link("../up").carrier, C::Unreadable);
}

// Counts every entry, "." and ".." and the descriptor opendir holds included. Both counts in a
// test carry the same extras, so only a change in real descriptors shows.
int openDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

TEST(Ipv4AddressText, AnswersUnknownForNullMissingAndOverlongNamesWithoutLeakingSockets) {
  // Taken before any lookup: an equal count at the end shows that every lookup, failing ones
  // included, closed whatever it opened.
  const int before = openDescriptors();
  EXPECT_EQ(net::ipv4AddressText(nullptr), "Unknown");
  EXPECT_EQ(net::ipv4AddressText(""), "Unknown");
  EXPECT_EQ(net::ipv4AddressText("nosuchif0"), "Unknown");
  EXPECT_EQ(net::ipv4AddressText("abcdefghijklmno"), "Unknown");   // 15: fits, no such name
  EXPECT_EQ(net::ipv4AddressText("lo-and-then-some"), "Unknown");  // 16: does not fit
  // A 300-character name, far past the 16-byte limit, must still answer "Unknown".
  EXPECT_EQ(net::ipv4AddressText(std::string(300, 'x').c_str()), "Unknown");
  EXPECT_EQ(net::ipv4AddressText("lo"), "127.0.0.1");
  EXPECT_EQ(openDescriptors(), before);
}

TEST(LocalHostName, IsTheSystemsHostName) {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the name stays terminated
  // even if gethostname truncates it.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const auto host = net::localHostName();
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(*host, name);
}

TEST(InterfaceAddressSnapshot, ListsLoopbackWithItsAddress) {
  // "lo " with its space matches the loopback name itself, not a longer name that starts with
  // "lo".
  EXPECT_NE(net::interfaceAddressSnapshot().find("lo "), std::string::npos);
  EXPECT_NE(net::interfaceAddressSnapshot().find("127.0.0.1"), std::string::npos);
}

// Waits until `spy` has at least `count` signals or `ms` passed; the elapsed time.
qint64 waitFor(QSignalSpy& spy, int count, int ms) {
  // QTest::qWait runs the event loop, so queued signals reach the spy. The returned elapsed time
  // is under ms only when the count was reached before the limit.
  QElapsedTimer clock;
  clock.start();
  while (spy.count() < count && clock.elapsed() < ms) QTest::qWait(10);
  return clock.elapsed();
}

void addVethWithAddress() {
  // ASSERT_TRUE here leaves only this helper at the first failing command; the failure is still
  // recorded for the calling test.
  ASSERT_TRUE(prefpane_test::ip("link add v0 type veth peer name v1"));
  ASSERT_TRUE(prefpane_test::ip("addr add 10.231.7.1/24 dev v0"));
  ASSERT_TRUE(prefpane_test::ip("link set v1 up"));
  ASSERT_TRUE(prefpane_test::ip("link set v0 up"));
}

TEST(NetworkWatch, ReportsABurstOfLinkAndAddressChangesInAPrivateNamespaceOnce) {
  const std::string why = prefpane_test::enterPrivateNetworkNamespace();
  if (!why.empty()) GTEST_SKIP() << why;
  net::NetworkWatch watch(net::NetworkWatchTimings{300, 2000});
  // Without forcePoll, the watch is expected to be on netlink inside the namespace.
  ASSERT_EQ(watch.mode(), net::NetworkWatch::Mode::Netlink);
  QSignalSpy spy(&watch, &net::NetworkWatch::changed);
  addVethWithAddress();
  EXPECT_LT(waitFor(spy, 1, 2000), 2000);
  // The extra 600 ms give a second signal the time to appear; exactly one means the four commands
  // were reported together.
  QTest::qWait(600);
  EXPECT_EQ(spy.count(), 1);  // the four commands' messages came as one burst

  // Default-constructed, it reads the real /sys, which in the namespace is the remounted sysfs
  // that lists v0.
  net::SysfsInterfaceProvider provider;
  bool found = false;
  for (const auto& itf : provider.interfaces()) {
    if (itf.bsdName != "v0") continue;
    found = true;
    EXPECT_EQ(itf.type, net::kTypeEthernet);
    EXPECT_FALSE(itf.physical);  // a veth has no device behind it
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(provider.ipv4Address("v0"), "10.231.7.1");
  waitFor(spy, 2, 300);  // the carrier may come up a moment after the commands
  const auto link = provider.link("v0");
  EXPECT_EQ(link.carrier, net::LinkState::Carrier::Up);
  EXPECT_EQ(link.speedMbps, 10000);
}

TEST(NetworkWatch, FallsBackToPollingSnapshotsAndSeesAChangeWithinTheInterval) {
  const std::string why = prefpane_test::enterPrivateNetworkNamespace();
  if (!why.empty()) GTEST_SKIP() << why;
  net::NetworkWatch watch(net::NetworkWatchTimings{100, 2000}, /*forcePoll=*/true);
  ASSERT_EQ(watch.mode(), net::NetworkWatch::Mode::Poll);
  QSignalSpy spy(&watch, &net::NetworkWatch::changed);
  // The test expects no signal over a quiet 2100 ms, then the first signal within 2200 ms of the
  // change, and no second one over a further 2100 ms.
  QTest::qWait(2100);
  EXPECT_EQ(spy.count(), 0);  // nothing changed, nothing reported
  addVethWithAddress();
  EXPECT_LE(waitFor(spy, 1, 2300), 2200);
  QTest::qWait(2100);
  EXPECT_EQ(spy.count(), 1);
}

}  // namespace
