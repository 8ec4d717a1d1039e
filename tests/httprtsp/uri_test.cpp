/*
 * Checks the uri class against tables of inputs. Construction splits text into scheme, authority,
 * path, query and fragment, and takes host and port from the authority. as_string and to_string
 * rebuild the text, urlencode and urldecode convert escapes in both directions, and decode_path
 * returns false whenever decoding would let one path name stand for another.
 */
#include "httprtsp/uri.h"

#include <gtest/gtest.h>

#include <string>

using httprtsp::uri;

namespace {

// One row per input. Each pointer is the exact text the matching accessor must return, with an
// empty string where that part is absent.
struct split_case {
  const char* text;
  const char* scheme;
  const char* authority;
  const char* path;
  const char* query;
  const char* fragment;
  const char* host;
  const char* port;
};

const split_case split_cases[] = {
    {"rtsp://h:8554/a/b?x=1&y=2#top", "rtsp", "h:8554", "/a/b", "x=1&y=2", "#top", "h", "8554"},
    {"rtsp://10.0.0.5/stream", "rtsp", "10.0.0.5", "/stream", "", "", "10.0.0.5", "554"},
    {"/index.html?a=b", "", "", "/index.html", "a=b", "", "", ""},
    {"http://h", "http", "h", "", "", "", "h", "80"},
    {"HTTP://h", "HTTP", "h", "", "", "", "h", ""},
    {"http://h:", "http", "h:", "", "", "", "h", ""},
    {"x://a:b:c/p", "x", "a:b:c", "/p", "", "", "a", "b:c"},
    {"", "", "", "", "", "", "", ""},
    {"//h/p", "", "h", "/p", "", "", "h", ""},
    {"a/b:c", "", "", "a/b:c", "", "", "", ""},        // a "/" before the ":" : no scheme
    {":x", "", "", ":x", "", "", "", ""},              // an empty scheme is none
    {"/p?q?r#f#g", "", "", "/p", "q?r", "#f#g", "", ""},
    {"/line\nbreak", "", "", "/line\nbreak", "", "", "", ""},
};

}  // namespace

TEST(Uri, SplitsTheFiveComponentsAndTheAuthority) {
  for (const auto& c : split_cases) {
    SCOPED_TRACE(c.text);
    uri u(c.text);
    EXPECT_EQ(u.scheme(), c.scheme);
    EXPECT_EQ(u.authority(), c.authority);
    EXPECT_EQ(u.path(), c.path);
    EXPECT_EQ(u.query(), c.query);
    EXPECT_EQ(u.fragment(), c.fragment);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.port(), c.port);
  }
}

TEST(Uri, RebuildsWithTheAuthorityOnlyBehindAScheme) {
  EXPECT_EQ(uri("rtsp://h/p?q#f").as_string(), "rtsp://h/p?q#f");
  // An authority parsed without a scheme is dropped on rebuild, so "//h/p" comes back as "/p".
  EXPECT_EQ(uri("//h/p").as_string(), "/p");
  EXPECT_EQ(uri("/index.html?a=b").as_string(), "/index.html?a=b");
  EXPECT_EQ(uri("").to_string(), "[scheme: , authority: , path: , query: , fragment: ]");
  EXPECT_EQ(uri("http://h/p?q#f").to_string(), "[scheme: http, authority: h, path: /p, query: q, fragment: #f]");
}

TEST(Uri, EncodesEveryByteButLettersDigitsAndNineMarks) {
  // Escapes use lowercase hex, and each byte of a multibyte UTF-8 character is escaped on its own,
  // so the two bytes of "ü" become "%c3%bc".
  EXPECT_EQ(uri::urlencode("a b/\xc3\xbc"), "a%20b/%c3%bc");
  EXPECT_EQ(uri::urlencode("x+y"), "x%2by");
  EXPECT_EQ(uri::urlencode("~!*()'/-:"), "~!*()'/-:");
  EXPECT_EQ(uri::urlencode("%?&=#"), "%25%3f%26%3d%23");
  EXPECT_EQ(uri::urlencode(std::string(1, '\0')), "%00");
  // Control bytes, high bytes and spaces survive an encode followed by a decode unchanged.
  EXPECT_EQ(uri::urldecode(uri::urlencode("\x01\xff q")), "\x01\xff q");
}

// "+" decodes to a space. Any "%" not followed by exactly two hex digits empties the whole result,
// even after valid text such as "abc". Leading white space, signs and "0x" are refused where a
// number parser would take them.
TEST(Uri, DecodesExactlyTwoHexDigitsPerEscapeAndNothingElse) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"a+b%41", "a bA"},
      {"%2B", "+"},
      {"%2b%2F", "+/"},
      {"%00", std::string(1, '\0')},
      {"%e9", "\xe9"},
      {"abc%4", ""},
      {"%", ""},
      {"%G1", ""},
      {"%4 ", ""},
      {"% 1", ""},   // no white space before the digits
      {"%-1", ""},   // and no sign
      {"%+1", ""},
      {"%0x1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(uri::urldecode(c.in), c.out);
  }
}

// Path decoding keeps "+" literal and decodes each escape only once. It fails on an escaped slash
// or NUL and on any malformed escape. Dot segments pass through for the caller to judge.
TEST(Uri, PathDecodingRefusesWhatWouldMakeOneNameStandForAnother) {
  struct {
    const char* in;
    bool ok;
    std::string out;
  } cases[] = {
      {"/a%20b.txt", true, "/a b.txt"},
      {"/a+b", true, "/a+b"},             // "+" is a plain character in a path
      {"/%C3%A9t%C3%A9", true, "/\xc3\xa9t\xc3\xa9"},
      {"/%2541", true, "/%41"},           // decoded once, not twice
      {"/a%2Fb", false, ""},
      {"/a%2fb", false, ""},
      {"/a%00", false, ""},
      {"/a%zz", false, ""},
      {"/a%4", false, ""},
      {"/%2e%2e/x", true, "/../x"},       // decoded here; the file server refuses the segment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    EXPECT_EQ(uri::decode_path(c.in, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
  std::string out;
  // A raw NUL byte is refused as well, so the four-byte string is built with an explicit length to
  // keep the bytes after it.
  EXPECT_FALSE(uri::decode_path(std::string("/a\0b", 4), out));
}
