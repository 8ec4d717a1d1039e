/*
 * Tests the logging front end through capture, which installs a recording sink while it lives and
 * returns the lines with their priorities. The tests cover the file-and-line prefix with an
 * optional category, the raw form, truncation, peer text, and nested captures.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <string>

using tavro::log::capture;

TEST(Log, PrefixesFileAndLine) {
  capture cap;
  tavro::log::write(tavro::log::error, nullptr, "connection", 42, "lost %d bytes", 7);
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].line, "In connection, line 42: lost 7 bytes");
  // Error maps to priority 3, warning to 4 and debug to 7, matching syslog's severity numbers.
  EXPECT_EQ(cap.lines()[0].priority, 3);
}

TEST(Log, PrefixesCategoryTag) {
  capture cap;
  tavro::log::write(tavro::log::warning, "zeroconf_category", "bonjour_client", 9, "%s", "gone");
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].line, "[zeroconf_category] In bonjour_client, line 9: gone");
  EXPECT_EQ(cap.lines()[0].priority, 4);
}

TEST(Log, RawLineHasNoPrefix) {
  capture cap;
  tavro::log::write_raw(tavro::log::error, "rapidjson: %s", "x");
  EXPECT_TRUE(cap.contains("rapidjson: x"));
}

// Both forms stop at 511 characters of the 2000, and the prefixed line keeps its whole prefix in
// front.
TEST(Log, CutsLinesAt511CharactersPlusNul) {
  capture cap;
  const std::string longText(2000, 'x');
  tavro::log::write(tavro::log::info, "httprtsp_category", "f", 1, "%s", longText.c_str());
  tavro::log::write_raw(tavro::log::info, "%s", longText.c_str());
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line.size(), 511u);
  EXPECT_EQ(lines[0].line.rfind("[httprtsp_category] In f, line 1: xxx", 0), 0u);
  EXPECT_EQ(lines[1].line, std::string(511, 'x'));
}

// The peer text is passed as an argument to "%s" or through emit, so its conversions print as
// text.
TEST(Log, PeerTextIsNeverAFormat) {
  capture cap;
  const std::string peer = "%n%s%x%%";
  tavro::log::write(tavro::log::debug, nullptr, "connection", 3, "%s", peer.c_str());
  tavro::log::emit(tavro::log::debug, peer.c_str());
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, "In connection, line 3: %n%s%x%%");
  EXPECT_EQ(lines[1].line, "%n%s%x%%");
  EXPECT_EQ(lines[1].priority, 7);
}

// When inner is destroyed, outer's sink must come back, so only "outer" reaches outer.
TEST(Log, CaptureRestoresThePreviousSink) {
  capture outer;
  {
    capture inner;
    tavro::log::emit(tavro::log::info, "inner");
    EXPECT_TRUE(inner.contains("inner"));
  }
  tavro::log::emit(tavro::log::info, "outer");
  EXPECT_FALSE(outer.contains("inner"));
  EXPECT_TRUE(outer.contains("outer"));
}
