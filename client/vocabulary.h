// Names of the device control protocol: the channels the device pushes on and the
// service channels the client publishes on, the members of the device's documents and
// of the Bayeux messages. What goes on the wire is the text, not the identifier (where
// they differ, e.g. `clazz` is "class"). Also the two JSON writers every request and
// diagnostic goes through.
#pragma once

#include "rapidjson/document.h"

#include <string>

namespace device {
namespace channels {
extern const char* const settings_channel;
extern const char* const query_channel;
extern const char* const status_channel;
extern const char* const meter_channel;
extern const char* const service_settings_channel;
extern const char* const service_commands_channel;
extern const char* const service_query_channel;
}  // namespace channels

namespace fields {
extern const char* const path;
extern const char* const io;
extern const char* const data;
extern const char* const command;
extern const char* const query;
extern const char* const result;
extern const char* const name;
extern const char* const value;
extern const char* const identity;
extern const char* const network;
extern const char* const hostname;
extern const char* const interfaces;
extern const char* const config;
extern const char* const address;
extern const char* const address_user_defined;
extern const char* const netmask;
extern const char* const gateway;
extern const char* const clock;
extern const char* const id;
extern const char* const domain;
extern const char* const prio1;
extern const char* const prio2;
extern const char* const announce;
extern const char* const sync;
extern const char* const state;
extern const char* const slave_only;
extern const char* const master;
extern const char* const delay_mechanism;
extern const char* const clazz;
extern const char* const accuracy;
extern const char* const offset;
extern const char* const seconds;
extern const char* const nanos;
extern const char* const dscp;
extern const char* const ios;
extern const char* const ins;
extern const char* const outs;
extern const char* const configured;
extern const char* const configuration;
extern const char* const capabilities;
extern const char* const sample_rate;
extern const char* const channel_count_cap;
extern const char* const channel_count_play;
extern const char* const audio_block_size;
extern const char* const sessions;
extern const char* const sinks;
extern const char* const source;
extern const char* const manual_SDP;
extern const char* const sources;
extern const char* const code;
extern const char* const streams;
extern const char* const codec;
extern const char* const frame_size;
extern const char* const delay;
extern const char* const stats;
extern const char* const map;
extern const char* const sdp;
extern const char* const clock_domain;
extern const char* const payload;
extern const char* const channel_count;
}  // namespace fields
}  // namespace device

namespace cometd {
namespace field {
extern const char* const channel;
extern const char* const id;
extern const char* const client_id;
extern const char* const minimum_version;
extern const char* const successful;
extern const char* const version;
extern const char* const supported_connection_types;
extern const char* const advice;
extern const char* const interval;
extern const char* const timeout;
extern const char* const reconnect;
extern const char* const connection_type;
extern const char* const error;
extern const char* const subscription;
extern const char* const data;
}  // namespace field
}  // namespace cometd

namespace ravenna {

// Compact JSON text of the value (no whitespace, members in stored order): the body of
// every protocol request.
std::string rjsonToString(const rapidjson::Value& value);
// The value as the pretty writer lays it out (four spaces per level): diagnostics only.
std::string rjsonToStyledString(const rapidjson::Value& value);

}  // namespace ravenna
