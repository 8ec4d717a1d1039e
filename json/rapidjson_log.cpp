// The library's diagnostic lines: no source prefix, error priority, 512-byte buffer.
#include <cstdarg>
#include <cstdio>

#include "log/log.h"
#include "rapidjson/rapidjson.h"

RAPIDJSON_NAMESPACE_BEGIN

void LogError(const char* format, ...) {
  char line[tavro::log::line_buffer_size];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  tavro::log::write_raw(tavro::log::error, "%s", line);
}

RAPIDJSON_NAMESPACE_END
