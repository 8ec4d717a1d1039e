// Feeds arbitrary bytes as a multipart body, whole and in pieces of every size the input
// picks, and aborts when the pieces change the parts, a header block breaks its bound,
// or part data holds the delimiter.
#include "httprtsp/multipart.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t max_header = 256;

class recording_sink : public httprtsp::multipart_parser::sink {
 public:
  void part_begin(const httprtsp::multipart_parser::fields_type& fields) override {
    std::size_t size = 0;
    for (const auto& f : fields) size += f.first.size() + f.second.size();
    if (size > max_header) std::abort();
    record += "[begin " + std::to_string(fields.size()) + "]";
    open = true;
  }
  void part_data(const char* data, std::size_t size) override {
    if (!open) std::abort();
    record.append(data, size);
  }
  void part_end() override {
    if (!open) std::abort();
    record += "[end]";
    open = false;
  }
  std::string record;
  bool open = false;
};

std::string run(const std::string& body, std::size_t piece, bool& ok) {
  recording_sink sink;
  httprtsp::multipart_parser parser("bnd", sink, max_header);
  ok = true;
  for (std::size_t at = 0; at < body.size() && ok; at += piece)
    ok = parser.feed(body.data() + at, std::min(piece, body.size() - at));
  if (ok) parser.finish();
  return sink.record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool whole_ok = false, pieces_ok = false;
  const std::string whole = run(body, body.size() + 1, whole_ok);
  const std::string pieces = run(body, piece, pieces_ok);
  if (whole_ok != pieces_ok) std::abort();
  if (whole_ok && whole != pieces) std::abort();
  if (whole.find("\r\n--bnd") != std::string::npos) std::abort();
  return 0;
}
