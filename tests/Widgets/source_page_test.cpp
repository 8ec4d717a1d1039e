// The source selection page in a test window, wired as the navigator wires it (page_host.h):
// the configuration is the simulated device's document, edited per case.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/SourceSelectionWidget.h"
#include "tests/Widgets/page_host.h"
#include "tests/slack.h"
#include "tools/device_simulator/document.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavro::sim::json;
using tavro::test::Logged;
using Page = CSourceSelectionWidget;

// Builds one module entry of the device document; group_info is moved in unchanged, and the
// callers here pass it as a list of group objects with their counts and offsets.
json Module(int id, const char* name, int type, json groupInfo) {
  return json{{"id", id}, {"name", name}, {"type", type}, {"group_info", std::move(groupInfo)}};
}

class SourcePage : public tavro::test::PageHost {
 protected:
  // Every case starts at 470 by 230 pixels. Under a 40-pixel bottom bar that leaves a list 190
  // pixels tall, shorter than the full set of rows, so only the cases that resize host see every
  // row at once.
  void SetUp() override {
    PageHost::SetUp();
    host.resize(470, 230);
  }
  // Makes and connects the page; Init unless only the rows of another output are wanted.
  void Open(bool init = true) {
    // The page is parented to host, but Open never deletes an earlier page, so each case deletes
    // page itself before it opens again.
    page = new Page(CWidgetParameters(), &host);
    // With init false the page is only attached, and the case then builds its rows with
    // FillSourcesCollection for an output and group of its choosing.
    Attach(page, init);
  }

  // The rows as text: "[header]", "entry", "entry *" when selected.
  std::vector<std::string> Rows() const {
    // Headers are told apart by eTypeRole and a selected entry only by its yellow foreground. With
    // the current source on the coaxial input the rows read "[Physical Sources]", "AES/EBU",
    // "S/PDIF Coaxial *".
    std::vector<std::string> rows;
    for (int r = 0; r < page->Model()->rowCount(); ++r) {
      const QModelIndex index = page->Model()->index(r, 0);
      const std::string name = index.data(Qt::DisplayRole).toString().toStdString();
      const bool header = index.data(CSourceItem::eTypeRole).toInt() == CSourceInfo::eHeader;
      // Selection is read from colour alone: an entry whose foreground is not exactly the colour
      // QColor parses from "yellow" reads as not selected.
      const bool selected = index.data(Qt::ForegroundRole).value<QBrush>().color() == QColor("yellow");
      rows.push_back(header ? "[" + name + "]" : name + (selected ? " *" : ""));
    }
    return rows;
  }
  // The rows below the "[Physical Sources]" header; a page without that header fails.
  std::vector<std::string> PhysicalRows() const {
    // Takes the rows after the first exact "[Physical Sources]" row. ADD_FAILURE does not stop the
    // case, so an empty list comes back and the comparison that follows fails as well.
    const std::vector<std::string> all = Rows();
    const auto header = std::find(all.begin(), all.end(), "[Physical Sources]");
    if (header == all.end()) {
      ADD_FAILURE() << "no [Physical Sources] header";
      return {};
    }
    return std::vector<std::string>(header + 1, all.end());
  }
  // Matches the bare display text, without the brackets or " *" that Rows adds, so headers are
  // found by their name too, and the first match wins. On no match it records a failure and
  // returns an invalid index, whose data is an empty QVariant, so a routing value read from it is
  // 0.
  QModelIndex RowNamed(const std::string& text) const {
    for (int r = 0; r < page->Model()->rowCount(); ++r) {
      const QModelIndex index = page->Model()->index(r, 0);
      if (index.data(Qt::DisplayRole).toString().toStdString() == text) return index;
    }
    ADD_FAILURE() << "no row " << text;
    return {};
  }
  // Where the middle of a row lies in the window.
  QPoint RowInWindow(const QModelIndex& index) const {
    // visualRect is in viewport coordinates; mapping its centre to host gives the point that the
    // cases hand straight to the mouse events on window.
    return page->ListView()->viewport()->mapTo(&host, page->ListView()->visualRect(index).center());
  }
  // Module 6 is found by position: the cases assume it is the sixth entry of _modules in the
  // simulated document, just as they take index 6 for module 7.
  json& Module6() { return config["_modules"][5]; }

  Page* page = nullptr;
};

}  // namespace

// The routing word, as these rows trace it: bit 31 marks a routing, bits 23 to 30 hold the output,
// 16 to 22 the group, 8 to 15 the source, 1 to 7 the offset and bit 0 the from-input flag. So
// 14/2/10/false/6 gives 0x80000000 | 14<<23 | 2<<16 | 10<<8 | 6<<1 = 0x87020A0C.
TEST(RoutingValue, PacksAndUnpacksEachFieldMaskedToItsWidth) {
  struct row {
    int output, group, source;
    bool fromInput;
    int offset;
    uint32_t packed;
    int output2, group2, source2, offset2;  // what the decoders give back
  };
  // Values too wide for a field are masked, not rejected. Output 300 keeps 300 & 0xFF = 44, group
  // 130 keeps 130 & 0x7F = 2, and output -1 fills all eight output bits, so it decodes as 255.
  const row rows[] = {
      {6, 0, 0, false, 0, 0x83000000u, 6, 0, 0, 0},
      {6, 0, 1, false, 0, 0x83000100u, 6, 0, 1, 0},
      {6, 0, 3, true, 0, 0x83000301u, 6, 0, 3, 0},
      {14, 2, 10, false, 6, 0x87020A0Cu, 14, 2, 10, 6},
      {255, 127, 255, true, 127, 0xFFFFFFFFu, 255, 127, 255, 127},
      {300, 130, 300, false, 130, 0x80000000u | (44u << 23) | (2u << 16) | (44u << 8) | (2u << 1), 44, 2, 44, 2},
      {-1, 0, 0, false, 0, 0xFF800000u, 255, 0, 0, 0},
  };
  for (const row& r : rows) {
    const uint32_t v = Page::MakeRouting_Value(r.output, r.group, r.source, r.fromInput, r.offset);
    EXPECT_EQ(v, r.packed) << r.output << "/" << r.group << "/" << r.source;
    // The decoders take the word as an int, in which the mark bit makes every routing value
    // negative. The round trip checks that this cast loses none of the fields.
    const int word = static_cast<int>(v);
    EXPECT_TRUE(Page::IsRouting_FromValue(word));
    EXPECT_EQ(Page::GetOutputModuleId_FromValue(word), r.output2);
    EXPECT_EQ(Page::GetOutputGroupIndex_FromValue(word), r.group2);
    EXPECT_EQ(Page::GetOutputSourceModuleId_FromValue(word), r.source2);
    EXPECT_EQ(Page::GetOutputSourceOffset_FromValue(word), r.offset2);
    EXPECT_EQ(Page::GetOutputSourceFromInput_FromValue(word), r.fromInput ? 1 : 0);
  }
  // Only the top bit counts as the mark: 0x7FFFFFFF, with every other bit set, is still no
  // routing.
  EXPECT_FALSE(Page::IsRouting_FromValue(0));
  EXPECT_FALSE(Page::IsRouting_FromValue(0x7FFFFFFF));
  // FitsRouting_Value checks the unmasked numbers against the field widths, where packing would
  // mask them. Source 300 or -1, group 130 and offset 128 each fall outside, while 255/127/255/127
  // is the largest that fits.
  EXPECT_TRUE(Page::FitsRouting_Value(255, 127, 255, 127));
  EXPECT_FALSE(Page::FitsRouting_Value(6, 0, 300, 0));
  EXPECT_FALSE(Page::FitsRouting_Value(6, 130, 3, 0));
  EXPECT_FALSE(Page::FitsRouting_Value(6, 0, -1, 0));
  EXPECT_FALSE(Page::FitsRouting_Value(14, 0, 3, 128));
}

// The roles past Qt::UserRole are read here by number, so the test fixes their numbering as well
// as what an entry and a header answer. The entry's value 0x83000100 is output 6, group 0, source
// 1, as in the routing table above.
TEST(SourceItem, AnswersEachRoleOfAnEntryAndAHeader) {
  const CSourceItem entry(CSourceInfo(CSourceInfo::eEntry, "Studio A", 0x83000100u, true, "Studio A"));
  const CSourceItem header(CSourceInfo(CSourceInfo::eHeader, "Network Sources", 0, false, QString()));
  EXPECT_FALSE(entry.isEditable());
  EXPECT_EQ(entry.data(Qt::DisplayRole).toString(), "Studio A");
  const QFont font = entry.data(Qt::FontRole).value<QFont>();
  EXPECT_EQ(font.family(), "Arial");
  EXPECT_EQ(font.pixelSize(), 23);
  EXPECT_EQ(entry.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::transparent));
  EXPECT_EQ(header.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(68, 68, 68));
  EXPECT_EQ(entry.data(Qt::ForegroundRole).value<QBrush>().color(), QColor("yellow"));
  EXPECT_EQ(header.data(Qt::ForegroundRole).value<QBrush>().color(), QColor("white"));
  EXPECT_EQ(entry.data(Qt::SizeHintRole).toSize(), QSize(0, 50));
  EXPECT_EQ(header.data(Qt::SizeHintRole).toSize(), QSize(0, 25));
  EXPECT_EQ(entry.data(Qt::UserRole + 1).toInt(), 1);
  EXPECT_EQ(header.data(Qt::UserRole + 1).toInt(), 0);
  EXPECT_EQ(entry.data(Qt::UserRole + 2).toInt(), 15);
  EXPECT_EQ(entry.data(Qt::UserRole + 3).value<QBrush>().color(), QColor(68, 68, 68));
  EXPECT_EQ(entry.data(Qt::UserRole + 4).toUInt(), 0x83000100u);
  EXPECT_EQ(entry.data(Qt::UserRole + 5).toString(), "Studio A");
  EXPECT_EQ(entry.data(Qt::ToolTipRole), QVariant());
}

TEST_F(SourcePage, ListsNoneTheSessionsAndThePhysicalInputsWithTheCurrentSourceInYellow) {
  // With module 6 fed from the input of module 3, the coaxial row is the current source. Of the
  // three modules added below, the network type, the one without group_info and the one with
  // outputs only each give no row for output 6.
  Module6()["routing"][0]["output_map"] = {{"module_id", 3}, {"offset", 0}, {"from_input", true}};
  config["_modules"].push_back(Module(8, "Network", 9, {{{"nb_inputs", 2}}}));       // the network: no row
  config["_modules"].push_back(json{{"id", 9}, {"name", "Bare"}, {"type", 3}});      // no "group_info"
  config["_modules"].push_back(Module(10, "Line Out", 3, {{{"nb_outputs", 2}}}));   // outputs only
  Open();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"None", "[Network Sources]", "Control Room_Stereo",
                                              "Stage Box_8 Channels", "Studio A", "Talkback_Headphone",
                                              "[Physical Sources]", "AES/EBU", "S/PDIF Coaxial *",
                                              "S/PDIF Optical", "USB", "DAC", "Headphone"}));
  // Opening with Init sends one query only, for the sessions, and writes nothing to the device.
  EXPECT_EQ(queries, std::vector<std::string>{"sessions"});
  EXPECT_EQ(page->SessionNames().size(), 4);
  EXPECT_EQ(page->GetAttenuation(), -200);  // from the full state that Init asked for
  EXPECT_TRUE(records.empty());

  // What each kind of row carries for a click.
  const QModelIndex none = RowNamed("None");
  // None is output 6 fed from source module 0. A session row is fed from module 1 and keeps the
  // session's own name, which can differ from the text shown, for the selection slot. An input row
  // carries an empty name.
  EXPECT_EQ(none.data(CSourceItem::eRouting_ValueRole).toUInt(), Page::MakeRouting_Value(6, 0, 0, false, 0));
  const QModelIndex session = RowNamed("Stage Box_8 Channels");
  EXPECT_EQ(session.data(CSourceItem::eRouting_ValueRole).toUInt(), Page::MakeRouting_Value(6, 0, 1, false, 0));
  EXPECT_EQ(session.data(CSourceItem::eSourceNameRole).toString(), "Stage Box_8CH");
  const QModelIndex input = RowNamed("S/PDIF Coaxial");
  EXPECT_EQ(input.data(CSourceItem::eRouting_ValueRole).toUInt(), Page::MakeRouting_Value(6, 0, 3, true, 0));
  EXPECT_EQ(input.data(CSourceItem::eSourceNameRole).toString(), "");
}

TEST_F(SourcePage, MarksTheSessionWhoseSinkFeedsTheOutputOrNoneWhenNothingDoes) {
  // The simulated device: module 6 fed by the network, sink 1 on io 6 receiving Control Room_2CH.
  Open();
  std::vector<std::string> rows = Rows();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4),
            (std::vector<std::string>{"None", "[Network Sources]", "Control Room_Stereo *", "Stage Box_8 Channels"}));
  delete page;
  // With module 6 fed from module 0, the sink on io 6 no longer marks its session, and None is
  // marked instead.
  Module6()["routing"][0]["output_map"]["module_id"] = 0;
  Open();
  rows = Rows();
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 3),
            (std::vector<std::string>{"None *", "[Network Sources]", "Control Room_Stereo"}));
}

TEST_F(SourcePage, OffersOutputPairsOfOtherModulesOnlyToOutputModules14And7) {
  // Module 10's three outputs are offered as the pairs (1-2) and (3-4). The converter takes its
  // group 0 from module 10 at offset 2, which is why (3-4) is marked for output 14.
  config["_modules"].push_back(Module(10, "Line Out", 3, {{{"first_output_offset", 0}, {"nb_outputs", 3}}}));
  config["_modules"].push_back(json{{"id", 14},
                                    {"name", "Converter"},
                                    {"type", 14},
                                    {"group_info", {{{"nb_inputs", 0}, {"nb_outputs", 2}}}},
                                    {"routing", {{{"output_map", {{"module_id", 10}, {"offset", 2}, {"from_input", false}}}}}}});
  struct row {
    int output;
    std::vector<std::string> physical;  // the rows after "[Physical Sources]"
  };
  // Modules 7 and 14 mirror another module's outputs and so offer none of their own; no
  // module offers its own outputs to itself.
  const row rows[] = {
      {14, {"AES/EBU", "S/PDIF Coaxial", "S/PDIF Optical", "USB", "DAC", "DAC (1-2)", "Headphone",
            "Line Out (1-2)", "Line Out (3-4) *", "Converter"}},
      {7, {"AES/EBU", "S/PDIF Coaxial", "S/PDIF Optical", "USB", "DAC", "DAC (1-2) *", "Headphone",
           "Line Out (1-2)", "Line Out (3-4)", "Converter"}},
      {6, {"AES/EBU", "S/PDIF Coaxial", "S/PDIF Optical", "USB", "DAC", "Headphone", "Converter"}},
  };
  // Each output gets a fresh page, built without Init and filled for group 0; the page is deleted
  // before the next Open.
  for (const row& r : rows) {
    Open(false);
    page->FillSourcesCollection(r.output, 0);
    EXPECT_EQ(PhysicalRows(), r.physical) << "output module " << r.output;
    if (r.output == 14) {
      // The marked pair carries output 14, group 0, source module 10 and offset 2 with the input
      // flag off, matching the output_map the converter was given.
      EXPECT_EQ(RowNamed("Line Out (3-4)").data(CSourceItem::eRouting_ValueRole).toUInt(),
                Page::MakeRouting_Value(14, 0, 10, false, 2));
    }
    delete page;
  }
}

// Outputs other than module 6's: a converter (14) with two output groups, fed here through
// group 1, and a module whose two outputs and two inputs it may take.
json WithConverter14(json config) {
  // Module 10 gets two inputs and four outputs, shown as "Line Out" and the pairs (1-2) and (3-4).
  // The converter's two groups start at outputs 0 and 2, and both are fed from module 0.
  config["_modules"].push_back(Module(10, "Line Out", 3,
                                      {{{"first_input_offset", 0}, {"nb_inputs", 2},
                                        {"first_output_offset", 0}, {"nb_outputs", 4}}}));
  config["_modules"].push_back(
      json{{"id", 14},
           {"name", "Converter"},
           {"type", 14},
           {"group_info", {{{"first_output_offset", 0}, {"nb_outputs", 2}}, {{"first_output_offset", 2}, {"nb_outputs", 2}}}},
           {"routing", {{{"output_map", {{"module_id", 0}, {"offset", 0}, {"from_input", true}}}},
                        {{"output_map", {{"module_id", 0}, {"offset", 0}, {"from_input", true}}}}}}});
  return config;
}

// A selection for another output module and group writes that module's group, with the
// chosen source module and channel, and the simulated device's document then holds exactly
// that routing; a page built on it shows the choice as the current source.
TEST_F(SourcePage, ASelectionForAnotherOutputWritesItsGroupAndTheSourceChannel) {
  struct row {
    const char* choice;
    int output, group;
    json outputMap;  // what the device holds afterwards
  };
  const row rows[] = {
      {"Line Out (3-4)", 14, 1, {{"module_id", 10}, {"offset", 2}, {"from_input", false}}},
      {"DAC (1-2)", 14, 1, {{"module_id", 6}, {"offset", 0}, {"from_input", false}}},
      {"Line Out", 14, 1, {{"module_id", 10}, {"offset", 0}, {"from_input", true}}},
      {"Line Out (3-4)", 7, 0, {{"module_id", 10}, {"offset", 2}, {"from_input", false}}},
  };
  for (const row& r : rows) {
    // Each choice starts from a fresh default document, so the writes of one choice do not carry
    // into the next.
    config = WithConverter14(tavro::sim::default_document());
    // Module 7 takes its own outputs from nothing here, so that module 6's stay on offer.
    config["_modules"][6]["routing"][0]["output_map"] = {{"module_id", 0}, {"offset", 0}, {"from_input", true}};
    // records is cleared so that only this choice's writes are replayed below.
    records.clear();
    Open(false);
    page->FillSourcesCollection(r.output, r.group);
    // Physical rows carry no session name, so an empty one is passed.
    page->slotRoutingItemSelected(RowNamed(r.choice).data(CSourceItem::eRouting_ValueRole).toUInt(), QString());
    ASSERT_FALSE(records.empty()) << r.choice;
    EXPECT_EQ(records.back(), "back") << r.choice;
    json document = config;
    // Replays every record except the trailing "back" onto a copy of the configuration. The result
    // is what the device would hold after the writes.
    for (const std::string& text : std::vector<std::string>(records.begin(), records.end() - 1)) {
      const json record = json::parse(text);
      tavro::sim::apply_change(document, record["path"].get<std::string>(), record["value"], {});
    }
    // The same filter path that the records use picks the output module; [0] takes the first
    // module with that id.
    const json* module = tavro::sim::find_path(document, "$._modules[?(@.id==" + std::to_string(r.output) + ")][0]");
    ASSERT_NE(module, nullptr);
    // Only the chosen group's output_map may change. Every other group must still equal the
    // configuration from before the writes.
    for (int g = 0; g < static_cast<int>((*module)["routing"].size()); ++g) {
      const json before = (*tavro::sim::find_path(config, "$._modules[?(@.id==" + std::to_string(r.output) +
                                                             ")][0]"))["routing"][g]["output_map"];
      EXPECT_EQ((*module)["routing"][g]["output_map"], g == r.group ? r.outputMap : before)
          << r.choice << " to " << r.output << "/" << g;
    }
    // Module 6's routing and sinks are another output's: untouched.
    EXPECT_EQ(document["_modules"][5], config["_modules"][5]) << r.choice;
    EXPECT_EQ(document["sessions"], config["sessions"]) << r.choice;
    delete page;

    // The page is rebuilt on the replayed document, so the mark it shows comes from the routing
    // just written and not from the page that wrote it.
    config = document;
    Open(false);
    page->FillSourcesCollection(r.output, r.group);
    const std::vector<std::string> shown = Rows();
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::string(r.choice) + " *"), shown.end()) << r.choice;
    // Exactly one row may end in " *". The length check keeps substr in range for short rows.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& row) { return row.size() > 2 && row.substr(row.size() - 2) == " *"; }),
              1)
        << r.choice;
    delete page;
  }
}

// An output module's own outputs are never offered to it, even when they are not mirrored
// from anywhere.
TEST_F(SourcePage, NeverOffersAnOutputModuleItsOwnOutputs) {
  config = WithConverter14(config);
  // Module 7 is fed from the input of module 2, so AES/EBU is marked for output 7. Each list lacks
  // its own module's pairs: output 14's shows no Converter row, and output 7's lacks the Headphone
  // (1-2) pair that output 14's shows.
  config["_modules"][6]["routing"][0]["output_map"] = {{"module_id", 2}, {"offset", 0}, {"from_input", true}};
  struct row {
    int output;
    std::vector<std::string> physical;
  };
  const row rows[] = {
      {14, {"AES/EBU", "S/PDIF Coaxial", "S/PDIF Optical", "USB", "DAC", "DAC (1-2)", "Headphone",
            "Headphone (1-2)", "Line Out", "Line Out (1-2)", "Line Out (3-4)"}},
      {7, {"AES/EBU *", "S/PDIF Coaxial", "S/PDIF Optical", "USB", "DAC", "DAC (1-2)", "Headphone", "Line Out",
           "Line Out (1-2)", "Line Out (3-4)", "Converter (1-2)"}},
  };
  for (const row& r : rows) {
    Open(false);
    page->FillSourcesCollection(r.output, 0);
    EXPECT_EQ(PhysicalRows(), r.physical) << "output module " << r.output;
    delete page;
  }
}

// What feeds the output when its routing entry leaves members out: no "from_input" means an
// input, no "offset" channel 0; a yes/no sent as a number counts as GetBool reads it.
TEST_F(SourcePage, ReadsTheCurrentSourceWithItsDefaults) {
  struct row {
    json outputMap;
    const char* selected;
  };
  // Without from_input an input is meant, and module 10's inputs form the single row "Line Out"
  // whatever the offset. For outputs, offset 0 marks (1-2) and offset 2 marks (3-4), and the
  // numbers 0 and 1 are read as false and true.
  const row rows[] = {
      {{{"module_id", 10}}, "Line Out *"},
      {{{"module_id", 10}, {"offset", 2}}, "Line Out *"},
      {{{"module_id", 10}, {"from_input", false}}, "Line Out (1-2) *"},
      {{{"module_id", 10}, {"from_input", 0}}, "Line Out (1-2) *"},
      {{{"module_id", 10}, {"offset", 2}, {"from_input", 0}}, "Line Out (3-4) *"},
      {{{"module_id", 10}, {"offset", 2}, {"from_input", 1}}, "Line Out *"},
      // An offset no channel has marks no pair, rather than the first.
      {{{"module_id", 10}, {"offset", 4294967296ll}, {"from_input", 0}}, nullptr},
      {{{"module_id", 10}, {"offset", "2"}, {"from_input", 0}}, nullptr},
  };
  for (const row& r : rows) {
    config = WithConverter14(tavro::sim::default_document());
    // back() is the converter, pushed last by WithConverter14, and routing[0] is its group 0, the
    // group filled below.
    config["_modules"].back()["routing"][0]["output_map"] = r.outputMap;
    Open(false);
    page->FillSourcesCollection(14, 0);
    std::vector<std::string> selected;
    for (const std::string& shown : Rows())
      if (shown.size() > 2 && shown.substr(shown.size() - 2) == " *") selected.push_back(shown);
    // A null selected means no row may be marked. 4294967296 is 2^32, whose low 32 bits are 0, so
    // a reading that truncated it would mark (1-2); the string "2" must not count as 2 either.
    const std::vector<std::string> expected =
        r.selected ? std::vector<std::string>{r.selected} : std::vector<std::string>{};
    EXPECT_EQ(selected, expected) << r.outputMap.dump();
    delete page;
  }
}

TEST_F(SourcePage, WithoutTheOutputModuleOrItsRoutingShowsTheHeadersOnlyAndWritesNothing) {
  tavro::log::capture log;
  struct row {
    const char* what;
    std::function<void(json&)> edit;
    std::vector<std::string> rows;
  };
  // Without module 6, without its routing, or with a routing that is not an array, both headers
  // still show but nothing else does. Without _modules no row shows at all.
  const row rows[] = {
      {"no module 6", [](json& c) { c["_modules"].erase(5); }, {"[Network Sources]", "[Physical Sources]"}},
      {"no routing", [](json& c) { c["_modules"][5].erase("routing"); }, {"[Network Sources]", "[Physical Sources]"}},
      {"routing not an array", [](json& c) { c["_modules"][5]["routing"] = json::object(); },
       {"[Network Sources]", "[Physical Sources]"}},
      {"no _modules", [](json& c) { c.erase("_modules"); }, {}},
  };
  for (const row& r : rows) {
    config = tavro::sim::default_document();
    r.edit(config);
    records.clear();
    queries.clear();
    Open();
    EXPECT_EQ(Rows(), r.rows) << r.what;
    // No sessions query is sent when no source can be offered.
    EXPECT_TRUE(queries.empty()) << r.what;
    // At 10 and 35 pixels down, the clicks fall on the two header rows where they exist, and on
    // the empty list otherwise; neither click may write.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 35));
    EXPECT_TRUE(records.empty()) << r.what;
    delete page;
  }
  // The capture spans every case of the loop, and these two messages are looked up once at the
  // end.
  EXPECT_TRUE(Logged(log, "module 6 is not in the configuration: no source can be offered"));
  EXPECT_TRUE(Logged(log, "module 6 has no \"routing\" array: no source can be offered"));
}

TEST_F(SourcePage, AModuleIdThatARoutingCannotNameGetsNoRow) {
  tavro::log::capture log;
  // Module 300 would pack as source 44 after masking, a negative id has no place in the 8-bit
  // field, and the last module has no "id" at all. Each is left out and logged, so the list still
  // ends with the default DAC and Headphone rows.
  config["_modules"].push_back(Module(300, "Far Away", 3, {{{"nb_inputs", 2}}}));  // would write module 44
  config["_modules"].push_back(Module(-3, "Negative", 3, {{{"nb_inputs", 2}}}));
  config["_modules"].push_back(json{{"name", "Nameless Id"}, {"type", 3}, {"group_info", {{{"nb_inputs", 2}}}}});
  Open();
  const std::vector<std::string> rows = Rows();
  EXPECT_EQ(std::vector<std::string>(rows.end() - 2, rows.end()), (std::vector<std::string>{"DAC", "Headphone"}));
  EXPECT_TRUE(Logged(log, "module \"Far Away\" has no module id a routing can name; not offered"));
  EXPECT_TRUE(Logged(log, "module \"Negative\" has no module id a routing can name; not offered"));
  EXPECT_TRUE(Logged(log, "module \"Nameless Id\" has no module id a routing can name; not offered"));

  // Nor is anything offered for an output that a routing value cannot name.
  config["_modules"].push_back(json{{"id", 300}, {"name", "Far Out"}, {"type", 14}, {"routing", {json::object()}}});
  // An output module 300 and group 130 of module 6 both exceed their fields. The first delete
  // removes the page that was opened above.
  for (const auto& output : {std::make_pair(300, 0), std::make_pair(6, 130)}) {
    delete page;
    Open(false);
    page->FillSourcesCollection(output.first, output.second);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"[Network Sources]", "[Physical Sources]"})) << output.first;
  }
  EXPECT_TRUE(Logged(log, "module 300 or its output group cannot be named by a routing: no source can be offered"));
}

TEST_F(SourcePage, ASessionsAnswerThatIsNotOneLeavesTheNetworkSectionWithItsHeaderOnly) {
  const json answers[] = {
      nullptr,                                            // no answer at all
      {{"query", "sessions"}, {"result", "Studio A"}},    // not an array
      {{"query", "sinks"}, {"result", {"Studio A"}}},     // another query
      {{"result", {"Studio A"}}},                         // no query name
  };
  // Each case puts a malformed reply in answer before Open. Row 0 is not checked, and rows 1 and 2
  // must be the two headers back to back.
  for (const json& a : answers) {
    answer = a;
    Open();
    const std::vector<std::string> rows = Rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1], "[Network Sources]") << a.dump();
    EXPECT_EQ(rows[2], "[Physical Sources]") << a.dump();
    EXPECT_TRUE(page->SessionNames().isEmpty());
    delete page;
  }
}

TEST_F(SourcePage, ASinkWhoseIoIsNotADecimalNumberMatchesNothingAndIsLogged) {
  tavro::log::capture log;
  // Placed before sink 1: the first sink on io 6 decides which session is shown as feeding.
  json bad = config["sessions"]["sinks"][0];
  // The sink with io "6x" comes first and names Studio A. Because it is skipped, the later sink 1
  // still marks Control Room.
  bad["id"] = 5;
  bad["io"] = "6x";
  bad["source"] = "ravenna_session:Studio A";
  config["sessions"]["sinks"].insert(config["sessions"]["sinks"].begin(), bad);
  Module6()["attenuation"] = -150;
  Open();
  EXPECT_EQ(Rows()[2], "Control Room_Stereo *");
  EXPECT_EQ(Rows()[4], "Studio A");
  EXPECT_TRUE(Logged(log, "sink \"io\" \"6x\" is not a module id; the sink is skipped"));

  // Choosing Studio A: sink 5 goes as that session's sink, not as one on io 6.
  page->slotRoutingItemSelected(RowNamed("Studio A").data(CSourceItem::eRouting_ValueRole).toUInt(), "Studio A");
  // The expected writes, in order: module 6's attenuation; its routing to module 1; removal of
  // sink 1, which fed io 6; removal of sink 5, which carried Studio A; a new sink 0 on io "6" for
  // Studio A; and then back.
  EXPECT_EQ(records, (std::vector<std::string>{
                         R"({"path":"$._modules[?(@.id==6)][0]","value":{"attenuation":-200}})",
                         R"({"path":"$._modules[?(@.id==6)][0].routing[0].output_map","value":{"module_id":1,"offset":0,"from_input":false}})",
                         R"({"path":"$.sessions.sinks[?(@.id==1)][0]","value":null})",
                         R"({"path":"$.sessions.sinks[?(@.id==5)][0]","value":null})",
                         R"({"path":"$.sessions.sinks[?(@.id==0)][0]","value":{"name":"","io":"6","source":"Studio A","delay":0,"streams":[{"map":[]}]}})",
                         "back"}));
}

TEST_F(SourcePage, AValueWithoutTheRoutingMarkWritesNothingAndStays) {
  Open();
  // Neither value has bit 31 set, so neither is a routing, even when a session name is given.
  page->slotRoutingItemSelected(0x7FFFFFFFu, QString());
  page->slotRoutingItemSelected(0u, QStringLiteral("Studio A"));
  EXPECT_TRUE(records.empty());
}

TEST_F(SourcePage, KeepsModule6sAttenuationFromEveryRecordThatCarriesIt) {
  Open();
  EXPECT_EQ(page->GetAttenuation(), -200);
  // Only records for module 6 that carry attenuation change it. A record for module 7, or one for
  // module 6 without the member, leaves -155; a root record whose _modules holds id 6 is read as
  // well.
  Push("$._modules[?(@.id==6)][0]", {{"attenuation", -155}});
  EXPECT_EQ(page->GetAttenuation(), -155);
  Push("$._modules[?(@.id==7)][0]", {{"attenuation", -10}});  // another module
  Push("$._modules[?(@.id==6)][0]", {{"Mute", true}});        // no attenuation
  EXPECT_EQ(page->GetAttenuation(), -155);
  Push("$", {{"_modules", {{{"id", 6}, {"attenuation", -90}}}}});
  EXPECT_EQ(page->GetAttenuation(), -90);
  // The rows stay as they were built.
  EXPECT_EQ(Rows()[2], "Control Room_Stereo *");
}

TEST_F(SourcePage, PaintsEntriesAndHeadersAtTheirHeightsWithSeparatorsOnlyBetweenEntries) {
  // The coaxial input is made current. At 470 by 700 the list gets 660 pixels, more than the 600
  // that 2 headers of 25 and 11 entries of 50 need, so every row is painted.
  Module6()["routing"][0]["output_map"] = {{"module_id", 3}, {"offset", 0}, {"from_input", true}};
  host.resize(470, 700);  // every row visible
  Open();
  const QListView* view = page->ListView();
  EXPECT_EQ(view->geometry(), QRect(0, 0, 470, 660));
  const QImage image = view->viewport()->grab().toImage();
  const QColor separator(68, 68, 68);
  for (int r = 0; r < page->Model()->rowCount(); ++r) {
    const QModelIndex index = page->Model()->index(r, 0);
    const QRect rect = view->visualRect(index);
    const bool header = index.data(CSourceItem::eTypeRole).toInt() == CSourceInfo::eHeader;
    EXPECT_EQ(rect.height(), header ? 25 : 50) << r;
    EXPECT_EQ(rect.width(), 470) << r;
    const QModelIndex next = page->Model()->index(r + 1, 0);
    const bool nextIsEntry = next.isValid() && next.data(CSourceItem::eTypeRole).toInt() == CSourceInfo::eEntry;
    // The bottom line of the row, right of the indent; the indent itself is never drawn on.
    const QColor bottom = image.pixelColor(rect.right() - 5, rect.bottom());
    // x 5 lies in the indent and rect.right() - 5 lies past it. An entry's bottom line has the
    // separator colour only when another entry follows; above a header or at the end it is black.
    const QColor indent = image.pixelColor(5, rect.bottom());
    if (header) {
      EXPECT_EQ(bottom, separator) << r;  // the header's own background
      EXPECT_EQ(indent, separator) << r;
    } else {
      EXPECT_EQ(bottom, nextIsEntry ? separator : QColor(Qt::black)) << r;
      EXPECT_EQ(indent, QColor(Qt::black)) << r;
    }
    // Text colour: yellow only in the current source's row.
    int yellow = 0, white = 0;
    // Counts near-yellow and near-white pixels from 15 to 200 pixels into the row, on every line
    // but the bottom one. More than 20 of a colour counts as text in it, and header text, being
    // white, reads as not selected.
    for (int y = rect.top(); y < rect.bottom(); ++y)
      for (int x = rect.left() + 15; x < rect.left() + 200; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 200 && c.green() > 200 && c.blue() < 60) ++yellow;
        if (c.red() > 200 && c.green() > 200 && c.blue() > 200) ++white;
      }
    const bool selected = index.data(Qt::DisplayRole).toString() == "S/PDIF Coaxial";
    EXPECT_EQ(yellow > 20, selected) << r;
    EXPECT_EQ(white > 20, !selected) << r;
  }
  // The bottom bar: caption on the right, the back button over its left end.
  const QLabel* caption = page->findChild<QLabel*>(QStringLiteral("label_Caption"));
  const QPushButton* back = page->findChild<QPushButton*>(QStringLiteral("pushButton_Back"));
  ASSERT_TRUE(caption && back);
  // The caption spans the whole 40-pixel bar under the list, and the back button covers its left
  // 40 pixels.
  EXPECT_EQ(caption->geometry(), QRect(0, 660, 470, 40));
  EXPECT_EQ(back->geometry(), QRect(0, 660, 40, 40));
  EXPECT_EQ(caption->text(), "Select Source");
  EXPECT_EQ(back->text(), "<");
  EXPECT_TRUE(page->IsFullScreen());
  EXPECT_EQ(page->GetJsonPath(), "$");
  QVector<CWidgetInfo> next;
  page->GetNextWidgets(next);
  EXPECT_TRUE(next.isEmpty());
}

TEST_F(SourcePage, AListScrolledByADragStillSelectsWithAClick) {
  host.resize(470, 230);  // 190 pixels of list for 600 pixels of rows
  Open();
  CSourcesListView* view = page->ListView();
  QSignalSpy selected(view, &CSourcesListView::signalItemSelected);
  EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(view->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
  const QScrollerProperties properties = QScroller::scroller(view)->scrollerProperties();
  // The press delay of 0.5 seconds is why the later click is waited for rather than checked at
  // once.
  EXPECT_DOUBLE_EQ(properties.scrollMetric(QScrollerProperties::MousePressEventDelay).toDouble(), 0.5);
  EXPECT_DOUBLE_EQ(properties.scrollMetric(QScrollerProperties::MaximumVelocity).toDouble(), 0.1);

  // Drag upwards through the viewport, slowly, as a finger would.
  const QPoint start = view->viewport()->mapTo(&host, QPoint(200, 170));
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  // 37 moves of 4 pixels, 10 ms apart, carry the press up 148 pixels before the release at 150.
  for (int dy = 4; dy <= 150; dy += 4) QTest::mouseMove(window, start - QPoint(0, dy), 10);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start - QPoint(0, 150), 10);
  // The list is read only once the scroller has come to rest, within the shared deadline.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QScroller::scroller(view)->state() == QScroller::Inactive; },
                              tavro::test::kDeadlineMs));
  EXPECT_GE(view->verticalScrollBar()->value(), 100);
  EXPECT_TRUE(selected.isEmpty());  // a drag is no selection
  EXPECT_TRUE(records.empty());

  // A row that came into view answers a click: the last entry whose middle is in view.
  QModelIndex target;
  // The last entry whose middle is visible is taken, so the click cannot fall on a header or on a
  // row that is mostly hidden.
  for (int r = 0; r < page->Model()->rowCount(); ++r) {
    const QModelIndex index = page->Model()->index(r, 0);
    if (index.data(CSourceItem::eTypeRole).toInt() == CSourceInfo::eEntry &&
        view->viewport()->rect().contains(view->visualRect(index).center()))
      target = index;
  }
  ASSERT_TRUE(target.isValid());
  // visualRect is relative to the scrolled viewport, so adding the scroll value gives the row's
  // place in the unscrolled list. A top above 190 means the row lay below the first view.
  ASSERT_GT(view->visualRect(target).top() + view->verticalScrollBar()->value(), 190);  // hidden before
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, RowInWindow(target));
  // The click reaches the list only after the press delay, so the signal is awaited. It must carry
  // the row's routing value and session name, and the page then writes and ends with back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !selected.isEmpty(); }, tavro::test::kDeadlineMs));
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0][0].toUInt(), target.data(CSourceItem::eRouting_ValueRole).toUInt());
  EXPECT_EQ(selected[0][1].toString(), target.data(CSourceItem::eSourceNameRole).toString());
  EXPECT_EQ(records.back(), "back");
}

TEST_F(SourcePage, AClickOnAHeaderOnlyWritesADebugLine) {
  tavro::log::capture log;
  Open();
  QSignalSpy selected(page->ListView(), &CSourcesListView::signalItemSelected);
  // A header row emits no selection and writes nothing; the page only logs the click with the
  // header's name.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, RowInWindow(RowNamed("Network Sources")));
  QTest::qWait(700);  // longer than the press delay of the list's scroller
  EXPECT_TRUE(selected.isEmpty());
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(Logged(log, "Click on Header -> Network Sources"));
}
