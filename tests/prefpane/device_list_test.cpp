// The driver's device list: display records, the item's click timing and its actions, and the
// grid, driven as a person would with the simulated driver's device list.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "CAHALCorvaneRAVENNAAudioDevice.h"
#include "DeviceCollectionItem.h"
#include "DeviceViewBox.h"
#include "DevicesCollection.h"
#include "DevicesGridView.h"
#include "PaneSettings.h"
#include "myImageView.h"
#include "myTextField.h"
#include "platform/Alert.h"
#include "platform/CACF.h"
#include "platform/PlatformLog.h"
#include "platform/PropertyListJson.h"
#include "platform/Workspace.h"
#include "sim/SimulatedDriver.h"

#include "launched_programs.h"
#include "../slack.h"

#include <fcntl.h>
#include <unistd.h>

using plist::Ref;
using namespace DeviceRecord;

// Records the mouse events that reach a widget, by type.
class MouseEventRecorder : public QObject {
 public:
  std::vector<QEvent::Type> types;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        types.push_back(event->type());
        break;
      default:
        break;
    }
    return false;
  }
};

// Receives the URLs the pane hands to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QString> urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls.push_back(url.toString()); }
};

namespace {

using tavro::test::kDeadlineMs;

// Sends what the process writes to standard error to a file while it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const QString& path) {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
  }
  ~StderrToFile() {
    std::fflush(stderr);
    if (m_saved >= 0) {
      ::dup2(m_saved, STDERR_FILENO);
      ::close(m_saved);
    }
  }

 private:
  int m_saved = -1;
};

Ref<const plist::Array> DriverList(const char* json) {
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  std::string error;
  const plist::Object* obj = plist::FromJson(doc.array(), &error);
  EXPECT_TRUE(plist::As<plist::Array>(obj)) << error;
  return Ref<const plist::Array>::Adopt(plist::As<plist::Array>(obj));
}

// The records built from a driver list (the builder takes over the list it is given).
Ref<const plist::Array> Records(const DevicesCollection& c, const char* json) {
  return Ref<const plist::Array>::Adopt(c.getNewDevicesCollection(DriverList(json).Detach()));
}

CACFDictionary Record(const Ref<const plist::Array>& records, std::size_t i) {
  return CACFDictionary(plist::As<plist::Dictionary>(records->At(i)), false);
}

std::string Text(const CACFDictionary& r, const char* key) {
  CFStringRef s = nullptr;
  return r.GetString(key, s) ? s->Utf8() : std::string("<absent>");
}

class DeviceList : public ::testing::Test {
 protected:
  void SetUp() override { live_ = plist::Object::LiveCount(); }
  void TearDown() override { EXPECT_EQ(plist::Object::LiveCount(), live_) << "objects leaked"; }
  long live_ = 0;
  DevicesCollection icons_;
};

TEST_F(DeviceList, EveryKindAndStatusGetsItsIconAndState) {
  struct Case {
    UInt32 type;
    UInt32 status;
    int icon;  // -1: no icon
  } cases[] = {
      {0, 0, int(DeviceIcon::RAVENNA)},          {0, 1, int(DeviceIcon::RAVENNA)},
      {1, 0, int(DeviceIcon::Tarvi)},            {1, 2, int(DeviceIcon::TarviError)},
      {2, 0, int(DeviceIcon::Zobe)},             {2, 1, int(DeviceIcon::ZobeError)},
      {3, 0, int(DeviceIcon::TAVRO)},            {3, 3, int(DeviceIcon::TAVROError)},
      {4, 0, int(DeviceIcon::Kelvaroc)},         {4, 2, int(DeviceIcon::Kelvaroc)},
      {5, 0, int(DeviceIcon::CoreAudio)},        {5, 1, int(DeviceIcon::CoreAudio)},
      {6, 0, int(DeviceIcon::ASIO)},             {6, 3, int(DeviceIcon::ASIO)},
      {7, 0, int(DeviceIcon::TarviMaintenance)}, {7, 2, int(DeviceIcon::TarviMaintenance)},
      {8, 0, int(DeviceIcon::ZobeMaintenance)},  {8, 1, int(DeviceIcon::ZobeMaintenance)},
      {9, 0, int(DeviceIcon::TAVROMaintenance)}, {9, 9, int(DeviceIcon::TAVROMaintenance)},
      {10, 0, -1},                               {12, 0, -1},
      {12, 2, -1},
  };
  for (const Case& c : cases) {
    const QByteArray json = QStringLiteral(R"([{"ServiceName": "s", "Name": "n", "URL": "http://10.0.0.1",
                                                "Type": %1, "Status": %2}])")
                                .arg(c.type)
                                .arg(c.status)
                                .toUtf8();
    Ref<const plist::Array> records = Records(icons_, json.constData());
    ASSERT_EQ(records->Count(), 1u);
    const CACFDictionary r = Record(records, 0);
    UInt32 icon = 99, status = 99, type = 99;
    bool enabled = !(c.status == 0);
    EXPECT_EQ(r.GetUInt32(kIcon, icon), c.icon >= 0) << c.type << "/" << c.status;
    if (c.icon >= 0) {
      EXPECT_EQ(int(icon), c.icon) << c.type << "/" << c.status;
    }
    EXPECT_TRUE(r.GetBool(kEnabled, enabled));
    EXPECT_EQ(enabled, c.status == 0);
    EXPECT_TRUE(r.GetUInt32(kStatus, status) && status == c.status);
    EXPECT_TRUE(r.GetUInt32(kDeviceType, type) && type == c.type);
    EXPECT_EQ(r.Size(), c.icon >= 0 ? 8u : 7u) << "every other key is present";
  }
}

TEST_F(DeviceList, TooltipsTellNameAddressVersionAndStatus) {
  struct Case {
    const char* firmware;
    UInt32 status;
    const char* tooltip;
  } cases[] = {
      {"", 0, "Name: Desk\nURL: http://10.0.0.7\n\nStatus: OK"},
      {"2.1", 0, "Name: Desk\nURL: http://10.0.0.7\nVersion: 2.1\n\nStatus: OK"},
      {"2.1", 1, "Name: Desk\nURL: http://10.0.0.7\nVersion: 2.1\n\nStatus: not connected to the rigth interface"},
      {"", 2, "Name: Desk\nURL: http://10.0.0.7\n\nStatus: not reachable!"},
      {"1.0", 3, "Name: Desk\nURL: http://10.0.0.7\nVersion: 1.0\n\nStatus: Wrong Firmware version(1.0) must be >= 1.2!"},
      // A version that looks like a placeholder is shown as it is.
      {"%2 %1 %@", 3, "Name: Desk\nURL: http://10.0.0.7\nVersion: %2 %1 %@\n\nStatus: Wrong Firmware version(%2 %1 %@) must be >= 1.2!"},
      {"2.1", 7, "Name: Desk\nURL: http://10.0.0.7\nVersion: 2.1"},
  };
  for (const Case& c : cases) {
    const QByteArray json = QStringLiteral(R"([{"Name": "Desk", "URL": "http://10.0.0.7", "Type": 2,
                                                "FirmwareVersion": "%1", "NeededFirmwareVersion": "1.2",
                                                "Status": %2}])")
                                .arg(QString::fromUtf8(c.firmware), QString::number(c.status))
                                .toUtf8();
    Ref<const plist::Array> records = Records(icons_, json.constData());
    EXPECT_EQ(Text(Record(records, 0), kTooltip), c.tooltip);
  }
}

TEST_F(DeviceList, RecordsKeepTheDriverOrderAndLeaveOutWhatTheDriverDidNotGive) {
  Ref<const plist::Array> records = Records(icons_, R"([
      {"Name": "first", "Type": 1},
      "not a device",
      {"ServiceName": "second", "Type": "3", "Status": -1},
      {"Name": "third", "Type": 2.5}
  ])");
  ASSERT_EQ(records->Count(), 3u);
  EXPECT_EQ(Text(Record(records, 0), kName), "first");
  EXPECT_EQ(Text(Record(records, 0), kURL), "<absent>");
  EXPECT_EQ(Text(Record(records, 0), kServiceName), "<absent>");
  EXPECT_EQ(Text(Record(records, 1), kServiceName), "second");
  UInt32 type = 99, status = 99;
  EXPECT_TRUE(Record(records, 1).GetUInt32(kDeviceType, type) && type == 0) << "a text Type reads as 0";
  EXPECT_TRUE(Record(records, 1).GetUInt32(kStatus, status) && status == 0);
  EXPECT_TRUE(Record(records, 2).GetUInt32(kDeviceType, type) && type == 0) << "a fraction reads as 0";
  EXPECT_EQ(Text(Record(records, 2), kTooltip), "Name: third\nURL: \n\nStatus: OK");
  Ref<const plist::Array> none = Ref<const plist::Array>::Adopt(icons_.getNewDevicesCollection(nullptr));
  EXPECT_EQ(none->Count(), 0u);
}

TEST_F(DeviceList, TwoBuildsFromTheSameListAreEqualSoTheGridStaysAsItIs) {
  ASSERT_TRUE(icons_.initDevicesCollection(PaneSettings::kBundleResources));
  const char* json = R"([{"Name": "a", "Type": 3, "URL": "http://10.0.0.1"}, {"Name": "b", "Type": 12}])";
  Ref<const plist::Array> first = Records(icons_, json);
  Ref<const plist::Array> second = Records(icons_, json);
  EXPECT_TRUE(plist::Equal(first.get(), second.get()));
  DevicesGridView grid(&icons_);
  EXPECT_TRUE(grid.setDevicesArray(first.get()));
  DeviceViewBox* box = grid.itemView(0);
  EXPECT_FALSE(grid.setDevicesArray(second.get())) << "an equal list rebuilt the grid";
  EXPECT_EQ(grid.itemView(0), box);
  EXPECT_TRUE(grid.setDevicesArray(Records(icons_, R"([{"Name": "a", "Type": 3}])").get()));
  EXPECT_EQ(grid.itemCount(), 1);
}

TEST_F(DeviceList, TheFourteenImagesLoadFromThePaneResources) {
  ASSERT_TRUE(icons_.initDevicesCollection(PaneSettings::kBundleResources));
  for (int i = 0; i < kDeviceIconCount; ++i) {
    EXPECT_FALSE(icons_.icon(i).isNull()) << i;
    EXPECT_EQ(icons_.icon(i).size(), QSize(128, 128)) << i;
  }
  EXPECT_TRUE(icons_.icon(kDeviceIconCount).isNull());
  DevicesCollection missing;
  EXPECT_FALSE(missing.initDevicesCollection(QStringLiteral(":/nowhere")));
}

// A name wider than its item wraps, inside a word where one word alone is too wide, and the
// items grow to show the longest whole, below its image.
TEST_F(DeviceList, LongNamesShowWholeBelowTheImage) {
  ASSERT_TRUE(icons_.initDevicesCollection(PaneSettings::kBundleResources));
  DevicesGridView grid(&icons_);
  grid.resize(3 * DevicesGridView::kItemWidth + 24, 3 * DevicesGridView::kItemHeight);
  grid.setDevicesArray(Records(icons_, R"([
      {"Name": "Desk", "Type": 3},
      {"Name": "TAVRO Studio Control Room Left Speaker Array Main Output", "Type": 3},
      {"Name": "ZobeDeskMasteringSuite0042-Backup", "Type": 2}
  ])").get());
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  ASSERT_EQ(grid.itemCount(), 3);
  for (int i = 0; i < grid.itemCount(); ++i) {
    DeviceViewBox* box = grid.itemView(i);
    auto* name = box->findChild<myTextField*>();
    auto* image = box->findChild<myImageView*>();
    EXPECT_TRUE(box->rect().contains(name->geometry())) << i;
    EXPECT_LT(image->geometry().bottom(), name->geometry().top()) << i;
    EXPECT_GE(name->height(), name->heightForWidth(name->width())) << i << ": the name is cut off";
    EXPECT_EQ(box->height(), grid.itemHeight());
  }
  EXPECT_GT(grid.itemHeight(), DevicesGridView::kItemHeight);
  // The one word wider than the item takes more than one line.
  myTextField* word = grid.itemView(2)->findChild<myTextField*>();
  ASSERT_GT(word->fontMetrics().horizontalAdvance(QStringLiteral("ZobeDeskMasteringSuite0042-")), word->width());
  EXPECT_GE(word->heightForWidth(word->width()), 2 * word->fontMetrics().height());
}

TEST_F(DeviceList, TextColourFollowsTheEnabledState) {
  myTextField field;
  const QColor enabled = field.palette().color(QPalette::WindowText);
  field.setEnabled(false);
  EXPECT_EQ(field.palette().color(QPalette::WindowText), QPalette().color(QPalette::Disabled, QPalette::ButtonText));
  field.setEnabled(true);
  EXPECT_EQ(field.palette().color(QPalette::WindowText), enabled);
}

// The grid on the simulated driver's list, with alerts, launches and opened URLs recorded.
class DeviceGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(icons_.initDevicesCollection(PaneSettings::kBundleResources));
    ASSERT_TRUE(dir_.isValid());
    // The TAVRO program's stand-in: records each start's arguments, one per line.
    launches_ = dir_.filePath(QStringLiteral("launches.txt"));
    const QString stub = dir_.filePath(QStringLiteral("tavro-stub"));
    QFile script(stub);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' start \"$@\" >> '%1'\n").arg(launches_).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    platform::Workspace::RegisterApplication(PaneSettings::kTAVROApplicationIdentifier,
                                             stub.toStdString());
    previous_ = platform::SetAlertPresenter([this](const platform::AlertContent& a) {
      alerts_.push_back(a);
      alertTimes_.push_back(clock_.elapsed());
    });
    for (const char* scheme : {"http", "https", "file", "javascript"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls_, "open");

    driver_.Plug();
    driver_.SetDevices(DriverList(R"([
      {"ServiceName": "TAVRO-0042", "Name": "Living room", "URL": "http://127.0.0.42", "Type": 3, "Status": 0,
       "FirmwareVersion": "1.4"},
      {"ServiceName": "Tarvi-7", "Name": "Studio", "URL": "http://127.0.0.7:8080", "Type": 1, "Status": 0},
      {"ServiceName": "Far", "Name": "Far away", "URL": "http://10.1.1.1", "Type": 2, "Status": 2},
      {"ServiceName": "Odd", "Name": "Odd one", "URL": "http://127.0.0.12", "Type": 12, "Status": 0},
      {"ServiceName": "Bad", "Name": "Bad address", "URL": "file:///etc/passwd", "Type": 0, "Status": 0},
      {"Name": "No service", "URL": "http://127.0.0.9", "Type": 3, "Status": 0}
    ])").get());
    CFArrayRef list = nullptr;
    const CACFString uid = CACFString::FromUtf8(kCorvaneRAVENNAAudioDeviceUID);
    ASSERT_TRUE(CAHALCorvaneRAVENNAAudioDevice(uid.GetCFString()).GetDeviceList(list));
    Ref<const plist::Array> records = Ref<const plist::Array>::Adopt(icons_.getNewDevicesCollection(list));
    grid_ = std::make_unique<DevicesGridView>(&icons_);
    grid_->resize(3 * DevicesGridView::kItemWidth + 24, 2 * DevicesGridView::kItemHeight + 8);
    grid_->setDevicesArray(records.get());
    grid_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid_.get()));
    clock_.start();
  }

  void TearDown() override {
    QApplication::setDoubleClickInterval(doubleClickInterval_);
    grid_.reset();
    for (const char* scheme : {"http", "https", "file", "javascript"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    platform::SetAlertPresenter(previous_);
    platform::Workspace::RegisterApplication(PaneSettings::kTAVROApplicationIdentifier, "");
  }

  // Presses and releases at the middle of an item, through the window as a mouse would.
  void Press(int item, Qt::MouseButton button) {
    DeviceViewBox* box = grid_->itemView(item);
    QWindow* window = grid_->window()->windowHandle();
    const QPoint at = box->mapTo(grid_->window(), box->rect().center());
    QTest::mousePress(window, button, Qt::NoModifier, at);
    QTest::mouseRelease(window, button, Qt::NoModifier, at);
  }
  // A double click as the window system delivers one: press, release, press, release close
  // together, of which Qt hands the second press to the widget as a double-click event.
  void DoublePress(int item, Qt::MouseButton button) {
    DeviceViewBox* box = grid_->itemView(item);
    QWindow* window = grid_->window()->windowHandle();
    QTest::mouseDClick(window, button, Qt::NoModifier, box->mapTo(grid_->window(), box->rect().center()));
  }

  // A gesture of `presses` presses as the window system delivers it: each second press as a
  // double-click event, the others as presses.
  void Presses(int item, Qt::MouseButton button, int presses) {
    for (int i = 0; i + 1 < presses; i += 2) DoublePress(item, button);
    if (presses % 2) Press(item, button);
  }

  // Runs the gesture with the stub program's starts marked, and returns once every start it
  // made has ended, so that what the stub wrote is all there is.
  void RunMarked(const std::function<void()>& gesture) {
    const QString mark = QStringLiteral("TAVRO_TEST_LAUNCH=") + dir_.path();
    {
      prefpane_test::ScopedEnvironment environment;
      environment.set("TAVRO_TEST_LAUNCH", dir_.path());
      gesture();
    }
    QElapsedTimer wait;
    wait.start();
    while (!prefpane_test::ProcessesMarkedWith(mark).empty() && wait.elapsed() < kDeadlineMs) QTest::qWait(10);
    ASSERT_TRUE(prefpane_test::ProcessesMarkedWith(mark).empty()) << "a start of the stub did not end";
  }

  // The arguments of each start of the stub program, once it has written them.
  std::vector<QStringList> Launches() {
    QFile f(launches_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::vector<QStringList> starts;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (line == QLatin1String("start"))
        starts.emplace_back();
      else if (!starts.empty())
        starts.back() << line;
    }
    return starts;
  }

  DevicesCollection icons_;
  sim::SimulatedDriver driver_;
  std::unique_ptr<DevicesGridView> grid_;
  QTemporaryDir dir_;
  QString launches_;
  UrlRecorder urls_;
  std::vector<platform::AlertContent> alerts_;
  std::vector<qint64> alertTimes_;
  QElapsedTimer clock_;
  platform::AlertPresenter previous_;
  const int doubleClickInterval_ = QApplication::doubleClickInterval();
};

TEST_F(DeviceGrid, ShowsOneItemPerDeviceWithNameImageAndState) {
  ASSERT_EQ(grid_->itemCount(), 6);
  EXPECT_TRUE(grid_->itemView(0)->findChild<myTextField*>()->isEnabled());
  EXPECT_FALSE(grid_->itemView(2)->findChild<myTextField*>()->isEnabled());
  EXPECT_EQ(grid_->itemView(0)->findChild<myTextField*>()->text(), QStringLiteral("Living room"));
  EXPECT_TRUE(grid_->itemView(0)->toolTip().startsWith(QStringLiteral("Name: Living room\nURL: http://127.0.0.42")));
  const QPoint inside = grid_->itemView(1)->geometry().center();
  EXPECT_EQ(grid_->itemView(1)->hitTest(inside), grid_->itemView(1));
  EXPECT_EQ(grid_->itemView(1)->hitTest(grid_->itemView(0)->geometry().center()), nullptr);
#ifdef TAVRO_ARTEFACT_DIR
  grid_->grab().save(QStringLiteral(TAVRO_ARTEFACT_DIR "/device_grid.png"));
#endif
}

TEST_F(DeviceGrid, ADoubleClickLaunchesTheProgramOnceAndNoSingleClickAlertFollows) {
  MouseEventRecorder events;
  grid_->itemView(0)->installEventFilter(&events);
  DoublePress(0, Qt::LeftButton);
  EXPECT_EQ(events.types, (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                                     QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}));
  QTest::qWait(700);
  QElapsedTimer wait;
  wait.start();
  while (Launches().empty() && wait.elapsed() < kDeadlineMs) QTest::qWait(20);
  const auto starts = Launches();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], (QStringList{QStringLiteral("TAVRO-0042"), QStringLiteral("Living room")}));
  EXPECT_TRUE(alerts_.empty()) << "the first press's alert came anyway";
  EXPECT_EQ(grid_->itemView(0)->pendingRequests(), 0);
}

// Presses beyond the second belong to the same gesture: the device opens once, whatever the
// button, and the first press's single click never comes.
TEST_F(DeviceGrid, ATripleOrQuadrupleClickOpensTheDeviceOnce) {
  struct Case {
    int item;
    Qt::MouseButton button;
    int presses;
    int launches;
    std::vector<QString> urls;
  };
  const QString odd = QStringLiteral("http://127.0.0.12");
  const QString advanced = QStringLiteral("http://127.0.0.7:8080/advanced/index.html");
  const Case cases[] = {
      {0, Qt::LeftButton, 3, 1, {}},       {0, Qt::LeftButton, 4, 1, {}},
      {3, Qt::LeftButton, 3, 0, {odd}},    {3, Qt::LeftButton, 4, 0, {odd}},
      {1, Qt::RightButton, 3, 0, {advanced}}, {1, Qt::RightButton, 4, 0, {advanced}},
  };
  // Room for a loaded machine between the presses, which the box counts by its own clock.
  QApplication::setDoubleClickInterval(1000);
  for (const Case& c : cases) {
    QFile::remove(launches_);
    urls_.urls.clear();
    RunMarked([&] { Presses(c.item, c.button, c.presses); });
    // Past the single click's delay, measured from the gesture's last press.
    QTest::qWait(DeviceViewBox::singleClickDelayMs() + 100);
    EXPECT_EQ(Launches().size(), std::size_t(c.launches)) << c.presses << " presses on item " << c.item;
    EXPECT_EQ(urls_.urls, c.urls) << c.presses << " presses on item " << c.item;
    EXPECT_EQ(grid_->itemView(c.item)->pendingRequests(), 0);
  }
  EXPECT_TRUE(alerts_.empty()) << "a single click's alert came: " << alerts_[0].message.toStdString();
}

TEST_F(DeviceGrid, ASingleClickWaitsForALongerDesktopDoubleClickInterval) {
  QApplication::setDoubleClickInterval(1500);
  ASSERT_EQ(DeviceViewBox::singleClickDelayMs(), 1500);
  Press(1, Qt::LeftButton);
  clock_.restart();  // after the press: the delay measured here is never longer than the box's
  QElapsedTimer wait;
  wait.start();
  while (alerts_.empty() && wait.elapsed() < kDeadlineMs) QTest::qWait(10);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_GE(alertTimes_[0], 1500);
  EXPECT_EQ(alerts_[0].message, QStringLiteral("Information:"));

  // A shorter interval leaves the half second.
  QApplication::setDoubleClickInterval(200);
  EXPECT_EQ(DeviceViewBox::singleClickDelayMs(), DeviceViewBox::kSingleClickDelayMs);
}

// A double click whose presses are further apart than half a second, but within the desktop's
// interval, opens the device with no alert in between.
TEST_F(DeviceGrid, ASlowDoubleClickWithinTheDesktopsIntervalLaunchesWithoutTheSingleClickAlert) {
  QApplication::setDoubleClickInterval(1500);
  MouseEventRecorder events;
  grid_->itemView(0)->installEventFilter(&events);
  DeviceViewBox* box = grid_->itemView(0);
  QWindow* window = grid_->window()->windowHandle();
  const QPoint at = box->mapTo(grid_->window(), box->rect().center());
  RunMarked([&] {
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at, 80);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at, 600 - 80);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
  });
  EXPECT_EQ(events.types, (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                                     QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}))
      << "the window system did not take it for a double click";
  ASSERT_EQ(Launches().size(), 1u);
  EXPECT_TRUE(alerts_.empty()) << "the single click's alert came first";
  EXPECT_EQ(box->pendingRequests(), 0);
}

TEST_F(DeviceGrid, ASingleClickShowsTheInformationAlertOnlyAfterHalfASecond) {
  Press(1, Qt::LeftButton);
  QTest::qWait(400);
  EXPECT_TRUE(alerts_.empty()) << "alert before the delay";
  QTest::qWait(300);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_GT(alertTimes_[0], DeviceViewBox::kSingleClickDelayMs - 1);
  EXPECT_EQ(alerts_[0].message, QStringLiteral("Information:"));
  EXPECT_EQ(alerts_[0].informativeText,
            QStringLiteral("Name: Studio\nURL: http://127.0.0.7:8080\n\nStatus: OK"));
  EXPECT_EQ(alerts_[0].icon.cacheKey(), icons_.icon(int(DeviceIcon::Tarvi)).cacheKey());
  EXPECT_TRUE(urls_.urls.empty());
  EXPECT_TRUE(Launches().empty());
}

TEST_F(DeviceGrid, DoubleClicksOpenWebPagesAndExplainUnreachableDevices) {
  DoublePress(3, Qt::LeftButton);  // a kind without an icon: its web page
  DoublePress(2, Qt::LeftButton);  // not reachable: only the alert
  DoublePress(1, Qt::RightButton);  // Tarvi: the advanced page
  DoublePress(0, Qt::RightButton);  // TAVRO: the plain page, no program
  DoublePress(2, Qt::RightButton);  // not reachable again
  QTest::qWait(500);                // a new gesture
  Press(1, Qt::RightButton);        // a single right click does nothing
  QTest::qWait(700);
  EXPECT_EQ(urls_.urls, (std::vector<QString>{QStringLiteral("http://127.0.0.12"),
                                              QStringLiteral("http://127.0.0.7:8080/advanced/index.html"),
                                              QStringLiteral("http://127.0.0.42")}));
  ASSERT_EQ(alerts_.size(), 2u);
  for (const auto& a : alerts_) {
    EXPECT_EQ(a.message, QStringLiteral("This device is not reachable!"));
    EXPECT_EQ(a.informativeText,
              QStringLiteral("The IP address of the device is not on the same subnet as the ethernet adapter."));
  }
  EXPECT_TRUE(Launches().empty());
}

TEST_F(DeviceGrid, AddressesOtherThanWebPagesAndIncompleteDevicesAreRefusedAndLogged) {
  platform::LogCapture log;
  DoublePress(4, Qt::LeftButton);  // file:///etc/passwd
  DoublePress(5, Qt::LeftButton);  // a TAVRO device without a service name
  QTest::qWait(100);
  EXPECT_TRUE(urls_.urls.empty());
  EXPECT_TRUE(log.Contains("Failed to open url: file:///etc/passwd"));
  EXPECT_TRUE(log.Contains("Failed to TAVRO App: the device has no service name"));
  for (const char* url : {"javascript:alert(1)", "http://", "http:///x", "ftp://host/", "relative/page", ""})
    EXPECT_FALSE(DeviceCollectionItem::IsOpenableURL(QString::fromLatin1(url))) << url;
  for (const char* url : {"http://127.0.0.1", "HTTPS://[::1]:8443/a?b"})
    EXPECT_TRUE(DeviceCollectionItem::IsOpenableURL(QString::fromLatin1(url))) << url;
}

// A failed launch says why, and where the program was looked for.
TEST_F(DeviceGrid, AFailedLaunchTellsTheReasonAndWhereTheProgramWasLookedFor) {
  const std::string missing = dir_.filePath(QStringLiteral("missing")).toStdString();
  const std::string plain = dir_.filePath(QStringLiteral("plain-file")).toStdString();
  QFile file(QString::fromStdString(plain));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n");
  file.close();
  struct Case {
    std::string registered;
    std::string line;
  } cases[] = {
      {missing, "Failed to TAVRO App: cannot start " + missing + ": No such file or directory; looked for TAVRO in " + missing},
      {plain, "Failed to TAVRO App: cannot start " + plain + ": Permission denied; looked for TAVRO in " + plain},
  };
  for (const Case& c : cases) {
    platform::LogCapture log;
    platform::Workspace::RegisterApplication(PaneSettings::kTAVROApplicationIdentifier, c.registered);
    DoublePress(0, Qt::LeftButton);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].text, c.line);
    EXPECT_EQ(log.Lines()[0].priority, platform::kLogError);
    QTest::qWait(DeviceViewBox::singleClickDelayMs());  // the next double click is a new gesture
  }
  EXPECT_TRUE(Launches().empty());

  // A program found nowhere: every place searched, the search path last.
  prefpane_test::ScopedEnvironment environment;
  environment.set("PATH", dir_.path());
  std::string why;
  EXPECT_EQ(platform::Workspace::LaunchApplication("tavro-no-such-program", {}, &why), 0);
  const std::string beside = QCoreApplication::applicationDirPath().toStdString();
  EXPECT_EQ(why.rfind("not found; looked for tavro-no-such-program in " + beside + ", ", 0), 0u) << why;
  const std::string path = ", PATH (" + dir_.path().toStdString() + ")";
  EXPECT_EQ(why.substr(why.size() - std::min(why.size(), path.size())), path) << why;
}

// A failed launch is seen where the host was started from, not only in the system log.
TEST_F(DeviceGrid, AFailedLaunchIsLoggedToStandardErrorToo) {
  const QString missing = dir_.filePath(QStringLiteral("missing"));
  platform::Workspace::RegisterApplication(PaneSettings::kTAVROApplicationIdentifier, missing.toStdString());
  const QString err = dir_.filePath(QStringLiteral("stderr.txt"));
  {
    StderrToFile capture(err);
    DoublePress(0, Qt::LeftButton);
  }
  QFile f(err);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll())
                  .contains(QStringLiteral("TAVROPreferencePanel: Failed to TAVRO App: cannot start %1: No such "
                                           "file or directory; looked for TAVRO in %1\n")
                                .arg(missing)));
}

// A device's address may carry bytes that drive a terminal (here: set its title, clear it).
// The system log gets the line as it is; standard error, escaped.
TEST_F(DeviceGrid, ControlCharactersFromTheNetworkReachStandardErrorEscaped) {
  grid_->setDevicesArray(Records(icons_, R"([{"ServiceName": "x", "Name": "Odd", "Type": 0, "Status": 0,
      "URL": "http://127.0.0.5/\u001b]0;owned\u0007\u001b[2J\ttab\u007f\u001f\u009b2J\nend"}])").get());
  const std::string raw =
      "Failed to open url: http://127.0.0.5/\x1b]0;owned\x07\x1b[2J\ttab\x7f\x1f\xc2\x9b" "2J\nend";
  {
    platform::LogCapture log;
    DoublePress(0, Qt::LeftButton);
    EXPECT_TRUE(log.Contains(raw));
  }
  QTest::qWait(DeviceViewBox::singleClickDelayMs());
  const QString err = dir_.filePath(QStringLiteral("stderr.txt"));
  {
    StderrToFile capture(err);
    DoublePress(0, Qt::LeftButton);
  }
  QFile f(err);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray written = f.readAll();
  EXPECT_TRUE(written.contains("TAVROPreferencePanel: Failed to open url: http://127.0.0.5/"
                               "\\x1b]0;owned\\x07\\x1b[2J\ttab\\x7f\\x1f\\xc2\\x9b2J\\x0aend\n"))
      << written.toStdString();
  EXPECT_TRUE(urls_.urls.empty());

  struct Case {
    std::string line;
    std::string safe;
  } cases[] = {
      {"plain text, tab\tkept", "plain text, tab\tkept"},
      {std::string("\0\x01\x1f \x7e\x7f", 6), "\\x00\\x01\\x1f ~\\x7f"},
      {"\r\n", "\\x0d\\x0a"},
      {"UTF-8 stays: \xc3\xa9\xe2\x82\xac", "UTF-8 stays: \xc3\xa9\xe2\x82\xac"},
      {"a backslash \\x41 stays", "a backslash \\x41 stays"},
      // The C1 controls as UTF-8 (OSC, CSI, ST) and a raw CSI byte, which 8-bit terminals act on.
      {"\xc2\x9d" "0;owned\xc2\x9c", "\\xc2\\x9d0;owned\\xc2\\x9c"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"\xc2\x80 \xc2\xa0", "\\xc2\\x80 \xc2\xa0"},
      {"lone \x9b" "2J", "lone \\x9b2J"},
      {"cut \xc2", "cut \xc2"},
      // Letters whose second byte lies in 0x80 to 0x9f, CJK and an emoji stay whole.
      {"\xc3\xa9 \xc4\x9b \xe4\xb8\xad \xf0\x9f\x8e\xb5", "\xc3\xa9 \xc4\x9b \xe4\xb8\xad \xf0\x9f\x8e\xb5"},
      // Not UTF-8: an overlong form, a surrogate and a stray continuation show their C1 bytes.
      {"\xe0\x80\x9b \xed\xa0\x80 \x85", "\xe0\\x80\\x9b \xed\xa0\\x80 \\x85"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::TerminalSafe(c.line), c.safe);
}

#ifdef TAVRO_PROGRAM
// Without any stand-in, the program the pane starts is the TAVRO program of this build, with
// the record's service name and name (on the offscreen platform, and kept away from the
// user's settings and from any DNS-SD responder).
TEST_F(DeviceGrid, ADoubleClickStartsTheTAVROProgramOfThisBuildWithTheRecordsArguments) {
  platform::Workspace::RegisterApplication(PaneSettings::kTAVROApplicationIdentifier, "");
  ASSERT_EQ(prefpane_test::Canonical(QString::fromStdString(
                platform::Workspace::FindApplication(PaneSettings::kTAVROApplicationIdentifier))),
            prefpane_test::Canonical(QStringLiteral(TAVRO_PROGRAM)));
  const QString mark = QStringLiteral("TAVRO_TEST_LAUNCH=") + dir_.path();
  std::vector<prefpane_test::Process> started;
  {
    prefpane_test::ScopedEnvironment environment;
    environment.set("TAVRO_TEST_LAUNCH", dir_.path());
    environment.set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    environment.set("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")));
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no-bus")));
    DoublePress(0, Qt::LeftButton);
  }
  QElapsedTimer wait;
  wait.start();
  while ((started = prefpane_test::ProcessesMarkedWith(mark)).empty() && wait.elapsed() < kDeadlineMs)
    QTest::qWait(20);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].executable, prefpane_test::Canonical(QStringLiteral(TAVRO_PROGRAM)));
  EXPECT_EQ(started[0].arguments, (QStringList{QStringLiteral("TAVRO-0042"), QStringLiteral("Living room")}));
  EXPECT_TRUE(prefpane_test::EndProcess(started[0].pid, kDeadlineMs));
  prefpane_test::EndProcessesMarkedWith(mark, kDeadlineMs);
  EXPECT_TRUE(Launches().empty());
}
#endif

// A refresh may replace the grid's records while one of its items shows an alert; the item
// whose call is still running must outlive that call.
TEST_F(DeviceGrid, RecordsMayBeReplacedWhileAnItemsAlertIsOpen) {
  platform::SetAlertPresenter([this](const platform::AlertContent& a) {
    alerts_.push_back(a);
    grid_->setDevicesArray(Records(icons_, R"([{"Name": "Other", "Type": 1, "Status": 2}])").get());
    QTest::qWait(10);  // the nested event loop of a modal alert
  });
  DoublePress(2, Qt::LeftButton);
  QTest::qWait(50);
  ASSERT_EQ(alerts_.size(), 1u);
  ASSERT_EQ(grid_->itemCount(), 1);
  EXPECT_EQ(grid_->itemView(0)->findChild<myTextField*>()->text(), QStringLiteral("Other"));
}

}  // namespace

#include "device_list_test.moc"
