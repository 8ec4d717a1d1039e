// Feeds arbitrary bytes to the text codec, as requests and as replies, whole and in
// pieces, and aborts when the two feeds disagree or a message breaks the limits.
#include "httprtsp/httprtsp_message_format.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

httprtsp::codec_limits fuzz_limits() {
  httprtsp::codec_limits l;
  l.start_line = 64;
  l.header_line = 64;
  l.header_block = 512;
  l.fields = 8;
  l.body = 1024;
  return l;
}

std::string describe(const boost::shared_ptr<httprtsp::message>& m) {
  if (!m) return "-";
  std::string text = m->protocol();
  for (const auto& field : m->headers()) text += "|" + field.first + ":" + field.second;
  if (auto body = m->content()) text += "#" + std::string(body->begin(), body->end());
  return text;
}

void check(const boost::shared_ptr<httprtsp::message>& m, const httprtsp::codec_limits& l) {
  if (!m) return;
  if (m->headers().size() > l.fields) std::abort();
  if (auto body = m->content()) {
    if (body->size() > l.body || body->capacity() > l.body) std::abort();
  }
}

// Parses every message in `input`, giving the codec pieces of at most `piece` bytes.
std::vector<std::string> run(const std::vector<char>& input, std::size_t piece) {
  auto limits = fuzz_limits();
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
    check(result.get<2>(), limits);
    events.push_back(std::string(verdict ? "T@" : "F@") + std::to_string(result.get<1>() - bytes.data()) + " " +
                     (verdict ? describe(result.get<2>()) : std::string()));
    pos = result.get<1>();
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const std::string prefixes[] = {"", "HTTP/1.1 200 OK\r\n", "POST /p HTTP/1.1\r\n",
                                         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
  const std::string& prefix = prefixes[data[0] & 3];
  std::size_t piece = data[1] % 17;
  std::vector<char> input(prefix.begin(), prefix.end());
  input.insert(input.end(), data + 2, data + size);

  auto whole = run(input, 0);
  if (run(input, 1) != whole) std::abort();
  if (piece > 1 && run(input, piece) != whole) std::abort();
  return 0;
}
