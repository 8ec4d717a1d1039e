/*
 * Checks each protocol name constant against the exact text on the wire, for device fields, Bayeux
 * fields and channel paths. Also checks the two JSON writers: compact rjsonToString, and
 * rjsonToStyledString, which indents by four spaces. Both must print scalars and empty containers
 * identically. Inputs go through a local parse helper that records a parse failure without
 * stopping the test.
 */
#include "client/vocabulary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parse without a length stops at the first NUL, which is fine here because no input literal holds
// one.
rapidjson::Document parse(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// Pairs each identifier with its wire text where the two are spelled differently, such as clazz
// for "class" and nanos for "nsec".
TEST(ProtocolNames, TextsDifferFromIdentifiersWhereTheDeviceSaysSo) {
  const struct {
    const char* constant;
    const char* text;
  } cases[] = {
      {device::fields::clazz, "class"},
      {device::fields::seconds, "sec"},
      {device::fields::nanos, "nsec"},
      {device::fields::slave_only, "slaveOnly"},
      {device::fields::delay_mechanism, "delayMechanism"},
      {device::fields::sample_rate, "sampleRate"},
      {device::fields::channel_count_cap, "channelCountCapture"},
      {device::fields::channel_count_play, "channelCountPlay"},
      {device::fields::audio_block_size, "audioBlockSize"},
      {device::fields::frame_size, "frameSize"},
      {device::fields::clock_domain, "clockDomain"},
      {device::fields::channel_count, "channelCount"},
      {device::fields::manual_SDP, "manual_SDP"},
      {cometd::field::client_id, "clientId"},
      {cometd::field::minimum_version, "minimumVersion"},
      {cometd::field::supported_connection_types, "supportedConnectionTypes"},
      {cometd::field::connection_type, "connectionType"},
      {device::channels::settings_channel, "/ravenna/settings"},
      {device::channels::query_channel, "/ravenna/query"},
      {device::channels::status_channel, "/ravenna/status"},
      {device::channels::meter_channel, "/ravenna/meter"},
      {device::channels::service_settings_channel, "/service/ravenna/settings"},
      {device::channels::service_commands_channel, "/service/ravenna/commands"},
      {device::channels::service_query_channel, "/service/ravenna/query"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.constant, c.text);
}

// EXPECT_STREQ compares the texts, so the constants need not be the same pointer.
TEST(ProtocolNames, SharedNamesHaveTheSameText) {
  EXPECT_STREQ(device::fields::data, cometd::field::data);
  EXPECT_STREQ(device::fields::id, cometd::field::id);
}

TEST(JsonWriters, WriteEmptyContainersAsTheirBracketsAlone) {
  // The styled writer puts no newline or indentation inside an empty container.
  for (const char* text : {"{}", "[]"}) {
    const auto document = parse(text);
    EXPECT_EQ(ravenna::rjsonToString(document), text);
    EXPECT_EQ(ravenna::rjsonToStyledString(document), text);
  }
}

TEST(JsonWriters, CompactWriterAddsNoWhitespaceAndKeepsMemberOrder) {
  // The input has spaces and an escaped quote. The output drops the whitespace, keeps "z" before
  // "a" as written, and escapes the quote again.
  const auto document =
      parse("[ {\"z\" : 1, \"a\" : [true, null], \"m\" : \"x\\\"y\"} ]");
  EXPECT_EQ(ravenna::rjsonToString(document), "[{\"z\":1,\"a\":[true,null],\"m\":\"x\\\"y\"}]");
}

TEST(JsonWriters, StyledWriterIndentsFourSpacesPerLevel) {
  const auto document = parse("{\"a\":[1,{\"b\":null}]}");
  // Each nesting level adds four spaces, each colon is followed by one space, and each array item
  // gets its own line.
  EXPECT_EQ(ravenna::rjsonToStyledString(document),
            "{\n    \"a\": [\n        1,\n        {\n            \"b\": null\n        }\n    ]\n}");
}

TEST(JsonWriters, WriteScalarsAlone) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {{"\"s\"", "\"s\""}, {"-12", "-12"}, {"true", "true"}, {"false", "false"},
               {"null", "null"}, {"1.5", "1.5"}};
  // A bare scalar is a whole document, and both writers print it unchanged; 1.5 comes back
  // exactly.
  for (const auto& c : cases) {
    const auto document = parse(c.json);
    EXPECT_EQ(ravenna::rjsonToString(document), c.text);
    EXPECT_EQ(ravenna::rjsonToStyledString(document), c.text);
  }
}

TEST(JsonWriters, CopyBytesPastAnEmbeddedNul) {
  rapidjson::Value value;
  value.SetString(rapidjson::StringRef("a\0b", 3));
  EXPECT_EQ(ravenna::rjsonToString(value), std::string("\"a\\u0000b\""));
}

}  // namespace
