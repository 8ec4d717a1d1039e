// Member names of the device's module records as the pages read and write them (the
// vocabulary names the channels and the message fields, not these). One list, so that the
// volume, source and trim pages and the routing helper cannot drift apart.
#pragma once

namespace module_record {

inline constexpr const char* kModules = "_modules";
inline constexpr const char* kType = "type";
inline constexpr const char* kSubType = "sub_type";
inline constexpr const char* kSpeakerSet = "speaker_set";
inline constexpr const char* kGroupInfo = "group_info";
inline constexpr const char* kFirstInputOffset = "first_input_offset";
inline constexpr const char* kNbInputs = "nb_inputs";
inline constexpr const char* kFirstOutputOffset = "first_output_offset";
inline constexpr const char* kNbOutputs = "nb_outputs";
inline constexpr const char* kRouting = "routing";
inline constexpr const char* kOutputMap = "output_map";
inline constexpr const char* kModuleId = "module_id";
inline constexpr const char* kFromInput = "from_input";
inline constexpr const char* kNb = "nb";
inline constexpr const char* kAttenuation = "attenuation";
inline constexpr const char* kGain = "Gain";
inline constexpr const char* kMute = "Mute";      // the module's output mute, which the gain follows
inline constexpr const char* kMainMute = "mute";  // module 6's own mute flag
inline constexpr const char* kPhase = "phase";
inline constexpr const char* kAnalogOuts = "analogouts";
inline constexpr const char* kTrim = "trim";

}  // namespace module_record
