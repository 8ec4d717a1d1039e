// The page base, the navigator and the home page, without a device: test pages record what
// reaches them, and the navigator's relays are observed at its own signals.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "Widgets/HomeWidget.h"
#include "Widgets/NavigatorWidget.h"
#include "Widgets/SlotGuard.h"
#include "Widgets/VolumeControlWidget.h"
#include "Widgets/WidgetBase.h"

#include "json/json.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Message = boost::shared_ptr<const rapidjson::Document>;

// Parses into a fresh document and, on a parse error, fails the current test without stopping it
// and names the text; the document is returned either way, so the slot under test still receives
// whatever was parsed.
Message parse(const std::string& text) {
  auto document = boost::make_shared<rapidjson::Document>();
  document->Parse(text.c_str(), text.size());
  EXPECT_FALSE(document->HasParseError()) << text;
  return document;
}

// rapidjson's Writer writes no whitespace, so every expected string in these tests is written as
// compact JSON; the buffer's text is copied into the returned string before the buffer goes out of
// scope.
std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

// A page that records every handler call; what it throws and answers is set by the test.
class RecordingPage : public CWidgetBase {
 public:
  // Each instance is counted and listed: `alive` lets TearDown check that every page the navigator
  // created was also deleted, and `created` lets `last()` reach the newest one.
  RecordingPage(const CWidgetParameters& parameters, QWidget* parent)
      : CWidgetBase(parameters, parent) {
    ++alive;
    created.push_back(this);
  }
  // Balances the count in the constructor, so `alive` is back to zero at TearDown only if no page
  // leaked, whether it was built by a test or by the navigator.
  ~RecordingPage() override { --alive; }

  // Has the factory signature the navigator's registry takes; SetUp registers it under the real
  // page names, so the navigator builds RecordingPages wherever it would open those pages.
  static CWidgetBase* CreateWidget(const CWidgetParameters& p, QWidget* parent) {
    return new RecordingPage(p, parent);
  }

  // Every instance shares this path; an empty one makes Init ask for no state, as the first test
  // checks.
  std::string GetJsonPath() const override { return path; }
  // Appends rather than assigns, so anything the caller already holds in `next` stays in front of
  // these pages.
  void GetNextWidgets(QVector<CWidgetInfo>& next) override { next += nextPages; }
  // When `throwingFullScreen` is set, the navigator's layout code gets an exception from the page
  // instead of an answer.
  bool IsFullScreen() const override {
    if (throwingFullScreen) throw std::runtime_error("page failed");
    return fullScreen;
  }
  // The flag wraps the base Init, so a set that arrives during it (the full state pushed in answer
  // to "update" before that emit returns) is recorded with " in Init".
  void Init() override {
    initialising = true;
    CWidgetBase::Init();
    initialising = false;
  }
  void onSet(const rapidjson::Value& m) override { record("set", m); }
  void onQuery(const rapidjson::Value& m) override { record("query", m); }
  void onStatus(const rapidjson::Value& m) override { record("status", m); }
  void onVuMeter(const rapidjson::Value& m) override { record("meter", m); }

  // Example record: "set in Init: {\"path\":\"$\",...}". The call is recorded before any throw, so
  // a failing handler still counts; the throwing-handler test relies on this when it expects two
  // calls.
  void record(const std::string& what, const rapidjson::Value& m) {
    calls.push_back(what + (initialising ? " in Init" : "") + ": " + compact(m));
    if (throwing) throw std::runtime_error("handler failed");
  }

  // Class-wide state outlives each test, so SetUp resets the settings and clears `created`;
  // `alive` is checked in TearDown instead of being reset.
  static inline int alive = 0;
  static inline std::vector<RecordingPage*> created;
  static inline std::string path = "$._modules[?(@.id==6)][0]";
  static inline QVector<CWidgetInfo> nextPages;
  static inline bool fullScreen = false;
  static inline bool throwingFullScreen = false;

  std::vector<std::string> calls;
  bool throwing = false;
  bool initialising = false;
};

// Test pages registered under the names of the real pages; the defaults restored per test.
class Pages : public ::testing::Test {
 protected:
  // Statics carry over from the previous test, so every default is restored before the test
  // factory is registered under the three page names.
  void SetUp() override {
    RecordingPage::created.clear();
    RecordingPage::path = "$._modules[?(@.id==6)][0]";
    RecordingPage::nextPages.clear();
    RecordingPage::fullScreen = false;
    RecordingPage::throwingFullScreen = false;
    for (const char* name : {"CVolumeControlWidget", "CDA_Trim_ModuleWidget", "CSourceSelectionWidget"})
      CNavigatorWidget::RegisterWidgetClass(QLatin1String(name), &RecordingPage::CreateWidget);
  }
  // Unregistering keeps the test factory from leaking into later tests; the count check catches
  // any page left alive by the navigator or by the test.
  void TearDown() override {
    for (const char* name : {"CVolumeControlWidget", "CDA_Trim_ModuleWidget", "CSourceSelectionWidget"})
      CNavigatorWidget::UnregisterWidgetClass(QLatin1String(name));
    EXPECT_EQ(RecordingPage::alive, 0);
  }
  // Requires at least one page created in this test; `back()` on an empty vector is undefined
  // behaviour.
  RecordingPage* last() const { return RecordingPage::created.back(); }
};

// Builds navigation info for a page class with a label; the module id defaults to 0 and the second
// parameter is always 0.
CWidgetInfo info(const char* className, const char* label, int module = 0) {
  return CWidgetInfo(QLatin1String(className), QString::fromUtf8(label), CWidgetParameters(module, 0));
}

// ---- page base ----

TEST_F(Pages, InitAsksForTheFullStateOnlyWhenThePageHasAPath) {
  // The same check runs with a module path and with an empty path, expecting one "update" request
  // and none respectively.
  for (const std::string& path : {std::string("$._modules[?(@.id==6)][0]"), std::string()}) {
    RecordingPage::path = path;
    // A new page each pass, destroyed at the end of the pass, so `alive` is zero again before the
    // next one.
    RecordingPage page(CWidgetParameters(6, 0), nullptr);
    int updates = 0;
    QObject::connect(&page, &CWidgetBase::signalUpdate, [&] { ++updates; });
    page.Init();
    EXPECT_EQ(updates, path.empty() ? 0 : 1) << path;
    EXPECT_EQ(page.GetWidgetParameters().GetModuleId(), 6);
  }
}

// With the gate closed, settings and query answers are dropped while status and meter messages
// still reach their handlers; reopening it lets the next setting through.
TEST_F(Pages, ClosedGateDropsSettingsAndQueriesButNotStatusOrMeter) {
  RecordingPage page(CWidgetParameters(), nullptr);
  page.Enable_onSet(false);
  page.slotSet(parse(R"({"path":"$","value":1})"));
  page.slotQuery(parse(R"({"query":"sessions"})"));
  page.slotStatus(parse(R"({"s":1})"));
  page.slotVuMeter(parse(R"({"m":2})"));
  EXPECT_EQ(page.calls, (std::vector<std::string>{R"(status: {"s":1})", R"(meter: {"m":2})"}));
  page.Enable_onSet(true);
  page.slotSet(parse(R"({"path":"$","value":1})"));
  EXPECT_EQ(page.calls.back(), R"(set: {"path":"$","value":1})");
}

// The send handler pushes a setting while the send is in progress. With the last argument false
// the gate is seen closed and that setting is dropped; with true it is seen open and the setting
// is handled.
TEST_F(Pages, SetValueHoldsTheGateOnlyDuringTheSendAndMovesTheValue) {
  RecordingPage page(CWidgetParameters(), nullptr);
  std::vector<std::string> sent;
  std::vector<bool> gateDuringSend;
  QObject::connect(&page, &CWidgetBase::signalConfigure, [&](rapidjson::Value& record) {
    sent.push_back(compact(record));
    gateDuringSend.push_back(page.IsOnSetEnabled());
    // The device's answer to a query during the send is filtered by the gate.
    page.slotSet(parse(R"({"path":"$","value":"during"})"));
  });
  rapidjson::Document holder;
  rapidjson::Value value(rapidjson::kObjectType);
  value.AddMemberRef("attenuation", -200, holder.GetAllocator());
  // The value is moved into the record: afterwards it is null, so the caller cannot send it again
  // by mistake.
  EXPECT_TRUE(page.SetValue(value, holder.GetAllocator(), false));
  EXPECT_TRUE(value.IsNull());
  EXPECT_TRUE(page.IsOnSetEnabled());
  EXPECT_TRUE(page.calls.empty());
  // The pushed answer, arriving afterwards, is handled.
  page.slotSet(parse(R"({"path":"$","value":"after"})"));
  // One call so far: the "during" setting of the first send was dropped, and the "after" one was
  // handled.
  EXPECT_EQ(page.calls.size(), 1u);

  // This overload takes a member name and a plain value, and the record sent carries them as
  // {"mute":true} under the page's path.
  EXPECT_TRUE(page.SetValue("mute", true, true));
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"path":"$._modules[?(@.id==6)][0]","value":{"attenuation":-200}})",
                      R"({"path":"$._modules[?(@.id==6)][0]","value":{"mute":true}})"}));
  EXPECT_EQ(gateDuringSend, (std::vector<bool>{false, true}));
  EXPECT_EQ(page.calls.size(), 2u);  // the second send let its own answer through
}

// The send handler is connected directly, so its exception leaves SetValue; the gate must still be
// reopened, or the page would ignore the device from then on.
TEST_F(Pages, SetValueRestoresTheGateWhenTheSendThrows) {
  RecordingPage page(CWidgetParameters(), nullptr);
  QObject::connect(&page, &CWidgetBase::signalConfigure,
                   [](rapidjson::Value&) { throw std::runtime_error("send failed"); });
  EXPECT_THROW(page.SetValue("mute", false, false), std::runtime_error);
  EXPECT_TRUE(page.IsOnSetEnabled());
}

// Each case names a slot through a member pointer, and each slot is tried twice: once with a
// throwing handler, then once with a working one.
TEST_F(Pages, AHandlerThatThrowsLogsItsLineAndLaterMessagesAreHandled) {
  struct Case {
    void (CWidgetBase::*slot)(Message);
    std::string line;
  };
  const std::vector<Case> cases = {
      {&CWidgetBase::slotSet, "In WidgetBase, line 77: CWidgetBase::slotSet: exception when calling onSet()"},
      {&CWidgetBase::slotQuery, "In WidgetBase, line 93: CWidgetBase::slotQuery: exception when calling onQuery()"},
      {&CWidgetBase::slotStatus, "In WidgetBase, line 109: CWidgetBase::slotStatus: exception when calling onStatus()"},
      {&CWidgetBase::slotVuMeter, "In WidgetBase, line 125: CWidgetBase::slotVuMeter: exception when calling onVuMeter()"},
  };
  for (const Case& c : cases) {
    RecordingPage page(CWidgetParameters(), nullptr);
    // Collects the log lines written while it exists, so each case sees only its own lines.
    tavro::log::capture log;
    page.throwing = true;
    (page.*c.slot)(parse("{}"));
    ASSERT_EQ(log.lines().size(), 1u);
    // The expected line names the base class and the place of its catch, not the page's own code,
    // and it is logged at error priority.
    EXPECT_EQ(log.lines()[0].line, c.line);
    EXPECT_EQ(log.lines()[0].priority, tavro::log::error);
    page.throwing = false;
    (page.*c.slot)(parse("{}"));
    // Two calls: the throwing one, recorded before it threw, and the normal one, which logs
    // nothing new.
    EXPECT_EQ(page.calls.size(), 2u);
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

// The guard's log line names the caller's file and the line of the call, not its own.
TEST(SlotGuard, LogsWhatTheBodyThrowsAtTheLineOfTheCall) {
  // The body is type-erased, so one loop covers a standard exception and a thrown int, which the
  // guard reports as "unknown exception".
  struct Case {
    std::function<void()> body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("page failed"); }, "slotSomething: page failed"},
      {[] { throw 5; }, "slotSomething: unknown exception"},
  };
  for (const Case& c : cases) {
    tavro::log::capture log;
    // Taken from the line just below, so the expectation follows the guard's call even if the code
    // above it moves.
    const int line = __LINE__ + 1;
    RunSlotGuarded("CallerWidget", "slotSomething", [&] { c.body(); });
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].line, "In CallerWidget, line " + std::to_string(line) + ": " + c.message);
    EXPECT_EQ(log.lines()[0].priority, tavro::log::error);
  }
}

// slotBack only forwards the request: exactly one signalBack per call.
TEST_F(Pages, SlotBackEmitsSignalBack) {
  RecordingPage page(CWidgetParameters(), nullptr);
  int backs = 0;
  QObject::connect(&page, &CWidgetBase::signalBack, [&] { ++backs; });
  page.slotBack();
  EXPECT_EQ(backs, 1);
}

// ---- home page ----

TEST(HomePage, TakesTheNameFromTheIdentityRecordOnly) {
  struct Case {
    const char* message;
    const char* label;
  };
  // The name is taken from a whole document at "$" or from the identity record at "$.identity". A
  // path to the name itself, another module, a non-string name, a missing name, a missing or
  // non-string path, or a message that is not an object all leave the label empty.
  const Case cases[] = {
      {R"({"path":"$","value":{"identity":{"name":"Studio A"}}})", "Studio A"},
      {R"({"path":"$.identity","value":{"name":"Studio B"}})", "Studio B"},
      {R"({"path":"$.identity.name","value":"Studio C"})", ""},
      {R"({"path":"$._modules[?(@.id==6)][0]","value":{"name":"DAC"}})", ""},
      {R"({"path":"$","value":{"identity":{"name":42}}})", ""},
      {R"({"path":"$","value":{"identity":{}}})", ""},
      {R"({"value":{"identity":{"name":"no path"}}})", ""},
      {R"({"path":7,"value":{"identity":{"name":"bad path"}}})", ""},
      {R"([1,2])", ""},
  };
  for (const Case& c : cases) {
    // A fresh home page for each case, so a name accepted earlier cannot carry over into the next
    // case.
    CHomeWidget home(CWidgetParameters(), nullptr);
    home.slotSet(parse(c.message));
    EXPECT_EQ(home.DeviceName().toStdString(), c.label) << c.message;
  }
}

// The home page's path is non-empty, so Init requests the full state exactly once; its only next
// page is the volume page.
TEST(HomePage, AsksForTheIdentityAndOffersTheVolumePage) {
  CHomeWidget home(CWidgetParameters(), nullptr);
  EXPECT_EQ(home.GetJsonPath(), "$.identity");
  QVector<CWidgetInfo> next;
  home.GetNextWidgets(next);
  ASSERT_EQ(next.size(), 1);
  EXPECT_EQ(next[0].GetClassName(), QStringLiteral("CVolumeControlWidget"));
  EXPECT_EQ(next[0].GetLabel(), QStringLiteral("Volume"));
  EXPECT_FALSE(home.IsFullScreen());
  int updates = 0;
  QObject::connect(&home, &CWidgetBase::signalUpdate, [&] { ++updates; });
  home.Init();
  EXPECT_EQ(updates, 1);
}

// ---- navigator ----

// A navigator inside a frame of the panel's size, as the panel frame holds it.
struct NavigatorFixture {
  // Stands in for the panel frame at the panel's size: 330 by 448.
  QWidget frame;
  CNavigatorWidget* navigator;
  NavigatorFixture() {
    frame.resize(330, 448);
    // The frame owns the navigator, and pages become the frame's children, so destroying the
    // fixture deletes them too and keeps `alive` at zero.
    navigator = new CNavigatorWidget(&frame);
    navigator->resize(frame.size());
    frame.show();
  }
  // One entry per navigation button: "-" for a hidden button, otherwise its text.
  QStringList visibleButtons() const {
    QStringList texts;
    for (int i = 0; i < CNavigatorWidget::kNavigationButtons; ++i) {
      QPushButton* b = navigator->NavigationButton(i);
      texts << (b->isHidden() ? QStringLiteral("-") : b->text());
    }
    return texts;
  }
};

// The home page is known to the navigator itself; the volume page is known here only through
// SetUp's registration.
TEST_F(Pages, RegistryKnowsTheHomePageAndPagesThatRegisterThemselves) {
  NavigatorFixture f;
  EXPECT_TRUE(f.navigator->IsRegistered(QStringLiteral("CHomeWidget")));
  EXPECT_TRUE(f.navigator->IsRegistered(QStringLiteral("CVolumeControlWidget")));
  EXPECT_FALSE(f.navigator->IsRegistered(QStringLiteral("CNoSuchWidget")));
  f.navigator->ShowWidget(info("CHomeWidget", "Home"));
  EXPECT_NE(dynamic_cast<CHomeWidget*>(f.navigator->CurrentWidget()), nullptr);
  // Pages are siblings of the navigator, over its area above the bar.
  EXPECT_EQ(f.navigator->CurrentWidget()->parentWidget(), &f.frame);
  // 448 minus 408 leaves 40 pixels for the bar at the bottom, which a page that is not full-screen
  // does not cover.
  EXPECT_EQ(f.navigator->CurrentWidget()->geometry(), QRect(0, 0, 330, 408));
}

// The "update" answer arrives before the emit returns, so the page records it as received in Init
// and the bar already shows the name from the identity record. The first page enters no history,
// and its next page fills button 0.
TEST_F(Pages, InitOpensTheVolumePageWhoseInitReceivesTheFullState) {
  NavigatorFixture f;
  RecordingPage::nextPages = {info("CDA_Trim_ModuleWidget", "Trim", 6)};
  // The client answers "update" by pushing the full state before the emit returns.
  QObject::connect(f.navigator, &CNavigatorWidget::signalUpdate, [&] {
    f.navigator->slotSet(parse(R"({"path":"$","value":{"identity":{"name":"DAC 8"}}})"));
  });
  f.navigator->Init();
  ASSERT_EQ(RecordingPage::created.size(), 1u);
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetClassName(), QStringLiteral("CVolumeControlWidget"));
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Volume"));
  EXPECT_EQ(last()->calls,
            (std::vector<std::string>{R"(set in Init: {"path":"$","value":{"identity":{"name":"DAC 8"}}})"}));
  EXPECT_EQ(f.navigator->DeviceName(), QStringLiteral("DAC 8"));
  EXPECT_TRUE(f.navigator->History().isEmpty());
  EXPECT_EQ(f.visibleButtons(), (QStringList{"Trim", "-", "-", "-", "-"}));
}

// With the test factory removed, Init falls back to the real volume page class.
TEST_F(Pages, InitOpensTheBuiltInVolumePage) {
  CNavigatorWidget::UnregisterWidgetClass(QStringLiteral("CVolumeControlWidget"));
  CNavigatorWidget::UnregisterWidgetClass(QStringLiteral("CDA_Trim_ModuleWidget"));
  CNavigatorWidget::UnregisterWidgetClass(QStringLiteral("CSourceSelectionWidget"));
  NavigatorFixture f;
  f.navigator->Init();
  EXPECT_NE(dynamic_cast<CVolumeControlWidget*>(f.navigator->CurrentWidget()), nullptr);
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Volume"));
}

// While the history has fewer than two entries, button i opens next page i. From two entries on,
// button 0 is a back button labelled "< " plus the previous page's label, and button i opens next
// page i - 1, so button 4 asks for a missing fourth page and nothing happens.
TEST_F(Pages, HistoryAndTheBackButtonRule) {
  NavigatorFixture f;
  RecordingPage::nextPages = {info("CDA_Trim_ModuleWidget", "Trim"), info("CSourceSelectionWidget", "Sources")};
  f.navigator->Init();
  EXPECT_EQ(f.visibleButtons(), (QStringList{"Trim", "Sources", "-", "-", "-"}));

  // Button 0 opens the first next page; one entry in the history still shows no back button.
  f.navigator->slotNavigator(0);
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Trim"));
  EXPECT_EQ(f.navigator->History().size(), 1);
  EXPECT_EQ(f.visibleButtons(), (QStringList{"Trim", "Sources", "-", "-", "-"}));

  // With two entries button 0 goes back and the next pages move one place on.
  f.navigator->slotNavigator(1);
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Sources"));
  EXPECT_EQ(f.navigator->History().size(), 2);
  EXPECT_EQ(f.visibleButtons(), (QStringList{"< Trim", "Trim", "Sources", "-", "-"}));
  f.navigator->slotNavigator(2);  // next page 1
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Sources"));
  EXPECT_EQ(f.navigator->History().size(), 3);
  f.navigator->slotNavigator(4);  // no next page 3: nothing
  EXPECT_EQ(f.navigator->History().size(), 3);

  f.navigator->slotNavigator(0);  // back to the page left last
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Sources"));
  EXPECT_EQ(f.navigator->History().size(), 2);
  f.navigator->slotBack();
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Trim"));
  f.navigator->slotBack();
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Volume"));
  EXPECT_TRUE(f.navigator->History().isEmpty());
  f.navigator->slotBack();  // nothing left to go back to
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Volume"));
  // Only the current page is alive; every page that was left has been deleted.
  EXPECT_EQ(RecordingPage::alive, 1);
}

// At 470 by 300 the five 86-pixel buttons start at x = 40 and end exactly at 470 (40 + 5 × 86),
// with the name label under them. A lone '&' in a button's text would become a mnemonic marker, so
// it is doubled to show as itself.
TEST_F(Pages, ButtonsSitInTheBarAndShowAmpersandsAsThemselves) {
  NavigatorFixture f;
  f.frame.resize(470, 300);
  f.navigator->resize(470, 300);
  QApplication::processEvents();
  RecordingPage::nextPages = {info("CDA_Trim_ModuleWidget", "Trim & Polarity"), info("CSourceSelectionWidget", "A")};
  f.navigator->Init();
  for (int i = 0; i < CNavigatorWidget::kNavigationButtons; ++i)
    EXPECT_EQ(f.navigator->NavigationButton(i)->geometry(), QRect(40 + 86 * i, 260, 86, 40)) << i;
  EXPECT_EQ(f.navigator->NavigationButton(4)->geometry().right() + 1, 470);
  EXPECT_EQ(f.navigator->NavigationButton(0)->text(), QStringLiteral("Trim && Polarity"));
  EXPECT_EQ(f.navigator->findChild<QLabel*>(QStringLiteral("label_Navigator"))->geometry(),
            QRect(40, 260, 430, 40));
  // A full-screen page covers the bar too, filling the navigator's whole 470 by 300.
  RecordingPage::fullScreen = true;
  f.navigator->slotNavigator(1);
  EXPECT_EQ(f.navigator->CurrentWidget()->geometry(), QRect(0, 0, 470, 300));
}

// The page throws while the navigator lays it out; the error is logged once, and the bar is still
// placed for the new size.
TEST_F(Pages, APageThatThrowsWhileTheNavigatorIsResizedIsLoggedAndTheBarStillUpdates) {
  NavigatorFixture f;
  RecordingPage::nextPages = {info("CDA_Trim_ModuleWidget", "Trim")};
  f.navigator->Init();
  RecordingPage::throwingFullScreen = true;
  tavro::log::capture log;
  f.navigator->resize(400, 300);
  QApplication::processEvents();
  EXPECT_EQ(f.navigator->NavigationButton(0)->geometry(), QRect(40, 260, 86, 40));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].line.find("resizeEvent: page failed"), std::string::npos);
}

// The failed open leaves no current page: the previous page is gone, a warning is logged, and
// every button is hidden.
TEST_F(Pages, AnUnregisteredClassLogsAWarningAndShowsNoPage) {
  NavigatorFixture f;
  f.navigator->Init();
  tavro::log::capture log;
  f.navigator->gotoWidget(info("CNoSuchWidget", "Nothing"));
  EXPECT_EQ(f.navigator->CurrentWidget(), nullptr);
  EXPECT_EQ(RecordingPage::alive, 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].line, "In NavigatorWidget, line 237: Class CNoSuchWidget is not registered");
  EXPECT_EQ(log.lines()[0].priority, tavro::log::warning);
  EXPECT_EQ(f.visibleButtons(), (QStringList{"-", "-", "-", "-", "-"}));
}

// Relays pass through synchronously, so a snapshot is filled and a query answer reaches onQuery
// before the page's emit returns.
TEST_F(Pages, RelaysRunDirectlyAndNavigationIsQueued) {
  NavigatorFixture f;
  f.navigator->Init();
  RecordingPage* page = last();

  // Page to client: each relay completes before the page's emit returns.
  std::vector<std::string> relayed;
  QObject::connect(f.navigator, &CNavigatorWidget::signalConfigure,
                   [&](rapidjson::Value& v) { relayed.push_back("configure " + compact(v)); });
  QObject::connect(f.navigator, &CNavigatorWidget::signalGetConfig,
                   [&](boost::shared_ptr<rapidjson::Document> d) { d->Parse(R"({"filled":true})"); });
  QObject::connect(f.navigator, &CNavigatorWidget::signalSendQuery, [&](const std::string& q) {
    relayed.push_back("query " + q);
    f.navigator->slotQuery(parse(R"({"query":"sessions","result":["a"]})"));
  });
  QObject::connect(f.navigator, &CNavigatorWidget::signalSendCommand,
                   [&](const std::string& c) { relayed.push_back("command " + c); });
  page->SetValue("mute", true, true);
  auto snapshot = boost::make_shared<rapidjson::Document>();
  Q_EMIT page->signalGetConfig(snapshot);
  EXPECT_EQ(compact(*snapshot), R"({"filled":true})");
  Q_EMIT page->signalSendQuery("sessions");
  EXPECT_EQ(page->calls.back(), R"(query: {"query":"sessions","result":["a"]})");
  Q_EMIT page->signalSendCommand("update");
  EXPECT_EQ(relayed, (std::vector<std::string>{
                         R"(configure {"path":"$._modules[?(@.id==6)][0]","value":{"mute":true}})",
                         "query sessions", "command update"}));

  // Client to page.
  f.navigator->slotStatus(parse(R"({"st":1})"));
  f.navigator->slotVuMeter(parse(R"({"vu":2})"));
  EXPECT_EQ(page->calls[page->calls.size() - 2], R"(status: {"st":1})");
  EXPECT_EQ(page->calls.back(), R"(meter: {"vu":2})");

  // A page asking to leave is deleted only after its own code has returned.
  Q_EMIT page->signalGotoWidget(info("CDA_Trim_ModuleWidget", "Trim"));
  EXPECT_EQ(RecordingPage::created.size(), 1u);
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Volume"));
  QApplication::processEvents();
  EXPECT_EQ(RecordingPage::created.size(), 2u);
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Trim"));
  // Going back is queued in the same way: the current label changes only after events are
  // processed.
  last()->slotBack();
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Trim"));
  QApplication::processEvents();
  EXPECT_EQ(f.navigator->CurrentWidgetInfo().GetLabel(), QStringLiteral("Volume"));
  EXPECT_EQ(RecordingPage::alive, 1);
}

// "TextLabel" is the label's text before any identity record has arrived; a module record and a
// null name leave "Desk" in place.
TEST_F(Pages, TheBarShowsTheNameOnlyFromIdentityRecordsAndHomeExits) {
  NavigatorFixture f;
  f.navigator->Init();
  EXPECT_EQ(f.navigator->DeviceName(), QStringLiteral("TextLabel"));
  f.navigator->slotSet(parse(R"({"path":"$","value":{"identity":{"name":"Desk"}}})"));
  f.navigator->slotSet(parse(R"({"path":"$._modules[?(@.id==6)][0]","value":{"name":"Module"}})"));
  f.navigator->slotSet(parse(R"({"path":"$.identity","value":{"name":null}})"));
  EXPECT_EQ(f.navigator->DeviceName(), QStringLiteral("Desk"));
  EXPECT_EQ(last()->calls.size(), 3u);  // the page saw every one, first

  int exits = 0;
  // Pressing the home button asks the navigator's owner to exit, through signalExit, and does not
  // open the home page.
  QObject::connect(f.navigator, &CNavigatorWidget::signalExit, [&] { ++exits; });
  QTest::mouseClick(f.navigator->findChild<QPushButton*>(QStringLiteral("pushButton_Navigator_Home")),
                    Qt::LeftButton);
  EXPECT_EQ(exits, 1);
}

}  // namespace
