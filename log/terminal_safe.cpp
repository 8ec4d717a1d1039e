#include "log/terminal_safe.h"

namespace tavro::log {
namespace {

// The length of the valid UTF-8 sequence at `at` (shortest form, no surrogate, at most
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8_sequence_at(const std::string& s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // shorter forms exist
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  return length;
}

void append_escaped(std::string& out, unsigned char byte) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[byte >> 4];
  out += hex[byte & 0xf];
}

}  // namespace

std::string terminal_safe(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : utf8_sequence_at(text, i);
    bool control;
    if (byte < 0x80) {
      control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
    } else if (length == 0) {
      // A byte outside any valid sequence stands alone: from 0x80 to 0x9f it is a C1
      // control to a terminal in an 8-bit mode; the others print as Latin-1 there, if at all.
      length = 1;
      control = byte <= 0x9f;
    } else {
      // U+0080 to U+009F, the C1 controls, which a UTF-8 terminal acts on.
      control = byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    }
    if (control) {
      for (std::size_t k = 0; k < length; ++k) append_escaped(safe, static_cast<unsigned char>(text[i + k]));
    } else {
      safe.append(text, i, length);
    }
    i += length;
  }
  return safe;
}

std::string terminal_safe_lines(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    safe += terminal_safe(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return safe;
    safe += '\n';
    start = end + 1;
  }
}

}  // namespace tavro::log
