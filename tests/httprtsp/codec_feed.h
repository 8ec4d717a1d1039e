// Feeds a byte stream to the text codec in pieces of a chosen size and records every
// verdict with the message it gave, so that two ways of feeding the same bytes can be
// compared. Shared by the codec fuzz target and the tests that replay its findings.
#pragma once

#include "httprtsp/httprtsp_message_format.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace codec_feed {

// Small limits, so that every limit is reached by short inputs.
inline httprtsp::codec_limits small_limits() {
  httprtsp::codec_limits l;
  l.start_line = 64;
  l.header_line = 64;
  l.header_block = 512;
  l.fields = 8;
  l.body = 1024;
  return l;
}

inline std::string describe(const boost::shared_ptr<httprtsp::message>& m) {
  if (!m) return "-";
  std::string text = m->protocol();
  for (const auto& field : m->headers()) text += "|" + field.first + ":" + field.second;
  if (auto body = m->content()) text += "#" + std::string(body->begin(), body->end());
  return text;
}

// Aborts when a message breaks the limits it was parsed under.
inline void check_limits(const boost::shared_ptr<httprtsp::message>& m, const httprtsp::codec_limits& l) {
  if (!m) return;
  if (m->headers().size() > l.fields) std::abort();
  if (auto body = m->content()) {
    if (body->size() > l.body || body->capacity() > l.body) std::abort();
  }
}

// Parses every message in `input`, giving the codec pieces of at most `piece` bytes (0:
// all at once), then closes the stream. One line per verdict, and one for the close.
inline std::vector<std::string> run(const std::vector<char>& input, std::size_t piece,
                                    const httprtsp::codec_limits& limits = small_limits()) {
  httprtsp::httprtsp_message_format codec(limits);
  std::vector<std::string> events;
  std::vector<char> bytes(input);
  char* pos = bytes.data();
  char* end = pos + bytes.size();
  while (pos != end) {
    char* stop = piece == 0 || static_cast<std::size_t>(end - pos) <= piece ? end : pos + piece;
    auto result = codec.parse(pos, stop);
    boost::logic::tribool verdict = result.get<0>();
    if (boost::logic::indeterminate(verdict)) {
      pos = stop;
      continue;
    }
    check_limits(result.get<2>(), limits);
    events.push_back(std::string(verdict ? "T@" : "F@") + std::to_string(result.get<1>() - bytes.data()) + " " +
                     (verdict ? describe(result.get<2>()) : std::string()));
    pos = result.get<1>();
  }
  auto closed = codec.end_of_stream();
  check_limits(closed, limits);
  events.push_back("E " + describe(closed));
  return events;
}

// The fuzz target's input layout: the first byte picks a prefix (what the stream starts
// with), the second the piece size; the rest follows the prefix.
inline std::vector<char> stream_of(const std::uint8_t* data, std::size_t size, std::size_t& piece) {
  static const std::string prefixes[] = {"", "HTTP/1.1 200 OK\r\n", "POST /p HTTP/1.1\r\n",
                                         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
  const std::string& prefix = prefixes[data[0] & 3];
  piece = data[1] % 17;
  std::vector<char> input(prefix.begin(), prefix.end());
  input.insert(input.end(), data + 2, data + size);
  return input;
}

}  // namespace codec_feed
