// The multipart splitter at every split of its input, and the in-memory form handler.
#include "httprtsp/multipart.h"
#include "httprtsp/post_multipart_form_handler.h"
#include "tests/httprtsp/capture_connection.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using httprtsp::multipart_parser;

namespace {

// One recorded part: its header fields, all its data chunks joined, and whether part_end arrived.
struct part {
  multipart_parser::fields_type fields;
  std::string data;
  bool ended = false;
};

// part_data and part_end write to parts.back(), so they rely on part_begin having come first.
class recording_sink : public multipart_parser::sink {
 public:
  void part_begin(const multipart_parser::fields_type& fields) override {
    parts.push_back(part{fields, "", false});
  }
  void part_data(const char* data, std::size_t size) override { parts.back().data.append(data, size); }
  void part_end() override { parts.back().ended = true; }
  std::vector<part> parts;
};

// The parts of `body`, fed in pieces of `piece` bytes; `ok` is the last feed's verdict.
std::vector<part> split(const std::string& body, const std::string& boundary, std::size_t piece, bool* ok = nullptr,
                        bool finish = true, std::size_t max_header = 16 * 1024) {
  // Each call makes a new parser; max_header bounds the size of one part's header block.
  recording_sink sink;
  multipart_parser parser(boundary, sink, max_header);
  bool good = true;
  // Feeding stops at the first false verdict; the last piece may be shorter than piece.
  for (std::size_t at = 0; at < body.size() && good; at += piece)
    good = parser.feed(body.data() + at, std::min(piece, body.size() - at));
  // finish is skipped on request, so a test can see a part left open at the end of the input.
  if (good && finish) parser.finish();
  if (ok) *ok = good;
  return sink.parts;
}

// Three parts between a preamble and an epilogue: two fields with data full of near-delimiters,
// one field with empty data, and no fields at all. Text after the closing --b-- yields no part.
const std::string three_parts =
    "preamble\r\n"
    "--b\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "abc\r\n-b\r\n- -b --b\r\n--"   // near-delimiters belong to the data
    "\r\n--b\r\n"
    "Content-Disposition: form-data; name=\"empty\"\r\n"
    "\r\n"
    "\r\n--b\r\n"
    "\r\n"
    "no headers\r\n"
    "--b--\r\n"
    "epilogue --b\r\n";

}  // namespace

// Every piece size from 1 byte to the whole body is tried, so a delimiter or header split across
// feed calls must still give the same parts.
TEST(MultipartParser, SplitsPartsAtEveryPieceSize) {
  for (std::size_t piece = 1; piece <= three_parts.size(); ++piece) {
    SCOPED_TRACE(piece);
    bool ok = false;
    auto parts = split(three_parts, "b", piece, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].data, "abc\r\n-b\r\n- -b --b\r\n--");
    EXPECT_EQ(parts[0].fields.size(), 2u);
    EXPECT_EQ(parts[0].fields["Content-Type"], "application/octet-stream");
    EXPECT_EQ(parts[0].fields["Content-Disposition"], "form-data; name=\"f\"; filename=\"x.bin\"");
    EXPECT_EQ(parts[1].data, "");
    EXPECT_TRUE(parts[1].ended);
    EXPECT_TRUE(parts[2].fields.empty());
    EXPECT_EQ(parts[2].data, "no headers");
  }
}

// Without a closing --b--, finish ends the open part and drops the CRLF before where a delimiter
// would be. Input with no delimiter gives no parts, and without finish the part stays open.
TEST(MultipartParser, BodyWithoutTheClosingDelimiterEndsItsLastPartBeforeTheFinalLineBreak) {
  auto parts = split("--b\r\nA: 1\r\n\r\nabc\r\n", "b", 2);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].data, "abc");
  EXPECT_TRUE(parts[0].ended);
  EXPECT_TRUE(split("no delimiter at all", "b", 4).empty());
  auto unfinished = split("--b\r\nA: 1\r\n\r\nabc", "b", 3, nullptr, false);
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_FALSE(unfinished[0].ended);
}

// A header line becomes a field only if it contains ": " and is split at the first one, so "broken
// line" and "X:y" are dropped while Name gets "v: w".
TEST(MultipartParser, HeaderLinesWithoutTheirOwnSeparatorAreNoFields) {
  auto parts = split("--b\r\nbroken line\r\nName: v: w\r\nX:y\r\n\r\nd\r\n--b--", "b", 5);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].fields, (multipart_parser::fields_type{{"Name", "v: w"}}));
  EXPECT_EQ(parts[0].data, "d");
}

// The header block of about 100 bytes is over a 64-byte bound, so feed returns false, but it fits
// within 200.
TEST(MultipartParser, AHeaderBlockOverItsBoundFailsTheBody) {
  std::string body = "--b\r\nX: " + std::string(100, 'h') + "\r\n\r\ndata\r\n--b--";
  bool ok = true;
  split(body, "b", 7, &ok, true, 64);
  EXPECT_FALSE(ok);
  split(body, "b", 7, &ok, true, 200);
  EXPECT_TRUE(ok);
}

// multipart_boundary needs the exact "; boundary=" text. It strips surrounding quotes, so spaces
// and ; may appear inside, and stops an unquoted value at the next ;. An empty or unclosed quoted
// value is bad, and 70 characters is the longest accepted.
TEST(MultipartBoundary, ParsedOnceWithQuotesRemovedAndItsLengthChecked) {
  struct {
    const char* type;
    httprtsp::multipart_type kind;
    const char* boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", httprtsp::multipart_type::form_data, "abc"},
      {"multipart/form-data; boundary=\"a b;c\"", httprtsp::multipart_type::form_data, "a b;c"},
      {"multipart/form-data; boundary=abc; charset=x", httprtsp::multipart_type::form_data, "abc"},
      {"multipart/form-data; boundary=", httprtsp::multipart_type::bad_boundary, ""},
      {"multipart/form-data; boundary=\"\"", httprtsp::multipart_type::bad_boundary, ""},
      {"multipart/form-data; boundary=\"abc", httprtsp::multipart_type::bad_boundary, ""},
      {"multipart/form-data;boundary=abc", httprtsp::multipart_type::not_form_data, ""},
      {"text/plain", httprtsp::multipart_type::not_form_data, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::string boundary;
    EXPECT_EQ(httprtsp::multipart_boundary(c.type, boundary), c.kind);
    if (c.kind == httprtsp::multipart_type::form_data) {
      EXPECT_EQ(boundary, c.boundary);
    }
  }
  std::string boundary;
  EXPECT_EQ(httprtsp::multipart_boundary("multipart/form-data; boundary=" + std::string(70, 'x'), boundary),
            httprtsp::multipart_type::form_data);
  EXPECT_EQ(httprtsp::multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'x'), boundary),
            httprtsp::multipart_type::bad_boundary);
}

namespace {

// Records, for each part passed on, its field count and its data.
class counting_form_handler : public httprtsp::post_multipart_form_handler {
 public:
  void handle_upload(boost::shared_ptr<httprtsp::connection>, boost::shared_ptr<const httprtsp::request>,
                     std::map<std::string, std::string>& fields, std::vector<char>& data) override {
    seen.emplace_back(fields.size(), std::string(data.begin(), data.end()));
  }
  std::vector<std::pair<std::size_t, std::string>> seen;
};

struct form_result {
  std::vector<int> codes;
  std::vector<std::pair<std::size_t, std::string>> parts;
};

// Sends one request through the form handler and collects the status code of every reply written
// to the capturing connection, plus the parts given to handle_upload. A null type adds no
// Content-Type field and an empty body sets no content.
form_result post_form(const std::string& method, const std::string& protocol, const char* type, const std::string& body) {
  auto r = boost::make_shared<httprtsp::request>(method, "/form", protocol);
  if (type) r->add_header("Content-Type", type);
  if (!body.empty()) r->content(body);
  auto connection = boost::make_shared<capture_connection>();
  counting_form_handler handler;
  handler.handle_request(connection, r);
  form_result result;
  for (auto& m : connection->messages)
    result.codes.push_back(static_cast<int>(boost::dynamic_pointer_cast<const httprtsp::reply>(m)->status_code));
  result.parts = handler.seen;
  return result;
}

}  // namespace

// Each case writes exactly one reply. Parts with empty data are not passed on, so four parts give
// three uploads, and a body with no part left gets 400. No delimiter, no body or a bad boundary
// also gets 400, as does an RTSP POST with no body. A type without the exact "; boundary=" text,
// or no type at all, gets 501, and a GET gets 403.
TEST(PostMultipartForm, AnswersOnceAfterAllPartsAndRefusesWhatItCannotTake) {
  const char* form = "multipart/form-data; boundary=b";
  auto one = post_form("POST", "HTTP/1.1", form, "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--b--\r\n");
  EXPECT_EQ(one.codes, std::vector<int>{200});
  EXPECT_EQ(one.parts, (std::vector<std::pair<std::size_t, std::string>>{{1, "abc"}}));

  auto three = post_form("POST", "HTTP/1.1", form, "--b\r\n\r\n1\r\n--b\r\n\r\n\r\n--b\r\n\r\n2\r\n--b\r\n\r\n3\r\n--b--");
  EXPECT_EQ(three.codes, std::vector<int>{200});
  EXPECT_EQ(three.parts.size(), 3u);

  EXPECT_EQ(post_form("POST", "HTTP/1.1", form, "--b\r\n\r\n\r\n--b--").codes, std::vector<int>{400});
  EXPECT_EQ(post_form("POST", "HTTP/1.1", form, "no delimiter").codes, std::vector<int>{400});
  EXPECT_EQ(post_form("POST", "HTTP/1.1", form, "").codes, std::vector<int>{400});
  EXPECT_EQ(post_form("POST", "HTTP/1.1", "multipart/form-data; boundary=\"b\"", "--b\r\n\r\nq\r\n--b--").codes,
            std::vector<int>{200});
  EXPECT_EQ(post_form("POST", "HTTP/1.1", "multipart/form-data; boundary=", "--\r\n").codes, std::vector<int>{400});
  EXPECT_EQ(post_form("POST", "HTTP/1.1", "multipart/form-data;boundary=b", "--b\r\n\r\nq\r\n--b--").codes,
            std::vector<int>{501});
  EXPECT_EQ(post_form("POST", "HTTP/1.1", nullptr, "x").codes, std::vector<int>{501});
  EXPECT_EQ(post_form("GET", "HTTP/1.1", form, "").codes, std::vector<int>{403});
  EXPECT_EQ(post_form("POST", "RTSP/1.0", form, "").codes, std::vector<int>{400});
}
