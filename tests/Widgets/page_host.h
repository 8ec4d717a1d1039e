// A panel page in a test window, wired as the navigator wires it: snapshots come from a
// configuration held by the test (the simulated device's document, edited per case), the
// "update" command answers with its full state and the "sessions" query with `answer`, both
// before their emit returns; change records are collected, compact, with the page's on-set
// gate at the time of the send, where the navigator would relay them.
#pragma once

#include "Widgets/WidgetBase.h"
#include "client/vocabulary.h"
#include "log/log.h"
#include "tools/device_simulator/device.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro::test {

using tavro::sim::json;

// The style the panel frame gives every page.
inline const char* const kViewStyle = "* {background-color: #000000; color: #DDDDDD; border: 0px;}";

inline boost::shared_ptr<const rapidjson::Document> ParseMessage(const std::string& text) {
  auto d = boost::make_shared<rapidjson::Document>();
  d->Parse(text.c_str(), text.size());
  EXPECT_FALSE(d->HasParseError()) << text;
  return d;
}

// Whether some captured log line holds that text.
inline bool Logged(const tavro::log::capture& log, const std::string& part) {
  for (const auto& entry : log.lines())
    if (entry.line.find(part) != std::string::npos) return true;
  return false;
}

// The document with module 6 a multichannel converter: eight analog outputs at 0 dB.
inline json EightChannels(json config) {
  json& dac = config["_modules"][5];
  dac["sub_type"] = 2;
  dac["speaker_set"] = 0;
  dac["analogouts"] = json::array();
  for (int i = 0; i < 8; ++i) dac["analogouts"].push_back({{"id", i + 1}, {"trim", 0}, {"phase", false}});
  return config;
}

class PageHost : public ::testing::Test {
 protected:
  void SetUp() override { host.setStyleSheet(QLatin1String(kViewStyle)); }
  void TearDown() override {
    if (window) QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  }

  // Connects a new page filling the window, calls its Init (unless told not to) and shows it.
  void Attach(CWidgetBase* page, bool init = true) {
    current = page;
    page->setGeometry(0, 0, host.width(), host.height());
    QObject::connect(page, &CWidgetBase::signalConfigure, [this, page](rapidjson::Value& v) {
      records.push_back(ravenna::rjsonToString(v));
      gates.push_back(page->IsOnSetEnabled());
    });
    QObject::connect(page, &CWidgetBase::signalGetConfig, [this](boost::shared_ptr<rapidjson::Document> d) {
      const std::string text = config.dump();
      d->Parse(text.c_str(), text.size());
    });
    QObject::connect(page, &CWidgetBase::signalUpdate, [this] { Push("$", config); });
    QObject::connect(page, &CWidgetBase::signalSendQuery, [this, page](std::string query) {
      queries.push_back(query);
      if (!answer.is_null()) page->slotQuery(ParseMessage(answer.dump()));
    });
    QObject::connect(page, &CWidgetBase::signalBack, [this] { records.push_back("back"); });
    if (init) page->Init();
    page->show();  // the navigator shows each page it opens
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    window = host.windowHandle();
  }
  // A settings message from the device to the current page.
  void Push(const std::string& path, const json& value) {
    current->slotSet(ParseMessage(json{{"path", path}, {"value", value}}.dump()));
  }
  QPoint InWindow(const QWidget* w, QPoint p) const { return w->mapTo(&host, p); }

  json config = tavro::sim::default_document();
  json answer = {{"query", "sessions"}, {"result", {"Control Room_2CH", "Stage Box_8CH", "Studio A", "Talkback_HP"}}};
  QWidget host;
  CWidgetBase* current = nullptr;
  QWindow* window = nullptr;
  std::vector<std::string> records;  // "back" where the page asked to go back
  std::vector<bool> gates;
  std::vector<std::string> queries;
};

}  // namespace tavro::test
