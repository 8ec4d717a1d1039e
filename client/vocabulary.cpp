/*
 * Defines the wire text of every protocol name the header declares, one shared constant per
 * string, so that builders and readers of messages agree on spelling. Also defines the two writers
 * that turn a rapidjson value into text: a compact one for request bodies and a laid-out one for
 * logs.
 */
#include "client/vocabulary.h"

#include "rapidjson/prettywriter.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace device {
namespace channels {
// Channels the device pushes on; the session subscribes to settings and query right after its
// handshake.
const char* const settings_channel = "/ravenna/settings";
const char* const query_channel = "/ravenna/query";
const char* const status_channel = "/ravenna/status";
const char* const meter_channel = "/ravenna/meter";
// Service channels requests are published on; e.g. the update command { "command": "update" } goes
// to the commands channel.
const char* const service_settings_channel = "/service/ravenna/settings";
const char* const service_commands_channel = "/service/ravenna/commands";
const char* const service_query_channel = "/service/ravenna/query";
}  // namespace channels

namespace fields {
// Member names of the device's own documents. Several differ from their identifiers on the wire,
// being camelCase or shortened.
const char* const path = "path";
const char* const io = "io";
const char* const data = "data";
const char* const command = "command";
const char* const query = "query";
const char* const result = "result";
const char* const name = "name";
const char* const value = "value";
const char* const identity = "identity";
const char* const network = "network";
const char* const hostname = "hostname";
const char* const interfaces = "interfaces";
const char* const config = "config";
const char* const address = "address";
const char* const address_user_defined = "address_user_defined";
const char* const netmask = "netmask";
const char* const gateway = "gateway";
const char* const clock = "clock";
const char* const id = "id";
const char* const domain = "domain";
const char* const prio1 = "prio1";
const char* const prio2 = "prio2";
const char* const announce = "announce";
const char* const sync = "sync";
const char* const state = "state";
const char* const slave_only = "slaveOnly";
const char* const master = "master";
const char* const delay_mechanism = "delayMechanism";
// "class" is a C++ keyword, so the identifier is spelled clazz.
const char* const clazz = "class";
const char* const accuracy = "accuracy";
const char* const offset = "offset";
const char* const seconds = "sec";
const char* const nanos = "nsec";
const char* const dscp = "dscp";
const char* const ios = "ios";
const char* const ins = "ins";
const char* const outs = "outs";
const char* const configured = "configured";
const char* const configuration = "configuration";
const char* const capabilities = "capabilities";
const char* const sample_rate = "sampleRate";
const char* const channel_count_cap = "channelCountCapture";
const char* const channel_count_play = "channelCountPlay";
const char* const audio_block_size = "audioBlockSize";
const char* const sessions = "sessions";
const char* const sinks = "sinks";
const char* const source = "source";
const char* const manual_SDP = "manual_SDP";
const char* const sources = "sources";
const char* const code = "code";
const char* const streams = "streams";
const char* const codec = "codec";
const char* const frame_size = "frameSize";
const char* const delay = "delay";
const char* const stats = "stats";
const char* const map = "map";
const char* const sdp = "sdp";
const char* const clock_domain = "clockDomain";
const char* const payload = "payload";
const char* const channel_count = "channelCount";
}  // namespace fields
}  // namespace device

namespace cometd {
namespace field {
// Member names of the Bayeux messages, used to build handshake, connect, subscribe, publish and
// disconnect messages and to read their acknowledgements.
const char* const channel = "channel";
const char* const id = "id";
const char* const client_id = "clientId";
const char* const minimum_version = "minimumVersion";
// Together with id, this picks the element of an answer that acknowledges a given request.
const char* const successful = "successful";
const char* const version = "version";
const char* const supported_connection_types = "supportedConnectionTypes";
const char* const advice = "advice";
const char* const interval = "interval";
const char* const timeout = "timeout";
const char* const reconnect = "reconnect";
const char* const connection_type = "connectionType";
const char* const error = "error";
const char* const subscription = "subscription";
const char* const data = "data";
}  // namespace field
}  // namespace cometd

namespace ravenna {

// Both writers start with a 256-byte buffer and grow it as needed.
constexpr size_t initial_capacity = 256;

std::string rjsonToString(const rapidjson::Value& value) {
  // A null allocator makes the buffer create its own, and 256 bytes is only the first reservation.
  rapidjson::StringBuffer buffer(nullptr, initial_capacity);
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  // Copies exactly GetSize bytes before the buffer is destroyed with the function.
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string rjsonToStyledString(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer(nullptr, initial_capacity);
  // Same as the compact writer except for layout; its line breaks and indents make the text unfit
  // as a request body.
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace ravenna
