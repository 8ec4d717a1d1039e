/*
 * Tests the service discovery listing. CServiceInfo derives a kind and display name from an
 * announced host and name, CServiciesModel turns slotAdd and slotRemove announcements into rows,
 * and CServiceItem exposes each record through display, font, colour, icon and custom roles. The
 * model keeps one row per service name and at most one name per address and port. It counts each
 * announcement's copies per interface index and drops a row when its last copy is withdrawn.
 * Reachability compares the address with the subnets of interface address entries from a provider,
 * which the tests replace with fixed lists.
 */
#include <QBrush>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QNetworkAddressEntry>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CorvaneDiscoveryWidget/ServiceInfo.h"
#include "CorvaneDiscoveryWidget/ServiceItem.h"
#include "CorvaneDiscoveryWidget/ServiciesModel.h"
#include "tests/CorvaneDiscoveryWidget/test_names.h"

namespace {

// Builds an interface address entry from textual IP and netmask, as the reachability cases need.
QNetworkAddressEntry entry(const char* ip, const char* netmask) {
  QNetworkAddressEntry e;
  e.setIp(QHostAddress(QString::fromLatin1(ip)));
  e.setNetmask(QHostAddress(QString::fromLatin1(netmask)));
  return e;
}

// A host with one interface on 192.168.1.0/24; this machine's own addresses never count.
QList<QNetworkAddressEntry> labHost() { return {entry("192.168.1.5", "255.255.255.0")}; }

// One table row: the announced host and name, the expected kind and display name, and whether the
// model lists the service.
struct KindCase {
  const char* host;
  const char* name;
  int kind;
  const char* displayName;
  bool listed;
};

class DeviceKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(DeviceKinds, DerivesKindDisplayNameAndListingFromHostAndName) {
  const KindCase& c = GetParam();
  // The same announcement is checked twice: once as a bare CServiceInfo, then through slotAdd,
  // where the row must show the same display name and kind.
  const CServiceInfo info(2, 15, QString::fromUtf8(c.name), QStringLiteral("_http._tcp."),
                          QString::fromUtf8(c.host), QStringLiteral("192.168.1.20"),
                          QStringLiteral("80"), true);
  EXPECT_EQ(info.GetType(), c.kind);
  EXPECT_EQ(info.GetDisplayName(), QString::fromUtf8(c.displayName));

  CServiciesModel model;
  model.SetAddressEntriesProvider(&labHost);
  model.slotAdd(2, 15, QString::fromUtf8(c.name), QStringLiteral("_http._tcp."),
                QString::fromUtf8(c.host), QStringLiteral("192.168.1.20"), QStringLiteral("80"), {});
  // In the table the rows not listed are exactly those with kinds 7, 8, 9 and 15.
  ASSERT_EQ(model.rowCount(), c.listed ? 1 : 0);
  if (!c.listed) return;
  const QModelIndex index = model.index(0, 0);
  EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::fromUtf8(c.displayName));
  EXPECT_EQ(index.data(CServiceItem::KindRole).toInt(), c.kind);
  // A listed row must carry a real icon, so the pixmap rendered at 128 px is not null.
  EXPECT_FALSE(qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).pixmap(128, 128).isNull());
}

// A maintenance variant of a name gives the next kind (1 to 2, 3 to 4, 5 to 6). In most rows the
// display name is the host without its .local. suffix. Where the suffix does not match exactly, it
// is the whole host, and in the kind 15 rows it is the name itself.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceKinds,
    ::testing::Values(
        KindCase{"Tarvi_12345.local.", "Tarvi 12345", 1, "Tarvi_12345", true},
        KindCase{"Tarvi_12345.local.", "Tarvi 12345 maintenance", 2, "Tarvi_12345", true},
        KindCase{"tarvi_12345.local.", "Tarvi 12345", 15, "Tarvi 12345", false},  // case counts
        KindCase{"Zobe_7.local.", "Zobe 7", 3, "Zobe_7", true},
        KindCase{"Zobe_7.local.", "Zobe 7 maintenance", 4, "Zobe_7", true},
        KindCase{"Zobe_1.local.", "TAVRO Emulator", 3, "TAVRO_100012", true},  // host rule first
        KindCase{"TAVRO_0042.local.", "TAVRO 42", 5, "TAVRO_0042", true},
        KindCase{"TAVRO_0042.local.", "TAVRO 42 maintenance", 6, "TAVRO_0042", true},
        KindCase{"mac.local.", "TAVRO Emulator 2", 5, "TAVRO_100012", true},
        KindCase{"mac.local.", "TAVRO Emulator maintenance", 6, "TAVRO_100012", true},
        KindCase{"studio.local.", "Kelvaroc (studio)", 7, "studio", false},
        KindCase{"mac.local.", "CoreAudio (mac)", 9, "mac", false},
        KindCase{"pc.local.", "ASIO (pc)", 8, "pc", false},
        KindCase{"pc.local.", "My ASIO Driver", 8, "pc", false},
        KindCase{"Gravlin1.local.", "Gravlin 1", 11, "Gravlin1", true},
        KindCase{"Gravlin1.LOCAL.", "Gravlin 1", 11, "Gravlin1.LOCAL.", true},  // suffix case counts
        KindCase{"foo.lan", "Printer", 15, "Printer", false}),
    [](const ::testing::TestParamInfo<KindCase>& info) {
      // Sanitized turns the name and host into a string gtest accepts as a test name.
      return test_names::Sanitized(std::string(info.param.name) + " on " + info.param.host);
    });

TEST(ServiceItem, GivesItsRecordAndLookThroughItsRoles) {
  CServiciesModel model;
  model.SetAddressEntriesProvider(&labHost);
  model.slotAdd(3, 15, QStringLiteral("Zobe 7"), QStringLiteral("_http._tcp."),
                QStringLiteral("Zobe_7.local."), QStringLiteral("192.168.1.20"),
                QStringLiteral("8080"), {});
  model.slotAdd(3, 15, QStringLiteral("Zobe 8"), QStringLiteral("_http._tcp."),
                QStringLiteral("Zobe_8.local."), QStringLiteral("10.1.1.1"), QStringLiteral("80"),
                {});
  ASSERT_EQ(model.rowCount(), 2);
  const QModelIndex reachable = model.index(0, 0);
  const QModelIndex unreachable = model.index(1, 0);

  const QFont font = qvariant_cast<QFont>(reachable.data(Qt::FontRole));
  EXPECT_EQ(font.family(), QStringLiteral("Arial"));
  EXPECT_EQ(font.pixelSize(), 17);
  EXPECT_EQ(qvariant_cast<QBrush>(reachable.data(Qt::BackgroundRole)).color(),
            QColor(Qt::transparent));
  EXPECT_EQ(qvariant_cast<QBrush>(reachable.data(Qt::ForegroundRole)).color(), QColor(Qt::white));
  EXPECT_EQ(qvariant_cast<QBrush>(unreachable.data(Qt::ForegroundRole)).color(),
            QColor(128, 128, 128, 255));
  EXPECT_EQ(reachable.data(257).toInt(), 3);
  EXPECT_EQ(reachable.data(258).toString(), QStringLiteral("http://192.168.1.20:8080"));
  EXPECT_EQ(reachable.data(259).toBool(), true);
  EXPECT_EQ(unreachable.data(259).toBool(), false);
  EXPECT_EQ(reachable.data(260).toString(), QStringLiteral("Zobe 7"));
  EXPECT_FALSE(model.flags(reachable) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(reachable) & Qt::ItemIsSelectable);

  const auto* item = static_cast<CServiceItem*>(model.item(0));
  EXPECT_EQ(item->GetServiceInfo().GetKey(), QStringLiteral("192.168.1.20:8080"));
  EXPECT_EQ(item->GetServiceInfo().GetURL(), QStringLiteral("http://192.168.1.20:8080"));
}

TEST(ServiceItem, HasAnImageForEveryKindButFour) {
  for (int kind = 1; kind <= 15; ++kind) {
    const QString resource = CServiceItem::IconResource(kind);
    const bool absent = kind == 8 || kind == 12 || kind == 13 || kind == 14;
    // The resources are registered before each lookup. For kinds 8, 12, 13 and 14 no file exists
    // at the returned path and the icon renders nothing.
    InitCorvaneDiscoveryWidgetResources();
    EXPECT_EQ(QFile::exists(resource), !absent) << resource.toStdString();
    EXPECT_EQ(QIcon(resource).pixmap(128, 128).isNull(), absent) << resource.toStdString();
  }
  // Kinds outside 1 to 15 get an empty path.
  EXPECT_TRUE(CServiceItem::IconResource(0).isEmpty());
  EXPECT_TRUE(CServiceItem::IconResource(16).isEmpty());
  const QIcon tavro(QStringLiteral(":/TAVRO"));
  // The named image must render at exactly 128 x 128 when asked for that size.
  EXPECT_EQ(tavro.pixmap(128, 128).size(), QSize(128, 128));
}

TEST(ServiceItem, AnAsioDriverHasAnEmptyIcon) {
  // The item is built straight from a CServiceInfo, without a model. This name and host give kind
  // 8 in the table, one of the kinds without an image, and the icon then has no sizes at all.
  const CServiceItem item(CServiceInfo(1, 15, QStringLiteral("ASIO (pc)"), QString(),
                                       QStringLiteral("pc.local."), QStringLiteral("10.0.0.1"),
                                       QStringLiteral("80"), true));
  const QIcon icon = qvariant_cast<QIcon>(item.data(Qt::DecorationRole));
  EXPECT_TRUE(icon.availableSizes().isEmpty());
  EXPECT_TRUE(icon.pixmap(128, 128).isNull());
}

TEST(ServiceItem, NumbersItemsInOrderOfMaking) {
  // s_iCounterId is a static shared by every test, so the check is relative to its value before;
  // each constructed item adds one.
  const int before = CServiceItem::s_iCounterId;
  const CServiceInfo info(1, 15, QStringLiteral("n"), QString(), QStringLiteral("h"),
                          QStringLiteral("1.2.3.4"), QStringLiteral("1"), false);
  CServiceItem first(info);
  CServiceItem second(info);
  EXPECT_EQ(CServiceItem::s_iCounterId, before + 2);
}

class ServiciesModelRows : public ::testing::Test {
 protected:
  void SetUp() override { model.SetAddressEntriesProvider(&labHost); }
  // Every row here is added on interface index 2, with the same type and one extra string.
  void add(const char* name, const char* host, const char* address, const char* port) {
    model.slotAdd(2, 15, QString::fromUtf8(name), QStringLiteral("_http._tcp."),
                  QString::fromUtf8(host), QString::fromUtf8(address), QString::fromUtf8(port),
                  {QStringLiteral("a=1")});
  }
  // Reads the service name role row by row, so the list keeps the model's row order.
  QStringList names() const {
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
      result << model.index(row, 0).data(CServiceItem::ServiceNameRole).toString();
    return result;
  }
  CServiciesModel model;
};

TEST_F(ServiciesModelRows, ListsEachNameOnceInOrderOfArrival) {
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
  add("Zobe 2", "Zobe_2.local.", "192.168.1.22", "80");
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.23", "8080");  // same name, another address
  EXPECT_EQ(names(), (QStringList{"TAVRO 1", "Zobe 2"}));
  // The row keeps the URL of the first address; the later copy does not replace it.
  EXPECT_EQ(model.index(0, 0).data(CServiceItem::URLRole).toString(),
            QStringLiteral("http://192.168.1.21:80"));
}

// Only address and port together block a second name: the maintenance name on port 80 is dropped,
// while the web name on 8080 gets its own row.
TEST_F(ServiciesModelRows, KeepsTheFirstNameAtAnAddressAndPort) {
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
  add("TAVRO 1 maintenance", "TAVRO_1.local.", "192.168.1.21", "80");
  add("TAVRO 1 web", "TAVRO_1.local.", "192.168.1.21", "8080");  // another port: a row
  EXPECT_EQ(names(), (QStringList{"TAVRO 1", "TAVRO 1 web"}));
}

TEST_F(ServiciesModelRows, RemovesTheRowOfAGoneNameAndFreesItsAddress) {
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
  add("Zobe 2", "Zobe_2.local.", "192.168.1.22", "80");
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  // Removal matches on the name: the second argument and type differ from those added, yet the row
  // goes and one rowsRemoved is sent.
  model.slotRemove(2, 3, QStringLiteral("TAVRO 1"), QStringLiteral("other type"));
  EXPECT_EQ(names(), (QStringList{"Zobe 2"}));
  EXPECT_EQ(removed.count(), 1);
  // The freed address and port accept a new name, which is appended after the remaining row.
  add("TAVRO 1 again", "TAVRO_1.local.", "192.168.1.21", "80");
  EXPECT_EQ(names(), (QStringList{"Zobe 2", "TAVRO 1 again"}));
}

// One step of an announcement's life on a network with several links and IPv6: '+' a copy
// reported on an interface, '-' a copy withdrawn there; and whether the row is listed after.
struct CopyStep {
  char what;
  int ifindex;
  bool listed;
};

// A named sequence of steps; the name becomes the gtest test name.
struct CopyCase {
  const char* name;
  std::vector<CopyStep> steps;
};

class AnnouncementCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(AnnouncementCopies, KeepTheRowUntilTheLastCopyIsWithdrawn) {
  CServiciesModel model;
  model.SetAddressEntriesProvider(&labHost);
  int step = 0;
  for (const CopyStep& s : GetParam().steps) {
    if (s.what == '+')
      model.slotAdd(s.ifindex, 15, QStringLiteral("TAVRO 1"), QStringLiteral("_http._tcp."),
                    QStringLiteral("TAVRO_1.local."), QStringLiteral("192.168.1.21"),
                    QStringLiteral("80"), {});
    else
      model.slotRemove(s.ifindex, 15, QStringLiteral("TAVRO 1"), QStringLiteral("_http._tcp."));
    // The step index in the failure message points at the step whose row count is wrong.
    EXPECT_EQ(model.rowCount(), s.listed ? 1 : 0) << "after step " << step;
    ++step;
  }
}

// In TwoLinksOneDown, interfaces 2 and 3 each hold two copies. Both withdrawals on 3 leave
// interface 2's copies, and the re-added copy on 3 keeps the row through both withdrawals on 2.
// Only the last withdrawal on 3 brings every count to zero and removes the row.
INSTANTIATE_TEST_SUITE_P(
    Table, AnnouncementCopies,
    ::testing::Values(
        CopyCase{"OneCopy", {{'+', 2, true}, {'-', 2, false}}},
        // IPv4 and IPv6 on one link: the first withdrawal (IPv6 switched off) keeps the row.
        CopyCase{"TwoProtocols", {{'+', 2, true}, {'+', 2, true}, {'-', 2, true}, {'-', 2, false}}},
        // Two links, both protocols: one link taken down leaves the other's copies.
        CopyCase{"TwoLinksOneDown",
                 {{'+', 2, true}, {'+', 2, true}, {'+', 3, true}, {'+', 3, true},
                  {'-', 3, true}, {'-', 3, true}, {'+', 3, true}, {'-', 2, true},
                  {'-', 2, true}, {'-', 3, false}}},
        // A withdrawal on an interface that reported nothing counts against no other.
        CopyCase{"StrangerInterface", {{'+', 2, true}, {'-', 5, true}, {'-', 2, false}}},
        // Withdrawals beyond the copies reported change nothing; a new copy lists it again.
        CopyCase{"ExtraWithdrawals",
                 {{'+', 2, true}, {'-', 2, false}, {'-', 2, false}, {'+', 2, true}, {'-', 2, false}}}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST_F(ServiciesModelRows, CountsCopiesOnlyOfTheNameThatHoldsTheRow) {
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
  // Another name at the same address and port: discarded, so none of its copies count.
  add("TAVRO 1 twin", "TAVRO_1.local.", "192.168.1.21", "80");
  // The discarded twin counted no copy, so withdrawing it below leaves the listed row alone.
  EXPECT_EQ(model.AnnouncementCount(QStringLiteral("TAVRO 1"), 2), 1);
  EXPECT_EQ(model.AnnouncementCount(QStringLiteral("TAVRO 1 twin"), 2), 0);
  model.slotRemove(2, 15, QStringLiteral("TAVRO 1 twin"), QStringLiteral("_http._tcp."));
  EXPECT_EQ(names(), (QStringList{"TAVRO 1"}));
  // The same name at another address is a further copy of the listed one.
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.23", "80");
  EXPECT_EQ(model.AnnouncementCount(QStringLiteral("TAVRO 1"), 2), 2);
}

// RemoveAll empties without removal notices; RemoveAllRows announces one removal of every
// row (the list shows its search again). Both forget every copy counted.
TEST_F(ServiciesModelRows, ForgetsEveryCopyWhenEmptied) {
  // Each way pairs an emptying member function with the number of removal notices it must send.
  const struct {
    void (CServiciesModel::*emptying)();
    int notices;
  } ways[] = {{&CServiciesModel::RemoveAll, 0}, {&CServiciesModel::RemoveAllRows, 1}};
  for (const auto& way : ways) {
    add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
    // The same announcement twice leaves two copies on interface 2.
    add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
    add("Zobe 2", "Zobe_2.local.", "192.168.1.22", "80");
    QSignalSpy aboutToRemove(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    (model.*way.emptying)();
    EXPECT_EQ(model.rowCount(), 0);
    ASSERT_EQ(aboutToRemove.count(), way.notices);
    if (way.notices == 1) {
      // Arguments 1 and 2 of rowsAboutToBeRemoved are the first and last row, so one notice covers
      // rows 0 to 1.
      EXPECT_EQ(aboutToRemove[0][1].toInt(), 0);
      EXPECT_EQ(aboutToRemove[0][2].toInt(), 1);
    }
    // If the two earlier copies were still counted, this add would make three and the single
    // withdrawal would keep the row; an empty model shows the counts were reset.
    add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
    model.slotRemove(2, 15, QStringLiteral("TAVRO 1"), QStringLiteral("_http._tcp."));
    EXPECT_EQ(model.rowCount(), 0);
  }
}

// Names must match exactly: a prefix of the listed name and an unknown name both leave the list
// unchanged.
TEST_F(ServiciesModelRows, IgnoresTheRemovalOfANameNotListed) {
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
  model.slotRemove(2, 15, QStringLiteral("TAVRO"), QStringLiteral("_http._tcp."));
  model.slotRemove(2, 15, QStringLiteral("Printer"), QStringLiteral("_http._tcp."));
  EXPECT_EQ(names(), (QStringList{"TAVRO 1"}));
}

TEST_F(ServiciesModelRows, RemoveAllEmptiesRowsAndAddressesWithoutRowRemovalNotices) {
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
  add("Zobe 2", "Zobe_2.local.", "192.168.1.22", "80");
  QSignalSpy aboutToRemove(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
  model.RemoveAll();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(aboutToRemove.count(), 0);
  // The address and port of a cleared row take a new name, so RemoveAll also cleared the address
  // bookkeeping. Rows then follow the order of these adds.
  add("Zobe 3", "Zobe_3.local.", "192.168.1.22", "80");
  add("TAVRO 1", "TAVRO_1.local.", "192.168.1.21", "80");
  EXPECT_EQ(names(), (QStringList{"Zobe 3", "TAVRO 1"}));
}

// One reachability case: the address text, the interface entries to test against, and the expected
// result.
struct ReachCase {
  const char* address;
  QList<QNetworkAddressEntry> entries;
  bool reachable;
};

class Reachability : public ::testing::TestWithParam<ReachCase> {};

TEST_P(Reachability, HoldsWhenTheAddressLiesInTheSubnetOfAnInterfaceAddress) {
  const ReachCase& c = GetParam();
  // The static check is compared with the model path, where a lambda provider returns a copy of
  // the same entries.
  EXPECT_EQ(CServiciesModel::IsReachable(QString::fromLatin1(c.address), c.entries), c.reachable);

  CServiciesModel model;
  const QList<QNetworkAddressEntry> entries = c.entries;
  model.SetAddressEntriesProvider([entries] { return entries; });
  model.slotAdd(1, 15, QStringLiteral("Zobe 1"), QString(), QStringLiteral("Zobe_1.local."),
                QString::fromLatin1(c.address), QStringLiteral("80"), {});
  // Reachability does not decide listing: every case gives one row.
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, 0).data(CServiceItem::ReachableRole).toBool(), c.reachable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reachability,
    ::testing::Values(
        ReachCase{"192.168.1.20", {entry("192.168.1.5", "255.255.255.0")}, true},
        ReachCase{"192.168.1.20", {entry("10.0.0.5", "255.0.0.0")}, false},
        ReachCase{"192.168.2.20", {entry("192.168.1.5", "255.255.255.0")}, false},
        ReachCase{"192.168.2.20",
                  {entry("10.0.0.5", "255.0.0.0"), entry("192.168.1.5", "255.255.252.0")},
                  true},
        ReachCase{"127.0.0.5", {entry("127.0.0.1", "255.0.0.0")}, true},
        ReachCase{"192.168.1.20", {entry("fe80::1", "ffff:ffff:ffff:ffff::")}, false},
        ReachCase{"192.168.1.300", {entry("192.168.1.5", "255.255.255.0")}, false},
        ReachCase{"not an address", {entry("0.0.0.0", "0.0.0.0")}, false},
        ReachCase{"192.168.1.20", {}, false}),
    [](const ::testing::TestParamInfo<ReachCase>& info) {
      // The case index keeps names distinct where the same address appears in several rows.
      return "Case" + test_names::Number(static_cast<int>(info.index)) + "_" +
             test_names::Sanitized(info.param.address);
    });

}  // namespace
