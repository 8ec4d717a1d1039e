// Names of the scalar and object-reference types that the driver's interface is written in.
#pragma once

#include <cstdint>

#include "platform/PropertyList.h"

using UInt8 = std::uint8_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using SInt32 = std::int32_t;
using SInt64 = std::int64_t;
using Float64 = double;

// References to property-list objects. A reference received from a read or a Create... call
// is owned by its receiver (see PropertyList.h).
using CFTypeRef = const plist::Object*;
using CFStringRef = const plist::String*;
using CFNumberRef = const plist::Number*;
using CFBooleanRef = const plist::Boolean*;
using CFDataRef = const plist::Data*;
using CFArrayRef = const plist::Array*;
using CFMutableArrayRef = plist::MutableArray*;
using CFDictionaryRef = const plist::Dictionary*;
using CFMutableDictionaryRef = plist::MutableDictionary*;
