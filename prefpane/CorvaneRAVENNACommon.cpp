/*
 * Answers the driver's capability checks from fixed tables: sampling rates and TIC frame sizes by
 * lookup in a list, data formats and audio modes by one bit of a mask each, and channel counts by
 * an upper bound.
 */
#include "CorvaneRAVENNACommon.h"

#include <algorithm>
#include <iterator>

namespace {
constexpr UInt32 kSamplingRates[] = {44100, 48000, 88200, 96000, 176400,
                                     192000, 352800, 384000, 705600};
constexpr UInt32 kTICFrameSizes[] = {32, 48, 64, 128};
constexpr UInt32 kAudioDataFormats = 0x3B;  // bit n set: format n supported
constexpr UInt32 kAudioModes = 0x1D;        // bit n set: mode n supported
constexpr UInt32 kMaxChannels = 128;

// Linear search over the half-open range; true only when some element equals value.
bool Contains(const UInt32* begin, const UInt32* end, UInt32 value) {
  return std::find(begin, end, value) != end;
}
}  // namespace

UInt32 CorvaneRAVENNACommon::GetNumberOfSamplingRateSupported() {
  // The count of the rate table, nine entries.
  return UInt32(std::size(kSamplingRates));
}

bool CorvaneRAVENNACommon::IsSamplingRateSupported(UInt32 rate) {
  return Contains(std::begin(kSamplingRates), std::end(kSamplingRates), rate);
}

bool CorvaneRAVENNACommon::IsAudioDataFormatSupported(eAudioDataFormat format) {
  // The bound keeps the shift under 32. Format 2: 0x3B >> 2 is 0xE, whose low bit is 0, so it is
  // refused.
  return format <= 5 && ((kAudioDataFormats >> format) & 1) != 0;
}

bool CorvaneRAVENNACommon::IsAudioModeSupported(eAudioMode mode) {
  // Mode 1: 0x1D >> 1 is 0xE, low bit 0, refused.
  return mode <= 4 && ((kAudioModes >> mode) & 1) != 0;
}

bool CorvaneRAVENNACommon::IsTICFrameSizeSupported(UInt32 frames) {
  return Contains(std::begin(kTICFrameSizes), std::end(kTICFrameSizes), frames);
}

// Zero is accepted; 128 passes and 129 fails.
bool CorvaneRAVENNACommon::IsNumberOfInputsSupported(UInt32 count) { return count <= kMaxChannels; }

bool CorvaneRAVENNACommon::IsNumberOfOutputsSupported(UInt32 count) { return count <= kMaxChannels; }
