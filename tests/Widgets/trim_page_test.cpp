// The trim and polarity page in a test window, wired as the navigator wires it
// (page_host.h). Sliders and buttons are driven through the window.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/DA_Trim_ModuleWidget.h"
#include "tests/Widgets/page_host.h"

#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavro::sim::json;
using Page = CDA_Trim_ModuleWidget;

// The module path that every push and expected record in this file uses; Open() defaults to the
// same module id 6.
const std::string kModule6 = "$._modules[?(@.id==6)][0]";

class TrimPage : public tavro::test::PageHost {
 protected:
  // The eight-channel document is set up before any test edits `config`, so a test's own changes
  // land on top of it. The 470×480 host size is what the layout test's arithmetic rests on, e.g.
  // (470 - 293) / 2 = 88.
  void SetUp() override {
    PageHost::SetUp();
    config = tavro::test::EightChannels(config);
    host.resize(470, 480);
  }
  // The page reads its state from `config` when it is built, so tests edit `config` before calling
  // this. A test that opens several pages deletes each one before the next (see the loop below).
  void Open(int moduleId = 6) {
    page = new Page(CWidgetParameters(moduleId, 0), &host);
    Attach(page);
  }

  // Per row: "+" enabled and visible, "-" disabled and visible, "." hidden.
  std::string RowStates() const {
    std::string states;
    for (int i = 0; i < Page::kChannels; ++i) {
      const QWidget* row[] = {page->ChannelLabel(i), page->ValueLabel(i), page->UnitLabel(i), page->TrimSlider(i),
                              page->PhaseButton(i)};
      char state = !row[0]->isVisible() ? '.' : row[0]->isEnabled() ? '+' : '-';
      for (const QWidget* w : row) {
        const char mine = !w->isVisible() ? '.' : w->isEnabled() ? '+' : '-';
        if (mine != state) state = '?';  // a row's widgets disagree
      }
      states += state;
    }
    return states;
  }
  static std::string TrimRecord(int channel, int trim) {
    // There is one "null," for each channel before the target. TrimRecord(2, -120) gives
    // [null,null,{"trim":-120}], the same text as the literal checked against records[11] below.
    std::string outs;
    for (int i = 0; i < channel; ++i) outs += "null,";
    return R"({"path":"$._modules[?(@.id==6)][0]","value":{"analogouts":[)" + outs + R"({"trim":)" +
           std::to_string(trim) + R"(}],"force_module_not_changed":true}})";
  }

  // A child of `host`. It stays null until Open().
  Page* page = nullptr;
};

}  // namespace

// Each case loads `first`, checks the rows, then pushes `later` and checks them again. Enabling
// follows a later speaker_set: sub_type 2 goes "++++++++" to "++------" and back. Rows hidden by
// the first record stay hidden: sub_type 0 then 2 still reads "++......".
TEST_F(TrimPage, EnablesAndHidesRowsBySubTypeAndSpeakerSetOncePerPage) {
  struct row {
    json first;             // module members of the full state
    const char* states;     // after it
    json later;             // a later record at the module's path
    const char* afterwards;
  };
  const row rows[] = {
      {{{"sub_type", 2}, {"speaker_set", 0}}, "++++++++", {{"speaker_set", 1}}, "++------"},
      {{{"sub_type", 2}, {"speaker_set", 1}}, "++------", {{"sub_type", 2}, {"speaker_set", 0}}, "++++++++"},
      {{{"sub_type", 0}, {"speaker_set", 0}}, "++......", {{"sub_type", 2}, {"speaker_set", 0}}, "++......"},
      {{{"sub_type", 1}, {"speaker_set", 3}}, "++......", {{"sub_type", 2}, {"speaker_set", 0}}, "++......"},
      {{{"sub_type", 3}, {"speaker_set", 0}}, "++------", {{"sub_type", 0}, {"speaker_set", 0}}, "++------"},
      // Without "speaker_set" nothing is decided: the first record that has one decides.
      {{{"sub_type", 0}}, "++++++++", {{"sub_type", 0}, {"speaker_set", 0}}, "++......"},
  };
  for (const row& r : rows) {
    json& dac = config["_modules"][5];
    // `config` survives across iterations, so the previous case's speaker_set is removed here; the
    // last case relies on having none.
    dac.erase("speaker_set");
    // Merges the case's members into module 6's entry, which is element 5 of "_modules".
    for (auto it = r.first.begin(); it != r.first.end(); ++it) dac[it.key()] = it.value();
    Open();
    EXPECT_EQ(RowStates(), r.states) << r.first.dump();
    Push(kModule6, r.later);
    EXPECT_EQ(RowStates(), r.afterwards) << r.first.dump() << " then " << r.later.dump();
    EXPECT_TRUE(records.empty());
    // Without this, every Open() would put another page on the host.
    delete page;
  }
}

TEST_F(TrimPage, LoadsPushedTrimsAndPhasesWithoutSendingAnythingBack) {
  // Trims are in tenths of a dB: -120 is expected to show as -12 on slider and label.
  config["_modules"][5]["analogouts"][2]["trim"] = -120;
  config["_modules"][5]["analogouts"][1]["phase"] = true;
  Open();
  EXPECT_EQ(page->TrimSlider(2)->value(), -12);
  EXPECT_EQ(page->ValueLabel(2)->text(), "-12");
  EXPECT_TRUE(page->PhaseButton(1)->isChecked());

  // -5.5 dB shows as -5 (toward zero), and the device keeps its -5.5: nothing goes back.
  Push(kModule6, {{"analogouts", {{{"trim", -55}}}}});
  EXPECT_EQ(page->TrimSlider(0)->value(), -5);
  EXPECT_EQ(page->ValueLabel(0)->text(), "-5");
  // Through the channel array's own path; elements without a member leave their widget.
  Push(kModule6 + ".analogouts", json::array({{{"phase", true}}, json::object(), nullptr, {{"trim", -400}}}));
  EXPECT_TRUE(page->PhaseButton(0)->isChecked());
  EXPECT_EQ(page->TrimSlider(0)->value(), -5);
  EXPECT_EQ(page->TrimSlider(2)->value(), -12);
  EXPECT_EQ(page->TrimSlider(3)->value(), -30);  // the slider's end
  EXPECT_EQ(page->ValueLabel(3)->text(), "-30");
  // Only eight rows load from a longer array; a record for another module changes nothing.
  json nine = json::array();
  // Trims run -10, -20, … -90. The eighth, -80, shows as -8, and the ninth must be ignored.
  for (int i = 0; i < 9; ++i) nine.push_back({{"trim", -10 * (i + 1)}});
  Push(kModule6, {{"analogouts", nine}});
  EXPECT_EQ(page->TrimSlider(7)->value(), -8);
  Push("$._modules[?(@.id==7)][0]", {{"analogouts", {{{"trim", -200}}}}});
  // Still -1, from the first element of the nine-element push; the module 7 record must not reach
  // this page.
  EXPECT_EQ(page->TrimSlider(0)->value(), -1);
  EXPECT_TRUE(records.empty());
}

// A channel's phase comes as a boolean or a number: 0 is not inverted, any other number is.
TEST_F(TrimPage, TakesAPhaseSentAsANumber) {
  Open();
  struct row {
    json phase;
    bool checked;
  };
  // Integers and fractions both count: 0.25 inverts, 0.0 does not.
  for (const row& r : {row{1, true}, row{0, false}, row{-1, true}, row{0.0, false}, row{0.25, true}}) {
    // The empty object leaves channel 0 alone, so only channel 1's button is under test.
    Push(kModule6 + ".analogouts", json::array({json::object(), {{"phase", r.phase}}}));
    EXPECT_EQ(page->PhaseButton(1)->isChecked(), r.checked) << r.phase.dump();
  }
  EXPECT_TRUE(records.empty());
}

// Moving one pixel at a time to the left, each whole-dB change is sent. Releasing adds one
// module-changed record, for 13 records in all.
TEST_F(TrimPage, DraggingChannel3To12SendsEachStepAndReleasingSendsTheModuleChange) {
  Open();
  QSlider* slider = page->TrimSlider(2);
  ASSERT_EQ(slider->value(), 0);
  // The handle sits at the right end at 0 dB.
  const QPoint start = InWindow(slider, QPoint(slider->width() - 10, slider->height() / 2));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  ASSERT_TRUE(slider->isSliderDown());
  int x = start.x();
  while (slider->value() > -12 && x > InWindow(slider, QPoint(0, 0)).x()) QTest::mouseMove(window, QPoint(--x, start.y()));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(x, start.y()));
  ASSERT_EQ(slider->value(), -12);
  EXPECT_EQ(page->ValueLabel(2)->text(), "-12");

  std::vector<std::string> expected;
  // Expected trims are -10 … -120 in tenths, matching slider values -1 … -12.
  for (int dB = -1; dB >= -12; --dB) expected.push_back(TrimRecord(2, dB * 10));
  expected.push_back(R"({"path":"$._modules[?(@.id==6)][0]","value":{"force_module_changed":true}})");
  EXPECT_EQ(records, expected);
  EXPECT_EQ(records[11], R"({"path":"$._modules[?(@.id==6)][0]","value":{"analogouts":[null,null,{"trim":-120}],"force_module_not_changed":true}})");
  // The device's answers to the user's own records are not taken while they are sent.
  EXPECT_EQ(gates, std::vector<bool>(expected.size(), false));
  // True once the drag has been released.
  EXPECT_TRUE(page->IsOnSetEnabled());
}

TEST_F(TrimPage, APhaseButtonClickSendsThatChannelsPhase) {
  Open();
  QPushButton* button = page->PhaseButton(0);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(button, button->rect().center()));
  EXPECT_TRUE(button->isChecked());
  QPushButton* fourth = page->PhaseButton(3);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(fourth, fourth->rect().center()));
  // The second click on the same button unchecks it, so channel 3 (index 3) sends true and then
  // false.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(fourth, fourth->rect().center()));
  EXPECT_EQ(records, (std::vector<std::string>{
                         R"({"path":"$._modules[?(@.id==6)][0]","value":{"analogouts":[{"phase":true}]}})",
                         R"({"path":"$._modules[?(@.id==6)][0]","value":{"analogouts":[null,null,null,{"phase":true}]}})",
                         R"({"path":"$._modules[?(@.id==6)][0]","value":{"analogouts":[null,null,null,{"phase":false}]}})"}));
  // Every per-channel phase record is sent with the gate closed.
  EXPECT_EQ(gates, std::vector<bool>(3, false));

  // The module-wide phase (no button of its own) goes with the gate open.
  records.clear();
  gates.clear();
  // The slot is called directly because the page has no button for it, as the check below
  // confirms.
  page->slotGlobalPhaseInvertClicked(0, true);
  EXPECT_EQ(records, std::vector<std::string>{R"({"path":"$._modules[?(@.id==6)][0]","value":{"phase":true}})"});
  EXPECT_EQ(gates, std::vector<bool>{true});
  EXPECT_EQ(page->GlobalPhaseButton(), nullptr);
}

TEST_F(TrimPage, DisabledRowsIgnoreTheMouse) {
  // speaker_set 1 is expected to leave channel 6 (index 5) disabled. The click and the drag must
  // then change neither widget nor device.
  config["_modules"][5]["speaker_set"] = 1;
  Open();
  QPushButton* button = page->PhaseButton(5);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, InWindow(button, button->rect().center()));
  QSlider* slider = page->TrimSlider(5);
  // y = 25 is the vertical middle of the 50-pixel slider, where the handle sits at 0 dB.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, InWindow(slider, QPoint(slider->width() - 10, 25)));
  QTest::mouseMove(window, InWindow(slider, QPoint(20, 25)));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, InWindow(slider, QPoint(20, 25)));
  EXPECT_FALSE(button->isChecked());
  EXPECT_EQ(slider->value(), 0);
  EXPECT_TRUE(records.empty());

  // Disabled rows take the dark grey of their style sheets.
  const QString dir = QStringLiteral(TAVRO_ARTEFACT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(page->grab().save(dir + QStringLiteral("/trim_page_speaker_set_1.png")));
}

TEST_F(TrimPage, LaysOutEightRowsInACentredBlockAboveTheBottomBar) {
  Open();
  // Block at ((470 - 293) / 2, (480 - 440) / 2) = (88, 20); each row 50 pixels lower.
  for (int i = 0; i < Page::kChannels; ++i) {
    // Row i's top edge: 20, 70, … 370. Every widget in the row is placed relative to it.
    const int y = 20 + 50 * i;
    EXPECT_EQ(page->ChannelLabel(i)->geometry(), QRect(88, y + 10, 55, 20)) << i;
    EXPECT_EQ(page->ValueLabel(i)->geometry(), QRect(88, y + 30, 30, 15)) << i;
    EXPECT_EQ(page->UnitLabel(i)->geometry(), QRect(118, y + 30, 20, 15)) << i;
    EXPECT_EQ(page->TrimSlider(i)->geometry(), QRect(147, y, 190, 50)) << i;
    EXPECT_EQ(page->PhaseButton(i)->geometry(), QRect(341, y + 1, 50, 48)) << i;
    EXPECT_EQ(page->ChannelLabel(i)->text(), QStringLiteral("CH %1").arg(i + 1));
    EXPECT_EQ(page->PhaseButton(i)->text(), QString(QChar(0x00D8)));
    EXPECT_TRUE(page->PhaseButton(i)->isCheckable());
    // Whole dB from -30 to 0. With pageStep 0 a click on the groove beside the handle does not
    // move the value.
    EXPECT_EQ(page->TrimSlider(i)->minimum(), -30);
    EXPECT_EQ(page->TrimSlider(i)->maximum(), 0);
    EXPECT_EQ(page->TrimSlider(i)->singleStep(), 1);
    EXPECT_EQ(page->TrimSlider(i)->pageStep(), 0);
    EXPECT_EQ(page->TrimSlider(i)->orientation(), Qt::Horizontal);
  }
  const struct {
    const QWidget* w;
    int px;
    bool bold;
  } fonts[] = {{page->ChannelLabel(0), 22, false}, {page->ValueLabel(0), 18, false},
               {page->UnitLabel(0), 12, false}, {page->PhaseButton(0), 30, true}};
  // QFontInfo reports the font actually resolved, so a missing family or size fails here rather
  // than silently falling back.
  for (const auto& f : fonts) {
    const QFontInfo info(f.w->font());
    EXPECT_EQ(info.family(), "Liberation Sans");
    EXPECT_EQ(info.pixelSize(), f.px);
    EXPECT_EQ(info.bold(), f.bold);
  }
  const QLabel* caption = page->findChild<QLabel*>(QStringLiteral("label_Caption"));
  const QPushButton* back = page->findChild<QPushButton*>(QStringLiteral("pushButton_Back"));
  ASSERT_TRUE(caption && back);
  // The bottom bar takes the last 40 pixels of the 480-pixel host. The eighth row ends at 20 + 400
  // = 420, above it.
  EXPECT_EQ(caption->geometry(), QRect(0, 440, 470, 40));
  EXPECT_EQ(back->geometry(), QRect(0, 440, 40, 40));
  EXPECT_EQ(caption->text(), "Trim/Polarity");
  // A full-screen page that leads nowhere: GetNextWidgets must leave the list empty.
  EXPECT_TRUE(page->IsFullScreen());
  EXPECT_EQ(page->GetJsonPath(), kModule6);
  QVector<CWidgetInfo> next;
  page->GetNextWidgets(next);
  EXPECT_TRUE(next.isEmpty());
}

TEST_F(TrimPage, APageForAModuleTheDeviceLacksLoadsNothingAndStillWritesToItsPath) {
  // No module 9 exists in the document, so nothing can configure the rows. They keep their default
  // state, every row enabled and visible.
  Open(9);
  EXPECT_EQ(page->GetJsonPath(), "$._modules[?(@.id==9)][0]");
  EXPECT_FALSE(page->AreRowsConfigured());
  EXPECT_EQ(RowStates(), "++++++++");
  // Channel 1 is the second element, so the record holds one leading null, and the path still
  // names id 9.
  page->slotPhaseInvertClicked(1, true);
  EXPECT_EQ(records, std::vector<std::string>{
                         R"({"path":"$._modules[?(@.id==9)][0]","value":{"analogouts":[null,{"phase":true}]}})"});
}
