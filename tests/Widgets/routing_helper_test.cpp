// The routing helper: what feeds an output group (name, channel range, colour), group
// look-ups, sink look-ups from a snapshot it asks for, display names of sessions and the
// removal records of sinks.
// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/RoutingWidgetHelper.h"

#include "client/vocabulary.h"

#include <QString>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// A source module (id 3) with two input groups of 8 and one output group of 2; the
// RAVENNA module (id 1); a module whose output groups the cases below vary; and a source
// (id 4) whose channels end at the top of the 32-bit range.
std::string Modules(const std::string& dac) {
  return R"([{"id":1,"name":"RAVENNA","group_info":[{"first_input_offset":0,"nb_inputs":8,"first_output_offset":0,"nb_outputs":8}]},
             {"id":3,"name":"AES/EBU","group_info":[
                {"first_input_offset":0,"nb_inputs":8,"first_output_offset":0,"nb_outputs":2},
                {"first_input_offset":8,"nb_inputs":8,"first_output_offset":2,"nb_outputs":0}]},
             )" + dac + R"(,
             {"id":4,"name":"Far","group_info":[
                {"first_input_offset":4294967294,"nb_inputs":2,"first_output_offset":4294967294,"nb_outputs":2}]}])";
}

std::string Dac(const std::string& outputMap, const std::string& extra = "", int nbOutputs = 2) {
  return R"({"id":6,"name":"DAC","group_info":[{"first_input_offset":0,"nb_inputs":0,"first_output_offset":0,"nb_outputs":)" +
         std::to_string(nbOutputs) + R"(}],"routing":[{"output_map":)" + outputMap + "}]" + extra + "}";
}

std::string Sink(int id, const std::string& io, const std::string& session, int code) {
  return R"({"id":)" + std::to_string(id) + R"(,"io":)" + io + R"(,"source":"ravenna_session:)" +
         session + R"(","state":{"code":)" + std::to_string(code) + "}}";
}

// A helper whose snapshot requests are answered with a document of the test's choosing
// and whose change records are collected as compact JSON.
class RoutingHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    CRoutingWidgetHelper::SetColorPalette(true);
    // Distinct text colours per pair, so an answer shows which pair it took.
    CRoutingWidgetHelper::s_aqsColor_Unknown[0] = "unknown";
    CRoutingWidgetHelper::s_aqsColor_Error[0] = "error";
    CRoutingWidgetHelper::s_aqsColor_Success[0] = "success";
    CRoutingWidgetHelper::s_aqsColor_SourceNotConnected[0] = "not-connected";
    CRoutingWidgetHelper::s_aqsColor_None[0] = "none";
    CRoutingWidgetHelper::s_aqsColor_NoChannel[0] = "no-channel";
    QObject::connect(helper.get(), &CRoutingWidgetHelper::signalGetConfig,
                     [this](boost::shared_ptr<rapidjson::Document> d) {
                       ++snapshots;
                       if (!config.empty()) d->Parse(config.c_str(), config.size());
                     });
    QObject::connect(helper.get(), &CRoutingWidgetHelper::signalConfigure,
                     [this](rapidjson::Value& v) { records.push_back(ravenna::rjsonToString(v)); });
  }
  void TearDown() override { CRoutingWidgetHelper::SetColorPalette(true); }

  void Sinks(const std::vector<std::string>& sinks) {
    config = R"({"sessions":{"sinks":[)";
    for (size_t i = 0; i < sinks.size(); ++i) config += (i ? "," : "") + sinks[i];
    config += "]}}";
  }

  std::string Answer(const std::string& dac, bool shortName = false, bool outputPrefix = false,
                     bool sinkLookup = true) {
    const rapidjson::Document modules = Parse(Modules(dac));
    const COutputMapColorAndName a =
        helper->GetOutputMapColorAndName(modules, modules[2], 0, shortName, outputPrefix, sinkLookup);
    return (a.GetName() + "|" + a.GetChannelName() + "|" + a.GetTextRGBColor()).toStdString();
  }

  boost::shared_ptr<CRoutingWidgetHelper> helper = boost::make_shared<CRoutingWidgetHelper>();
  std::string config;
  int snapshots = 0;
  std::vector<std::string> records;
};

}  // namespace

TEST(RoutingPalette, FillsBothColumnsProcessWide) {
  CRoutingWidgetHelper first;
  CRoutingWidgetHelper::SetColorPalette(false);
  EXPECT_EQ(CRoutingWidgetHelper::s_aqsColor_Unknown[0], "#FFFFFF");
  EXPECT_EQ(CRoutingWidgetHelper::s_aqsColor_Unknown[1], "#FD0000");
  EXPECT_EQ(CRoutingWidgetHelper::s_aqsColor_Success[1], "#005500");
  EXPECT_EQ(CRoutingWidgetHelper::s_aqsColor_NoChannel[1], "#111111");
  CRoutingWidgetHelper second(true);  // a new helper switches the palette of every helper
  const std::vector<std::pair<QString*, const char*>> onBlack{
      {CRoutingWidgetHelper::s_aqsColor_Error, "#FD0000"},
      {CRoutingWidgetHelper::s_aqsColor_Success, "#FFFFFF"},
      {CRoutingWidgetHelper::s_aqsColor_Unknown, "#FD0000"},
      {CRoutingWidgetHelper::s_aqsColor_SourceNotConnected, "#FD0000"},
      {CRoutingWidgetHelper::s_aqsColor_None, "#FFFFFF"},
      {CRoutingWidgetHelper::s_aqsColor_NoChannel, "#FFFFFF"}};
  for (const auto& [pair, text] : onBlack) {
    EXPECT_EQ(pair[0], text);
    EXPECT_EQ(pair[1], "#000000");
  }
}

TEST_F(RoutingHelper, NamesWhatFeedsAnOutputGroup) {
  Sinks({Sink(1, "\"6\"", "Control Room_2CH", 3)});
  struct row {
    std::string dac;
    std::string expected;
  };
  const std::vector<row> rows{
      // No channels in the group: empty, whatever the map says.
      {Dac(R"({"module_id":1})", "", 0), "||no-channel"},
      // Module 0 is "None" even though a sink sits on the module.
      {Dac(R"({"module_id":0})"), "None||none"},
      {Dac(R"({"module_id":9})"), "Unknown||unknown"},
      // Offset 4 into an input group of 8, feeding 2 channels.
      {Dac(R"({"module_id":3,"offset":4,"from_input":true})"), "AES/EBU|(5-6)|success"},
      // Offset and from_input absent: channel 0 of the inputs.
      {Dac(R"({"module_id":3})"), "AES/EBU|(1-2)|success"},
      // The state decides the colour; the range still shows what was asked for.
      {Dac(R"({"module_id":3,"offset":4})", R"(,"state":{"routing":[{"output_map":{"nb":0}}]})"),
       "AES/EBU|(X-X)|error"},
      {Dac(R"({"module_id":3,"offset":0})", R"(,"state":{"routing":[{"output_map":{"nb":1}}]})"),
       "AES/EBU|(1-2)|success"},
      // A state without the group's entry counts as nothing routed.
      {Dac(R"({"module_id":3,"offset":0})", R"(,"state":{"routing":[]})"), "AES/EBU|(X-X)|error"},
      // An output of the source: its output groups, the smaller of both sizes.
      {Dac(R"({"module_id":3,"offset":0,"from_input":false})"), "AES/EBU|(1-2)|success"},
      // An offset outside every group of the source.
      {Dac(R"({"module_id":3,"offset":16})"), "AES/EBU|(X-X)|error"},
      {Dac(R"({"module_id":3,"offset":-1})"), "AES/EBU|(X-X)|error"},
      // Group 1 of the outputs has no channels: nothing can be routed from it.
      {Dac(R"({"module_id":3,"offset":2,"from_input":false})"), "AES/EBU|(X-X)|error"},
      // The network: the sink on the module names the session.
      {Dac(R"({"module_id":1})"), "Control Room_Stereo||success"},
  };
  for (const row& r : rows) EXPECT_EQ(Answer(r.dac), r.expected) << r.dac;

  EXPECT_EQ(Answer(Dac(R"({"module_id":3,"from_input":false})"), false, true), "O: AES/EBU|(1-2)|success");
  EXPECT_EQ(Answer(Dac(R"({"module_id":3,"from_input":true})"), false, true), "AES/EBU|(1-2)|success");
  EXPECT_EQ(Answer(Dac(R"({"module_id":1})"), true, false, false), "RAV||success");
  EXPECT_EQ(Answer(Dac(R"({"module_id":1})"), false, false, false), "RAVENNA||success");
}

// "from_input" comes as a boolean or a number: 0 is an output of the source (named with the
// output prefix, looked up among its output groups), any other number an input. Offset 2 is
// in input group 0 but in an output group without channels.
TEST_F(RoutingHelper, TakesFromInputSentAsANumber) {
  struct row {
    const char* fromInput;
    const char* expected;
    bool mirroring;
  };
  for (const row& r : {row{"0", "O: AES/EBU|(X-X)|error", true}, row{"0.0", "O: AES/EBU|(X-X)|error", true},
                       row{"false", "O: AES/EBU|(X-X)|error", true}, row{"1", "AES/EBU|(3-4)|success", false},
                       row{"-2", "AES/EBU|(3-4)|success", false}, row{"0.5", "AES/EBU|(3-4)|success", false},
                       row{"true", "AES/EBU|(3-4)|success", false}}) {
    const std::string map = std::string(R"({"module_id":3,"offset":2,"from_input":)") + r.fromInput + "}";
    EXPECT_EQ(Answer(Dac(map), false, true), r.expected) << r.fromInput;
    const rapidjson::Document modules = Parse(Modules(Dac(map)));
    EXPECT_EQ(CRoutingWidgetHelper::IsOutputGroupMirroring(modules[2], 0), r.mirroring) << r.fromInput;
    EXPECT_EQ(CRoutingWidgetHelper::IsOutputGroupMirrored(modules, 3, 0), r.mirroring) << r.fromInput;
  }
}

// A module numbers its channels in 32 bits: an offset outside 0 to 4294967295 names no
// channel, so it matches no group and shows as an error, never as a channel range.
TEST_F(RoutingHelper, AnOffsetOutsideThe32BitChannelsMatchesNoGroup) {
  struct row {
    std::string map;
    const char* expected;
  };
  const std::vector<row> rows{
      {R"({"module_id":3,"offset":4294967296})", "AES/EBU|(X-X)|error"},
      {R"({"module_id":3,"offset":4294967300,"from_input":false})", "AES/EBU|(X-X)|error"},
      {R"({"module_id":3,"offset":9223372036854775807})", "AES/EBU|(X-X)|error"},
      {R"({"module_id":3,"offset":18446744073709551615})", "AES/EBU|(X-X)|error"},
      {R"({"module_id":3,"offset":-9223372036854775808})", "AES/EBU|(X-X)|error"},
      {R"({"module_id":3,"offset":-4294967296})", "AES/EBU|(X-X)|error"},
      {R"({"module_id":4,"offset":-2})", "Far|(X-X)|error"},
      {R"({"module_id":4,"offset":9223372036854775807})", "Far|(X-X)|error"},
      // The last channels a module can number still make a range, written in full.
      {R"({"module_id":4,"offset":4294967294})", "Far|(4294967295-4294967296)|success"},
      {R"({"module_id":4,"offset":4294967294,"from_input":false})", "Far|(4294967295-4294967296)|success"},
      {R"({"module_id":4,"offset":4294967295})", "Far|(4294967296-4294967297)|success"},
  };
  for (const row& r : rows) EXPECT_EQ(Answer(Dac(r.map)), r.expected) << r.map;
}

TEST_F(RoutingHelper, ColoursANetworkSourceByItsSinkState) {
  struct row {
    int code;
    const char* colour;
  };
  for (const row& r : {row{3, "success"}, row{0, "not-connected"}, row{2, "not-connected"},
                       row{-104, "error"}, row{-94, "error"}, row{-30, "error"}, row{-19, "error"},
                       row{-10, "error"}, row{-1, "error"}, row{4, "unknown"}, row{-105, "unknown"},
                       row{-18, "unknown"}, row{-2, "unknown"}}) {
    Sinks({Sink(1, "\"6\"", "Hall_8CH", r.code)});
    EXPECT_EQ(Answer(Dac(R"({"module_id":1})")), std::string("Hall_8 CH||") + r.colour) << r.code;
  }
  // No sink on the module: the translated "None".
  Sinks({Sink(1, "\"7\"", "Hall_8CH", 3)});
  EXPECT_EQ(Answer(Dac(R"({"module_id":1})")), "None||none");
}

TEST_F(RoutingHelper, RecordsOfTheWrongShapeGiveTheUnknownAnswerAndAreLogged) {
  tavro::log::capture log;
  const std::vector<std::string> dacs{
      R"({"id":6,"group_info":[{"nb_outputs":2}]})",                               // no routing
      R"({"id":6,"group_info":[{"nb_outputs":2}],"routing":"x"})",                  // not an array
      R"({"id":6,"group_info":[{"nb_outputs":2}],"routing":[{}]})",                 // no output_map
      R"({"id":6,"group_info":[{"nb_outputs":2}],"routing":[]})",                   // group beyond
  };
  for (const std::string& dac : dacs) EXPECT_EQ(Answer(dac), "Unknown||unknown") << dac;
  // A group_info that is missing counts 0 channels; a source without a name is "Unknown".
  EXPECT_EQ(Answer(R"({"id":6,"routing":[{"output_map":{"module_id":3}}]})"), "||no-channel");
  EXPECT_EQ(Answer(R"({"id":6,"group_info":["x"],"routing":[{"output_map":{"module_id":3}}]})"),
            "||no-channel");
  const rapidjson::Document modules = Parse(
      R"([{"id":3,"group_info":[{"first_input_offset":0,"nb_inputs":2}]},
          {"id":6,"group_info":[{"nb_outputs":2}],"routing":[{"output_map":{"module_id":3}}]}])");
  const COutputMapColorAndName a = helper->GetOutputMapColorAndName(modules, modules[1], 0, false, false, true);
  EXPECT_EQ(a.GetName(), "Unknown");
  EXPECT_EQ(a.GetChannelName(), "(1-2)");
  EXPECT_FALSE(log.lines().empty());
}

TEST(RoutingGroups, FindTheGroupThatHoldsAChannel) {
  const rapidjson::Document module = Parse(
      R"({"group_info":[{"first_input_offset":0,"nb_inputs":2,"first_output_offset":4,"nb_outputs":4},
                        {"first_input_offset":2,"nb_inputs":6,"first_output_offset":0,"nb_outputs":4},
                        {"nb_inputs":8},
                        {"first_input_offset":4294967295,"nb_inputs":4294967295}]})");
  const unsigned no = CRoutingWidgetHelper::kNoGroup;
  struct row {
    unsigned channel, input, output;
  };
  for (const row& r : {row{0, 0, 1}, row{1, 0, 1}, row{2, 1, 1}, row{4, 1, 0}, row{7, 1, 0},
                       row{8, no, no}, row{4294967295u, 3, no}}) {
    EXPECT_EQ(CRoutingWidgetHelper::GetInputGroupIndex(module, r.channel), r.input) << r.channel;
    EXPECT_EQ(CRoutingWidgetHelper::GetOutputGroupIndex(module, r.channel), r.output) << r.channel;
  }
  EXPECT_EQ(CRoutingWidgetHelper::GetInputGroupIndex(Parse("{}"), 0), no);
}

TEST(RoutingGroups, TellMirroringAndMirroredGroups) {
  const rapidjson::Document modules = Parse(
      R"([{"id":6,"routing":[{"output_map":{"module_id":3,"offset":8,"from_input":false}},
                             {"output_map":{"module_id":3,"offset":0,"from_input":true}},
                             {"output_map":{"module_id":1,"from_input":false}},
                             {"output_map":{"module_id":3}},
                             {"output_map":{"from_input":false}},
                             {}]}])");
  const rapidjson::Value& m = modules[0];
  const std::vector<bool> mirroring{true, false, false, false, true, false, false};
  for (unsigned g = 0; g < mirroring.size(); ++g)
    EXPECT_EQ(CRoutingWidgetHelper::IsOutputGroupMirroring(m, g), mirroring[g]) << g;
  EXPECT_TRUE(CRoutingWidgetHelper::IsOutputGroupMirrored(modules, 3, 1));
  EXPECT_FALSE(CRoutingWidgetHelper::IsOutputGroupMirrored(modules, 3, 0));  // from an input
  EXPECT_FALSE(CRoutingWidgetHelper::IsOutputGroupMirrored(modules, 1, 0));  // no offset: -1
}

TEST_F(RoutingHelper, SpellsOutSessionNameEndings) {
  struct row {
    const char* name;
    bool shortForm;
    const char* shown;
  };
  for (const row& r : {row{"Desk_HP", false, "Desk_Headphone"}, row{"Studio_2CH", true, "Studio_Stereo"},
                       row{"Hall_8CH", true, "Hall_8 CH"}, row{"Hall_8CH", false, "Hall_8 Channels"},
                       row{"Studio_hp", false, "Studio_hp"}, row{"_HP", false, "_Headphone"},
                       row{"HP", false, "HP"}, row{"", false, ""}}) {
    EXPECT_EQ(helper->ConvertSourceName(QString::fromUtf8(r.name), r.shortForm).toStdString(), r.shown)
        << r.name;
  }
}

TEST_F(RoutingHelper, LooksSinksUpInAFreshSnapshotEachTime) {
  Sinks({Sink(4, "\"6\"", "Desk_HP", 1), Sink(5, "\"6\"", "Other", 3), Sink(7, "\"3\"", "Other", 3)});
  std::string source;
  int code = 0;
  ASSERT_TRUE(helper->GetSessionSinkInfo(6, source, code));
  EXPECT_EQ(source, "ravenna_session:Desk_HP");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(helper->GetSessionSinkSourceName(6), "Desk_HP");
  EXPECT_EQ(helper->GetSessionSinkId(3), 7);
  EXPECT_EQ(helper->GetSessionSinkId(9), -1);
  EXPECT_TRUE(helper->IsSessionSourceAlreadyUsedBySink("Other"));
  EXPECT_FALSE(helper->IsSessionSourceAlreadyUsedBySink("Desk"));
  EXPECT_EQ(snapshots, 6);

  // Before the first full state the snapshot stays empty: nothing is found.
  config.clear();
  EXPECT_FALSE(helper->GetSessionSinkInfo(6, source, code));
  EXPECT_TRUE(helper->GetSessionSinkSourceName(6).isEmpty());
  helper->DestroySessionSinksByIOId(6);
  EXPECT_TRUE(records.empty());
}

TEST_F(RoutingHelper, MatchesOnlyPlainDecimalIoTexts) {
  tavro::log::capture log;
  for (const char* io : {"\"+6\"", "\"-6\"", "\" 6\"", "\"6 \"", "\"6x\"", "\"\"", "\"0x6\"",
                         "\"4294967302\"", "\"99999999999999999999999\"", "6", "null"}) {
    Sinks({Sink(1, io, "S", 3)});
    std::string source;
    int code = 0;
    EXPECT_FALSE(helper->GetSessionSinkInfo(6, source, code)) << io;
    EXPECT_FALSE(log.lines().empty()) << io;
    log.clear();
  }
  Sinks({Sink(1, "\"006\"", "S", 3), Sink(2, "\"4294967295\"", "T", 3)});
  EXPECT_EQ(helper->GetSessionSinkId(6), 1);
  EXPECT_EQ(helper->GetSessionSinkId(4294967295u), 2);
}

TEST_F(RoutingHelper, RemovesEverySinkOfASessionInSnapshotOrder) {
  Sinks({Sink(9, "\"6\"", "Studio_2CH", 3), Sink(2, "\"7\"", "Other", 3),
         Sink(4, "\"8\"", "Studio_2CH", 3), R"({"io":"9","source":"Studio_2CH"})"});
  helper->DestroySessionSinksBySourceName("Studio_2CH");
  EXPECT_EQ(records, (std::vector<std::string>{
                         R"({"path":"$.sessions.sinks[?(@.id==9)][0]","value":null})",
                         R"({"path":"$.sessions.sinks[?(@.id==4)][0]","value":null})"}));
  records.clear();
  helper->DestroySessionSinksByIOId(7);
  EXPECT_EQ(records, (std::vector<std::string>{R"({"path":"$.sessions.sinks[?(@.id==2)][0]","value":null})"}));
}
