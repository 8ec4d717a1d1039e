// The pane of the host's network-audio driver: network interface and output zone choice,
// the driver's clock, engine and rate state, the link speed of the chosen interface, and the
// devices that the driver found.
#pragma once

#include "preference_pane.h"
#include "status_images.h"

#include "network_interfaces.h"
#include "network_watch.h"

#include "platform/AudioObjects.h"
#include "platform/PropertyList.h"
#include "platform/Types.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

class CAHALCorvaneRAVENNAAudioDevice;
class DevicesCollection;
class DevicesGridView;
namespace Ui {
class TAVROPreferencePanel;
}

// What the pane needs from its surroundings, gathered so that tests can shorten the times
// and replace the system's interfaces.
struct TAVROPreferencePanelEnvironment {
  int refreshIntervalMs = 1000;  // status refresh and LED blinking while selected
  int retryIntervalMs = 1000;    // a status refresh that failed is tried again after this
  // The host's interfaces; null: the running system's.
  std::shared_ptr<const prefpane::network::InterfaceProvider> interfaces;
  // Makes the network-configuration watch; null: the netlink watch. A maker that returns
  // null stands for a watch that cannot be created.
  std::function<std::unique_ptr<prefpane::network::NetworkWatch>()> makeNetworkWatch;
  // The local host name; null: the system's.
  std::function<std::optional<std::string>()> hostName;
  // The maker's web page, opened by the banner.
  QString makerUrl = QStringLiteral("https://tavro.example/");
  QString webAppPort = QStringLiteral("9090");
};

class TAVROPreferencePanel : public prefpane::PreferencePane {
  Q_OBJECT
 public:
  static constexpr int kMaxDeviceRates = 9;
  static constexpr int kDsdRates = 4;
  static constexpr int kRateRows = kMaxDeviceRates + kDsdRates;
  static constexpr int kZoneRows = 6;

  explicit TAVROPreferencePanel(const prefpane::PaneBundle& bundle,
                                TAVROPreferencePanelEnvironment environment = {});
  ~TAVROPreferencePanel() override;

  void didSelect() override;
  void willUnselect() override;
  void windowWillClose() override;

  // The current display records of the device grid (never null once the view is loaded).
  CFArrayRef DevicesArray() const { return _DevicesArray.get(); }
  // Takes over the records (owned by the caller until then).
  void setDevicesArray(CFArrayRef records);

  // For tests: the rate table, whether a retry is pending, whether the timer runs.
  UInt32 numberOfSampleRates() const { return mNumberOfSampleRate; }
  QString sampleRateText(int row) const;
  UInt64 sampleRateKey(int row) const;
  bool retryPending() const { return mRetryTimer.isActive(); }
  bool timerRunning() const { return mTimer.isActive(); }
  bool holdsDevice() const { return static_cast<bool>(mptrTheDevice); }

 public Q_SLOTS:
  void timerFired();
  void updateInterfaces();
  void updateStatus();
  void updateUI();
  void enableUI(bool enable);
  void onDevicesChanged();
  void onNominalSampleRateChanged();
  void onClickBanner();
  void sendSettings();
  void autoSelectNetworkInterfaceAction();
  void networkInterfaceSelectAction();
  void onOpenWebApp();

 Q_SIGNALS:
  // The grid's records were replaced.
  void devicesArrayChanged();

 protected:
  QWidget* createMainView() override;
  void mainViewDidLoad() override;

 private:
  void setupUI();
  void buildRateTable();
  void fillZonePopup();
  void updateDriverStatus();
  void updateLinkLed();
  void removeListeners();
  void removeRateListener();
  void refreshGuarded(const char* caller);
  QString getIPAddressForBSDInterface(const std::string* bsdName) const;
  static void setLed(QLabel* led, prefpane::StatusImage image);

  TAVROPreferencePanelEnvironment mEnvironment;
  std::shared_ptr<const prefpane::network::InterfaceProvider> mInterfaces;
  std::unique_ptr<Ui::TAVROPreferencePanel> mUi;

  QPushButton* mBanner = nullptr;
  QLabel* mVersion = nullptr;
  QLabel* mTAVROModeError = nullptr;
  QPushButton* mOpenWebApp = nullptr;
  QGroupBox* mSettingsBox = nullptr;
  QCheckBox* mAutoSelectNetworkInterface = nullptr;
  QComboBox* mNetworkInterface = nullptr;
  std::vector<prefpane::network::NetworkInterface> mArrayInterfaces;
  QComboBox* mZone = nullptr;
  int mArrayZone[kZoneRows] = {0, 1, 0, 0, 0, 0};
  UInt32 mNumberOfSampleRate = 0;
  UInt64 mArraySampleRate[kRateRows] = {};
  QString mStringArraySampleRate[kRateRows];
  QGroupBox* mStatusBox = nullptr;
  QLabel* mCurrentSampleRate = nullptr;
  QLabel* mRunning = nullptr;
  QLabel* mRunningLed = nullptr;
  QLabel* mHogMode = nullptr;
  QLabel* mPTPStatus = nullptr;
  QLabel* mPTPLed = nullptr;
  QLabel* mSystemSoundText = nullptr;
  QLabel* mSystemSoundImage = nullptr;
  QLabel* mInterfaceLed = nullptr;
  std::unique_ptr<prefpane::network::NetworkWatch> mStore;
  std::shared_ptr<CAHALCorvaneRAVENNAAudioDevice> mptrTheDevice;
  QTimer mTimer;
  bool mTimerToggle = false;
  DevicesGridView* DevicesCollectionView = nullptr;
  // Made with the pane so that the grid can refer to its images; it builds records only
  // once its images were loaded at the end of the set-up. The view shares it, since the host
  // may delete the view after the pane.
  std::shared_ptr<DevicesCollection> mDevicesCollection;
  bool mDevicesCollectionLoaded = false;
  plist::Ref<const plist::Array> _DevicesArray;

  QTimer mRetryTimer;
  bool mDevicesListenerAdded = false;
  hal::AudioObjectID mRateListenerDevice = hal::kUnknownObject;  // where the rate listener is
};
