// A device configuration document of about 25 KB, the same text for every library measured.
#pragma once

#include <string>

namespace tavro::bench {

inline std::string module_json(int id, const std::string& name, int gain, bool mute) {
  std::string m = "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
                  "\",\"type\":\"analog_output\",\"sub_type\":\"dac\",\"Gain\":" +
                  std::to_string(gain) + ",\"attenuation\":" + std::to_string(gain * 10) +
                  ",\"mute\":" + (mute ? "true" : "false") +
                  ",\"group_info\":[{\"first_input_offset\":0,\"nb_inputs\":2,"
                  "\"first_output_offset\":0,\"nb_outputs\":2}],\"routing\":[{\"output_map\":[";
  for (int o = 0; o < 2; ++o) {
    if (o) m += ",";
    m += "{\"module_id\":1,\"offset\":" + std::to_string(o) + ",\"from_input\":" + std::to_string(o) + "}";
  }
  return m + "]}]}";
}

// The whole configuration ("value" of a full state).
inline std::string config_json() {
  std::string s = "{\"identity\":{\"name\":\"TAVRO DAC\",\"serial\":\"0123456789\",\"sampleRate\":48000},\"_modules\":[";
  for (int id = 1; id <= 76; ++id) {
    if (id > 1) s += ",";
    s += module_json(id, "Module " + std::to_string(id), -20, false);
  }
  s += "],\"sessions\":{\"sources\":[],\"sinks\":[";
  for (int id = 1; id <= 6; ++id) {
    if (id > 1) s += ",";
    s += "{\"id\":" + std::to_string(id) + ",\"name\":\"Session " + std::to_string(id) +
         "\",\"io\":\"ravenna\",\"source\":\"sdp://239.1.2." + std::to_string(id) +
         "\",\"delay\":48,\"state\":{\"code\":0},\"streams\":[{\"stats\":{},\"map\":[0,1,2,3]}]}";
  }
  return s + "]}}";
}

// A full state as the device pushes it: a change record at "$".
inline std::string full_state_json() { return "{\"path\":\"$\",\"value\":" + config_json() + "}"; }

}  // namespace tavro::bench
