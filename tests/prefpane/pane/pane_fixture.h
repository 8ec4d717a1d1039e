// The pane on the simulated driver, with a scripted set of network interfaces, alerts
// recorded instead of shown, and short times where a test asks for them.
#pragma once

#include "../../slack.h"
#include "TAVROPreferencePanel.h"

#include "platform/Alert.h"
#include "platform/AudioObjects.h"
#include "platform/PropertyListJson.h"
#include "sim/SimulatedDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace pane_test {

namespace net = prefpane::network;

// Scripted interface provider. Interfaces come back in the order they were added. A name with no
// scripted link reads as a default LinkState, and one with no address reads "Unknown".
class FakeInterfaces : public net::InterfaceProvider {
 public:
  void add(std::string name, std::string display, const char* type, bool physical,
           std::string address = "Unknown") {
    net::NetworkInterface itf;
    itf.bsdName = std::move(name);
    itf.displayName = std::move(display);
    itf.type = type;
    itf.physical = physical;
    // Indexes count from 2: the first interface added gets 2, the next 3.
    itf.index = static_cast<unsigned>(m_list.size() + 2);
    // Adding a name twice replaces its address but appends a second list entry.
    m_addresses[itf.bsdName] = std::move(address);
    m_list.push_back(std::move(itf));
  }
  void setLink(const std::string& name, net::LinkState::Carrier carrier, long speed) {
    m_links[name] = net::LinkState{carrier, speed};
  }
  std::vector<net::NetworkInterface> interfaces() const override { return m_list; }
  net::LinkState link(const std::string& name) const override {
    // Counted before the throw, so failing reads count too. Tests compare the count to see how
    // many refreshes ran.
    ++linkCalls;
    if (throwOnLink) throw std::runtime_error("link state not available");
    const auto it = m_links.find(name);
    return it == m_links.end() ? net::LinkState{} : it->second;
  }
  std::string ipv4Address(const std::string& name) const override {
    const auto it = m_addresses.find(name);
    return it == m_addresses.end() ? "Unknown" : it->second;
  }

  // Mutable because link() is const yet must count its calls.
  mutable int linkCalls = 0;
  // When set, every link() call throws, making a refresh fail.
  bool throwOnLink = false;

 private:
  std::vector<net::NetworkInterface> m_list;
  std::map<std::string, net::LinkState> m_links;
  std::map<std::string, std::string> m_addresses;
};

// A property-list object from JSON text (owned by the holder).
inline plist::Ref<const plist::Object> fromJson(const char* json) {
  std::string error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json));
  // JSON that fails to parse is neither an array nor an object, so it becomes an empty object
  // here.
  const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
  const plist::Object* object = plist::FromJson(value, &error);
  // EXPECT rather than ASSERT, so a conversion failure is reported with the converter's error and
  // the test goes on.
  EXPECT_NE(object, nullptr) << error;
  return plist::Ref<const plist::Object>::Adopt(object);
}

inline const plist::Dictionary* asDictionary(const plist::Ref<const plist::Object>& ref) {
  return plist::As<plist::Dictionary>(ref.get());
}

inline const plist::Array* asArray(const plist::Ref<const plist::Object>& ref) {
  return plist::As<plist::Array>(ref.get());
}

inline QJsonObject toJsonObject(const plist::Dictionary* dictionary) {
  return plist::ToJson(dictionary).toObject();
}

// Keeps processing events until the condition holds or ms passed.
inline bool waitUntil(const std::function<bool()>& condition, int ms) {
  QElapsedTimer clock;
  clock.start();
  // The condition is checked before any waiting, so one that already holds returns at once without
  // running events. Otherwise it is polled every 5 ms until more than ms have passed.
  while (!condition()) {
    if (clock.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// Lets the registry's notifier thread deliver what is queued, then the GUI thread run what
// the listeners forwarded.
inline void deliverNotifications() {
  // Order matters. The notifier thread must first hand its notifications to the listeners, and
  // only then can processing events run the calls those listeners posted to the GUI thread.
  EXPECT_TRUE(hal::WaitForNotificationsDelivered(tavro::test::kDeadline));
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
}

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before anything can raise an alert; the presenter it replaces is kept and put back
    // in TearDown.
    m_previousPresenter = platform::SetAlertPresenter(
        [this](const platform::AlertContent& alert) { alerts.push_back(alert); });
    // Shared, so a test can keep scripting interfaces after the pane holds them.
    interfaces = std::make_shared<FakeInterfaces>();
    driver = std::make_unique<sim::SimulatedDriver>();
  }

  void TearDown() override {
    pane.reset();  // before its view: it may hold the view's widgets
    view.reset();
    // Notifications still queued from the driver are delivered while the driver exists, before it
    // is destroyed.
    deliverNotifications();
    driver.reset();
    platform::SetAlertPresenter(m_previousPresenter);
  }

  // Makes the pane and loads its view (the set-up runs), as the host does.
  void loadPane(TAVROPreferencePanelEnvironment environment = {}) {
    // Only fields a test left empty get the fixture's fakes; a test's own provider or watch
    // factory is kept.
    if (!environment.interfaces) environment.interfaces = interfaces;
    if (!environment.makeNetworkWatch) {
      environment.makeNetworkWatch = [] {
        // A watch that reports nothing on its own: tests call updateInterfaces themselves.
        return std::make_unique<net::NetworkWatch>(net::NetworkWatchTimings{100, 3600000},
                                                   /*forcePoll=*/true);
      };
    }
    prefpane::PaneBundle bundle;
    bundle.name = QStringLiteral("TAVRO");
    bundle.shortVersion = QStringLiteral("1.2.3");
    pane = std::make_unique<TAVROPreferencePanel>(bundle, std::move(environment));
    // The fixture takes ownership of the view that loadMainView returns.
    view.reset(pane->loadMainView());
    // Lets notifications raised while loading be handled, so a test starts from a settled pane.
    deliverNotifications();
  }

  template <class T>
  T* child(const char* name) const {
    // Found by object name anywhere under the view; a missing widget fails the test with its name.
    T* widget = view->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString text(const char* label) const { return child<QLabel>(label)->text(); }
  QString led(const char* label) const {
    // The LED state is the label's "ledState" dynamic property, as a string.
    return child<QLabel>(label)->property("ledState").toString();
  }

  // The Ref that fromJson returns lives until the end of this statement, so the dictionary stays
  // valid for the driver call.
  void setSettings(const char* json) { driver->SetSettings(asDictionary(fromJson(json))); }
  void setStatus(const char* json) { driver->SetStatus(asDictionary(fromJson(json))); }
  void setDevices(const char* json) { driver->SetDevices(asArray(fromJson(json))); }

  // Every alert the pane raised, in order, instead of being shown.
  std::vector<platform::AlertContent> alerts;
  std::shared_ptr<FakeInterfaces> interfaces;
  std::unique_ptr<sim::SimulatedDriver> driver;
  std::unique_ptr<TAVROPreferencePanel> pane;
  std::unique_ptr<QWidget> view;

 private:
  platform::AlertPresenter m_previousPresenter;
};

}  // namespace pane_test
