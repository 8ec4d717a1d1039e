// The JSON layer: RapidJSON documents with fixed-capacity strings, allocator statistics,
// lenient access and in-place merges (members of rapidjson::Value), and path queries.
//
// Include this header (or rapidjson headers directly) only in targets that link tavro_json:
// it puts the patched RapidJSON ahead of the installed one.
#pragma once

#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

#ifndef RAPIDJSON_FIXED_CAPACITY_STRINGS
#error "the installed RapidJSON was included instead of the patched copy; link the target with tavro_json"
#endif

#include "json/path.h"
