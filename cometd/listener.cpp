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

listener::listener(boost::shared_ptr<client_base> session)
    : state_(boost::make_shared<state>(std::move(session))) {
  start();
}

listener::listener(boost::shared_ptr<client_base> session,
                   boost::shared_ptr<listener_handler> receiver)
    : state_(boost::make_shared<state>(std::move(session))) {
  state_->receivers.push_back(std::move(receiver));
  start();
}

void listener::start() {
  auto shared = state_;
  thread_ = boost::make_shared<boost::thread>([shared] { listen(shared); });
}

listener::~listener() {
  if (!stopped_) stop(state_->session->bounds().teardown_wait_ms);
}

bool listener::stop(long long wait_ms) {
  if (stopped_) return *stopped_;
  // On its own thread (a receiver stopping it) the thread is not interrupted: the
  // receiver may still wait for something on its way out (a disconnect, say).
  const bool own_thread = thread_->get_id() == boost::this_thread::get_id();
  if (!own_thread) {
    thread_->interrupt();
    if (thread_->try_join_for(boost::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms))) {
      stopped_ = true;
      return true;
    }
  }
  {
    // The thread cannot be woken, or it is this one (inside a receiver): from now on it
    // calls no receiver. One let go ends at its next wait (it was interrupted), this one
    // once its receiver returns; either keeps what it uses alive.
    boost::lock_guard<boost::recursive_mutex> lock(state_->mutex);
    state_->ended = true;
    state_->receivers.clear();
  }
  thread_->detach();
  stopped_ = own_thread;
  return own_thread;
}

void listener::add_handler(boost::shared_ptr<listener_handler> receiver) {
  boost::lock_guard<boost::recursive_mutex> lock(state_->mutex);
  if (!state_->ended) state_->receivers.push_back(std::move(receiver));
}

std::vector<boost::shared_ptr<listener_handler>> listener::receivers_of(state& shared) {
  boost::lock_guard<boost::recursive_mutex> lock(shared.mutex);
  // A copy: a receiver may stop the listener, which empties the list meanwhile.
  return shared.receivers;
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
  dispatch(answer, receiver, nullptr);
}

void listener::dispatch(const rapidjson::Value& answer, listener_handler& receiver, const bool* ended) {
  const rapidjson::Value* begin = &answer;
  const rapidjson::Value* end = begin + 1;
  if (answer.IsArray()) {
    begin = answer.Begin();
    end = answer.End();
  }
  for (const rapidjson::Value* message = begin; message != end; ++message) {
    if (ended && *ended) return;  // the receiver stopped the listener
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

void listener::listen(const boost::shared_ptr<state>& shared) {
  state& s = *shared;
  while (true) {
    try {
      {
        boost::lock_guard<boost::recursive_mutex> lock(s.mutex);
        if (s.ended) return;
      }
      boost::this_thread::interruption_point();
      rapidjson::Document answer;
      if (!s.session->connect(answer))
        throw boost::system::system_error(
            boost::system::error_code(connection_closed, boost::system::generic_category()),
            "connection with peer closed");
      boost::lock_guard<boost::recursive_mutex> lock(s.mutex);
      for (const auto& receiver : receivers_of(s)) dispatch(answer, *receiver, &s.ended);
      continue;
    } catch (const boost::thread_interrupted&) {
      boost::lock_guard<boost::recursive_mutex> lock(s.mutex);
      for (const auto& receiver : receivers_of(s)) {
        try {
          tell(*receiver, 0, "thread has been interupted");
        } catch (const boost::thread_interrupted&) {
        }
      }
      return;
    } catch (const boost::system::system_error& e) {
      if (!report(s, e.code().value(), e.what())) return;
    } catch (const std::exception& e) {
      if (!report(s, -1, e.what())) return;
    } catch (...) {
      if (!report(s, -1, "Unknown error")) return;
    }
  }
}

bool listener::report(state& s, int code, const char* text) {
  boost::lock_guard<boost::recursive_mutex> lock(s.mutex);
  try {
    for (const auto& receiver : receivers_of(s)) tell(*receiver, code, text);
    if (s.ended) return false;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(s.session->bounds().listener_pause_ms));
  } catch (const boost::thread_interrupted&) {
    return false;
  }
  return true;
}

}  // namespace ravenna
