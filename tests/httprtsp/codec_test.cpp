/*
 * Checks that the text codec reaches the same verdict, stops at the same byte and gives the same
 * message however its input is cut. A table of cases is fed whole, one byte per call, and in two
 * pieces split at every offset. Other tests cover back-to-back messages in one range, replies
 * whose body runs to the end of the stream, codec state after a false verdict or a reset, and a
 * recorded fuzz input replayed through codec_feed. The rest cover default limits, how body storage
 * grows, logging of a failed reservation, format() and the character classes. feed() drives one
 * codec the way a connection's reads would, and describe() turns a result into comparable text.
 */
#include "httprtsp/httprtsp_message_format.h"
#include "log/log.h"
#include "tests/httprtsp/codec_feed.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using httprtsp::codec_limits;
using httprtsp::httprtsp_message_format;

namespace {

// What a parse ended with: the verdict, how many input bytes it took, and the message.
struct outcome {
  // "more" means no piece gave a verdict and end_of_stream() returned no message.
  std::string verdict;  // "true", "false", "close" (completed by the end of the stream) or "more"
  // Offset of the codec's stop position from the start of the whole input, not of the last piece;
  // set to the input's size for "close" and "more".
  std::size_t consumed = 0;
  boost::shared_ptr<httprtsp::message> message;
};

// Feeds `input` in pieces that end at the given offsets (ascending, the last being the
// input's size), with one codec, as a connection would across reads.
outcome feed(const std::string& input, const std::vector<std::size_t>& cuts, const codec_limits& limits) {
  // A single codec serves every piece, so whatever it holds between parse() calls must carry a
  // message across the cuts.
  httprtsp_message_format codec(limits);
  // A mutable copy, because parse() takes char pointers; it lives through the whole loop, so
  // offsets computed against bytes.data() stay valid.
  std::vector<char> bytes(input.begin(), input.end());
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    char* begin = bytes.data() + from;
    char* end = bytes.data() + cut;
    // Only the bytes of this piece, [from, cut), are offered; earlier bytes are never shown again.
    auto result = codec.parse(begin, end);
    boost::logic::tribool verdict = result.get<0>();
    // The first decided verdict ends the feed and later pieces are never offered, so consumed is
    // where the codec stopped: e.g. 8 for "GET /ab\r\n", one past the CR that exposed the missing
    // protocol.
    if (!boost::logic::indeterminate(verdict)) {
      return {verdict ? "true" : "false", static_cast<std::size_t>(result.get<1>() - bytes.data()), result.get<2>()};
    }
    // While undecided, the codec is expected to take the whole piece; a stop short of end would
    // leave bytes that no later call sees.
    EXPECT_EQ(result.get<1>(), end);
    from = cut;
  }
  // The stream is closed only when no piece gave a verdict; a message here is one that the close
  // itself completes.
  if (auto closed = codec.end_of_stream()) return {"close", input.size(), closed};
  return {"more", input.size(), nullptr};
}

// Tells a reply from a request by dynamic cast and treats every non-reply as a request. Fields are
// printed in the message's own order, and a null content prints "no body" while an empty one
// prints "body=", so the two stay distinct.
std::string describe(const boost::shared_ptr<httprtsp::message>& m) {
  if (!m) return "null";
  std::string text;
  if (auto r = boost::dynamic_pointer_cast<httprtsp::reply>(m)) {
    text = "reply " + r->protocol() + " " + std::to_string(static_cast<int>(r->status_code));
  } else {
    auto q = boost::dynamic_pointer_cast<httprtsp::request>(m);
    text = "request " + q->method() + " " + q->uri() + " " + q->protocol();
  }
  for (const auto& field : m->headers()) text += " | " + field.first + ": " + field.second;
  auto body = m->content();
  // E.g. "Content-Length: 0" gives "no body", while a reply completed by the close with no body
  // bytes gives "body=".
  text += body ? " | body=" + std::string(body->begin(), body->end()) : std::string(" | no body");
  return text;
}

// Limits small enough for short table inputs to hit them: "GET /123456 HTTP/1.1" is exactly 20
// bytes and passes, and one more digit is refused. These are not codec_feed::small_limits, which
// are larger.
codec_limits small_limits() {
  codec_limits l;
  l.start_line = 20;
  l.header_line = 12;
  l.header_block = 80;
  l.fields = 3;
  l.body = 10;
  return l;
}

// One table row; a default-constructed codec_limits means the codec's default limits.
struct codec_case {
  const char* name;
  std::string input;
  std::string verdict;      // "true" or "false"
  std::size_t consumed;     // bytes taken when the verdict comes; npos = all of them
  std::string message;      // describe() of the result; empty = not checked
  codec_limits limits = codec_limits();
};

// Marks a case whose verdict comes only at the input's last byte.
const std::size_t all = std::string::npos;

// Expected offsets point one past the byte that settles the verdict. For example, "HTTP/1.1 abc
// OK\r\n" is refused at 16, just past the CR. "X(A: 1" after the 17-byte status line is refused at
// 19, just past the "(".
std::vector<codec_case> cases() {
  // ok is 17 bytes and te ends its header block, so offsets in chunked cases read as te.size()
  // plus the bytes of the chunk part.
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string te = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Conflicting framing fields are judged when the header block ends: two Transfer-Encoding lines
  // give 17 + 28 + 28 + 2 = 75. Line limits refuse at the first byte past the limit: "GET /1234567
  // HTTP/1.1" fails at its 21st byte. The size line "1;" plus 40 x's fails at 46 + 31 = 77 under
  // header_line 30. The close-delimited body with limit 10 fails at its 11th byte, 19 + 11 = 30.
  return {
      {"SizedReply", ok + "Content-Length: 5\r\n\r\nhello", "true", all,
       "reply HTTP/1.1 200 | content-length: 5 | body=hello"},
      {"RtspReplyWithoutBody", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", "true", all, "reply RTSP/1.0 200 | cseq: 3 | no body"},
      {"NoContentEndsAtEmptyLine", "HTTP/1.1 204 No Content\r\n\r\n", "true", all, "reply HTTP/1.1 204 | no body"},
      {"RequestLine", "GET / HTTP/1.1\r\n\r\n", "true", all, "request GET / HTTP/1.1 | no body"},
      {"RequestLineWithFourTokens", "GET /a b HTTP/1.1\r\n\r\n", "true", all, "request GET /a b | no body"},
      {"RequestLineWithDoubleSpace", "GET  / HTTP/1.1\r\n\r\n", "true", all, "request GET  / | no body"},
      {"StatusAfterTwoSpacesIsRefusedAtCr", "HTTP/1.1  200 OK\r\n\r\n", "false", 17, ""},
      {"StatusOfLettersIsRefusedAtCr", "HTTP/1.1 abc OK\r\n\r\n", "false", 16, ""},
      {"RequestWithoutProtocolIsRefusedAtCr", "GET /ab\r\n\r\n", "false", 8, ""},
      {"ProtocolAloneIsRefusedAtCr", "HTTP/1.1\r\n\r\n", "false", 9, ""},
      {"FiveByteStartLineFailsAtEmptyLine", "A B C\r\n\r\n", "false", 9, ""},
      {"FiveByteStartLineFailsAtHeader", "A B C\r\nX: 1\r\n\r\n", "false", 8, ""},
      {"StartLineRefusesHighBytes", "GET /\xC3\xA9 HTTP/1.1\r\n\r\n", "false", 6, ""},
      {"StartLineRefusesTab", "GET\t/ HTTP/1.1\r\n\r\n", "false", 4, ""},
      {"HeaderWithoutSpaceAfterColon", ok + "X-A:1\r\n\r\n", "false", 22, ""},
      // Replies with neither a length nor chunked coding end with the stream ("close").
      {"HeaderValueKeepsSecondSpace", ok + "X-A:  1\r\n\r\n", "close", all, "reply HTTP/1.1 200 | x-a:  1 | body="},
      {"HeaderValueRefusesTab", ok + "X-A: 1\t2\r\n\r\n", "false", 24, ""},
      {"HeaderValueTakesHighBytes", ok + "X-A: \xC3\xA9\r\n\r\n", "close", all,
       "reply HTTP/1.1 200 | x-a: \xC3\xA9 | body="},
      {"LongHeaderNamesAreLowerCasedWhole", ok + "X-Long-Name^`|~AZaz09: V\r\nCONTENT-LENGTH: 1\r\n\r\nb", "true", all,
       "reply HTTP/1.1 200 | content-length: 1 | x-long-name^`|~azaz09: V | body=b"},
      {"NameLongerThanSixtyFourBytesIsKeptWhole", ok + std::string(70, 'N') + ": v\r\n\r\n", "close", all,
       "reply HTTP/1.1 200 | " + std::string(70, 'n') + ": v | body="},
      {"HeaderNameRefusesSeparator", ok + "X(A: 1\r\n\r\n", "false", 19, ""},
      {"ContinuationLineIsDropped", ok + "X-A: 1\r\n more\r\n\r\n", "close", all, "reply HTTP/1.1 200 | x-a: 1 | body="},
      {"ContinuationBeforeAnyFieldIsRefused", ok + " more\r\n\r\n", "false", 18, ""},
      {"ChunkedBodyWithExtension", te + "5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n", "true", all,
       "reply HTTP/1.1 200 | transfer-encoding: chunked | body=helloabc"},
      {"ChunkOfCrLfIsData", te + "2\r\n\r\n\r\n0\r\n\r\n", "true", all,
       "reply HTTP/1.1 200 | transfer-encoding: chunked | body=\r\n"},
      {"ChunkEndingInLfKeepsIt", te + "2\r\na\n\r\n0\r\n\r\n", "true", all,
       "reply HTTP/1.1 200 | transfer-encoding: chunked | body=a\n"},
      {"ChunkedInCapitals", ok + "Transfer-Encoding: CHUNKED\r\n\r\n1\r\nx\r\n0\r\n\r\n", "true", all,
       "reply HTTP/1.1 200 | transfer-encoding: CHUNKED | body=x"},
      {"ChunkedTrailersAreReadAndDropped", te + "1\r\nx\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", "true", all,
       "reply HTTP/1.1 200 | transfer-encoding: chunked | body=x"},
      {"ChunkSizeLineWithoutHexDigits", te + "zz\r\n\r\n", "false", te.size() + 4, ""},
      {"NegativeChunkSize", te + "-5\r\nhello\r\n0\r\n\r\n", "false", te.size() + 4, ""},
      {"ChunkSizeOfSeventeenDigits", te + "00000000000000001\r\nx\r\n0\r\n\r\n", "false", te.size() + 19, ""},
      {"ChunkSizeOfSixteenDigits", te + "0000000000000001\r\nx\r\n0\r\n\r\n", "true", all,
       "reply HTTP/1.1 200 | transfer-encoding: chunked | body=x"},
      {"ChunkDataWithoutCrLf", te + "1\r\nxy\r\n0\r\n\r\n", "false", te.size() + 5, ""},
      {"ChunkDataWithBareLf", te + "1\r\nx\n0\r\n\r\n", "false", te.size() + 5, ""},
      {"OtherTransferCodingIsRefused", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", "false", all, ""},
      {"TwoTransferEncodingFieldsAreRefused",
       ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "false", 75, ""},
      {"TransferEncodingWithContentLengthIsRefused",
       ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "false", 66, ""},
      {"DisagreeingContentLengthsAreRefused", ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy", "false", 57, ""},
      {"AgreeingContentLengthsAreRead", ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nxy", "true", all,
       "reply HTTP/1.1 200 | content-length: 2 | content-length: 2 | body=xy"},
      {"ContentLengthZero", ok + "Content-Length: 0\r\n\r\n", "true", all, "reply HTTP/1.1 200 | content-length: 0 | no body"},
      {"ContentLengthOfLetters", ok + "Content-Length: abc\r\n\r\n", "false", all, ""},
      {"NegativeContentLength", ok + "Content-Length: -1\r\n\r\n", "false", all, ""},
      {"ContentLengthWithPlusSignIsRefused", ok + "Content-Length: +5\r\n\r\nhello", "false", ok.size() + 22, ""},
      {"BlankBeforeChunkSizeIsRefused", te + " 5\r\nhello\r\n0\r\n\r\n", "false", te.size() + 4, ""},
      {"BareLfEndingSizeLineIsRefused", te + "5\nhello\r\n0\r\n\r\n", "false", te.size() + 2, ""},
      {"StrayCrInSizeLineIsRefused", te + "5\r\r\nhello\r\n0\r\n\r\n", "false", te.size() + 3, ""},
      // These replies end at their header block, whatever their fields say.
      {"InformationalReplyHasNoBody", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", "true", 25,
       "reply HTTP/1.1 100 | no body"},
      {"NotModifiedWithLengthHasNoBody", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nHTTP/", "true", 48,
       "reply HTTP/1.1 304 | content-length: 5 | no body"},
      {"RequestWithoutLengthHasNoBody", "POST /p HTTP/1.1\r\n\r\nGET", "true", 20, "request POST /p HTTP/1.1 | no body"},
      {"RtspReplyWithoutLengthHasNoBody", "RTSP/1.0 200 OK\r\n\r\nRTSP", "true", 19, "reply RTSP/1.0 200 | no body"},
      {"BodyUntilCloseOverLimit", "HTTP/1.1 200 OK\r\n\r\n01234567890", "false", 30, "", small_limits()},
      // Limits (small ones injected; the defaults are checked below).
      {"StartLineAtLimit", "GET /123456 HTTP/1.1\r\n\r\n", "true", all, "request GET /123456 HTTP/1.1 | no body",
       small_limits()},
      {"StartLineOverLimit", "GET /1234567 HTTP/1.1\r\n\r\n", "false", 21, "", small_limits()},
      {"HeaderLineAtLimit", "GET / HTTP/1.1\r\nABCDE: 67890\r\n\r\n", "true", all,
       "request GET / HTTP/1.1 | abcde: 67890 | no body", small_limits()},
      {"HeaderLineOverLimit", "GET / HTTP/1.1\r\nABCDE: 678901\r\n\r\n", "false", 29, "", small_limits()},
      {"FieldsOverLimit", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", "false", 39, "", small_limits()},
      {"HeaderBlockOverLimit",
       "GET / HTTP/1.1\r\nA: 1234567\r\n1: 1234567\r\nB: 1234567\r\n" + std::string(1, ' ') + "1234567890\r\n"
       " 12345678901\r\n\r\n", "false", 81, "", small_limits()},
      {"BodyAtLimit", "GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", "true", all,
       "request GET / HTTP/1.1 | content-length: 10 | body=0123456789",
       [] { auto l = small_limits(); l.header_line = 20; return l; }()},
      {"SizedBodyOverLimit", "GET / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", "false", all, "",
       [] { auto l = small_limits(); l.header_line = 20; return l; }()},
      {"ChunkedBodyOverLimit",
       "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n", "false", all, "",
       [] { auto l = small_limits(); l.header_line = 30; return l; }()},
      {"HugeChunkSizeIsRefusedBeforeReserving", te + "FFFFFFFFFFFFFFFF\r\n", "false", all, ""},
      {"ChunkSizeLineOverLimit", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(40, 'x') + "\r\n", "false",
       77, "", [] { auto l = small_limits(); l.header_line = 30; return l; }()},
      {"TrailerFieldsCountAgainstLimit",
       "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", "false",
       68, "", [] { auto l = small_limits(); l.header_line = 30; l.fields = 4; return l; }()},
  };
}

// Each table row becomes one instance of the test below.
class CodecTable : public ::testing::TestWithParam<codec_case> {};

// Byte-by-byte feeding visits every partial state once, and the splits try each single cut, so an
// input of n bytes runs n + 1 feeds, each held to the same expected result.
TEST_P(CodecTable, GivesTheSameVerdictWholeByteByByteAndAtEverySplit) {
  const codec_case& c = GetParam();
  // npos stands for the whole input.
  std::size_t expected_consumed = c.consumed == all ? c.input.size() : c.consumed;

  // The message is compared only when the case gives one, since refused cases carry an empty
  // string.
  auto check = [&](const outcome& o, const std::string& how) {
    EXPECT_EQ(o.verdict, c.verdict) << how;
    EXPECT_EQ(o.consumed, expected_consumed) << how;
    if (!c.message.empty()) {
      EXPECT_EQ(describe(o.message), c.message) << how;
    }
  };

  check(feed(c.input, {c.input.size()}, c.limits), "whole");
  std::vector<std::size_t> bytes;
  // Cuts 1, 2, ..., n: one byte per parse() call.
  for (std::size_t i = 1; i <= c.input.size(); ++i) bytes.push_back(i);
  check(feed(c.input, bytes, c.limits), "byte by byte");
  for (std::size_t split = 1; split < c.input.size(); ++split)
    check(feed(c.input, {split, c.input.size()}, c.limits), "split at " + std::to_string(split));
}

// Each case's name becomes the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codec, CodecTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<codec_case>& info) { return std::string(info.param.name); });

// After the first verdict, parsing resumes at the position it returned, with the same
// default-limit codec. The trailer of the chunked reply is read and dropped, and the second reply
// must end exactly at the range's end.
TEST(Codec, ParsesBackToBackMessagesFromOneRange) {
  const std::string input =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Trailer: 1\r\n\r\n"
      "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nb";
  std::vector<char> bytes(input.begin(), input.end());
  httprtsp_message_format codec;
  char* begin = bytes.data();
  char* end = begin + bytes.size();
  auto first = codec.parse(begin, end);
  ASSERT_TRUE(first.get<0>() == true);
  EXPECT_EQ(describe(first.get<2>()), "reply HTTP/1.1 200 | transfer-encoding: chunked | body=a");
  auto second = codec.parse(first.get<1>(), end);
  ASSERT_TRUE(second.get<0>() == true);
  EXPECT_EQ(second.get<1>(), end);
  EXPECT_EQ(describe(second.get<2>()), "reply HTTP/1.1 201 | content-length: 1 | body=b");
}

// An HTTP reply with neither a length nor chunked coding: its body is everything up to
// the close, however it arrives; the close completes it.
TEST(Codec, ReplyWithoutLengthReadsItsBodyUntilTheStreamEnds) {
  // With no length, everything after the empty line is body, including text that looks like a
  // second reply, so the only event is the close.
  const std::string input = "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nhello\r\nHTTP/1.1 200 OK\r\n\r\n";
  std::vector<char> bytes(input.begin(), input.end());
  for (std::size_t piece : {0, 1, 7}) {
    // Pieces of 0 (whole), 1 and 7 bytes must all give the same single close event, in
    // codec_feed's compact form.
    auto events = codec_feed::run(bytes, piece, codec_limits());
    ASSERT_EQ(events.size(), 1u) << piece;
    EXPECT_EQ(events[0], "E HTTP/1.1|x-a:1#hello\r\nHTTP/1.1 200 OK\r\n\r\n") << piece;
  }
  // With no body byte at all, the close gives an empty body, not none.
  std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  // The trailing "#" shows an empty body; a null body would print nothing after the protocol.
  EXPECT_EQ(codec_feed::run({head.begin(), head.end()}, 0, codec_limits()),
            std::vector<std::string>{"E HTTP/1.0#"});
  // A message cut short by the close is not one.
  std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhal";
  // Content-Length 9 with only 3 bytes: the close yields no message, printed as "-".
  EXPECT_EQ(codec_feed::run({cut.begin(), cut.end()}, 0, codec_limits()), std::vector<std::string>{"E -"});
}

// After a verdict (false above all) the codec must behave exactly as a new one, whether
// the next message comes whole or byte by byte: a header name left over from the broken
// message once caught a continuation line of the next message.
TEST(Codec, AfterAFalseVerdictTheNextMessageParsesAsOnANewCodec) {
  // The \x01 inside a header value draws a false verdict while the field is half read; the next
  // message starts right after it.
  const std::string broken = "GET / HTTP/1.1\r\nX-Old: stale value\x01";
  // The folded line must be dropped as a continuation of "A", not attached to a field from the
  // broken message.
  const std::string next = "GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n";
  // A true verdict at the very end of the whole input, with "a:1" as the only field.
  const std::string fresh = "T@" + std::to_string(broken.size() + next.size()) + " HTTP/1.1|a:1";
  std::string input = broken + next;
  std::vector<char> bytes(input.begin(), input.end());
  for (std::size_t piece : {0, 1, 3, 7}) {
    auto events = codec_feed::run(bytes, piece, codec_limits());
    // The false verdict, the next message, and the close event.
    ASSERT_EQ(events.size(), 3u) << piece;
    EXPECT_EQ(events[0].substr(0, 2), "F@") << piece;
    EXPECT_EQ(events[1], fresh) << piece;
  }
  // reset() in the middle of a field does the same.
  httprtsp_message_format codec;
  // All of broken but the \x01, so the codec stops with no verdict in the middle of X-Old's value.
  std::vector<char> first(broken.begin(), broken.end() - 1);
  codec.parse(first.data(), first.data() + first.size());
  // Discards the half-read field, so the next message parses as on a fresh codec.
  codec.reset();
  std::vector<char> second(next.begin(), next.end());
  auto result = codec.parse(second.data(), second.data() + second.size());
  ASSERT_TRUE(result.get<0>() == true);
  EXPECT_EQ(describe(result.get<2>()), "request GET / HTTP/1.1 | a: 1 | no body");
}

// The fuzz target's finding: whole and byte by byte gave different messages after
// earlier false verdicts.
TEST(Codec, FuzzFindingsGiveTheSameMessagesWholeAndInPieces) {
  // Each recorded input: its first two bytes pick the prefix and piece size as
  // codec_feed::stream_of lays them out.
  for (const char* name : {"codec-whole-vs-bytewise.bin"}) {
    std::ifstream file(std::string(TAVRO_TEST_SOURCE_DIR) + "/data/" + name, std::ios::binary);
    ASSERT_TRUE(file) << name;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // stream_of reads data[0] and data[1], so shorter files cannot be replayed.
    ASSERT_GE(data.size(), 2u);
    std::size_t piece = 0;
    auto input = codec_feed::stream_of(data.data(), data.size(), piece);
    // Uses codec_feed's own small limits, the same as the fuzz target.
    auto whole = codec_feed::run(input, 0);
    EXPECT_EQ(codec_feed::run(input, 1), whole) << name;
    // The file's piece size: 0 to 16, with 0 meaning whole.
    EXPECT_EQ(codec_feed::run(input, piece), whole) << name;
  }
}

// Each limit is probed at its edge. "GET /" (5) plus 8178 bytes plus " HTTP/1.1" (9) is 8192 and
// passes; one more byte is refused. The same holds for "A: " plus 8189 value bytes.
TEST(Codec, DefaultLimitsAreEightKilobyteLinesSixtyFourKilobyteBlockHundredFieldsSixtyFourMegabyteBody) {
  auto verdict = [](const std::string& input) { return feed(input, {input.size()}, codec_limits()).verdict; };
  EXPECT_EQ(verdict("GET /" + std::string(8192 - 14, 'a') + " HTTP/1.1\r\n\r\n"), "true");
  EXPECT_EQ(verdict("GET /" + std::string(8192 - 13, 'a') + " HTTP/1.1\r\n\r\n"), "false");
  EXPECT_EQ(verdict("GET / HTTP/1.1\r\nA: " + std::string(8192 - 3, 'v') + "\r\n\r\n"), "true");
  EXPECT_EQ(verdict("GET / HTTP/1.1\r\nA: " + std::string(8192 - 2, 'v') + "\r\n\r\n"), "false");
  std::string hundred, block;
  // Fields F0 to F99 are exactly 100; G would be the 101st.
  for (int i = 0; i < 100; ++i) hundred += "F" + std::to_string(i) + ": x\r\n";
  EXPECT_EQ(verdict("GET / HTTP/1.1\r\n" + hundred + "\r\n"), "true");
  EXPECT_EQ(verdict("GET / HTTP/1.1\r\n" + hundred + "G: x\r\n\r\n"), "false");
  // Nine lines of about 8006 bytes each stay under the line limit but total more than 64 KiB, so
  // only the block limit refuses them.
  for (int i = 0; i < 9; ++i) block += "F" + std::to_string(i) + ": " + std::string(8000, 'v') + "\r\n";
  EXPECT_EQ(verdict("GET / HTTP/1.1\r\n" + block + "\r\n"), "false");
  // 67108865 is one byte over 64 MiB and is refused on the header alone. 67108864 passes, and the
  // 44-byte head then waits for its body.
  EXPECT_EQ(verdict("GET / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n"), "false");
  EXPECT_EQ(feed("GET / HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n", {44}, codec_limits()).verdict, "more");
}

// A body grows with the bytes that came, at most doubling, never by what the header
// declares: 44 bytes announcing 64 MiB once reserved 64 MiB.
TEST(Codec, BodyGrowsAsItsBytesArriveNeverByTheDeclaredLength) {
  // Each pass uses a fresh codec, and one message is fed through the four calls: bytes arrived
  // total 0, 1, 5001 and then 105001.
  for (bool bytewise : {false, true}) {
    httprtsp_message_format codec;
    auto capacity_after = [&](const std::string& text) {
      std::vector<char> bytes(text.begin(), text.end());
      // The step is 1 or the whole length, so the whole-text case runs the loop once.
      for (std::size_t i = 0; i < bytes.size(); i += bytewise ? 1 : bytes.size()) {
        char* end = bytewise ? bytes.data() + i + 1 : bytes.data() + bytes.size();
        EXPECT_TRUE(boost::logic::indeterminate(codec.parse(bytes.data() + i, end).get<0>()));
      }
      // get_message() is the message still being parsed; its content exists once the header block
      // is read.
      return codec.get_message()->content()->capacity();
    };
    // Nothing is reserved when the header declares 64 MiB.
    EXPECT_EQ(capacity_after("GET / HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n"), 0u);
    // The first body byte brings the capacity to 4096.
    EXPECT_EQ(capacity_after("x"), 4096u);
    // 5001 bytes exceed 4096, so the capacity doubles to 8192.
    EXPECT_EQ(capacity_after(std::string(5000, 'x')), 8192u);
    // After 105001 bytes the capacity may be at most twice what arrived.
    EXPECT_LE(capacity_after(std::string(100000, 'x')), 2 * 105001u);
  }
  // Never past the declared length, nor, for chunks, past the limit.
  httprtsp_message_format sized;
  // One body byte of 100 declared: the first growth step of 4096 is capped at the declared 100.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nx";
  sized.parse(head.data(), head.data() + head.size());
  EXPECT_EQ(sized.get_message()->content()->capacity(), 100u);

  codec_limits limits;
  limits.body = 9;
  httprtsp_message_format chunked(limits);
  // Chunks of 5 and 3 (8 bytes, 7 of them arrived) fit the limit of 9, so the capacity stops at
  // the limit, not at 4096.
  std::string input = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nab";
  chunked.parse(input.data(), input.data() + input.size());
  EXPECT_EQ(chunked.get_message()->content()->capacity(), 9u);
}

// The log capture must exist before parsing so the error line is recorded.
TEST(Codec, BodyThatCannotBeReservedIsLoggedAndRefused) {
  tavro::log::capture cap;
  codec_limits unlimited;
  // An unbounded body limit leaves allocation as the only thing that can refuse the length.
  unlimited.body = ~0ull;
  // More than a vector can ever hold: the reservation fails without touching memory.
  std::string input = "HTTP/1.1 200 OK\r\nContent-Length: 9300000000000000000\r\n\r\n";
  // The verdict is false once the header block is read, with no body byte sent.
  EXPECT_EQ(feed(input, {input.size()}, unlimited).verdict, "false");
  EXPECT_TRUE(cap.contains(
      "[httprtsp_category] In message_format, line 203: Could not allocate enough memory for message body."));
}

// format() must return buffers that point at the same memory as the message's own to_buffers(), so
// pointers are compared, not just contents.
TEST(Codec, FormatIsTheMessagesOwnWireForm) {
  auto req = boost::make_shared<httprtsp::request>("POST", "/cometd", "RTSP/1.1");
  req->content(std::string("{}"));
  httprtsp_message_format codec;
  auto buffers = codec.format(req);
  auto own = req->to_buffers();
  ASSERT_EQ(buffers.size(), own.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(buffers[i].data(), own[i].data());
    EXPECT_EQ(buffers[i].size(), own[i].size());
  }
}

TEST(CharacterClasses, FollowTheTextFormat) {
  EXPECT_TRUE(httprtsp_message_format::is_char('\x7f'));
  EXPECT_FALSE(httprtsp_message_format::is_char('\x80'));
  EXPECT_TRUE(httprtsp_message_format::is_ctl('\t'));
  EXPECT_TRUE(httprtsp_message_format::is_ctl('\x7f'));
  EXPECT_FALSE(httprtsp_message_format::is_ctl('\xC3'));
  int separators = 0;
  // The cast makes 128 to 255 negative on a signed char, so high bytes are probed as well; exactly
  // 19 byte values count as separators.
  for (int c = 0; c < 256; ++c) separators += httprtsp_message_format::is_tspecial(static_cast<char>(c));
  EXPECT_EQ(separators, 19);
  EXPECT_TRUE(httprtsp_message_format::is_digit('7'));
  EXPECT_FALSE(httprtsp_message_format::is_digit('a'));
}

}  // namespace
