// Feeds arbitrary bytes to the WebSocket frame codec, whole and in pieces, and aborts when
// the two feeds disagree, a payload breaks the bound, or a frame that is not refused is
// not a final, masked text or control frame.
#include "httprtsp/websocket_message_format.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t max_payload = 512;

std::vector<std::string> run(const std::string& input, std::size_t piece) {
  httprtsp::websocket_message_format codec(max_payload);
  std::vector<std::string> frames;
  const char* p = input.data();
  const char* end = p + input.size();
  while (p != end) {
    const char* stop = p + std::min<std::size_t>(piece, static_cast<std::size_t>(end - p));
    while (p != stop) {
      auto r = codec.parse(p, stop);
      p = r.get<1>();
      if (boost::logic::indeterminate(r.get<0>())) continue;
      if (!r.get<0>()) {
        frames.push_back("bad");
        return frames;
      }
      auto frame = boost::dynamic_pointer_cast<httprtsp::websocket_frame>(r.get<2>());
      if (!frame) std::abort();
      auto body = frame->content();
      if (body && body->size() > max_payload) std::abort();
      if (frame->refusal() == 0 && frame->opcode() != httprtsp::websocket_frame::text &&
          frame->opcode() != httprtsp::websocket_frame::ping && frame->opcode() != httprtsp::websocket_frame::pong &&
          frame->opcode() != httprtsp::websocket_frame::close)
        std::abort();
      if (frame->refusal() != 0 && body && !body->empty()) std::abort();
      frames.push_back(std::to_string(frame->opcode()) + "/" + std::to_string(frame->refusal()) + ":" +
                       (body ? std::string(body->begin(), body->end()) : std::string("-")));
    }
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (run(input, input.size() + 1) != run(input, piece)) std::abort();
  // Formatting what was read gives a frame that reads back the same (once masked).
  httprtsp::websocket_message_format out;
  auto message = boost::make_shared<httprtsp::websocket_frame>(httprtsp::websocket_frame::text);
  message->content(input.substr(0, max_payload));
  std::string wire;
  for (const auto& b : out.format(message)) wire.append(static_cast<const char*>(b.data()), b.size());
  std::string masked = wire.substr(0, 1) + static_cast<char>(wire[1] | 0x80) + wire.substr(2, wire.size() - 2 - message->content()->size());
  masked += std::string("\0\0\0\0", 4) + std::string(message->content()->begin(), message->content()->end());
  auto back = run(masked, masked.size());
  if (back.size() != 1 || back[0] != "1/0:" + input.substr(0, max_payload)) std::abort();
  return 0;
}
