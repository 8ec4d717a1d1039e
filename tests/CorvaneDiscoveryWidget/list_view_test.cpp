#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QMessageBox>
#include <QNetworkAddressEntry>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "CorvaneDiscoveryWidget/QProgressIndicator.h"
#include "CorvaneDiscoveryWidget/ServiceItem.h"
#include "CorvaneDiscoveryWidget/ServiceItemDelegate.h"
#include "CorvaneDiscoveryWidget/ServiciesListView.h"
#include "CorvaneDiscoveryWidget/ServiciesModel.h"
#include "tests/CorvaneDiscoveryWidget/test_names.h"
#include "tests/slack.h"

namespace {

struct CellCase {
  int viewWidth;
  QSize itemSize;
  float gap;
  QRect icon;
  QRect text;
};

class CellGeometry : public ::testing::TestWithParam<CellCase> {};

// ComputeUI writes static members shared by every delegate, so each case overwrites what earlier
// tests and views left there.
TEST_P(CellGeometry, SharesTheSpareWidthAmongTheWholeColumns) {
  const CellCase& c = GetParam();
  CServiceItemDelegate::ComputeUI(QSize(c.viewWidth, 600));
  EXPECT_EQ(CServiceItemDelegate::s_ItemSize, c.itemSize);
  EXPECT_NEAR(CServiceItemDelegate::s_fItemGapX, c.gap, 1e-4);
  EXPECT_EQ(CServiceItemDelegate::s_rcIcon, c.icon);
  EXPECT_EQ(CServiceItemDelegate::s_rcText, c.text);
  EXPECT_EQ(CServiceItemDelegate::s_iTopOffsetY, 10);
}

// The rows fit this rule: the whole 140 px columns in width minus 10 share the spare equally. For
// 900: 890/140 gives 6 columns, spare 50, gap 50/6, item 140+8 = 148, icon x = (148-128)/2 = 10.
// For 120, no column fits, so the base size is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, CellGeometry,
    ::testing::Values(
        CellCase{850, {140, 170}, 0.0f, {6, 0, 128, 128}, {0, 127, 140, 43}},
        CellCase{900, {148, 170}, 50.0f / 6.0f, {10, 0, 128, 128}, {0, 127, 148, 43}},
        CellCase{120, {140, 170}, 0.0f, {6, 0, 128, 128}, {0, 127, 140, 43}},    // no whole column
        CellCase{150, {140, 170}, 0.0f, {6, 0, 128, 128}, {0, 127, 140, 43}},    // one, no spare
        CellCase{289, {279, 170}, 139.0f, {75, 0, 128, 128}, {0, 127, 279, 43}},  // one, wide
        CellCase{1000, {141, 170}, 10.0f / 7.0f, {6, 0, 128, 128}, {0, 127, 141, 43}}),
    [](const ::testing::TestParamInfo<CellCase>& info) {
      return "ViewWidth" + test_names::Number(info.param.viewWidth);
    });

QNetworkAddressEntry entry(const char* ip, const char* netmask) {
  QNetworkAddressEntry e;
  e.setIp(QHostAddress(QString::fromLatin1(ip)));
  e.setNetmask(QHostAddress(QString::fromLatin1(netmask)));
  return e;
}

// The model is declared before the window, so the window, and with it the view it owns, is
// destroyed before the model.
class ListView : public ::testing::Test {
 protected:
  void SetUp() override {
    model.SetAddressEntriesProvider([] {
      return QList<QNetworkAddressEntry>{entry("192.168.1.5", "255.255.255.0")};
    });
    view = new CServiciesListView(&model, &window);
    // Records each box's text and informative text instead of showing it, so click tests never
    // block.
    view->SetMessageBoxHandler([this](const QString& text, const QString& informative) {
      boxes.emplace_back(text, informative);
    });
    window.resize(900, 600);
    view->resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  void add(const char* name, const char* host, const char* address, const char* port = "80") {
    model.slotAdd(2, 15, QString::fromUtf8(name), QStringLiteral("_http._tcp."),
                  QString::fromUtf8(host), QString::fromUtf8(address), QString::fromUtf8(port), {});
  }

  // A left click on the middle of a row, as the user makes it.
  void click(int row) {
    const QRect rect = view->visualRect(model.index(row, 0));
    // On failure, this ASSERT only returns from click; the calling test goes on.
    ASSERT_TRUE(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
  }

  CServiciesModel model;
  QWidget window;
  CServiciesListView* view = nullptr;
  std::vector<std::pair<QString, QString>> boxes;
};

TEST_F(ListView, ShowsTheSearchingSpinnerCentredWhileEmpty) {
  QProgressIndicator* spinner = view->ProgressIndicator();
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_TRUE(spinner->isAnimated());
  EXPECT_EQ(spinner->color(), QColor(Qt::white));
  EXPECT_EQ(spinner->text(), QStringLiteral("Searching..."));
  EXPECT_EQ(spinner->animationDelay(), 80);
  // The side is half the smaller view dimension, centred. 900x600 gives 300 at (300, 150); 400x700
  // gives 200 at (100, 250).
  EXPECT_EQ(spinner->geometry(), QRect(300, 150, 300, 300));
  view->resize(400, 700);
  EXPECT_EQ(view->ProgressIndicator()->geometry(), QRect(100, 250, 200, 200));
}

// The spinner pointer is null while rows exist. It comes back only when slotRemove takes the last
// row.
TEST_F(ListView, HidesTheSpinnerWithTheFirstRowAndBringsItBackWithoutRows) {
  add("Zobe 1", "Zobe_1.local.", "192.168.1.20");
  EXPECT_EQ(view->ProgressIndicator(), nullptr);
  add("Zobe 2", "Zobe_2.local.", "192.168.1.21");
  model.slotRemove(2, 0, QStringLiteral("Zobe 1"), QString());
  EXPECT_EQ(view->ProgressIndicator(), nullptr);
  model.slotRemove(2, 0, QStringLiteral("Zobe 2"), QString());
  ASSERT_NE(view->ProgressIndicator(), nullptr);
  EXPECT_TRUE(view->ProgressIndicator()->isAnimated());
  EXPECT_EQ(view->ProgressIndicator()->geometry(), QRect(300, 150, 300, 300));
}

// Unlike RemoveAllRows below, RemoveAll empties the model without restoring the spinner.
TEST_F(ListView, RemoveAllDoesNotBringTheSpinnerBack) {
  add("Zobe 1", "Zobe_1.local.", "192.168.1.20");
  model.RemoveAll();
  EXPECT_EQ(view->ProgressIndicator(), nullptr);
}

TEST_F(ListView, RemoveAllRowsBringsTheSpinnerBack) {
  add("Zobe 1", "Zobe_1.local.", "192.168.1.20");
  add("Zobe 2", "Zobe_2.local.", "192.168.1.21");
  model.RemoveAllRows();
  ASSERT_NE(view->ProgressIndicator(), nullptr);
  EXPECT_TRUE(view->ProgressIndicator()->isAnimated());
}

TEST_F(ListView, DrawsCaptionsInAFaceMetricCompatibleWithArial) {
  add("Zobe 1", "Zobe_1.local.", "192.168.1.20");
  const QFont font = qvariant_cast<QFont>(model.index(0, 0).data(Qt::FontRole));
  // QFontInfo reports the face actually matched, not the family that was requested.
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(QFontInfo(font).pixelSize(), 17);
}

TEST_F(ListView, IsADarkIconGridWithoutFocusOrVerticalScrollBar) {
  EXPECT_EQ(view->styleSheet(), QStringLiteral("background-color: #404040;"));
  EXPECT_EQ(view->viewMode(), QListView::IconMode);
  EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(view->dragDropMode(), QAbstractItemView::DropOnly);
  EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(qobject_cast<CServiceItemDelegate*>(view->itemDelegate()), nullptr);
  // 148x170 because the fixture laid the view out at 900 px, the same as the ViewWidth900 geometry
  // case.
  EXPECT_EQ(CServiceItemDelegate::s_ItemSize, QSize(148, 170));  // laid out for 900 px
}

struct ClickCase {
  const char* name;
  const char* host;
  const char* address;
  const char* expectTAVRO;  // service name handed on, or null
  const char* expectURL;    // URL handed on, or null
  bool expectBox;
};

class ListViewClicks : public ListView, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ListViewClicks, OpensThePanelAWebPageOrTellsTheDeviceIsNotReachable) {
  const ClickCase& c = GetParam();
  add(c.name, c.host, c.address, "8080");
  QSignalSpy tavro(view, &CServiciesListView::signalOpenTAVRO);
  QSignalSpy http(view, &CServiciesListView::signalOpenHTTPServer);
  click(0);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return tavro.count() + http.count() + boxes.size() > 0; }, tavro::test::kDeadlineMs));
  QTest::qWait(20);  // nothing more follows
  if (c.expectTAVRO) {
    ASSERT_EQ(tavro.count(), 1);
    EXPECT_EQ(tavro[0][0].toString(), QString::fromUtf8(c.expectTAVRO));
    EXPECT_EQ(tavro[0][1].toString(), model.index(0, 0).data(Qt::DisplayRole).toString());
  } else {
    EXPECT_EQ(tavro.count(), 0);
  }
  if (c.expectURL) {
    ASSERT_EQ(http.count(), 1);
    EXPECT_EQ(http[0][0].toString(), QString::fromUtf8(c.expectURL));
  } else {
    EXPECT_EQ(http.count(), 0);
  }
  if (c.expectBox) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("Device not reachable!"));
    EXPECT_EQ(boxes[0].second,
              QStringLiteral("Unable to access to %1.\nIt's not on a reachable subnet.")
                  .arg(model.index(0, 0).data(Qt::DisplayRole).toString()));
  } else {
    EXPECT_TRUE(boxes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListViewClicks,
    ::testing::Values(
        ClickCase{"TAVRO 1", "TAVRO_1.local.", "192.168.1.20", "TAVRO 1", nullptr, false},
        ClickCase{"TAVRO Emulator", "mac.local.", "192.168.1.20", "TAVRO Emulator", nullptr, false},
        ClickCase{"TAVRO 1 maintenance", "TAVRO_1.local.", "192.168.1.20", nullptr,
                  "http://192.168.1.20:8080", false},
        ClickCase{"Zobe 1", "Zobe_1.local.", "192.168.1.20", nullptr, "http://192.168.1.20:8080",
                  false},
        ClickCase{"Gravlin 1", "Gravlin1.local.", "192.168.1.20", nullptr,
                  "http://192.168.1.20:8080", false},
        ClickCase{"TAVRO 1", "TAVRO_1.local.", "10.0.0.20", nullptr, nullptr, true},
        ClickCase{"Tarvi 1", "Tarvi_1.local.", "10.0.0.20", nullptr, nullptr, true}),
    [](const ::testing::TestParamInfo<ClickCase>& info) {
      return test_names::Sanitized(std::string(info.param.name) + " at " + info.param.address);
    });

// The point (880, 580) lies beyond the single cell. The 700 ms wait lets a delayed press resolve,
// and slotOpenWebApp with no current index must not emit either.
TEST_F(ListView, AClickBesideEveryItemDoesNothing) {
  add("Zobe 1", "Zobe_1.local.", "192.168.1.20");
  QSignalSpy http(view, &CServiciesListView::signalOpenHTTPServer);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(880, 580));
  QTest::qWait(700);  // beyond the scroller's press delay
  view->slotOpenWebApp();  // no current item either
  EXPECT_EQ(http.count(), 0);
  EXPECT_TRUE(boxes.empty());
}

// The port text turns the built URL into one IsDeviceURL rejects, so nothing is emitted and no box
// appears.
TEST_F(ListView, HandsOnOnlyURLsMadeOfAnAddressAndAPort) {
  add("Zobe 1", "Zobe_1.local.", "192.168.1.20", "80/../../admin");
  QSignalSpy http(view, &CServiciesListView::signalOpenHTTPServer);
  view->setCurrentIndex(model.index(0, 0));
  view->slotOpenWebApp();
  EXPECT_EQ(http.count(), 0);
  EXPECT_TRUE(boxes.empty());
}

struct URLCase {
  const char* url;
  bool device;
};

class DeviceURL : public ::testing::TestWithParam<URLCase> {};

// Per the table, only http with four dotted parts each at most 255 and a non-empty decimal port
// from 0 to 65535 is accepted, with nothing before the address or after the port.
TEST_P(DeviceURL, IsHttpWithADottedAddressAndADecimalPortOnly) {
  EXPECT_EQ(CServiciesListView::IsDeviceURL(QString::fromUtf8(GetParam().url)), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceURL,
                         ::testing::Values(URLCase{"http://192.168.1.20:80", true},
                                           URLCase{"http://127.0.0.5:65535", true},
                                           URLCase{"http://10.0.0.1:0", true},
                                           URLCase{"http://10.0.0.1:65536", false},
                                           URLCase{"http://10.0.0.256:80", false},
                                           URLCase{"https://10.0.0.1:80", false},
                                           URLCase{"file:///etc/passwd", false},
                                           URLCase{"http://10.0.0.1:80/admin", false},
                                           URLCase{"http://user@10.0.0.1:80", false},
                                           URLCase{"http://evil.example:80", false},
                                           URLCase{"http://10.0.0.1:", false},
                                           URLCase{"", false}),
                         [](const ::testing::TestParamInfo<URLCase>& info) {
                           return test_names::Sanitized(info.param.url);
                         });

TEST_F(ListView, ShowsAModalBoxForAnUnreachableDeviceByDefault) {
  add("Tarvi 1", "Tarvi_1.local.", "10.0.0.20");
  view->SetMessageBoxHandler(nullptr);
  CServiciesListView fresh(&model, &window);  // with its own default box
  QString text, informative;
  bool modal = false;
  // slotOpenWebApp blocks in the box's event loop, so this timer fires while the box is open. It
  // records the box and closes it with done(0). If no modal box exists, the fields stay empty and
  // the checks fail.
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    informative = box->informativeText();
    modal = box->isModal() && box->parent() == nullptr;
    box->done(0);
  });
  fresh.setCurrentIndex(model.index(0, 0));
  fresh.slotOpenWebApp();  // returns once the box is closed
  EXPECT_EQ(text, QStringLiteral("Device not reachable!"));
  EXPECT_EQ(informative,
            QStringLiteral("Unable to access to Tarvi_1.\nIt's not on a reachable subnet."));
  EXPECT_TRUE(modal);
}

// The brightest grey level in a rectangle of an image.
int brightest(const QImage& image, const QRect& rect) {
  int level = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) level = std::max(level, qGray(image.pixel(x, y)));
  return level;
}

// Masks off the alpha byte so only the RGB channels are compared.
int pixelsOtherThan(const QImage& image, const QRect& rect, QRgb background) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      count += (image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
  return count;
}

TEST_F(ListView, PaintsEachRowsIconAndCaptionGreyWhenUnreachable) {
  add("Zobe 1", "Zobe_1.local.", "192.168.1.20");
  add("Tarvi 1", "Tarvi_1.local.", "10.0.0.20");
  add("Gravlin 1", "Gravlin1.local.", "192.168.1.22");
  QApplication::processEvents();
  const QImage image = view->viewport()->grab().toImage();
  const QRgb background = qRgb(0x40, 0x40, 0x40);
  for (int row = 0; row < 3; ++row) {
    const QRect cell = view->visualRect(model.index(row, 0));
    ASSERT_EQ(cell.size(), QSize(148, 170));
    const QPoint origin = cell.topLeft() + QPoint(0, CServiceItemDelegate::s_iTopOffsetY);
    const QRect icon = CServiceItemDelegate::s_rcIcon.translated(origin);
    // Clipped to the image so pixel() is never called outside it.
    const QRect caption = CServiceItemDelegate::s_rcText.translated(origin)
                              .intersected(QRect(QPoint(0, 0), image.size()));
    EXPECT_GT(pixelsOtherThan(image, icon, background), 128 * 128 / 5) << row;
    EXPECT_GT(pixelsOtherThan(image, caption, background), 50) << row;
    const bool reachable = row != 1;
    if (reachable) {
      EXPECT_GT(brightest(image, caption), 230) << row;
    } else {
      EXPECT_LE(brightest(image, caption), 130) << row;
      EXPECT_GT(brightest(image, caption), 100) << row;
    }
  }
  // The cells lie side by side on the first line, 148 px apart.
  EXPECT_EQ(view->visualRect(model.index(1, 0)).left() - view->visualRect(model.index(0, 0)).left(),
            148);
}

}  // namespace
