// The interface list, the settings the pane writes back, and its alerts.
#include "pane_fixture.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

#include "platform/PlatformLog.h"

namespace pane_test {
namespace {

// Checks the preference pane against a simulated driver and a fake interface list: which interface
// and zone rows it shows, which keys it writes back, and which alerts and URLs it produces. Most
// tests follow the same order. They may preload driver settings, then call Plug() so the pane
// finds a device, then call loadPane(), then act on widgets as a user would. A write is read back
// with LastSettingsWritten(). timerFired() makes the pane refresh its widgets from the driver, and
// the click itself does not do that refresh.
class PaneSettings : public PaneTest {
 protected:
  // Adds one row per case that the pane must drop, plus two it keeps. eth1 is added without an
  // address. veth0 is the only row added with a false flag.
  void SetUp() override {
    PaneTest::SetUp();
    interfaces->add("eth0", "Ethernet", net::kTypeEthernet, true, "10.1.2.3");
    interfaces->add("wlan0", "Wi-Fi", net::kTypeWiFi, true, "10.1.2.4");
    interfaces->add("bnep0", "Bluetooth PAN", net::kTypeEthernet, true);
    interfaces->add("", "Ethernet", net::kTypeEthernet, true);
    interfaces->add("veth0", "Virtual Ethernet", net::kTypeEthernet, false);
    interfaces->add("eth1", "Ethernet 2", net::kTypeEthernet, true);
  }
  // Returns the popup's row titles in order, as the user reads them.
  std::vector<std::string> rows() {
    std::vector<std::string> titles;
    auto* popup = child<QComboBox>("mNetworkInterface");
    for (int i = 0; i < popup->count(); ++i) titles.push_back(popup->itemText(i).toStdString());
    return titles;
  }
};

TEST_F(PaneSettings, ListsOnlyNamedPhysicalEthernetPortsWithTheirAddress) {
  driver->Plug();
  loadPane();
  // A title is the display name, two spaces, then the name and address in parentheses. An
  // interface added without an address shows "Unknown". The unnamed, Wi-Fi, flagged-false and
  // Bluetooth rows are all absent.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Ethernet  (eth0: 10.1.2.3)",
                                              "Ethernet 2  (eth1: Unknown)"}));
  EXPECT_EQ(child<QComboBox>("mZone")->count(), 2);
  EXPECT_EQ(child<QComboBox>("mZone")->itemText(1), QStringLiteral("Main + Headphone"));
  EXPECT_EQ(text("mVersion"), QStringLiteral("1.2.3"));
}

TEST_F(PaneSettings, UntickingAutomaticSelectionAndPickingAnInterfaceWritesExactlyThreeKeys) {
  setSettings(R"({"AutoSelectInterface": true, "Zone": 1})");
  driver->Plug();
  loadPane();
  auto* automatic = child<QCheckBox>("mAutoSelectNetworkInterface");
  auto* popup = child<QComboBox>("mNetworkInterface");
  ASSERT_TRUE(automatic->isChecked());
  EXPECT_EQ(popup->currentIndex(), -1);
  EXPECT_FALSE(popup->isEnabled());

  // With no row selected, the single write names the first row, eth0.
  automatic->click();  // as the user does
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", false}, {"InterfaceName", "eth0"}, {"Zone", 1}}));
  // The click wrote settings but left the popup disabled; only this refresh enables it.
  pane->timerFired();  // the next refresh enables the popup
  ASSERT_TRUE(popup->isEnabled());
  // From row 0 (eth0), Down selects row 1 (eth1) and writes again at once.
  QTest::keyClick(popup, Qt::Key_Down);
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", false}, {"InterfaceName", "eth1"}, {"Zone", 1}}));
  // One write per user action; neither refresh wrote anything.
  EXPECT_EQ(driver->SettingsWriteCount(), 2);
  pane->timerFired();
  EXPECT_EQ(popup->currentIndex(), 1);  // read back from the driver's merged settings
  EXPECT_TRUE(alerts.empty());
}

// With no preloaded settings, the pane starts with automatic ticked and zone row 1.
TEST_F(PaneSettings, WritesNoInterfaceWhileAutomaticAndNoZoneWithoutAZoneRow) {
  driver->Plug();
  loadPane();
  pane->sendSettings();
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", true}, {"Zone", 1}}));
  EXPECT_TRUE(child<QLabel>("mInterfaceLed")->isHidden());

  // Clearing the zone selection drops the Zone key instead of writing a value for it.
  child<QComboBox>("mZone")->setCurrentIndex(-1);
  pane->sendSettings();
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", true}}));
}

TEST_F(PaneSettings, WritesNoInterfaceWhenThereIsNoRowToPick) {
  // Replacing the fixture's interfaces before loadPane() leaves the popup empty. InterfaceName is
  // then omitted even though automatic is off.
  interfaces = std::make_shared<FakeInterfaces>();  // no interfaces at all
  setSettings(R"({"AutoSelectInterface": false, "Zone": 0})");
  driver->Plug();
  loadPane();
  // Zone 0 in the driver's settings selects zone row 0.
  EXPECT_EQ(child<QComboBox>("mZone")->currentIndex(), 0);
  pane->sendSettings();
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", false}, {"Zone", 0}}));
}

TEST_F(PaneSettings, ChoosingAZoneWritesItsValueWithTheInterfaceChoice) {
  setSettings(R"({"AutoSelectInterface": false, "InterfaceName": "eth1", "Zone": 1})");
  driver->Plug();
  loadPane();
  auto* zone = child<QComboBox>("mZone");
  ASSERT_EQ(zone->currentIndex(), 1);
  ASSERT_TRUE(zone->isEnabled());
  // Up moves from row 1 to row 0. The write keeps the interface choice eth1 unchanged.
  QTest::keyClick(zone, Qt::Key_Up);  // as the user picks "Main"
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", false}, {"InterfaceName", "eth1"}, {"Zone", 0}}));
  EXPECT_EQ(driver->SettingsWriteCount(), 1);
  pane->timerFired();
  EXPECT_EQ(zone->currentIndex(), 0);  // read back from the driver
  QTest::keyClick(zone, Qt::Key_Down);
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", false}, {"InterfaceName", "eth1"}, {"Zone", 1}}));
  EXPECT_TRUE(alerts.empty());
}

// Ticking automatic still writes the selected interface. The popup keeps its row but is disabled.
TEST_F(PaneSettings, TickingAutomaticWhileARowIsSelectedKeepsThatInterfaceAndDisablesThePopup) {
  setSettings(R"({"AutoSelectInterface": false, "InterfaceName": "eth1", "Zone": 0})");
  driver->Plug();
  loadPane();
  auto* automatic = child<QCheckBox>("mAutoSelectNetworkInterface");
  auto* popup = child<QComboBox>("mNetworkInterface");
  ASSERT_EQ(popup->currentIndex(), 1);
  ASSERT_TRUE(popup->isEnabled());
  ASSERT_FALSE(automatic->isChecked());
  automatic->click();
  EXPECT_EQ(toJsonObject(driver->LastSettingsWritten().get()),
            (QJsonObject{{"AutoSelectInterface", true}, {"InterfaceName", "eth1"}, {"Zone", 0}}));
  pane->timerFired();
  EXPECT_TRUE(automatic->isChecked());
  EXPECT_FALSE(popup->isEnabled());
  EXPECT_EQ(popup->currentIndex(), 1);  // the driver's settings still name eth1
  EXPECT_EQ(driver->SettingsWriteCount(), 1);
}

// Without Plug() the pane holds no device and disables its controls. A send then only raises the
// plain alert and writes nothing.
TEST_F(PaneSettings, WithoutTheDriverOnlyTellsThatTheSettingsCannotChange) {
  loadPane();
  EXPECT_FALSE(pane->holdsDevice());
  EXPECT_FALSE(child<QCheckBox>("mAutoSelectNetworkInterface")->isEnabled());
  EXPECT_FALSE(child<QComboBox>("mZone")->isEnabled());
  pane->sendSettings();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, QStringLiteral("Failed to change the settings!"));
  EXPECT_TRUE(alerts[0].informativeText.isEmpty());
  EXPECT_EQ(driver->SettingsWriteCount(), 0);
}

TEST_F(PaneSettings, AFailedWriteExplainsWhatMayPreventIt) {
  driver->Plug();
  loadPane();
  // Makes the driver's next settings write fail. The alert then carries the informative text as
  // well.
  driver->InjectError(hal::FourCC("_STG"), hal::kErrorUnspecified);
  pane->sendSettings();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, QStringLiteral("Failed to change the settings!"));
  EXPECT_EQ(alerts[0].informativeText,
            QStringLiteral("An application potentially prevents the Driver Settings "
                           "modification.\nIn this case, try to stop the application or "
                           "change the Settings from it."));
}

// Records the URLs the desktop is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public Q_SLOTS:
  // Named by the string "open" in setUrlHandler, so the slot's name and signature must stay as
  // they are.
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(PaneSettings, OpensTheLocalWebApplicationAndNothingWithoutAHostName) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
  std::optional<std::string> host = std::string("studio");
  TAVROPreferencePanelEnvironment environment;
  // The lambda reads host by reference, so the reset below changes what the pane gets on its next
  // call.
  environment.hostName = [&host] { return host; };
  loadPane(environment);
  pane->onOpenWebApp();
  ASSERT_EQ(recorder.urls.size(), 1u);
  // The host becomes "<host>.local." with port 9090 and the advanced page path.
  EXPECT_EQ(recorder.urls[0].toString(), QStringLiteral("http://studio.local.:9090/advanced/index.html"));

  // Captures log lines from here on. Without a host name, the pane logs one line and opens
  // nothing.
  platform::LogCapture log;
  host.reset();
  pane->onOpenWebApp();
  EXPECT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(log.Lines().size(), 1u);
  // The URL handler is registered process-wide, so it is removed before later tests run.
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

TEST_F(PaneSettings, TheBannerOpensTheMakersPage) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
  loadPane();
  auto* banner = child<QPushButton>("mBanner");
  EXPECT_EQ(banner->geometry().topLeft(), QPoint(13, 0));
  EXPECT_FALSE(banner->icon().isNull());
  banner->click();
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls[0].toString(), QStringLiteral("https://tavro.example/"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// A null network watch leaves the interface popup empty. The pane then holds no device although
// the driver is plugged, and has no device array. The zone popup is still filled.
TEST_F(PaneSettings, WithoutANetworkWatchTheRestOfTheSetUpIsSkipped) {
  driver->Plug();
  TAVROPreferencePanelEnvironment environment;
  environment.makeNetworkWatch = [] { return std::unique_ptr<net::NetworkWatch>(); };
  loadPane(environment);
  EXPECT_EQ(child<QComboBox>("mNetworkInterface")->count(), 0);
  EXPECT_FALSE(pane->holdsDevice());
  EXPECT_EQ(pane->DevicesArray(), nullptr);
  EXPECT_EQ(child<QComboBox>("mZone")->count(), 2);
}

}  // namespace
}  // namespace pane_test

#include "pane_settings_test.moc"
