/*
 * A preference pane for the network-audio device whose uid is kDeviceUID: it builds its view from
 * a form, puts the device grid in place of a placeholder, and keeps the controls in step with the
 * driver. mainViewDidLoad fills the rate table and the zone popup, watches the network
 * configuration and the system's device list, and then looks up the device. The listeners run on
 * the driver's thread and only queue onDevicesChanged or onNominalSampleRateChanged onto the
 * pane's thread. While the pane is selected, a timer calls updateStatus, which reads the device's
 * settings and status into the controls. User changes are written back to the device as one
 * settings dictionary.
 */
#include "TAVROPreferencePanel.h"

#include "ui_TAVROPreferencePanel.h"

#include "CAHALCorvaneRAVENNAAudioDevice.h"
#include "DevicesCollection.h"
#include "DevicesGridView.h"
#include "PaneSettings.h"
#include "platform/Alert.h"
#include "platform/PlatformLog.h"
#include "platform/Workspace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

// Resources of static libraries are registered by hand (outside any namespace): the banner,
// and the device images of the device list.
static void initPaneResources() {
  Q_INIT_RESOURCE(TAVROPreferencePanelBanner);
  Q_INIT_RESOURCE(TAVROPreferencePanel);
}

using prefpane::StatusImage;
namespace net = prefpane::network;

namespace {

// Both device lookups use this uid; an object id of kUnknownObject means the device is not there.
const char* const kDeviceUID = "CorvaneRAVENNAAudioDevice:0";

// Adding and removing a listener must use the same address, so each is a single constant.
const hal::PropertyAddress kDevicesAddress =
    hal::PropertyAddress{hal::kPropertyDevices, hal::kScopeGlobal, hal::kElementMain};
const hal::PropertyAddress kNominalRateAddress =
    hal::PropertyAddress{hal::kPropertyNominalSampleRate, hal::kScopeGlobal, hal::kElementMain};

struct DsdRow {
  const char* text;
  UInt32 format;
  UInt32 rate;
};
// These rows come after the device's own rates in the table, with keys in the same key space as
// theirs.
const DsdRow kDsdRows[TAVROPreferencePanel::kDsdRates] = {
    {"DSD64 (DoP)", 1, 176400},
    {"DSD128 (DoP)", 3, 352800},
    {"DSD256 @ 352k8 (DoP)", 4, 352800},
    {"DSD256 (DoP)", 5, 705600},
};

// Format in the high word, rate in the low word; a rate wider than 32 bits is cut to its
// low word so that it never spills into the format.
UInt64 rateKey(UInt64 format, UInt64 rate) { return (format << 32) | (rate & 0xFFFFFFFFull); }

// The listeners run on the registry's notifier thread: they only ask the pane to run
// `method` on its own thread, once per awaited address, and report any other address.
void forwardToPane(UInt32 numberAddresses, const hal::PropertyAddress* addresses,
                   hal::PropertySelector awaited, void* clientData, const char* method,
                   const char* unknownMessage) {
  // clientData is the pane that registered the listener.
  auto* pane = static_cast<TAVROPreferencePanel*>(clientData);
  for (UInt32 i = 0; i < numberAddresses; ++i) {
    if (addresses[i].selector == awaited) {
      // The method is looked up by name through the meta-object; a notification that carries the
      // awaited address twice queues two calls.
      QMetaObject::invokeMethod(pane, method, Qt::QueuedConnection);
    } else {
      std::fputs(unknownMessage, stderr);
    }
  }
}

hal::Status AOPropertyListenerProc_DevicesChanged(hal::AudioObjectID, UInt32 numberAddresses,
                                                  const hal::PropertyAddress* addresses,
                                                  void* clientData) {
  forwardToPane(numberAddresses, addresses, hal::kPropertyDevices, clientData, "onDevicesChanged",
                "AOsystemPropertyListenerProc: unknown message\n");
  return 0;
}

hal::Status AOPropertyListenerProc_NominalSampleRateChanged(hal::AudioObjectID,
                                                            UInt32 numberAddresses,
                                                            const hal::PropertyAddress* addresses,
                                                            void* clientData) {
  forwardToPane(numberAddresses, addresses, hal::kPropertyNominalSampleRate, clientData,
                "onNominalSampleRateChanged",
                "AOPropertyListenerProc_NominalSampleRateChanged: unknown message\n");
  return 0;
}

// Keeps the device images alive for as long as the view whose grid draws them (it is made
// after the grid, so it goes after it).
class ImagesKeeper : public QObject {
 public:
  // The parent is the view, so Qt deletes this object with the view. The grid holds only a raw
  // pointer to the collection, and this shared reference keeps the collection alive as long as the
  // view.
  ImagesKeeper(std::shared_ptr<DevicesCollection> images, QObject* parent)
      : QObject(parent), m_images(std::move(images)) {}

 private:
  std::shared_ptr<DevicesCollection> m_images;
};

}  // namespace

TAVROPreferencePanel::TAVROPreferencePanel(const prefpane::PaneBundle& bundle,
                                           TAVROPreferencePanelEnvironment environment)
    : PreferencePane(bundle), mEnvironment(std::move(environment)) {
  initPaneResources();
  mInterfaces = mEnvironment.interfaces;
  // The environment's hooks may be empty; the system's interface provider is the default.
  if (!mInterfaces) mInterfaces = std::make_shared<net::SysfsInterfaceProvider>();
  mDevicesCollection = std::make_shared<DevicesCollection>();
  mTimer.setInterval(mEnvironment.refreshIntervalMs);
  connect(&mTimer, &QTimer::timeout, this, &TAVROPreferencePanel::timerFired);
  mRetryTimer.setSingleShot(true);
  mRetryTimer.setInterval(mEnvironment.retryIntervalMs);
  // Single shot: a failed refresh schedules one more try of updateUI, not a repeating one.
  connect(&mRetryTimer, &QTimer::timeout, this, &TAVROPreferencePanel::updateUI);
}

TAVROPreferencePanel::~TAVROPreferencePanel() {
  // A pane can be unloaded without its window closing: no driver callback may outlive it.
  removeListeners();
  mTimer.stop();
  mRetryTimer.stop();
}

QWidget* TAVROPreferencePanel::createMainView() {
  auto* view = new QWidget;
  // The pane owns the form object; the widgets it creates belong to the view.
  mUi = std::make_unique<Ui::TAVROPreferencePanel>();
  mUi->setupUi(view);
  mVersion = mUi->mVersion;
  mTAVROModeError = mUi->mTAVROModeError;
  mOpenWebApp = mUi->mOpenWebApp;
  mSettingsBox = mUi->mSettingsBox;
  mAutoSelectNetworkInterface = mUi->mAutoSelectNetworkInterface;
  mNetworkInterface = mUi->mNetworkInterface;
  mZone = mUi->mZone;
  mStatusBox = mUi->mStatusBox;
  mCurrentSampleRate = mUi->mCurrentSampleRate;
  mRunning = mUi->mRunning;
  mRunningLed = mUi->mRunningLed;
  mHogMode = mUi->mHogMode;
  mPTPStatus = mUi->mPTPStatus;
  mPTPLed = mUi->mPTPLed;
  mSystemSoundText = mUi->mSystemSoundText;
  mSystemSoundImage = mUi->mSystemSoundImage;
  mInterfaceLed = mUi->mInterfaceLed;

  // The device grid takes the place of the form's placeholder.
  DevicesCollectionView =
      new DevicesGridView(mDevicesCollection.get(), mUi->DevicesCollectionView->parentWidget());
  // The grid is created in the placeholder's parent, so it sits in the same place in the form.
  DevicesCollectionView->setObjectName(QStringLiteral("DevicesCollectionView"));
  new ImagesKeeper(mDevicesCollection, view);
  // The layout hands back the placeholder's item, which is the caller's to delete.
  delete mUi->DevicesCollectionView->parentWidget()->layout()->replaceWidget(
      mUi->DevicesCollectionView, DevicesCollectionView);
  // The placeholder is no longer in the layout but is still a child widget; it is deleted, and its
  // pointer is cleared so that mUi does not keep a dangling pointer.
  delete mUi->DevicesCollectionView;
  mUi->DevicesCollectionView = nullptr;

  // Every LED starts blank; the status refresh shows the interface LED, the hog-mode label and the
  // mode error when they apply.
  for (QLabel* led : {mRunningLed, mPTPLed, mSystemSoundImage, mInterfaceLed})
    setLed(led, StatusImage::None);
  mInterfaceLed->hide();
  mHogMode->hide();
  mTAVROModeError->hide();

  // User actions only: values the pane sets itself must not be written back.
  connect(mAutoSelectNetworkInterface, &QCheckBox::clicked, this,
          &TAVROPreferencePanel::autoSelectNetworkInterfaceAction);
  connect(mNetworkInterface, QOverload<int>::of(&QComboBox::activated), this,
          &TAVROPreferencePanel::networkInterfaceSelectAction);
  // The zone popup and the interface popup both end in sendSettings, which writes all settings at
  // once.
  connect(mZone, QOverload<int>::of(&QComboBox::activated), this,
          &TAVROPreferencePanel::networkInterfaceSelectAction);
  connect(mOpenWebApp, &QPushButton::clicked, this, &TAVROPreferencePanel::onOpenWebApp);
  return view;
}

void TAVROPreferencePanel::mainViewDidLoad() {
  // The rate table and the zone popup must be filled before any status refresh reads them.
  setupUI();
  buildRateTable();
  fillZonePopup();

  mStore = mEnvironment.makeNetworkWatch ? mEnvironment.makeNetworkWatch()
                                         : std::make_unique<net::NetworkWatch>();
  // Without a network watch the rest is skipped: mptrTheDevice stays null, so the refreshes only
  // blank the PTP fields and update the link LED.
  if (!mStore) {
    platform::Log(platform::kLogError, "Cannot watch the network configuration");
    return;
  }
  // The interface rows are filled before the device is looked up, so that its interface name can
  // be matched to a row.
  updateInterfaces();
  // Queued, so the watch's signal runs updateInterfaces on the pane's thread.
  connect(mStore.get(), &net::NetworkWatch::changed, this,
          &TAVROPreferencePanel::updateInterfaces, Qt::QueuedConnection);
  try {
    CAHALAudioSystemObject().AddPropertyListener(kDevicesAddress,
                                                 AOPropertyListenerProc_DevicesChanged, this);
    // The flag lets removeListeners remove only a listener that was really added.
    mDevicesListenerAdded = true;
  } catch (const hal::PropertyError& error) {
    platform::Log(platform::kLogError, "Cannot watch the audio devices: %s", error.what());
  }
  // The listener reports only changes, so the first lookup is done here directly.
  onDevicesChanged();
  // The grid starts empty; device records are built only after mDevicesCollectionLoaded is set
  // below.
  setDevicesArray(plist::MutableArray::Create());
  // A false return is only logged; the collection is used all the same.
  if (!mDevicesCollection->initDevicesCollection(QString::fromLatin1(PaneSettings::kBundleResources)))
    platform::Log(platform::kLogWarning, "Some device images are missing");
  mDevicesCollectionLoaded = true;
}

void TAVROPreferencePanel::setupUI() {
  mVersion->setText(bundle().shortVersion);
  const QPixmap banner(QStringLiteral(":/TAVROPreferencePanel/TAVROPreferencePanel.png"));
  QWidget* view = mainView();
  mBanner = new QPushButton(view);
  mBanner->setObjectName(QStringLiteral("mBanner"));
  mBanner->setFlat(true);
  mBanner->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
  mBanner->setIcon(QIcon(banner));
  mBanner->setIconSize(banner.size());
  mBanner->setCursor(Qt::PointingHandCursor);
  // At x 13 along the top edge of the view (this toolkit counts y from the top).
  mBanner->setGeometry(13, 0, banner.width(), banner.height());
  if (QLayout* layout = view->layout()) {
    int left = 0, top = 0, right = 0, bottom = 0;
    layout->getContentsMargins(&left, &top, &right, &bottom);
    // For example, a banner 60 pixels tall gives a top margin of 68.
    layout->setContentsMargins(left, banner.height() + 8, right, bottom);
  }
  connect(mBanner, &QPushButton::clicked, this, &TAVROPreferencePanel::onClickBanner);
}

// When the device is missing or its rates cannot be read, the table stays empty:
// mNumberOfSampleRate is 0 and not even the DSD rows are added.
void TAVROPreferencePanel::buildRateTable() {
  mNumberOfSampleRate = 0;
  std::vector<hal::ValueRange> ranges;
  try {
    const CACFString uid = CACFString::FromUtf8(kDeviceUID);
    CAHALCorvaneRAVENNAAudioDevice device(uid.GetCFString());
    if (device.GetObjectID() == hal::kUnknownObject) return;
    ranges = device.GetAvailableNominalSampleRateRanges();
  } catch (const hal::PropertyError& error) {
    platform::Log(platform::kLogError, "Cannot read the sample rates: %s", error.what());
    return;
  }
  // The driver supports at most nine rates; further ranges have no row.
  const int deviceRows = std::min<int>(static_cast<int>(ranges.size()), kMaxDeviceRates);
  int row = 0;
  for (; row < deviceRows; ++row) {
    const double minimum = ranges[row].minimum;
    const double whole = std::isfinite(minimum) ? std::trunc(minimum) : 0.0;
    // The minimum is truncated and clamped to the 32-bit range, and NaN or infinity become 0:
    // 44100.9 gives 44100, and -5 gives 0.
    const long long rate = whole < 0 ? 0 : whole > 4294967295.0 ? 4294967295LL
                                                                 : static_cast<long long>(whole);
    mStringArraySampleRate[row] = QString::number(rate) + QStringLiteral(" Hz");
    // With format 0 the key is the rate alone: 48000 gives 0xBB80.
    mArraySampleRate[row] = rateKey(0, static_cast<UInt64>(rate));
  }
  for (const DsdRow& dsd : kDsdRows) {
    mStringArraySampleRate[row] = QString::fromLatin1(dsd.text);
    // For example, DSD64 has format 1 and rate 176400 (0x2B110), so its key is 0x000000010002B110.
    mArraySampleRate[row] = rateKey(dsd.format, dsd.rate);
    ++row;
  }
  // Device rows plus the DSD rows; these two accessors treat any row at or beyond this count as
  // empty.
  mNumberOfSampleRate = static_cast<UInt32>(row);
}

void TAVROPreferencePanel::fillZonePopup() {
  mZone->clear();
  mZone->addItem(QCoreApplication::translate("TAVROPreferencePanel", "Main"));
  mZone->addItem(QCoreApplication::translate("TAVROPreferencePanel", "Main + Headphone"));
}

QString TAVROPreferencePanel::sampleRateText(int row) const {
  return row >= 0 && row < static_cast<int>(mNumberOfSampleRate) ? mStringArraySampleRate[row]
                                                                  : QString();
}

UInt64 TAVROPreferencePanel::sampleRateKey(int row) const {
  // A row out of range gives key 0, the same key as a device rate of 0.
  return row >= 0 && row < static_cast<int>(mNumberOfSampleRate) ? mArraySampleRate[row] : 0;
}

void TAVROPreferencePanel::didSelect() {
  // start() restarts the one timer: a second selection does not add another.
  mTimer.start(mEnvironment.refreshIntervalMs);
}

// Stopping the timer here ends the status polling while the pane is not selected.
void TAVROPreferencePanel::willUnselect() { mTimer.stop(); }

void TAVROPreferencePanel::windowWillClose() { removeListeners(); }

void TAVROPreferencePanel::timerFired() {
  // The toggle flips on each tick; the blinking LEDs pick their image by it, so they change every
  // refresh interval.
  mTimerToggle = !mTimerToggle;
  refreshGuarded("timerFired");
}

// Exceptions are logged and not retried here, unlike in updateUI.
void TAVROPreferencePanel::refreshGuarded(const char* caller) {
  try {
    updateStatus();
  } catch (const std::exception& error) {
    platform::Log(platform::kLogError, "%s: status refresh failed: %s", caller, error.what());
  }
}

QString TAVROPreferencePanel::getIPAddressForBSDInterface(const std::string* bsdName) const {
  // A null name shows as "Unknown".
  if (!bsdName) return QStringLiteral("Unknown");
  return QString::fromStdString(mInterfaces->ipv4Address(*bsdName));
}

void TAVROPreferencePanel::updateInterfaces() {
  mArrayInterfaces.clear();
  mNetworkInterface->clear();
  for (const net::NetworkInterface& itf : mInterfaces->interfaces()) {
    const QString display = QString::fromStdString(itf.displayName);
    // Only physical Ethernet interfaces that have a name and no "bluetooth" in their display name
    // get a row. The popup rows and mArrayInterfaces stay index for index the same, and
    // updateDriverStatus, updateLinkLed and sendSettings rely on that.
    if (itf.bsdName.empty() || display.contains(QLatin1String("bluetooth"), Qt::CaseInsensitive) ||
        itf.type != net::kTypeEthernet || !itf.physical) {
      continue;
    }
    // The title is the display name, two spaces, and then the interface name and its IPv4 address
    // in parentheses.
    const QString title = display + QStringLiteral("  (") + QString::fromStdString(itf.bsdName) +
                          QStringLiteral(": ") + getIPAddressForBSDInterface(&itf.bsdName) +
                          QStringLiteral(")");
    mNetworkInterface->addItem(title);
    mArrayInterfaces.push_back(itf);
  }
  // A freshly filled popup shows its first row; with the driver there, the status refresh
  // then selects the row its settings name.
  updateUI();
}

void TAVROPreferencePanel::updateUI() {
  // Without a device there is nothing to refresh, so no retry is scheduled either.
  if (!mptrTheDevice) return;
  try {
    updateStatus();
  } catch (const std::exception& error) {
    platform::Log(platform::kLogError, "Status refresh failed, trying again: %s", error.what());
    mRetryTimer.start();  // restarts the one pending retry
  } catch (...) {
    platform::Log(platform::kLogError, "Status refresh failed, trying again");
    mRetryTimer.start();
  }
}

void TAVROPreferencePanel::enableUI(bool enable) {
  mAutoSelectNetworkInterface->setEnabled(enable);
  mNetworkInterface->setEnabled(enable);
  mZone->setEnabled(enable);
}

void TAVROPreferencePanel::setLed(QLabel* led, StatusImage image) {
  // The state's name is also kept as a property, so the current state can be read back from the
  // widget.
  led->setPixmap(prefpane::statusImage(image));
  led->setProperty("ledState", QString::fromLatin1(prefpane::statusImageName(image)));
}

void TAVROPreferencePanel::updateStatus() {
  // Without a device only the PTP fields are blanked; the other driver fields keep what they
  // showed.
  if (!mptrTheDevice) {
    mPTPStatus->setText(QString());
    setLed(mPTPLed, StatusImage::None);
  } else {
    try {
      // Only property errors are caught here; any other exception goes to the caller:
      // refreshGuarded logs it, and updateUI retries.
      updateDriverStatus();
    } catch (const hal::PropertyError& error) {
      // The remaining driver fields keep what they showed; the link LED is still refreshed.
      platform::Log(platform::kLogWarning, "Driver status not read: %s", error.what());
    }
  }
  updateLinkLed();
}

void TAVROPreferencePanel::updateDriverStatus() {
  CAHALCorvaneRAVENNAAudioDevice& device = *mptrTheDevice;

  // Exclusive use.
  const SInt32 owner = device.GetHogModeOwner();
  // Any owner other than -1 disables the setting controls and shows the hog-mode label.
  enableUI(owner == -1);
  mHogMode->setVisible(owner != -1);

  // Settings.
  const CCorvaneRAVENNASettings settings(device.GetSettings(), true);
  // The key is built as in buildRateTable, so both PCM and DSD settings match their row; when no
  // row matches, the label keeps its text.
  const UInt64 key = rateKey(settings.GetAudioDataFormat(), settings.GetSampleRate());
  for (UInt32 row = 0; row < mNumberOfSampleRate && row < kRateRows; ++row) {
    if (mArraySampleRate[row] == key) {
      mCurrentSampleRate->setText(mStringArraySampleRate[row]);
      break;
    }
  }
  const bool automatic = settings.GetAutoSelectInterface();
  mAutoSelectNetworkInterface->setChecked(automatic);
  // While hog mode has disabled the controls, the interface popup stays disabled whatever the
  // checkbox says.
  if (mAutoSelectNetworkInterface->isEnabled()) mNetworkInterface->setEnabled(!automatic);

  // Interface row.
  int row = -1;
  const CACFString name = settings.GetInterfaceName();
  if (name.IsValid()) {
    const std::string bsdName = name.GetUtf8();
    for (size_t i = 0; i < mArrayInterfaces.size(); ++i) {
      if (mArrayInterfaces[i].bsdName == bsdName) {
        row = static_cast<int>(i);
        break;
      }
    }
  }
  // With manual selection and no matching interface, the first row is shown, the same fallback
  // sendSettings uses. With automatic selection, -1 clears the popup, which hides the link LED.
  if (row < 0 && !automatic && mNetworkInterface->count() > 0) row = 0;
  mNetworkInterface->setCurrentIndex(row);

  // Zone row: only rows that exist in the popup.
  const int zoneRows = std::min({mZone->count(), 4, kZoneRows});
  for (int z = 0; z < zoneRows; ++z) {
    if (static_cast<UInt32>(mArrayZone[z]) == settings.GetZone()) {
      mZone->setCurrentIndex(z);
      break;
    }
  }

  // Status.
  {
    // Missing keys keep their defaults of 0 and false, so a status without "TAVROMode" shows the
    // mode error.
    const CACFDictionary status(device.GetStatus(), true);
    UInt32 lock = 0;
    bool started = false, running = false, tavroMode = false;
    status.GetUInt32("PTPLockState", lock);
    status.GetBool("HW_Started", started);
    status.GetBool("Running", running);
    status.GetBool("TAVROMode", tavroMode);
    mTAVROModeError->setVisible(!tavroMode);
    if (started) {
      // A lock state other than 0, 1 or 2 leaves the PTP text and LED as they were.
      switch (lock) {
        case 2:
          mPTPStatus->setText(QStringLiteral("Locked"));
          setLed(mPTPLed, StatusImage::Available);
          break;
        case 1:
          mPTPStatus->setText(QStringLiteral("Locking"));
          setLed(mPTPLed, mTimerToggle ? StatusImage::PartiallyAvailable : StatusImage::None);
          break;
        case 0:
          mPTPStatus->setText(QStringLiteral("Unlocked"));
          setLed(mPTPLed, mTimerToggle ? StatusImage::Unavailable : StatusImage::None);
          break;
        default:
          break;
      }
      // When the hardware has started, "Streaming" means the status reports it as running;
      // otherwise the text is "Running".
      mRunning->setText(running ? QStringLiteral("Streaming") : QStringLiteral("Running"));
      setLed(mRunningLed, StatusImage::Available);
    } else {
      mPTPStatus->setText(QString());
      setLed(mPTPLed, StatusImage::None);
      mRunning->setText(QStringLiteral("Stopped"));
      setLed(mRunningLed, StatusImage::None);
    }
  }

  // Default output.
  if (CAHALAudioSystemObject().GetDefaultOutputDevice() == device.GetObjectID()) {
    // The text and LED follow whether this device is the system's default output.
    mSystemSoundText->setText(QStringLiteral("Configured as system default sound output device"));
    setLed(mSystemSoundImage, StatusImage::Available);
  } else {
    mSystemSoundText->setText(QStringLiteral("Not used for system output"));
    setLed(mSystemSoundImage, StatusImage::None);
  }

  // Devices: the grid is replaced only when the records differ.
  CFArrayRef devices = nullptr;
  // Records are built only after the collection is loaded; the array that comes back is the
  // caller's to release or hand on.
  if (mDevicesCollectionLoaded && device.GetDeviceList(devices)) {
    CFArrayRef records = mDevicesCollection->getNewDevicesCollection(devices);
    // When the records are equal, the new array is released and the grid is left as it is.
    if (plist::Equal(records, _DevicesArray.get())) {
      plist::Release(records);
    } else {
      setDevicesArray(records);
    }
  }
}

void TAVROPreferencePanel::updateLinkLed() {
  const int row = mNetworkInterface->currentIndex();
  if (row < 0) {
    mInterfaceLed->hide();
    return;
  }
  // A row beyond mArrayInterfaces leaves the LED as it was.
  if (row >= static_cast<int>(mArrayInterfaces.size())) return;
  const net::LinkMedia media = net::mediaForLink(mInterfaces->link(mArrayInterfaces[row].bsdName));
  switch (media.kind) {
    case net::LinkMedia::Kind::Unreadable:
      return;  // the LED keeps what it showed
    case net::LinkMedia::Kind::NoLink:
      setLed(mInterfaceLed, StatusImage::None);
      break;
    case net::LinkMedia::Kind::Full:
      setLed(mInterfaceLed, StatusImage::Available);
      break;
    case net::LinkMedia::Kind::Slow:
      // A slow link blinks in the opposite phase to the PTP LED, showing None when the toggle is
      // true.
      setLed(mInterfaceLed, mTimerToggle ? StatusImage::None : StatusImage::PartiallyAvailable);
      break;
  }
  mInterfaceLed->setToolTip(QString::fromStdString(media.tooltip));
  mInterfaceLed->show();
}

void TAVROPreferencePanel::setDevicesArray(CFArrayRef records) {
  // Adopt takes over the caller's reference; the grid retains the array for itself.
  _DevicesArray = plist::Ref<const plist::Array>::Adopt(records);
  if (DevicesCollectionView) DevicesCollectionView->setDevicesArray(_DevicesArray.get());
  // Emitted on every call, even when the grid found the array equal to its own.
  Q_EMIT devicesArrayChanged();
}

void TAVROPreferencePanel::onDevicesChanged() {
  // The old rate listener is removed first, so the pane never holds more than one.
  removeRateListener();
  const CACFString uid = CACFString::FromUtf8(kDeviceUID);
  mptrTheDevice = std::make_shared<CAHALCorvaneRAVENNAAudioDevice>(uid.GetCFString());
  // An absent device leaves mptrTheDevice null, and enableUI then disables the controls.
  if (mptrTheDevice->GetObjectID() == hal::kUnknownObject) mptrTheDevice.reset();
  if (mptrTheDevice) {
    try {
      mptrTheDevice->AddPropertyListener(kNominalRateAddress,
                                         AOPropertyListenerProc_NominalSampleRateChanged, this);
      // The id is kept for removal, because mptrTheDevice may be replaced or reset before then.
      mRateListenerDevice = mptrTheDevice->GetObjectID();
    } catch (const hal::PropertyError&) {
      // The rate then shows at the next refresh instead of at once.
    }
  }
  enableUI(static_cast<bool>(mptrTheDevice));
  updateUI();
  // This also runs without a device, and the refresh then blanks the PTP fields.
  onNominalSampleRateChanged();
}

void TAVROPreferencePanel::onNominalSampleRateChanged() { refreshGuarded("onNominalSampleRateChanged"); }

void TAVROPreferencePanel::removeRateListener() {
  if (mRateListenerDevice == hal::kUnknownObject) return;
  try {
    CAHALAudioObject(mRateListenerDevice)
        .RemovePropertyListener(kNominalRateAddress,
                                AOPropertyListenerProc_NominalSampleRateChanged, this);
  } catch (const hal::PropertyError&) {
    // Already gone with its device.
  }
  mRateListenerDevice = hal::kUnknownObject;
}

void TAVROPreferencePanel::removeListeners() {
  if (mDevicesListenerAdded) {
    // The flag is cleared before removal, so a second call does nothing even when the removal
    // throws.
    mDevicesListenerAdded = false;
    try {
      CAHALAudioSystemObject().RemovePropertyListener(kDevicesAddress,
                                                      AOPropertyListenerProc_DevicesChanged, this);
    } catch (const hal::PropertyError&) {
    }
  }
  removeRateListener();
}

void TAVROPreferencePanel::onClickBanner() {
  const std::string url = mEnvironment.makerUrl.toStdString();
  if (!platform::Workspace::OpenURL(url))
    platform::Log(platform::kLogError, "Failed to open url: %s", url.c_str());
}

void TAVROPreferencePanel::autoSelectNetworkInterfaceAction() { sendSettings(); }

void TAVROPreferencePanel::networkInterfaceSelectAction() { sendSettings(); }

void TAVROPreferencePanel::sendSettings() {
  static const QString failed = QStringLiteral("Failed to change the settings!");
  if (!mptrTheDevice) {
    // Without a device the user only sees the alert, and nothing is written.
    platform::RunModalAlert(platform::AlertContent{failed, QString(), QPixmap()}, mainView());
    return;
  }
  CACFDictionary settings;
  const bool automatic = mAutoSelectNetworkInterface->isChecked();
  // AutoSelectInterface is always sent; InterfaceName and Zone are sent only for rows that exist.
  settings.AddBool("AutoSelectInterface", automatic);
  int row = mNetworkInterface->currentIndex();
  // This is the same fallback as in updateDriverStatus, so the name that is written matches the
  // row that is shown.
  if (row < 0 && !automatic && mNetworkInterface->count() > 0) {
    mNetworkInterface->setCurrentIndex(0);
    row = 0;
  }
  if (row >= 0 && row < static_cast<int>(mArrayInterfaces.size()))
    settings.AddString("InterfaceName", mArrayInterfaces[row].bsdName);
  const int zoneRow = mZone->currentIndex();
  if (zoneRow >= 0 && zoneRow < std::min(mZone->count(), kZoneRows))
    settings.AddUInt32("Zone", static_cast<UInt32>(mArrayZone[zoneRow]));
  try {
    // The device can refuse the settings; the alert then suggests the application that may be
    // holding it.
    mptrTheDevice->SetSettings(settings.GetDict());
  } catch (const hal::PropertyError&) {
    platform::RunModalAlert(
        platform::AlertContent{
            failed,
            QStringLiteral("An application potentially prevents the Driver Settings "
                           "modification.\nIn this case, try to stop the application or change "
                           "the Settings from it."),
            QPixmap()},
        mainView());
  }
}

void TAVROPreferencePanel::onOpenWebApp() {
  const std::optional<std::string> host =
      mEnvironment.hostName ? mEnvironment.hostName() : net::localHostName();
  if (!host || host->empty()) {
    platform::Log(platform::kLogError, "No local host name: the web application is not opened");
    return;
  }
  // The host name gets the ".local." suffix, then the port from the environment and the fixed path
  // of the web application.
  const std::string url =
      "http://" + *host + ".local." + ":" + mEnvironment.webAppPort.toStdString() +
      "/advanced/index.html";
  if (!platform::Workspace::OpenURL(url))
    platform::Log(platform::kLogError, "Failed to open url: %s", url.c_str());
}
