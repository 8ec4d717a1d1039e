#include "cometd/listener.h"

#include "client/vocabulary.h"
#include "log/log.h"

#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

namespace ravenna {

namespace {
// The listener's own error for a poll that was not acknowledged.
constexpr int connection_closed = 15;

// A receiver that throws while told of a failure must not end the thread.
void tell(listener_handler& receiver, int code, const char* text) {
  try {
    receiver.error(code, text);
  } catch (const boost::thread_interrupted&) {
    throw;
  } catch (...) {
    tavro::log::write(tavro::log::error, nullptr, "listener", __LINE__,
                      "receiver failed while told of error %d", code);
  }
}
}  // namespace

listener::listener(boost::shared_ptr<client_base> session) : session_(std::move(session)) {
  start();
}

listener::listener(boost::shared_ptr<client_base> session,
                   boost::shared_ptr<listener_handler> receiver)
    : session_(std::move(session)) {
  receivers_.push_back(std::move(receiver));
  start();
}

void listener::start() { thread_ = boost::make_shared<boost::thread>(&listener::listen, this); }

listener::~listener() {
  thread_->interrupt();
  if (thread_->get_id() == boost::this_thread::get_id())
    thread_->detach();  // released from its own thread: it ends at its next wait
  else
    thread_->join();
  receivers_.clear();
  session_.reset();
}

void listener::add_handler(boost::shared_ptr<listener_handler> receiver) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  receivers_.push_back(std::move(receiver));
}

bool listener::metamessage(const rapidjson::Value& message) {
  if (!message.IsObject()) return false;
  if (!message.HasMember(cometd::field::id) || !message.HasMember(cometd::field::client_id))
    return false;
  const auto channel = message.FindMember(cometd::field::channel);
  return channel != message.MemberEnd() && channel->value.IsString() &&
         channel->value == "/meta/connect";
}

bool listener::channel_message(const rapidjson::Value& message) {
  if (!message.IsObject() || metamessage(message)) return false;
  const auto channel = message.FindMember(cometd::field::channel);
  return channel != message.MemberEnd() && channel->value.IsString() &&
         message.HasMember(cometd::field::data);
}

void listener::dispatch(const rapidjson::Value& answer, listener_handler& receiver) {
  const rapidjson::Value* begin = &answer;
  const rapidjson::Value* end = begin + 1;
  if (answer.IsArray()) {
    begin = answer.Begin();
    end = answer.End();
  }
  for (const rapidjson::Value* message = begin; message != end; ++message) {
    if (!channel_message(*message)) continue;
    try {
      const rapidjson::Value& channel = (*message)[cometd::field::channel];
      auto data = boost::make_shared<rapidjson::Document>();
      data->CopyFrom((*message)[cometd::field::data], data->GetAllocator());
      receiver.process(std::string(channel.GetString(), channel.GetStringLength()), data);
    } catch (const boost::thread_interrupted&) {
      throw;
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, "listener", __LINE__,
                        "pushed message not applied: %s", e.what());
    } catch (...) {
      tavro::log::write(tavro::log::error, nullptr, "listener", __LINE__,
                        "pushed message not applied: Unknown error");
    }
  }
}

void listener::listen() {
  while (true) {
    try {
      rapidjson::Document answer;
      if (!session_->connect(answer))
        throw boost::system::system_error(
            boost::system::error_code(connection_closed, boost::system::generic_category()),
            "connection with peer closed");
      boost::lock_guard<boost::recursive_mutex> lock(mutex_);
      for (const auto& receiver : receivers_) dispatch(answer, *receiver);
      continue;
    } catch (const boost::thread_interrupted&) {
      boost::lock_guard<boost::recursive_mutex> lock(mutex_);
      for (const auto& receiver : receivers_) {
        try {
          tell(*receiver, 0, "thread has been interupted");
        } catch (const boost::thread_interrupted&) {
        }
      }
      return;
    } catch (const boost::system::system_error& e) {
      if (!report(e.code().value(), e.what())) return;
    } catch (const std::exception& e) {
      if (!report(-1, e.what())) return;
    } catch (...) {
      if (!report(-1, "Unknown error")) return;
    }
  }
}

bool listener::report(int code, const char* text) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  try {
    for (const auto& receiver : receivers_) tell(*receiver, code, text);
    boost::this_thread::sleep_for(boost::chrono::milliseconds(session_->bounds().listener_pause_ms));
  } catch (const boost::thread_interrupted&) {
    return false;
  }
  return true;
}

}  // namespace ravenna
