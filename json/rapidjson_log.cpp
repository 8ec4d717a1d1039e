// The library's diagnostic lines: no source prefix, error priority, 512-byte buffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/log.h"
#include "rapidjson/rapidjson.h"

namespace {

// These lines carry the device's own text (member names, string values). Control bytes
// and the backslash are written as escapes, so that a name holding a line end cannot
// forge a line of its own; the line end that closes a format stays as it is. Bytes from
// 0x80 up are left alone: they are the UTF-8 of ordinary names.
std::string escape_controls(const char* text) {
  std::size_t length = std::strlen(text);
  const bool closing_line_end = length > 0 && text[length - 1] == '\n';
  if (closing_line_end) --length;
  std::string line;
  line.reserve(length + 1);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      line += hex;
    } else {
      line += static_cast<char>(c);
    }
  }
  if (closing_line_end) line += '\n';
  return line;
}

}  // namespace

RAPIDJSON_NAMESPACE_BEGIN

void LogError(const char* format, ...) {
  char line[tavro::log::line_buffer_size];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  tavro::log::write_raw(tavro::log::error, "%s", escape_controls(line).c_str());
}

RAPIDJSON_NAMESPACE_END
