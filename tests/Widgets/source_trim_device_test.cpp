// The source selection page and the trim page in the program's panel against the simulated
// device on 127.0.0.1 (discovery scripted), reached from the volume page as a person reaches
// them: the ticker opens the source page, the navigator's "Trim" button the trim page.
// Every selection and gesture is checked against the device: the change records in the
// order it received them, and its document afterwards.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "CorvaneDiscoveryWidget/QScrollText.h"
#include "Widgets/DA_Trim_ModuleWidget.h"
#include "Widgets/NavigatorWidget.h"
#include "Widgets/SourceSelectionWidget.h"
#include "Widgets/TAVRORemoteWidget.h"
#include "Widgets/VolumeControlWidget.h"
#include "tests/slack.h"
#include "tests/Widgets/page_host.h"
#include "tests/Widgets/panel_on_device.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QThreadPool>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using tavro::sim::json;
using tavro::test::kDeadlineMs;

const std::string kModule6 = "$._modules[?(@.id==6)][0]";

const std::string kAttenuationRecord = R"({"path":"$._modules[?(@.id==6)][0]","value":{"attenuation":-200}})";
const std::string kRemoveSink1 = R"({"path":"$.sessions.sinks[?(@.id==1)][0]","value":null})";

std::string OutputMapRecord(int module, bool fromInput) {
  return R"({"path":"$._modules[?(@.id==6)][0].routing[0].output_map","value":{"module_id":)" +
         std::to_string(module) + R"(,"offset":0,"from_input":)" + (fromInput ? "true" : "false") + "}}";
}
std::string NewSinkRecord(const std::string& session) {
  return R"({"path":"$.sessions.sinks[?(@.id==0)][0]","value":{"name":"","io":"6","source":")" + session +
         R"(","delay":0,"streams":[{"map":[]}]}})";
}

QString ArtefactDir() {
  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  return dir;
}

class PanelOnDevice : public tavro::test::PanelOnDeviceTest {
 protected:
  void Start(json document) { StartPanel(std::move(document)); }

  // The pages, for a test that goes on to use them (null, with the test failed, when the
  // panel shows another).
  CVolumeControlWidget* Volume() const { return Shown<CVolumeControlWidget>(); }
  CSourceSelectionWidget* Sources() const { return Shown<CSourceSelectionWidget>(); }
  CDA_Trim_ModuleWidget* Trim() const { return Shown<CDA_Trim_ModuleWidget>(); }

  // Clicks the volume page's ticker and gives the source page it opens (null, with the test
  // failed, when none opens).
  CSourceSelectionWidget* OpenSourcePage() {
    CVolumeControlWidget* volume = Volume();
    if (!volume) return nullptr;
    const QRect ticker = volume->TickerArea();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(volume, QPoint(20, ticker.center().y())));
    return WaitForPage<CSourceSelectionWidget>();
  }
  // Clicks the navigator's "Trim" button and gives the trim page it opens (null, with the
  // test failed, when none opens).
  CDA_Trim_ModuleWidget* OpenTrimPage() {
    if (!Volume()) return nullptr;
    QPushButton* button = frame->Navigator()->NavigationButton(0);
    if (button->text() != "Trim") {
      ADD_FAILURE() << "the first navigation button says \"" << button->text().toStdString() << "\", not \"Trim\"";
      return nullptr;
    }
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(button, button->rect().center()));
    return WaitForPage<CDA_Trim_ModuleWidget>();
  }
  // Clicks the source row of that text and gives the volume page the panel goes back to
  // (null, with the test failed, when there is no such row or the panel does not go back).
  CVolumeControlWidget* Choose(const QString& text) {
    CSourceSelectionWidget* sources = Sources();
    if (!sources) return nullptr;
    CSourcesModel* model = sources->Model();
    QModelIndex row;
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data(Qt::DisplayRole).toString() == text) row = model->index(r, 0);
    if (!row.isValid()) {
      ADD_FAILURE() << "no source row \"" << text.toStdString() << "\"";
      return nullptr;
    }
    const QListView* view = sources->ListView();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      InWindow(view->viewport(), view->visualRect(row).center()));
    return WaitForPage<CVolumeControlWidget>();
  }
  // What the volume page's ticker says, for failure messages.
  std::string TickerText() const {
    const CVolumeControlWidget* volume = Current<CVolumeControlWidget>();
    return volume ? volume->Ticker()->text().toStdString() : "(no volume page: the panel shows " + Showing() + ")";
  }

  json Sinks() const { return device->document()["sessions"]["sinks"]; }
};

json WithAttenuation(int attenuation) {
  json doc = tavro::sim::default_document();
  doc["_modules"][5]["attenuation"] = attenuation;
  return doc;
}

// A multichannel converter: eight analog outputs, the first trimmed by -5.5 dB.
json EightChannels() {
  json doc = tavro::test::EightChannels(tavro::sim::default_document());
  doc["_modules"][5]["analogouts"][0]["trim"] = -55;
  return doc;
}

}  // namespace

TEST_F(PanelOnDevice, TheTickerOpensTheSourceListOfTheDevice) {
  ASSERT_NO_FATAL_FAILURE(Start(tavro::sim::default_document()));
  CSourceSelectionWidget* sources = OpenSourcePage();
  ASSERT_NE(sources, nullptr);
  CNavigatorWidget* navigator = frame->Navigator();
  EXPECT_EQ(navigator->History().size(), 1);
  EXPECT_EQ(sources->geometry(), QRect(QPoint(0, 0), navigator->size()));  // over the bar too
  CSourcesModel* model = sources->Model();
  QStringList rows;
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex index = model->index(r, 0);
    const bool selected = index.data(Qt::ForegroundRole).value<QBrush>().color() == QColor("yellow");
    rows << index.data(Qt::DisplayRole).toString() + (selected ? " *" : "");
  }
  EXPECT_EQ(rows, (QStringList{"None", "Network Sources", "Control Room_Stereo *", "Stage Box_8 Channels",
                               "Studio A", "Talkback_Headphone", "Physical Sources", "AES/EBU", "S/PDIF Coaxial",
                               "S/PDIF Optical", "USB", "DAC", "Headphone"}));
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(frame->grab().save(ArtefactDir() + QStringLiteral("/source_page.png")));

  // "<" goes back without writing anything.
  QPushButton* back = sources->findChild<QPushButton*>(QStringLiteral("pushButton_Back"));
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(back, back->rect().center()));
  ASSERT_NE(WaitForPage<CVolumeControlWidget>(), nullptr);
  EXPECT_TRUE(frame->Navigator()->History().isEmpty());
  EXPECT_TRUE(Records().empty());
}

// One kind of selection: the device's attenuation beforehand, the row chosen, the records the
// device receives in order, and what its document holds afterwards.
struct Selection {
  const char* what;
  int attenuation;
  const char* row;
  std::vector<std::string> records;
  json outputMap;
  std::vector<std::string> sinkSources;  // the device's sinks afterwards: "io:source"
  int attenuationAfter;
  const char* ticker;  // what the volume page names as the source when it is back
};

class SelectionOnDevice : public PanelOnDevice, public ::testing::WithParamInterface<Selection> {};

TEST_P(SelectionOnDevice, WritesItsRecordsInOrderAndGoesBack) {
  const Selection& s = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(WithAttenuation(s.attenuation)));
  CSourceSelectionWidget* sources = OpenSourcePage();
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->GetAttenuation(), s.attenuation);
  ASSERT_NE(Choose(QString::fromUtf8(s.row)), nullptr);
  EXPECT_TRUE(frame->Navigator()->History().isEmpty());
  ASSERT_TRUE(device->wait_until([&] { return Records().size() >= s.records.size(); }, tavro::test::kDeadline));
  EXPECT_EQ(Records(), s.records);

  const json module = Module6();
  EXPECT_EQ(module["routing"][0]["output_map"], s.outputMap);
  EXPECT_EQ(module["attenuation"], s.attenuationAfter);
  std::vector<std::string> sinks;
  for (const json& sink : Sinks()) sinks.push_back(sink["io"].get<std::string>() + ":" + sink["source"].get<std::string>());
  EXPECT_EQ(sinks, s.sinkSources);
  ASSERT_NE(WaitForPage<CVolumeControlWidget>(
                [&](const CVolumeControlWidget& volume) { return volume.Ticker()->text() == s.ticker; }),
            nullptr)
      << TickerText();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SelectionOnDevice,
    ::testing::Values(
        Selection{"NoneAt150", -150, "None",
                  {kAttenuationRecord, OutputMapRecord(0, false), kRemoveSink1},
                  {{"module_id", 0}, {"offset", 0}, {"from_input", false}}, {}, -200, "None"},
        Selection{"NoneAt200", -200, "None",
                  {OutputMapRecord(0, false), kRemoveSink1},
                  {{"module_id", 0}, {"offset", 0}, {"from_input", false}}, {}, -200, "None"},
        Selection{"PhysicalInput", -150, "AES/EBU",
                  {kAttenuationRecord, OutputMapRecord(2, true), kRemoveSink1},
                  {{"module_id", 2}, {"offset", 0}, {"from_input", true}}, {}, -200, "AES/EBU (1-2)"},
        Selection{"AnotherSession", -150, "Stage Box_8 Channels",
                  {kAttenuationRecord, OutputMapRecord(1, false), kRemoveSink1, NewSinkRecord("Stage Box_8CH")},
                  {{"module_id", 1}, {"offset", 0}, {"from_input", false}}, {"6:Stage Box_8CH"}, -200, "Stage Box_8 CH"}),
    [](const ::testing::TestParamInfo<Selection>& info) { return std::string(info.param.what); });

TEST_F(PanelOnDevice, ChoosingTheSessionThatFeedsTheOutputKeepsTheVolumeAndRenewsItsSink) {
  ASSERT_NO_FATAL_FAILURE(Start(WithAttenuation(-150)));
  ASSERT_NE(OpenSourcePage(), nullptr);
  // The device's echoes are held back while the page writes, so that each snapshot the page
  // takes is the configuration of the moment of the click: whether the session's own
  // removal still finds sink 1 would otherwise depend on when the echo of the first removal
  // reaches the client.
  device->pause_pushes();
  ASSERT_NE(Choose(QStringLiteral("Control Room_Stereo")), nullptr);
  ASSERT_TRUE(device->wait_until([&] { return Records().size() >= 4; }, tavro::test::kDeadline));
  device->resume_pushes();
  EXPECT_EQ(Records(), (std::vector<std::string>{OutputMapRecord(1, false), kRemoveSink1, kRemoveSink1,
                                                 NewSinkRecord("Control Room_2CH")}));
  EXPECT_EQ(Module6()["attenuation"], -150);  // no attenuation record
  ASSERT_EQ(Sinks().size(), 1u);
  EXPECT_EQ(Sinks()[0]["io"], "6");
  EXPECT_EQ(Sinks()[0]["source"], "Control Room_2CH");
  EXPECT_EQ(Sinks()[0]["state"]["code"], 3);
}

TEST_F(PanelOnDevice, TheTrimPageShowsTheDevicesTrimsWithoutChangingThem) {
  ASSERT_NO_FATAL_FAILURE(Start(EightChannels()));
  CDA_Trim_ModuleWidget* page = OpenTrimPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->geometry(), QRect(QPoint(0, 0), frame->Navigator()->size()));
  EXPECT_EQ(page->TrimSlider(0)->value(), -5);
  EXPECT_EQ(page->ValueLabel(0)->text(), "-5");
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(page->TrimSlider(i)->isVisible() && page->TrimSlider(i)->isEnabled()) << i;

  // A trim the device pushes later shows as well, and nothing goes back either.
  const int before = sets->count();
  device->push_settings(kModule6, json{{"analogouts", {nullptr, {{"trim", -75}, {"phase", true}}}}});
  ASSERT_TRUE(WaitForPushesAfter(before));
  page = Trim();  // again after the wait
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->TrimSlider(1)->value(), -7);
  EXPECT_TRUE(page->PhaseButton(1)->isChecked());
  QTest::qWait(100);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(Module6()["analogouts"][0]["trim"], -55);
}

TEST_F(PanelOnDevice, TrimAndPhaseDrivenByHandReachTheDevicesModule) {
  ASSERT_NO_FATAL_FAILURE(Start(EightChannels()));
  CDA_Trim_ModuleWidget* page = OpenTrimPage();
  ASSERT_NE(page, nullptr);
  // Taken again after anything that lets events through (a mouse event, a wait): a lost
  // connection among them would take the page away.
  QSlider* slider = page->TrimSlider(2);
  const auto takeSlider = [&] {
    page = Trim();
    slider = page ? page->TrimSlider(2) : nullptr;
    return slider != nullptr;
  };
  const QPoint start = InWindow(slider, QPoint(slider->width() - 10, slider->height() / 2));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  ASSERT_TRUE(takeSlider());
  ASSERT_TRUE(slider->isSliderDown());
  int x = start.x();
  while (slider->value() > -12 && x > InWindow(slider, QPoint(0, 0)).x()) {
    const std::size_t records = Records().size();
    const int pushes = sets->count();  // the echo may come in while the move is handled
    const int value = slider->value();
    QTest::mouseMove(window, QPoint(--x, start.y()));
    ASSERT_TRUE(takeSlider());
    // A person moving slowly: each step's change reaches the device and its echo arrives
    // before the next move (the change may still be on its way when the move returns).
    if (const int moved = slider->value(); moved != value) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return Records().size() > records; }, kDeadlineMs))
          << "the change to " << moved << " never reached the device";
      ASSERT_TRUE(WaitForPushesAfter(pushes)) << "no echo of the change to " << moved;
      ASSERT_TRUE(takeSlider());
    }
  }
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(x, start.y()));
  ASSERT_TRUE(takeSlider());
  QPushButton* phase = page->PhaseButton(0);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(phase, phase->rect().center()));
  ASSERT_TRUE(device->wait_until([&] { return Records().size() >= 14; }, tavro::test::kDeadline));

  std::vector<std::string> expected;
  for (int dB = -1; dB >= -12; --dB)
    expected.push_back(R"({"path":"$._modules[?(@.id==6)][0]","value":{"analogouts":[null,null,{"trim":)" +
                       std::to_string(dB * 10) + R"(}],"force_module_not_changed":true}})");
  expected.push_back(R"({"path":"$._modules[?(@.id==6)][0]","value":{"force_module_changed":true}})");
  expected.push_back(R"({"path":"$._modules[?(@.id==6)][0]","value":{"analogouts":[{"phase":true}]}})");
  EXPECT_EQ(Records(), expected);

  const json outs = Module6()["analogouts"];
  EXPECT_EQ(outs[2]["trim"], -120);
  EXPECT_EQ(outs[0]["phase"], true);
  EXPECT_EQ(outs[0]["trim"], -55);  // the neighbours stay as they were
  EXPECT_EQ(outs[1]["trim"], 0);
  page = WaitForPage<CDA_Trim_ModuleWidget>(
      [](const CDA_Trim_ModuleWidget& trim) { return trim.PhaseButton(0)->isChecked(); });
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->TrimSlider(2)->value(), -12);
  EXPECT_EQ(page->ValueLabel(2)->text(), "-12");
  QTest::mouseMove(window, QPoint(1, 1));
  EXPECT_TRUE(frame->grab().save(ArtefactDir() + QStringLiteral("/trim_page.png")));
}

TEST_F(PanelOnDevice, AStereoConverterShowsItsTwoChannelsOnly) {
  // Module 6: sub_type 0, two analog outputs.
  ASSERT_NO_FATAL_FAILURE(Start(tavro::sim::default_document()));
  CDA_Trim_ModuleWidget* page = OpenTrimPage();
  ASSERT_NE(page, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(page->TrimSlider(i)->isVisible(), i < 2) << i;
  EXPECT_TRUE(frame->grab().save(ArtefactDir() + QStringLiteral("/trim_page_stereo.png")));
  QPushButton* back = page->findChild<QPushButton*>(QStringLiteral("pushButton_Back"));
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(back, back->rect().center()));
  ASSERT_NE(WaitForPage<CVolumeControlWidget>(), nullptr);
  EXPECT_TRUE(Records().empty());
}
