#include "httprtsp/multipart.h"

#include <algorithm>
#include <cstring>

namespace httprtsp {
namespace {

const std::string form_data_prefix = "multipart/form-data; boundary=";
constexpr std::size_t max_boundary = 70;  // RFC 2046 section 5.1.1

}  // namespace

multipart_type multipart_boundary(const std::string& content_type, std::string& boundary) {
  boundary.clear();
  if (content_type.compare(0, form_data_prefix.size(), form_data_prefix) != 0) return multipart_type::not_form_data;
  std::string rest = content_type.substr(form_data_prefix.size());
  if (!rest.empty() && rest.front() == '"') {
    auto close = rest.find('"', 1);
    if (close == std::string::npos) return multipart_type::bad_boundary;
    boundary = rest.substr(1, close - 1);
  } else {
    boundary = rest.substr(0, rest.find(';'));
    while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) boundary.pop_back();
  }
  if (boundary.empty() || boundary.size() > max_boundary) return multipart_type::bad_boundary;
  return multipart_type::form_data;
}

multipart_parser::sink::~sink() = default;

multipart_parser::multipart_parser(const std::string& boundary, sink& sink, std::size_t max_header_block)
    : sink_(sink), delimiter_("\r\n--" + boundary), max_header_block_(max_header_block) {
  // The first delimiter may open the body without a line before it: as if the body began
  // with a line break.
  held_ = "\r\n";
}

bool multipart_parser::feed(const char* data, std::size_t size) {
  const char* p = data;
  const char* end = data + size;
  while (p != end && state_ != failed && state_ != epilogue) feed_some(p, end);
  return state_ != failed;
}

void multipart_parser::feed_some(const char*& p, const char* end) {
  switch (state_) {
    case preamble:
      if (find_delimiter(p, end, false)) state_ = after_delimiter;
      return;
    case data:
      if (find_delimiter(p, end, true)) {
        sink_.part_end();
        state_ = after_delimiter;
      }
      return;
    case after_delimiter: {
      // "--" closes the body; a CR LF starts the next part's header block. Both need two
      // bytes, which may come in two pieces.
      std::size_t take = std::min<std::size_t>(2 - held_.size(), static_cast<std::size_t>(end - p));
      held_.append(p, take);
      p += take;
      if (held_.size() < 2) return;
      if (held_ == "--") {
        held_.clear();
        state_ = epilogue;
        return;
      }
      // Without the CR LF the header block starts right here, with these bytes.
      if (held_ == "\r\n") held_.clear();
      state_ = headers;
      return;
    }
    case headers: {
      // The block and its blank line must come within the bound, however it is split.
      const std::size_t limit = max_header_block_ + 4;
      const std::size_t old = held_.size();
      const std::size_t take = std::min<std::size_t>(limit - old, static_cast<std::size_t>(end - p));
      held_.append(p, take);
      // The blank line may straddle the two pieces: search from a little before them.
      std::size_t from = old < 3 ? 0 : old - 3;
      std::size_t blank = held_.compare(0, 2, "\r\n") == 0 ? 0 : held_.find("\r\n\r\n", from);
      if (blank == std::string::npos) {
        p += take;
        if (held_.size() >= limit) state_ = failed;
        return;
      }
      std::size_t block_end = blank == 0 ? 2 : blank + 4;
      // Bytes past the blank line belong to the data: give them back.
      p += take - (held_.size() - block_end);
      held_.resize(block_end);
      end_of_headers();
      return;
    }
    case epilogue:
    case failed:
      p = end;
      return;
  }
}

bool multipart_parser::end_of_headers() {
  fields_type fields;
  std::size_t pos = 0;
  for (;;) {
    auto eol = held_.find("\r\n", pos);
    if (eol == std::string::npos || eol == pos) break;
    auto sep = held_.find(": ", pos);
    // A line without its own separator is no field; the next line's is not taken.
    if (sep != std::string::npos && sep < eol) fields[held_.substr(pos, sep - pos)] = held_.substr(sep + 2, eol - sep - 2);
    pos = eol + 2;
  }
  held_.clear();
  ++parts_;
  sink_.part_begin(fields);
  state_ = data;
  return true;
}

bool multipart_parser::find_delimiter(const char*& p, const char* end, bool emit) {
  const std::size_t n = static_cast<std::size_t>(end - p);
  const std::size_t dlen = delimiter_.size();
  if (!held_.empty()) {
    // The held bytes are fewer than a delimiter; with dlen - 1 new bytes behind them,
    // every delimiter that starts among them is whole in this joint.
    std::string joint = held_;
    joint.append(p, std::min(n, dlen - 1));
    auto at = joint.find(delimiter_);
    if (at != std::string::npos) {
      if (emit && at > 0) sink_.part_data(joint.data(), at);
      p += at + dlen - held_.size();
      held_.clear();
      return true;
    }
    if (n < dlen - 1) {
      // All new bytes are in the joint and still too few to tell: keep its tail.
      std::size_t keep = std::min(joint.size(), dlen - 1);
      if (emit && joint.size() > keep) sink_.part_data(joint.data(), joint.size() - keep);
      held_.assign(joint, joint.size() - keep, keep);
      p = end;
      return false;
    }
    if (emit) sink_.part_data(held_.data(), held_.size());
    held_.clear();
  }
  const char* found = std::search(p, end, delimiter_.begin(), delimiter_.end());
  if (found != end) {
    if (emit && found > p) sink_.part_data(p, static_cast<std::size_t>(found - p));
    p = found + dlen;
    return true;
  }
  // Hold back the tail that could be the start of a delimiter.
  std::size_t keep = std::min(n, dlen - 1);
  if (emit && n > keep) sink_.part_data(p, n - keep);
  held_.assign(end - keep, end);
  p = end;
  return false;
}

void multipart_parser::finish() {
  if (state_ != data) return;
  std::size_t size = held_.size();
  if (size >= 2 && held_.compare(size - 2, 2, "\r\n") == 0) size -= 2;
  if (size > 0) sink_.part_data(held_.data(), size);
  held_.clear();
  sink_.part_end();
  state_ = epilogue;
}

}  // namespace httprtsp
