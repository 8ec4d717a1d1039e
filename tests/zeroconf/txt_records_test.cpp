/*
 * Exercises zeroconf::dns_txt_records in both directions. The encoder writes each non-empty string
 * as a length byte followed by its bytes, and it refuses a whole list when one string or the total
 * is too long. The static parser splits wire data back into strings without reading past the
 * length it is given. The helpers here turn a record into comparable bytes and run the parser on a
 * pre-filled vector.
 */
#include "zeroconf/dns_txt_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zeroconf::dns_txt_records;

namespace {

// A refused or empty encoding has a null data(), which maps to an empty string so no null pointer
// is read.
std::string bytes_of(const dns_txt_records& r) {
  return r.data() ? std::string(static_cast<const char*>(r.data()), r.length()) : std::string();
}

std::vector<std::string> parse(const std::string& wire) {
  // Pre-filled with "stale" so every parse also checks that parser replaces the vector's contents
  // rather than appending.
  std::vector<std::string> out{"stale"};
  EXPECT_TRUE(dns_txt_records::parser(out, static_cast<unsigned short>(wire.size()), wire.data()));
  return out;
}

}  // namespace

TEST(DnsTxtRecords, EncodesEachNonEmptyStringAfterItsLengthByte) {
  dns_txt_records record({"a=1", "", "b=22"});
  // 1+3 for "a=1", nothing for "", and 1+4 for "b=22" give 9 bytes.
  EXPECT_EQ(record.length(), 9);
  EXPECT_EQ(bytes_of(record), std::string("\x03" "a=1" "\x04" "b=22"));
  EXPECT_EQ(parse(bytes_of(record)), (std::vector<std::string>{"a=1", "b=22"}));
}

TEST(DnsTxtRecords, EncoderLimitsDecideBetweenFullAndEmptyRecord) {
  struct row {
    const char* what;
    std::vector<std::string> entries;
    unsigned short length;  // 0: refused or nothing to encode
  };
  // A 127-byte string encodes as 1+127 = 128 bytes. One 128-byte string makes the whole list
  // refused, even beside a valid one. 300 strings of 1+108 bytes give 32700 and are accepted,
  // while 301 give 32809 and are refused. So the total limit lies somewhere from 32700 up to
  // 32808.
  const std::vector<row> rows = {
      {"string of 127 bytes", {std::string(127, 'x')}, 128},
      {"string of 128 bytes", {std::string(127, 'x'), std::string(128, 'y')}, 0},
      {"300 strings of 108 bytes", std::vector<std::string>(300, std::string(108, 'k')), 32700},
      {"301 strings of 108 bytes", std::vector<std::string>(301, std::string(108, 'k')), 0},
      {"empty list", {}, 0},
      {"empty strings only", {"", "", ""}, 0},
  };
  for (const row& r : rows) {
    dns_txt_records record(r.entries);
    EXPECT_EQ(record.length(), r.length) << r.what;
    // data() is null exactly when the length is 0, whether the list was refused or had nothing to
    // encode.
    EXPECT_EQ(record.data() == nullptr, r.length == 0) << r.what;
  }
}

TEST(DnsTxtRecords, RefusedListLeavesEarlierEncodingUntouched) {
  dns_txt_records record({"a=1"});
  // A refused list makes encoder return false and keeps the bytes from the earlier successful
  // encoding.
  EXPECT_FALSE(record.encoder({std::string(128, 'z')}));
  EXPECT_EQ(bytes_of(record), std::string("\x03" "a=1"));
}

TEST(DnsTxtRecords, ParserNeverReadsPastTheGivenLength) {
  struct row {
    const char* what;
    std::string wire;
    std::vector<std::string> strings;
  };
  // A lone zero byte is one empty string. A length byte that claims more than remains drops that
  // string and ends the parse. The fourth row passes 5 explicitly, because a std::string built
  // from a char pointer would stop at the embedded zero byte.
  const std::vector<row> rows = {
      {"single zero byte is one empty string", std::string(1, '\0'), {""}},
      {"length byte claims more than remains", std::string("\x05" "ab"), {}},
      {"last string cut short", std::string("\x01" "a" "\x03" "bc"), {"a"}},
      {"empty string between two", std::string("\x01" "a" "\x00" "\x01" "b", 5), {"a", "", "b"}},
      {"nothing", std::string(), {}},
  };
  for (const row& r : rows) EXPECT_EQ(parse(r.wire), r.strings) << r.what;

  std::vector<std::string> out{"stale"};
  // A null buffer with a non-zero length yields no strings and still returns true.
  EXPECT_TRUE(dns_txt_records::parser(out, 4, nullptr));
  EXPECT_TRUE(out.empty());
}
