// Feeds arbitrary bytes to the text codec, as requests and as replies, whole and in
// pieces, and aborts when the two feeds disagree or a message breaks the limits.
#include "tests/httprtsp/codec_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t piece = 0;
  std::vector<char> input = codec_feed::stream_of(data, size, piece);
  auto whole = codec_feed::run(input, 0);
  if (codec_feed::run(input, 1) != whole) std::abort();
  if (piece > 1 && codec_feed::run(input, piece) != whole) std::abort();
  return 0;
}
