#include "httprtsp/httprtsp_message_format.h"

#include "log/log.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace httprtsp {
namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
// The stored (lower-case) names of the fields that decide how a body is framed.
const std::string length_key = "content-length";
const std::string encoding_key = "transfer-encoding";

// The classes the state machine asks about for every byte, looked up in one table.
enum : unsigned char { line_class = 1, value_class = 2, token_class = 4 };

struct class_table {
  unsigned char bits[256];
  class_table() {
    for (int i = 0; i < 256; ++i) {
      char c = static_cast<char>(i);
      bool ctl = httprtsp_message_format::is_ctl(c);
      bool ascii = httprtsp_message_format::is_char(c);
      bits[i] = static_cast<unsigned char>(((ascii && !ctl) ? line_class : 0) | (!ctl ? value_class : 0) |
                                           ((ascii && !ctl && !httprtsp_message_format::is_tspecial(c)) ? token_class : 0));
    }
  }
};
const class_table classes;

inline bool has_class(char c, unsigned char which) { return classes.bits[static_cast<unsigned char>(c)] & which; }
// Bytes a start line may hold: characters that are not control characters.
inline bool is_line_char(char c) { return has_class(c, line_class); }
// Bytes a header value may hold: anything but a control character (0x80-0xFF included).
inline bool is_value_char(char c) { return has_class(c, value_class); }
// Bytes a header name (and a method) may hold.
inline bool is_token_char(char c) { return has_class(c, token_class); }

// Non-zero when some byte of w is a control character (below 0x20, or 0x7F).
inline std::uint64_t control_bytes(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
  std::uint64_t del = w ^ (0x7F * ones);
  return below_space | ((del - ones) & ~del & highs);
}

// The first byte in [p, end) that may not be in a header value (a control character), or
// `end`. Eight bytes at a time while none of them is below 0x20 or 0x7F.
const char* skip_value_chars(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (control_bytes(w)) break;
    p += 8;
  }
  const unsigned char* b = classes.bits;
  while (end - p >= 4 && (b[static_cast<unsigned char>(p[0])] & b[static_cast<unsigned char>(p[1])] &
                          b[static_cast<unsigned char>(p[2])] & b[static_cast<unsigned char>(p[3])] & value_class))
    p += 4;
  while (p != end && is_value_char(*p)) ++p;
  return p;
}

// Copies a token with its ASCII letters lower-cased, eight bytes at a time: for each byte
// (all below 0x80), bit 7 of x + (0x80 - 'A') says ">= 'A'" and that of x + (0x80 - 'Z' - 1)
// says "> 'Z'"; where they differ, the letter gets bit 5.
void lower_token(const char* from, char* to, std::size_t size) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, from + i, 8);
    std::uint64_t at_least_a = w + (0x80 - 'A') * ones;
    std::uint64_t above_z = w + (0x80 - 'Z' - 1) * ones;
    w |= ((at_least_a ^ above_z) & (0x80 * ones)) >> 2;
    std::memcpy(to + i, &w, 8);
  }
  for (; i < size; ++i) {
    char c = from[i];
    to[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

// boost::make_shared, minus its two atomic count changes: it hands the object over by
// copying the owning pointer and then dropping the original; here it is moved. The codec
// makes one message (and one body) per parse, which made those two a visible share.
template <class T>
boost::shared_ptr<T> make_owned() {
  boost::shared_ptr<T> owner(static_cast<T*>(nullptr), boost::detail::sp_inplace_tag<boost::detail::sp_ms_deleter<T>>());
  auto* deleter = static_cast<boost::detail::sp_ms_deleter<T>*>(owner._internal_get_untyped_deleter());
  void* storage = deleter->address();
  ::new (storage) T();
  deleter->set_initialized();
  T* object = static_cast<T*>(storage);
  boost::detail::sp_enable_shared_from_this(&owner, object, object);
  return boost::shared_ptr<T>(std::move(owner), object);
}

// The first byte in [p, end) that may not be in a start line (a control character or a
// byte above 0x7E), or `end`. Eight bytes at a time while all of them may.
const char* skip_line_chars(const char* p, const char* end) {
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (control_bytes(w) | (w & highs)) break;
    p += 8;
  }
  while (p != end && is_line_char(*p)) ++p;
  return p;
}

// The first byte in [p, end) that is not a token character, or `end`; four at a time.
const char* skip_token_chars(const char* p, const char* end) {
  const unsigned char* b = classes.bits;
  while (end - p >= 4 && (b[static_cast<unsigned char>(p[0])] & b[static_cast<unsigned char>(p[1])] &
                          b[static_cast<unsigned char>(p[2])] & b[static_cast<unsigned char>(p[3])] & token_class))
    p += 4;
  while (p != end && is_token_char(*p)) ++p;
  return p;
}

}  // namespace

bool read_length(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

namespace {

// A status code as a decimal int, as a formatted read would take it whole: an optional
// sign, then digits, nothing else, in the range of int.
bool read_status(const char* text, std::size_t size, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == size) return false;
  long long v = 0;
  for (; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int>(v);
  return true;
}

bool no_room_for_body() {
  tavro::log::write(tavro::log::error, "httprtsp_category", "message_format", 203,
                    "Could not allocate enough memory for message body.");
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk-size line: 1 to 16 hexadecimal digits, then optional blanks, then the end of
// the line or a chunk extension after ";".
bool read_chunk_size(const char* text, std::size_t size, std::uint64_t& value) {
  std::size_t i = 0;
  value = 0;
  while (i < size && hex_value(text[i]) >= 0) {
    if (i == 16) return false;
    value = (value << 4) | static_cast<unsigned>(hex_value(text[i]));
    ++i;
  }
  if (i == 0) return false;
  while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i == size || text[i] == ';';
}

}  // namespace

bool httprtsp_message_format::is_char(char c) { return static_cast<signed char>(c) >= 0; }

bool httprtsp_message_format::is_ctl(char c) { return (c >= 0 && c <= 31) || c == 127; }

bool httprtsp_message_format::is_tspecial(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
    case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}': case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

bool httprtsp_message_format::is_digit(char c) { return c >= '0' && c <= '9'; }

httprtsp_message_format::httprtsp_message_format(const codec_limits& limits) : limits_(limits) {}

httprtsp_message_format::~httprtsp_message_format() = default;

// Everything back to what a new codec holds: a text left over from a message that broke
// off (a header name above all) must not reach the next message, whichever path it takes.
void httprtsp_message_format::reset() {
  state_ = start_first;
  remaining_ = 0;
  chunked_ = false;
  http_reply_ = false;
  start_line_.clear();
  header_name_.clear();
  header_value_.clear();
  message_.reset();
  head_bytes_ = 0;
  line_bytes_ = 0;
  fields_ = 0;
  length_fields_ = 0;
  encoding_fields_ = 0;
  first_length_ = message::header_map::const_iterator();
  first_encoding_ = message::header_map::const_iterator();
}

boost::shared_ptr<message> httprtsp_message_format::end_of_stream() {
  boost::shared_ptr<message> done;
  if (state_ == body_until_close) done.swap(message_);
  reset();
  return done;
}

std::vector<boost::asio::const_buffer> httprtsp_message_format::format(boost::shared_ptr<const message> message) {
  return message->to_buffers();
}

bool httprtsp_message_format::count_head_byte() { return ++head_bytes_ <= limits_.header_block; }

bool httprtsp_message_format::count_line_byte(std::size_t limit) { return ++line_bytes_ <= limit; }

boost::logic::tribool httprtsp_message_format::consume(char c) {
  switch (state_) {
    case start_first:
      if (!count_head_byte() || !is_token_char(c)) return false;
      start_line_.push_back(c);
      state_ = start_line;
      return boost::logic::indeterminate;

    case start_line:
      if (!count_head_byte()) return false;
      if (c == cr) return end_of_start_line(start_line_.data(), start_line_.size());
      if (!is_line_char(c) || start_line_.size() >= limits_.start_line) return false;
      start_line_.push_back(c);
      return boost::logic::indeterminate;

    case start_lf:
      if (!count_head_byte() || c != lf) return false;
      state_ = header_start;
      return boost::logic::indeterminate;

    case header_start:
      if (!count_head_byte()) return false;
      line_bytes_ = 0;
      if (c == cr) {
        state_ = headers_end_lf;
        return boost::logic::indeterminate;
      }
      if ((c == ' ' || c == '\t') && message_ && fields_ > 0) {
        ++line_bytes_;
        state_ = continuation;
        return boost::logic::indeterminate;
      }
      if (!message_ || !is_token_char(c)) return false;
      ++line_bytes_;
      header_name_.assign(1, c);
      header_value_.clear();
      state_ = header_name;
      return boost::logic::indeterminate;

    case continuation:
      if (!count_head_byte()) return false;
      if (c == cr) {
        state_ = header_lf;
        return boost::logic::indeterminate;
      }
      if (!count_line_byte(limits_.header_line)) return false;
      if (c == ' ' || c == '\t') return boost::logic::indeterminate;
      if (is_ctl(c)) return false;
      // A folded line changes no field: the name stays empty, so nothing is stored.
      state_ = header_value;
      return boost::logic::indeterminate;

    case header_name:
      if (!count_head_byte() || !count_line_byte(limits_.header_line)) return false;
      if (c == ':') {
        state_ = after_colon;
        return boost::logic::indeterminate;
      }
      if (!is_token_char(c)) return false;
      header_name_.push_back(c);
      return boost::logic::indeterminate;

    case after_colon:
      if (!count_head_byte() || !count_line_byte(limits_.header_line) || c != ' ') return false;
      state_ = header_value;
      return boost::logic::indeterminate;

    case header_value:
      if (!count_head_byte()) return false;
      if (c == cr) {
        if (!header_name_.empty() && !store_header()) return false;
        header_name_.clear();
        header_value_.clear();
        state_ = header_lf;
        return boost::logic::indeterminate;
      }
      if (!count_line_byte(limits_.header_line) || !is_value_char(c)) return false;
      if (!header_name_.empty()) header_value_.push_back(c);
      return boost::logic::indeterminate;

    case header_lf:
      if (!count_head_byte() || c != lf) return false;
      state_ = header_start;
      return boost::logic::indeterminate;

    case headers_end_lf:
      if (!count_head_byte() || c != lf || !message_) return false;
      return end_of_header_block();

    case sized_body:
      if (!grow_body(1)) return false;
      message_->body_->push_back(c);
      if (--remaining_ == 0) return true;
      return boost::logic::indeterminate;

    case body_until_close:
      // remaining_ is what the body limit still allows.
      if (remaining_ == 0 || !grow_body(1)) return false;
      message_->body_->push_back(c);
      --remaining_;
      return boost::logic::indeterminate;

    case chunk_size:
      if (c == cr) {
        state_ = chunk_size_lf;
        return boost::logic::indeterminate;
      }
      if (!count_line_byte(limits_.header_line) || c == lf) return false;
      header_value_.push_back(c);
      return boost::logic::indeterminate;

    case chunk_size_lf:
      if (c != lf) return false;
      return end_of_size_line(header_value_.data(), header_value_.size());

    case chunk_data:
      if (!grow_body(1)) return false;
      message_->body_->push_back(c);
      if (--remaining_ == 0) state_ = chunk_data_cr;
      return boost::logic::indeterminate;

    case chunk_data_cr:
      if (c != cr) return false;
      state_ = chunk_data_lf;
      return boost::logic::indeterminate;

    case chunk_data_lf:
      if (c != lf) return false;
      header_value_.clear();
      line_bytes_ = 0;
      state_ = chunk_size;
      return boost::logic::indeterminate;

    case trailer_start:
      if (!count_head_byte()) return false;
      if (c == cr) {
        state_ = final_lf;
        return boost::logic::indeterminate;
      }
      if (!is_token_char(c) || fields_ >= limits_.fields) return false;
      ++fields_;
      line_bytes_ = 1;
      state_ = trailer_line;
      return boost::logic::indeterminate;

    case trailer_line:
      if (!count_head_byte()) return false;
      if (c == cr) {
        state_ = trailer_lf;
        return boost::logic::indeterminate;
      }
      if (!count_line_byte(limits_.header_line) || (is_ctl(c) && c != '\t')) return false;
      return boost::logic::indeterminate;

    case trailer_lf:
      if (!count_head_byte() || c != lf) return false;
      state_ = trailer_start;
      return boost::logic::indeterminate;

    case final_lf:
      if (!count_head_byte() || c != lf) return false;
      return true;

    default:
      return false;
  }
}

boost::logic::tribool httprtsp_message_format::consume_some(const char*& pos, const char* end) {
  while (pos != end) {
    std::size_t available = static_cast<std::size_t>(end - pos);
    switch (state_) {
      case start_first: {
        const char* before = pos;
        boost::logic::tribool result = whole_start_line(pos, end);
        if (!boost::logic::indeterminate(result)) return result;
        if (pos != before) continue;
        break;
      }
      case header_start: {
        const char* before = pos;
        boost::logic::tribool result = whole_header_lines(pos, end);
        if (!boost::logic::indeterminate(result)) return result;
        if (pos != before) continue;
        break;
      }
      case sized_body:
      case chunk_data:
      case body_until_close: {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available));
        // A body at its limit: the next byte is refused the slow way.
        if (n == 0) break;
        if (!grow_body(n)) return false;
        auto& body = *message_->body_;
        body.insert(body.end(), pos, pos + n);
        pos += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          if (state_ == sized_body) return true;
          if (state_ == chunk_data) state_ = chunk_data_cr;
        }
        continue;
      }
      case chunk_data_cr:
        // The CR LF after chunk data, as consume() takes it in chunk_data_cr and chunk_data_lf.
        if (available < 2 || pos[0] != cr || pos[1] != lf) break;
        pos += 2;
        header_value_.clear();
        line_bytes_ = 0;
        state_ = chunk_size;
        continue;
      case chunk_size: {
        // A whole chunk-size line within its limit, from its first byte; consume() would
        // collect the same bytes and decide at its LF.
        if (line_bytes_ != 0) break;
        const char* p = pos;
        while (p != end && *p != cr && *p != lf) ++p;
        if (end - p < 2 || p[0] != cr || p[1] != lf) break;
        std::size_t size = static_cast<std::size_t>(p - pos);
        if (size > limits_.header_line) break;
        const char* line = pos;
        pos = p + 2;
        boost::logic::tribool result = end_of_size_line(line, size);
        if (!boost::logic::indeterminate(result)) return result;
        continue;
      }
      case header_value:
      case header_name:
      case start_line: {
        // Take the run of bytes that this state appends without a decision; the byte
        // that ends the run, and any run that would cross a limit, go the slow way.
        const char* run = pos;
        if (state_ == header_value) {
          while (run != end && is_value_char(*run)) ++run;
        } else if (state_ == header_name) {
          while (run != end && is_token_char(*run)) ++run;
        } else {
          while (run != end && is_line_char(*run)) ++run;
        }
        std::size_t n = static_cast<std::size_t>(run - pos);
        bool fits = head_bytes_ + n <= limits_.header_block &&
                    (state_ == start_line ? start_line_.size() + n <= limits_.start_line
                                          : line_bytes_ + n <= limits_.header_line);
        if (n > 1 && fits) {
          head_bytes_ += n;
          if (state_ == start_line) {
            start_line_.append(pos, n);
          } else {
            line_bytes_ += n;
            if (state_ == header_name) {
              header_name_.append(pos, n);
            } else if (!header_name_.empty()) {
              header_value_.append(pos, n);
            }
          }
          pos = run;
          continue;
        }
        break;
      }
      default:
        break;
    }
    boost::logic::tribool result = consume(*pos++);
    if (!boost::logic::indeterminate(result)) return result;
  }
  return boost::logic::indeterminate;
}

namespace {

// The offset of the first space in [from, size) of `line`, or `size`. Eight bytes at a
// time: the lowest flagged byte of the zero-byte test is always a true space.
std::size_t next_space(const char* line, std::size_t from, std::size_t size) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  while (size - from >= 8) {
    std::uint64_t w;
    std::memcpy(&w, line + from, 8);
    w ^= 0x20 * ones;
    std::uint64_t found = (w - ones) & ~w & highs;
    if (found) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return from + static_cast<std::size_t>(__builtin_ctzll(found) / 8);
#else
      break;
#endif
    }
    from += 8;
  }
  while (from < size && line[from] != ' ') ++from;
  return from;
}

}  // namespace

boost::logic::tribool httprtsp_message_format::end_of_start_line(const char* line, std::size_t size) {
  state_ = start_lf;
  // Too short to name a protocol and a status, or a method, a target and a protocol:
  // no message is made, and the next header byte or the empty line answers false.
  if (size <= 5) return boost::logic::indeterminate;

  // Tokens end at every space or tab (a tab never gets this far: it is a control
  // character); two separators in a row give an empty token.
  std::size_t t0_end = next_space(line, 0, size);
  if (t0_end == size) return false;
  std::size_t t1_end = next_space(line, t0_end + 1, size);
  std::size_t t1_len = t1_end - (t0_end + 1);

  if (std::memcmp(line, "HTTP/", 5) == 0 || std::memcmp(line, "RTSP/", 5) == 0) {
    int code = 0;
    if (!read_status(line + t0_end + 1, t1_len, code)) return false;
    http_reply_ = line[0] == 'H';
    auto r = make_owned<reply>();
    r->protocol_.append(line, t0_end);
    r->status_code = static_cast<status_type>(code);
    message_ = std::move(r);
  } else {
    if (t1_end == size) return false;
    std::size_t t2_end = next_space(line, t1_end + 1, size);
    // Filled in directly: a parsed request carries exactly the fields that were on the
    // wire, not the Connection field the constructor adds. The parts hold no SP, CR
    // or LF, which is all the constructor would check.
    auto r = make_owned<request>();
    r->method_.append(line, t0_end);
    r->uri_.append(line + t0_end + 1, t1_len);
    r->protocol_.append(line + t1_end + 1, t2_end - t1_end - 1);
    message_ = std::move(r);
  }
  return boost::logic::indeterminate;
}

bool httprtsp_message_format::store_header() {
  if (fields_ >= limits_.fields) return false;
  add_field(header_name_.data(), header_name_.size(), header_value_.data(), header_value_.size());
  ++fields_;
  return true;
}

// The name holds token characters only and the value no control character, which is
// what message::add_header would check again.
void httprtsp_message_format::add_field(const char* name, std::size_t name_size, const char* value,
                                        std::size_t value_size) {
  char small[64];
  std::string large;
  char* key = small;
  if (name_size > sizeof small) {
    large.resize(name_size);
    key = &large[0];
  }
  lower_token(name, key, name_size);
  // An equal name goes after those already there, as add_header does.
  auto field = message_->headers_.emplace(std::piecewise_construct, std::forward_as_tuple(key, name_size),
                                          std::forward_as_tuple(value, value_size));
  if (name_size == length_key.size() && std::memcmp(key, length_key.data(), name_size) == 0) {
    if (length_fields_++ == 0) first_length_ = field;
  } else if (name_size == encoding_key.size() && std::memcmp(key, encoding_key.data(), name_size) == 0) {
    if (encoding_fields_++ == 0) first_encoding_ = field;
  }
}

// A start line and its CR LF, all in the range and within the limits: the same as
// consume() would do byte by byte up to the CR (the LF is left to it). Otherwise nothing
// is taken.
boost::logic::tribool httprtsp_message_format::whole_start_line(const char*& pos, const char* end) {
  const char* p = pos;
  if (!is_token_char(*p)) return boost::logic::indeterminate;
  p = skip_line_chars(p + 1, end);
  if (end - p < 2 || p[0] != cr || p[1] != lf) return boost::logic::indeterminate;
  std::size_t size = static_cast<std::size_t>(p - pos);
  if (size > limits_.start_line || head_bytes_ + size + 2 > limits_.header_block) return boost::logic::indeterminate;
  const char* line = pos;
  head_bytes_ += size + 1;
  pos = p + 1;
  boost::logic::tribool result = end_of_start_line(line, size);
  if (!boost::logic::indeterminate(result)) return result;
  // The LF, as consume() takes it in start_lf.
  ++head_bytes_;
  ++pos;
  state_ = header_start;
  return boost::logic::indeterminate;
}

// Header lines "name: value" CR LF that are whole in the range and within the limits,
// one after the other; stops before the first one that is not.
boost::logic::tribool httprtsp_message_format::whole_header_lines(const char*& pos, const char* end) {
  if (!message_) return boost::logic::indeterminate;
  while (pos != end) {
    const char* p = pos;
    if (*p == cr) {
      // The empty line, as consume() takes it in header_start and headers_end_lf.
      if (end - p < 2 || p[1] != lf || head_bytes_ + 2 > limits_.header_block) return boost::logic::indeterminate;
      head_bytes_ += 2;
      pos = p + 2;
      return end_of_header_block();
    }
    if (!is_token_char(*p)) return boost::logic::indeterminate;
    p = skip_token_chars(p + 1, end);
    if (end - p < 2 || p[0] != ':' || p[1] != ' ') return boost::logic::indeterminate;
    const char* name_end = p;
    const char* value = p + 2;
    p = skip_value_chars(value, end);
    if (end - p < 2 || p[0] != cr || p[1] != lf) return boost::logic::indeterminate;
    std::size_t line = static_cast<std::size_t>(p - pos);
    if (line > limits_.header_line || head_bytes_ + line + 2 > limits_.header_block || fields_ >= limits_.fields)
      return boost::logic::indeterminate;
    add_field(pos, static_cast<std::size_t>(name_end - pos), value, static_cast<std::size_t>(p - value));
    ++fields_;
    head_bytes_ += line + 2;
    pos = p + 2;
  }
  return boost::logic::indeterminate;
}

void httprtsp_message_format::start_body() { message_->body_ = make_owned<std::vector<char>>(); }

// The body grows as its bytes arrive, never by what the peer declares: a few header bytes
// announcing a large body must not cost that memory before the body is there. It grows
// geometrically (one copy per doubling, from a small first step), never past what the
// peer can still send: the declared length of a sized body, the limit otherwise.
bool httprtsp_message_format::grow_body(std::size_t n) {
  constexpr std::uint64_t first_step = 4096;
  auto& body = *message_->body_;
  std::uint64_t size = body.size();
  std::uint64_t capacity = body.capacity();
  if (size + n <= capacity) return true;
  std::uint64_t ceiling = state_ == sized_body ? size + remaining_ : limits_.body;
  std::uint64_t wanted = std::min(std::max({size + n, 2 * capacity, first_step}), ceiling);
  try {
    if (wanted > body.max_size()) return no_room_for_body();
    body.reserve(static_cast<std::size_t>(wanted));
  } catch (const std::bad_alloc&) {
    return no_room_for_body();
  } catch (const std::length_error&) {
    return no_room_for_body();
  }
  return true;
}

boost::logic::tribool httprtsp_message_format::end_of_header_block() {
  body_limit_ = head_hook_ ? head_hook_(*message_) : limits_.body;
  body_count_ = 0;
  chunked_ = false;
  if (http_reply_) {
    // These replies end at their header block, whatever their fields say.
    auto code = static_cast<std::int32_t>(static_cast<reply&>(*message_).status_code);
    if ((code >= 100 && code < 200) || code == 204 || code == 304) return true;
    if (length_fields_ == 0 && encoding_fields_ == 0) {
      // Neither a length nor chunked coding: the body is everything up to the close.
      start_body();
      remaining_ = limits_.body;
      state_ = body_until_close;
      return boost::logic::indeterminate;
    }
  }
  // A request, or an RTSP reply, without a length has no body.
  if (length_fields_ == 0 && encoding_fields_ == 0) return true;
  // The fields of a name, found without a search when there is only one.
  const auto& headers = message_->headers();
  auto fields_of = [&headers](std::size_t count, message::header_map::const_iterator first, const std::string& name) {
    if (count == 0) return std::make_pair(headers.end(), headers.end());
    if (count == 1) return std::make_pair(first, std::next(first));
    return headers.equal_range(name);
  };
  auto encodings = fields_of(encoding_fields_, first_encoding_, encoding_key);
  auto lengths = fields_of(length_fields_, first_length_, length_key);

  // Two framings, or a coding we cannot undo, would let a peer smuggle a second
  // message past whoever reads the body the other way.
  if (encodings.first != encodings.second) {
    if (std::next(encodings.first) != encodings.second) return false;
    if (!boost::algorithm::iequals(encodings.first->second, "chunked")) return false;
    if (lengths.first != lengths.second) return false;
    chunked_ = true;
    // There is no Content-Length field to match the body.
    start_body();
    header_value_.clear();
    line_bytes_ = 0;
    state_ = chunk_size;
    return boost::logic::indeterminate;
  }

  std::uint64_t length = 0;
  bool first = true;
  for (auto it = lengths.first; it != lengths.second; ++it) {
    std::uint64_t value = 0;
    if (!read_length(it->second, value)) return false;
    if (!first && value != length) return false;
    length = value;
    first = false;
  }
  if (length == 0) return true;
  if (length > body_limit_) return false;

  // The fields stay as they came (content() would write Content-Length anew).
  start_body();
  // A length no body can ever hold is refused now rather than when its bytes come.
  if (length > message_->body_->max_size()) return no_room_for_body();
  remaining_ = length;
  state_ = sized_body;
  return boost::logic::indeterminate;
}

boost::logic::tribool httprtsp_message_format::end_of_size_line(const char* line, std::size_t line_size) {
  std::uint64_t size = 0;
  if (!read_chunk_size(line, line_size, size)) return false;
  header_value_.clear();
  line_bytes_ = 0;
  if (size == 0) {
    head_bytes_ = 0;
    state_ = trailer_start;
    return boost::logic::indeterminate;
  }
  if (size > body_limit_ - body_count_) return false;
  body_count_ += size;
  remaining_ = size;
  state_ = chunk_data;
  return boost::logic::indeterminate;
}

}  // namespace httprtsp
