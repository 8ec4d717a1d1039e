// The upgrade test, the 101 reply and the frame codec, against the examples of RFC 6455.
#include "httprtsp/connection.h"
#include "httprtsp/websocket_message_format.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using httprtsp::websocket_frame;
using httprtsp::websocket_message_format;

namespace {

// Connection lists Upgrade after keep-alive, so the check must find it as one token among several.
// The key is the sample nonce of RFC 6455.
boost::shared_ptr<httprtsp::request> upgrade_request() {
  auto r = boost::make_shared<httprtsp::request>("GET", "/ws", "HTTP/1.1");
  r->add_header("Connection", "keep-alive, Upgrade");
  r->add_header("Upgrade", "WebSocket");
  r->add_header("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  r->add_header("Sec-WebSocket-Version", "13");
  return r;
}

// Each int is narrowed to a single char, so values from 0x80 to 0xff become the raw bytes of frame
// headers.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Every frame the codec makes of `input`, fed in pieces of `piece` bytes.
std::vector<boost::shared_ptr<websocket_frame>> parse_all(const std::string& input, std::size_t piece,
                                                           std::uint64_t max_payload = 1024 * 1024,
                                                           bool* failed = nullptr) {
  // One codec serves the whole input, so a frame split across pieces must be carried over between
  // parse calls.
  websocket_message_format codec(max_payload);
  std::vector<boost::shared_ptr<websocket_frame>> frames;
  const char* p = input.data();
  const char* end = p + input.size();
  // The outer loop hands out windows of at most piece bytes. The inner loop calls parse until the
  // window is used up, each time restarting from the position parse returns.
  while (p != end) {
    const char* stop = std::min(end, p + piece);
    while (p != stop) {
      auto r = codec.parse(p, stop);
      p = r.get<1>();
      // A true first element carries a finished frame in the third element. A false one ends
      // parsing and sets failed when that pointer is given.
      if (r.get<0>()) {
        frames.push_back(boost::dynamic_pointer_cast<websocket_frame>(r.get<2>()));
      } else if (!r.get<0>()) {
        if (failed) *failed = true;
        return frames;
      }
    }
  }
  return frames;
}

std::string body(const boost::shared_ptr<websocket_frame>& f) {
  // A null frame, or a frame without content, yields an empty string.
  return f && f->content() ? std::string(f->content()->begin(), f->content()->end()) : std::string();
}

std::string formatted(const boost::shared_ptr<const httprtsp::message>& m) {
  websocket_message_format codec;
  std::string s;
  // format returns a sequence of buffers, and they are joined here into one string of wire bytes.
  for (const auto& b : codec.format(m)) s.append(static_cast<const char*>(b.data()), b.size());
  return s;
}

}  // namespace

TEST(WebSocketUpgrade, TellsAnUpgradeRequestFromOthers) {
  EXPECT_TRUE(httprtsp::connection::is_websocket_upgrade_request(upgrade_request()));
  struct {
    const char* what;
    std::function<void(httprtsp::request&)> change;
  } spoilers[] = {
      {"version 7", [](httprtsp::request& r) { r.erase_header("Sec-WebSocket-Version"); r.add_header("Sec-WebSocket-Version", "7"); }},
      {"version not a number", [](httprtsp::request& r) { r.erase_header("Sec-WebSocket-Version"); r.add_header("Sec-WebSocket-Version", "13a"); }},
      {"no key", [](httprtsp::request& r) { r.erase_header("Sec-WebSocket-Key"); }},
      {"HTTP/1.0", [](httprtsp::request& r) { r.protocol("HTTP/1.0"); }},
      {"other protocol", [](httprtsp::request& r) { r.erase_header("Upgrade"); r.add_header("Upgrade", "h2c"); }},
      {"no upgrade in Connection", [](httprtsp::request& r) { r.erase_header("Connection"); r.add_header("Connection", "keep-alive"); }},
  };
  // Each spoiler changes one field of a valid request. For a bad or non-numeric version, a missing
  // key, HTTP/1.0, another Upgrade protocol or a Connection without Upgrade, the check must answer
  // false and must not throw.
  for (const auto& s : spoilers) {
    SCOPED_TRACE(s.what);
    auto r = upgrade_request();
    s.change(*r);
    EXPECT_NO_THROW(EXPECT_FALSE(httprtsp::connection::is_websocket_upgrade_request(r)));
  }
}

TEST(WebSocketUpgrade, ReplyCarriesTheAcceptKeyOfRfc6455AndChatOnlyWhenOffered) {
  auto answer = httprtsp::connection::websocket_reply(upgrade_request());
  EXPECT_EQ(static_cast<int>(answer->status_code), 101);
  // This key and accept value are the worked handshake example of RFC 6455.
  EXPECT_EQ(answer->find_header("Sec-WebSocket-Accept")->second, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(answer->find_header("Upgrade")->second, "websocket");
  EXPECT_EQ(answer->find_header("Connection")->second, "Upgrade");
  // Counting under the lowercase name must find exactly one Connection entry.
  EXPECT_EQ(answer->headers().count("connection"), 1u);
  EXPECT_FALSE(answer->content());
  EXPECT_EQ(answer->find_header("Content-Length"), answer->headers().end());
  EXPECT_EQ(answer->find_header("Sec-WebSocket-Protocol"), answer->headers().end());
  EXPECT_TRUE(answer->keep_alive());

  struct {
    std::vector<std::string> offered;
    bool chat;
  } cases[] = {{{"chat"}, true}, {{"superchat, chat"}, true}, {{"x", "chat"}, true}, {{"superchat"}, false}, {{""}, false}};
  for (const auto& c : cases) {
    auto r = upgrade_request();
    for (const auto& o : c.offered) r->add_header("Sec-WebSocket-Protocol", o);
    auto a = httprtsp::connection::websocket_reply(r);
    auto it = a->find_header("Sec-WebSocket-Protocol");
    EXPECT_EQ(it != a->headers().end(), c.chat) << c.offered.front();
    if (c.chat) {
      EXPECT_EQ(it->second, "chat");
    }
  }
}

TEST(WebSocketUpgrade, ReplyWithoutAKeyIsAClearError) {
  auto r = upgrade_request();
  r->erase_header("Sec-WebSocket-Key");
  // Without a key no accept value can be derived, so building the reply throws instead of
  // producing a partial 101.
  EXPECT_THROW(httprtsp::connection::websocket_reply(r), std::invalid_argument);
}

// RFC 6455 section 5.7. Client frames must be masked, so the unmasked examples are refused.
TEST(WebSocketFrames, ReadsTheMaskedExamplesOfRfc6455AtEverySplit) {
  // These are the masked examples of RFC 6455 section 5.7. Each frame has a final-bit header byte
  // for text (0x81) or ping (0x89), a byte with the mask bit and length 5, a four-byte mask key,
  // and five masked bytes that unmask to "Hello".
  const std::string masked_hello = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  const std::string masked_ping = bytes({0x89, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  const std::string input = masked_hello + masked_ping + masked_hello;
  // Every piece size from 1 byte up to the whole input is tried, so every split point is
  // exercised, including splits inside the header and the mask key.
  for (std::size_t piece = 1; piece <= input.size(); ++piece) {
    SCOPED_TRACE(piece);
    auto frames = parse_all(input, piece);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(body(frames[0]), "Hello");
    EXPECT_EQ(frames[1]->opcode(), websocket_frame::ping);
    EXPECT_EQ(body(frames[1]), "Hello");
    EXPECT_EQ(body(frames[2]), "Hello");
    for (auto& f : frames) EXPECT_EQ(f->refusal(), 0);
  }
}

TEST(WebSocketFrames, ReadsExtendedLengthsAndEmptyPayloadsWithoutSwallowingTheNextFrame) {
  // Builds a masked text frame. Lengths under 126 sit in the second byte, lengths up to 65535 use
  // marker 126 plus two big-endian bytes, and longer ones use marker 127 plus eight bytes.
  auto masked = [](std::size_t length) {
    std::string f = bytes({0x81});
    if (length < 126) {
      f += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
      f += bytes({0x80 | 126, static_cast<int>(length >> 8), static_cast<int>(length & 0xff)});
    } else {
      f += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((length >> shift) & 0xff);
    }
    f += bytes({1, 2, 3, 4});
    // The mask key is 1, 2, 3, 4, so byte i is ('a' + i % 26) XOR (1 + i % 4). Unmasking with
    // key[i % 4] gives back 'a' + i % 26, so every non-empty body starts with "abc".
    for (std::size_t i = 0; i < length; ++i) f += static_cast<char>(('a' + i % 26) ^ (1 + i % 4));
    return f;
  };
  // 300 takes the 16-bit length form and 70000 the 64-bit one. The zero-length frames show that an
  // empty payload leaves the next header untouched. With 8192-byte pieces, the 70000-byte payload
  // spans several parse calls.
  const std::size_t lengths[] = {0, 300, 70000, 0, 5};
  std::string input;
  for (auto n : lengths) input += masked(n);
  auto frames = parse_all(input, 8192);
  ASSERT_EQ(frames.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(body(frames[i]).size(), lengths[i]);
    if (lengths[i] > 0) {
      EXPECT_EQ(body(frames[i]).substr(0, 3), "abc");
    }
  }
}

TEST(WebSocketFrames, RefusesFramesThisSideDoesNotTakeAndPassesOverTheirPayload) {
  const std::string hello = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  // The codes are 1002 for a protocol error, 1003 for data this side does not take, and 1009 for a
  // message too big. The ping declares 126 bytes, over the 125-byte limit for control frames. The
  // last case declares 0x0101 = 257 bytes, one over the bound of 256.
  struct {
    const char* what;
    std::string frame;
    int code;
  } cases[] = {
      {"unmasked (RFC 6455 5.7)", bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}), 1002},
      {"binary", bytes({0x82, 0x83, 0, 0, 0, 0, 1, 2, 3}), 1003},
      {"first fragment (RFC 6455 5.7)", bytes({0x01, 0x83, 0, 0, 0, 0, 'H', 'e', 'l'}), 1003},
      {"continuation", bytes({0x80, 0x82, 0, 0, 0, 0, 'l', 'o'}), 1003},
      {"reserved bit", bytes({0xC1, 0x81, 0, 0, 0, 0, 'x'}), 1002},
      {"reserved opcode", bytes({0x83, 0x80, 0, 0, 0, 0}), 1002},
      {"long ping", std::string(bytes({0x89, 0x80 | 126, 0, 126, 0, 0, 0, 0})) + std::string(126, 'p'), 1002},
      {"over the bound", std::string(bytes({0x81, 0x80 | 126, 0x01, 0x01, 0, 0, 0, 0})) + std::string(257, 'p'), 1009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bound is 256 and pieces are 3 bytes long. Each refused frame must still come back as a
    // frame carrying its close code, and the hello after it must parse, which shows the refused
    // payload was skipped in full.
    auto frames = parse_all(c.frame + hello, 3, 256);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->refusal(), c.code);
    EXPECT_EQ(body(frames[1]), "Hello");
  }
}

TEST(WebSocketFrames, FormatsTextFramesWithTheHeaderOutsideTheMessage) {
  auto message_of = [](std::size_t n) {
    auto m = boost::make_shared<websocket_frame>(websocket_frame::text);
    m->content(std::string(n, 'b'));
    return m;
  };
  auto m200 = message_of(200);
  // 200 is over 125, so the header uses marker 126 and the two bytes 0x00 0xC8. No mask bit is
  // set, so the body follows the header directly.
  EXPECT_EQ(formatted(m200), bytes({0x81, 126, 0x00, 0xC8}) + std::string(200, 'b'));
  EXPECT_EQ(m200->content()->size(), 200u);  // the body itself is untouched
  EXPECT_EQ(formatted(m200), formatted(m200));  // and may be formatted again
  // 70000 is 0x11170, written as eight big-endian bytes after marker 127.
  EXPECT_EQ(formatted(message_of(70000)).substr(0, 10), bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0x11, 0x70}));
  // 125 is the largest length that still fits in the second header byte.
  EXPECT_EQ(formatted(message_of(125)).substr(0, 2), bytes({0x81, 125}));
  EXPECT_EQ(formatted(message_of(0)), bytes({0x81, 0}));
  // A frame without content formats to no bytes at all, whereas empty content gives the two-byte
  // header above.
  EXPECT_EQ(formatted(boost::make_shared<websocket_frame>(websocket_frame::text)), "");
  // A plain message is a text frame too.
  auto plain = boost::make_shared<httprtsp::reply>();
  plain->content(std::string("Hello"));
  // The reply's content goes out unchanged behind a text-frame header with length 5.
  EXPECT_EQ(formatted(plain), bytes({0x81, 5}) + "Hello");
  // A close frame's payload is its code in two big-endian bytes, so 1009 becomes 0x03 0xF1. The
  // second argument of make_close decides whether keep_alive turns false.
  EXPECT_EQ(formatted(websocket_frame::make_close(1009, false)), bytes({0x88, 2, 0x03, 0xF1}));
  EXPECT_TRUE(websocket_frame::make_close(1009, false)->keep_alive());
  EXPECT_FALSE(websocket_frame::make_close(1000, true)->keep_alive());
}
