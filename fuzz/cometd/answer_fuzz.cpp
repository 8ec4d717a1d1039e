// Arbitrary bytes as a device's answer: the session's parse and success rule, then the
// listener's dispatch into the device client's update rules, then a snapshot.
#include "log/log.h"  // before Qt: its `emit` macro would rewrite tavro::log::emit

#include "client/ravenna_device_client_impl.h"
#include "cometd/client.h"
#include "cometd/listener.h"

#include "json/json.h"

#include <QtGlobal>

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// A device client that has received a realistic full state, shared by every input.
CRavennaDeviceClient::Impl& client() {
  static const boost::shared_ptr<CRavennaDeviceClient::Impl> impl = [] {
    qInstallMessageHandler(quiet);
    tavro::log::set_sink([](int, const std::string&) {});
    ravenna::limits bounds;
    bounds.io_threads = 1;
    auto made = boost::make_shared<CRavennaDeviceClient::Impl>("127.0.0.1", "9", nullptr, bounds);
    auto state = boost::make_shared<rapidjson::Document>();
    state->Parse(R"({"path":"$","value":{"identity":{"name":"TAVRO"},
      "_modules":[{"id":6,"Gain":-20,"attenuation":0,"mute":false,"routing":[{"output_map":{"module_id":1}}]}],
      "sessions":{"sources":[{"id":1}],"sinks":[{"id":1,"name":"a","io":"6","source":"s","delay":0,
      "state":{"code":3},"streams":[{"map":[0,1]}]}]}}})");
    made->process("/ravenna/settings", state);
    return made;
  }();
  return *impl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& impl = client();
  auto answer = boost::make_shared<rapidjson::Document>();
  ravenna::client_base::parse_body(reinterpret_cast<const char*>(data), size, 128, *answer);
  const rapidjson::Value* success = ravenna::client_base::find_success(*answer, "1-1");
  if (success && !success->IsObject()) __builtin_trap();
  ravenna::listener::dispatch(*answer, impl);
  impl.process_answer(answer);
  impl.GetConfig(boost::make_shared<rapidjson::Document>());
  return 0;
}
