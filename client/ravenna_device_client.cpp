// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "client/ravenna_device_client.h"

#include "client/ravenna_device_client_impl.h"
#include "client/vocabulary.h"
#include "httprtsp/proxy_request_handler.h"
#include "json/json.h"

#include <QDebug>
#include <QMetaType>
#include <QThread>

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/lock_guard.hpp>

#include <chrono>
#include <limits>
#include <utility>

namespace {

using rapidjson::Value;

// Longer paths are not matched against the sink patterns (a regex engine's time and
// stack must not depend on a peer's whim).
constexpr size_t max_matched_path = 4096;

// Built once on first use and then shared. It matches a whole source path such as
// $.sessions.sources[?(@.id==7)][0], optionally followed by .streams[0]. Group 1 captures the id
// digits.
const boost::regex& source_pattern() {
  static const boost::regex pattern(
      R"(\$\.sessions\.sources\[\?\(\@\.id==([0-9]+)\)\]\[0\](\.streams\[0\])?)", boost::regex::perl);
  return pattern;
}

// This is the same shape as the source pattern, but for sinks. UpdateConfig passes group 1 to
// parse_sink_id, so $.sessions.sinks[?(@.id==12)][0].streams[0] yields "12".
const boost::regex& sink_pattern() {
  static const boost::regex pattern(
      R"(\$\.sessions\.sinks\[\?\(\@\.id==([0-9]+)\)\]\[0\](\.streams\[0\])?)", boost::regex::perl);
  return pattern;
}

// Builds a sink's record path without the streams suffix; id 3 gives
// $.sessions.sinks[?(@.id==3)][0]. Full-state and list updates therefore reach UpdateOrCreateSink
// with the same path form that a single-sink update carries.
std::string sink_path(unsigned id) { return "$.sessions.sinks[?(@.id==" + std::to_string(id) + ")][0]"; }

// The digits of a sink path as a 32-bit id; false when they do not fit.
bool parse_sink_id(const std::string& digits, unsigned& id) {
  // Ten digits always fit in unsigned long long (at most 9999999999), so the accumulation below
  // cannot overflow.
  if (digits.size() > 10) return false;
  unsigned long long number = 0;
  // The regex group only admits [0-9], so each step adds 0 to 9. Leading zeros are accepted: "007"
  // gives 7.
  for (char c : digits) number = number * 10 + static_cast<unsigned>(c - '0');
  // "4294967296" passes the length check but exceeds 4294967295, so it is rejected.
  if (number > std::numeric_limits<uint32_t>::max()) return false;
  id = static_cast<unsigned>(number);
  return true;
}

// rfind starting at position 0 only finds a match beginning at index 0, which makes this a prefix
// test.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Returns null both for a non-object and for an absent member. Callers can chain lookups on peer
// JSON without checking types first.
const Value* member(const Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CRavennaDeviceClient

CRavennaDeviceClient::CRavennaDeviceClient(const std::string& host, const std::string& port,
                                           const ravenna::limits& bounds)
    : QObject(nullptr), m_ptrImpl(boost::make_shared<Impl>(host, port, this, bounds)) {
  // Lets Qt carry the shared document pointer as a signal argument when the signal is queued to
  // another thread.
  qRegisterMetaType<boost::shared_ptr<const rapidjson::Document>>(
      "const boost::shared_ptr<const rapidjson::Document >");
}

// Order matters here. Detaching first makes every later notify a no-op, so Stop and the listener
// thread cannot emit into a facade being destroyed. Only then are the sessions torn down.
CRavennaDeviceClient::~CRavennaDeviceClient() {
  m_ptrImpl->DetachOwner();
  Stop();
  // The listener holds the impl through shared_from_this, so the impl may outlive this reset. Its
  // null owner keeps it silent.
  m_ptrImpl.reset();
}

bool CRavennaDeviceClient::Start() { return m_ptrImpl->Start(); }

void CRavennaDeviceClient::Stop() { m_ptrImpl->Stop(); }

void CRavennaDeviceClient::Cancel() { m_ptrImpl->Cancel(); }

bool CRavennaDeviceClient::IsDeviceAddress(const std::string& host, const std::string& port) const {
  return m_ptrImpl->IsDeviceAddress(host, port);
}

void CRavennaDeviceClient::PrintRapidjsonValue(const char* label, const rapidjson::Value& value) {
  qDebug() << label << " : " << ravenna::rjsonToString(value).c_str();
}

// Sent as an ordinary command, so its reply is dispatched before this returns.
void CRavennaDeviceClient::slotUpdate() { slotSendCommand("update"); }

void CRavennaDeviceClient::slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument) {
  m_ptrImpl->GetConfig(std::move(ptrjsDocument));
}

void CRavennaDeviceClient::slotConfigure(rapidjson::Value& jsValue) { m_ptrImpl->Configure(jsValue); }

void CRavennaDeviceClient::slotSendCommand(const std::string& strCommand) {
  m_ptrImpl->SendCommand(strCommand);
}

void CRavennaDeviceClient::slotSendQuery(const std::string& strQuery) { m_ptrImpl->SendQuery(strQuery); }

// ---------------------------------------------------------------------------------------
// CRavennaDeviceClient::Impl

CRavennaDeviceClient::Impl::Impl(const std::string& host, const std::string& port,
                                 CRavennaDeviceClient* owner, const ravenna::limits& bounds)
    : m_strHost(host), m_strPort(port), m_pOwner(owner), m_limits(bounds) {
  // As many threads as the bounds say; with none, one service that nothing runs.
  const unsigned services = bounds.io_threads == 0 ? 1 : bounds.io_threads;
  // With io_threads 3 this makes three helpers of one thread each. With 0 it makes a single helper
  // given 0 threads.
  for (unsigned i = 0; i < services; ++i)
    m_ioPools.push_back(std::make_unique<httprtsp::io_service_helper>(bounds.io_threads == 0 ? 0 : 1));
}

// The index wraps modulo the pool size. Start's indices 0 and 1 share one service with a single
// entry, and get separate services with two or more.
boost::shared_ptr<boost::asio::io_context> CRavennaDeviceClient::Impl::io_service_for(size_t index) const {
  return m_ioPools[index % m_ioPools.size()]->io_service();
}

// Tears down the sessions for an impl that the facade never stopped.
CRavennaDeviceClient::Impl::~Impl() { Stop(); }

template <typename Emit>
void CRavennaDeviceClient::Impl::notify(Emit send) {
  CRavennaDeviceClient* owner;
  {
    // From other threads the lock keeps the facade alive while the signal is queued.
    boost::lock_guard<boost::recursive_mutex> lock(m_ownerMutex);
    // DetachOwner takes the same mutex. Once it returns, no send can begin off the owner thread.
    owner = m_pOwner;
    if (!owner) return;
    // The mutex is recursive, so a send that re-enters notify on this thread does not deadlock.
    if (QThread::currentThread() != owner->thread()) {
      send(*owner);
      return;
    }
  }
  // On the owner's own thread the owner cannot be destroyed meanwhile, and a receiver
  // called directly may do anything (even stop this client): emit without the lock.
  send(*owner);
}

// The facade calls this first in its destructor. From then on, every notify returns without
// emitting.
void CRavennaDeviceClient::Impl::DetachOwner() {
  boost::lock_guard<boost::recursive_mutex> lock(m_ownerMutex);
  m_pOwner = nullptr;
}

// Returns true only when all of these hold: both sessions handshook, the first update brought a
// new full state, and the listener exists. Every failure, thrown or returned, goes through
// fail_start, which releases the sessions and signals connection loss.
bool CRavennaDeviceClient::Impl::Start() {
  try {
    // The sessions are made without their handshakes, and reachable before those start,
    // so that Cancel can end every wait of the start.
    auto command = boost::make_shared<ravenna::client>(
        m_strHost, m_strPort, boost::make_shared<proxy_request_handler>(), io_service_for(0),
        m_limits.request_wait_ms, m_limits.request_retries, m_limits, ravenna::deferred_handshake);
    auto listen = boost::make_shared<ravenna::client>(
        m_strHost, m_strPort, boost::make_shared<proxy_request_handler>(), io_service_for(1),
        m_limits.request_wait_ms, m_limits.request_retries, m_limits, ravenna::deferred_handshake);
    bool cancelled;
    {
      // Publishing the sessions and reading the flag in one critical section means one of two
      // things always happens: either Cancel finds the sessions and cancels them, or Start sees
      // the flag.
      boost::lock_guard<boost::mutex> lock(m_sessionMutex);
      cancelled = m_bCancelled;
      m_ptrCommandSession = command;
      m_ptrListenSession = listen;
    }
    if (cancelled) return fail_start();
    command->open();
    listen->open();
    // Opening does not throw on a refused handshake; handshaken reports it.
    if (!command->handshaken() || !listen->handshaken()) return fail_start();

    unsigned long full_states;
    {
      boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
      // Snapshot of the full-state counter. UpdateConfig raises it only for a "$" record whose
      // value is an object.
      full_states = m_ulFullStates;
    }
    auto answer = boost::make_shared<rapidjson::Document>();
    // The first update travels over the listen session, before any listener polls it.
    if (!listen->update(*answer)) return fail_start();
    process_answer(answer);
    {
      boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
      // Example: the counter is 0 before the update. An answer holding a "$" settings message with
      // an object raises it to 1, and Start continues. An answer with only partial paths leaves it
      // at 0, and the start fails.
      if (m_ulFullStates == full_states) return fail_start();  // no usable full state
    }

    {
      boost::lock_guard<boost::mutex> lock(m_sessionMutex);
      // Checked again because Cancel may have arrived during the update. A cancelled start does
      // not go on to create the listener.
      cancelled = m_bCancelled;
    }
    if (cancelled) return fail_start();
    // The receiver is registered before the first poll, so no push is lost.
    auto polling = boost::make_shared<ravenna::listener>(listen, shared_from_this());
    {
      boost::lock_guard<boost::mutex> lock(m_sessionMutex);
      m_ptrListener = polling;
    }
    notify([](CRavennaDeviceClient& owner) { emit owner.signalConnected(); });
    return true;
  } catch (...) {
    // Any exception, including from construction or open, becomes an ordinary failed start.
    return fail_start();
  }
}

void CRavennaDeviceClient::Impl::Cancel() {
  boost::shared_ptr<ravenna::client> command, listen;
  {
    boost::lock_guard<boost::mutex> lock(m_sessionMutex);
    // Nothing here clears the flag, so any later Start fails at its first check.
    m_bCancelled = true;
    command = m_ptrCommandSession;
    listen = m_ptrListenSession;
  }
  // A request waiting on either session gets its empty reply now; nothing connects again.
  if (command) command->cancel();
  if (listen) listen->cancel();
}

// Always returns false, so failure paths can write return fail_start(). A failed start is reported
// through the same signalConnectionLost as a dropped connection.
bool CRavennaDeviceClient::Impl::fail_start() {
  release_sessions();
  qDebug() << "Cannot establish a connection with " << m_strHost.c_str() << ":" << m_strPort.c_str()
           << " starting offline";
  notify([](CRavennaDeviceClient& owner) { emit owner.signalConnectionLost(); });
  return false;
}

bool CRavennaDeviceClient::Impl::take_sessions(boost::shared_ptr<ravenna::client>& command,
                                              boost::shared_ptr<ravenna::client>& listen,
                                              long long wait_ms) {
  boost::shared_ptr<ravenna::listener> listener;
  {
    boost::lock_guard<boost::mutex> lock(m_sessionMutex);
    // All three pointers move out under one lock. Concurrent callers, such as Stop and a failing
    // Start, each get either the sessions or nulls.
    listener.swap(m_ptrListener);
    command.swap(m_ptrCommandSession);
    listen.swap(m_ptrListenSession);
  }
  // The thread ends (or is let go) before its session goes.
  return !listener || listener->stop(wait_ms);
}

void CRavennaDeviceClient::Impl::release_sessions() {
  boost::shared_ptr<ravenna::client> command, listen;
  // The sessions are released when the locals go out of scope, without stop_within. The listener
  // result is ignored.
  take_sessions(command, listen, m_limits.teardown_wait_ms);
}

void CRavennaDeviceClient::Impl::Stop() {
  // Teardown runs on the user-interface thread, often because the device has gone: the
  // listener's end and both disconnects share one short wait, and each disconnect is
  // best effort.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limits.teardown_wait_ms);
  // The remaining budget can go negative once the deadline has passed, and it is passed on as is.
  // Example: with teardown_wait_ms 500 and a listener stop taking 450 ms, the command session gets
  // about 50.
  const auto left = [&deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<long long>(ms.count());
  };
  boost::shared_ptr<ravenna::client> command, listen;
  const bool listen_free = take_sessions(command, listen, left());
  try {
    if (command) command->stop_within(left());
    // The command reference is dropped before the listen session is stopped.
    command.reset();
    // A listener thread that was let go may still be using its session.
    if (listen && listen_free) listen->stop_within(left());
    listen.reset();
  } catch (...) {
    qDebug() << "CRavennaDeviceClient::Impl::Stop: exception! ";
  }
}

bool CRavennaDeviceClient::Impl::IsDeviceAddress(const std::string& host, const std::string& port) const {
  return host == m_strHost && port == m_strPort;
}

boost::shared_ptr<ravenna::client> CRavennaDeviceClient::Impl::command_session() const {
  boost::lock_guard<boost::mutex> lock(m_sessionMutex);
  // Returns a copy of the pointer. A caller can then wait on a request without holding the mutex,
  // and the session stays alive even if Stop takes it meanwhile.
  return m_ptrCommandSession;
}

// Returns false without a signal when not connected or on an exception. A failed publish also
// signals connection loss. Unlike commands, the reply is not dispatched.
bool CRavennaDeviceClient::Impl::Configure(const rapidjson::Value& data) {
  const auto session = command_session();
  if (!session) return false;
  try {
    rapidjson::Document reply;
    if (!session->publish(device::channels::service_settings_channel, data, reply)) {
      notify([](CRavennaDeviceClient& owner) { emit owner.signalConnectionLost(); });
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CRavennaDeviceClient::Impl::SendCommand(std::string command) {
  return PublishAndDispatch(device::channels::service_commands_channel, device::fields::command, command);
}

bool CRavennaDeviceClient::Impl::SendQuery(std::string query) {
  return PublishAndDispatch(device::channels::service_query_channel, device::fields::query, query);
}

// Commands and queries are answered in the reply: its messages are dispatched before the
// caller gets control back.
bool CRavennaDeviceClient::Impl::PublishAndDispatch(const char* channel, const char* field,
                                                    const std::string& text) {
  const auto session = command_session();
  if (!session) return false;
  try {
    rapidjson::Document data(rapidjson::kObjectType);
    // StringRef stores the field pointer without copying, so field must outlive data. The text is
    // copied into the document's allocator.
    data.AddMember(rapidjson::StringRef(field), Value(text, data.GetAllocator()), data.GetAllocator());
    auto reply = boost::make_shared<rapidjson::Document>();
    if (!session->publish(channel, data, *reply)) {
      notify([](CRavennaDeviceClient& owner) { emit owner.signalConnectionLost(); });
      return false;
    }
    // The reply's messages take the same path as pushed ones, through process_answer.
    process_answer(reply);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CRavennaDeviceClient::Impl::GetConfig(boost::shared_ptr<rapidjson::Document> snapshot) {
  // With no snapshot, or no full state received yet, the caller's document is left unchanged.
  if (!snapshot) return;
  boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
  if (!m_ptrjsConfig) return;
  auto& allocator = snapshot->GetAllocator();
  snapshot->CopyFrom(*m_ptrjsConfig, allocator);
  Value& sinks = (*snapshot)(device::fields::sessions, allocator)(device::fields::sinks, allocator);
  // Whatever sinks the cached configuration held is replaced. The sink map is the source for this
  // list.
  sinks.SetArray();
  for (const auto& record : m_mapSinks) {
    sinks.PushBack(Value(rapidjson::kObjectType), allocator);
    // Each record writes into the element just pushed, at index Size() - 1.
    record.second->to_json(sinks[sinks.Size() - 1], allocator);
  }
}

void CRavennaDeviceClient::Impl::process_answer(boost::shared_ptr<const rapidjson::Document> answer) {
  if (!answer) return;
  const Value* begin = answer.get();
  // A single object is treated as a one-element range: begin is the document itself and end one
  // past it. The same loop serves both arrays and single messages.
  const Value* end = begin + 1;
  if (answer->IsArray()) {
    begin = answer->Begin();
    end = answer->End();
  }
  for (const Value* message = begin; message != end; ++message) {
    // Only messages accepted by channel_message are applied; others are skipped silently.
    if (!ravenna::listener::channel_message(*message)) continue;
    // One message that cannot be applied costs only itself.
    try {
      const Value& channel = *member(*message, cometd::field::channel);
      auto data = boost::make_shared<rapidjson::Document>();
      // Data is deep-copied into its own document, so receivers can keep it after the answer is
      // gone.
      data->CopyFrom(*member(*message, cometd::field::data), data->GetAllocator());
      process(std::string(channel.GetString(), channel.GetStringLength()), data);
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, "ravenna_device_client", __LINE__,
                        "answer message not applied: %s", e.what());
    }
  }
}

void CRavennaDeviceClient::Impl::process(const std::string& channel,
                                         boost::shared_ptr<const rapidjson::Document> data) {
  // The cache is updated first, so it already holds the change when a signalSet receiver calls
  // GetConfig.
  UpdateConfig(channel, data);
  if (!data || !data->IsObject()) return;
  // Capturing data by reference is enough because notify runs the lambda before returning.
  if (channel == device::channels::settings_channel)
    notify([&](CRavennaDeviceClient& owner) { emit owner.signalSet(data); });
  else if (channel == device::channels::query_channel)
    notify([&](CRavennaDeviceClient& owner) { emit owner.signalQuery(data); });
  else if (channel == device::channels::status_channel)
    notify([&](CRavennaDeviceClient& owner) { emit owner.signalStatus(data); });
  else if (channel == device::channels::meter_channel)
    notify([&](CRavennaDeviceClient& owner) { emit owner.signalVuMeter(data); });
}

void CRavennaDeviceClient::Impl::error(int code, const char* text) {
  qDebug() << "error: " << code << " = " << text;
  // Only codes 32 and 15 count as a lost connection; any other code is only logged.
  if (code == 32 || code == 15) notify([](CRavennaDeviceClient& owner) { emit owner.signalConnectionLost(); });
}

void CRavennaDeviceClient::Impl::UpdateConfig(const std::string& channel,
                                              boost::shared_ptr<const rapidjson::Document> message) {
  // Only objects on the settings channel carrying a string path are applied.
  if (channel != device::channels::settings_channel || !message || !message->IsObject()) return;
  const Value* path_value = member(*message, device::fields::path);
  if (!path_value || !path_value->IsString()) return;
  const std::string path(path_value->GetString(), path_value->GetStringLength());
  // A missing "value" counts as null (the lookup logs it).
  const Value& value = (*message)[device::fields::value];

  boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
  if (path == "$") {
    // Only an object is a full state: a record without a value must not wipe the document.
    if (!value.IsObject()) return;
    auto config = boost::make_shared<rapidjson::Document>();
    config->CopyFrom(value, config->GetAllocator());
    m_ptrjsConfig = config;
    ++m_ulFullStates;
    const Value* sessions = member(value, device::fields::sessions);
    const Value* sinks = sessions ? member(*sessions, device::fields::sinks) : nullptr;
    if (sinks && sinks->IsArray()) {
      for (const Value& sink : sinks->GetArray()) {
        const Value* id = member(sink, device::fields::id);
        if (id && id->IsUint()) UpdateOrCreateSink(id->GetUint(), sink_path(id->GetUint()), sink);
      }
    }
    return;
  }
  // Partial updates arriving before the first full state are dropped.
  if (!m_ptrjsConfig) return;

  // Paths longer than the limit skip the regex checks and go to the generic lookup below.
  if (starts_with(path, "$.sessions") && path.size() <= max_matched_path) {
    // Source changes stop here: neither the cached document nor the sink map changes.
    if (path == "$.sessions.sources" || boost::regex_match(path, source_pattern())) return;
    boost::smatch match;
    if (boost::regex_match(path, match, sink_pattern())) {
      unsigned id;
      if (!parse_sink_id(match[1].str(), id)) return;  // an id that does not fit: left alone
      // A null value removes sink 5 whether the path ends at [0] or at .streams[0]. Sink 0 is
      // never removed and receives the null through its update instead.
      if (id != 0 && value.IsNull())
        m_mapSinks.erase(id);
      else
        UpdateOrCreateSink(id, path, value);
      return;
    }
    // A whole sink list only adds or updates records, as in a full state.
    if (path == "$.sessions.sinks") {
      if (value.IsArray()) {
        for (const Value& sink : value.GetArray()) {
          const Value* id = member(sink, device::fields::id);
          if (id && id->IsUint()) UpdateOrCreateSink(id->GetUint(), sink_path(id->GetUint()), sink);
        }
      }
      return;
    }
  }

  // Any other path is resolved against the cached document from the root "$". The node found is
  // updated in place with the document's allocator.
  Value* target = rapidjson::getSubValue2("$", static_cast<rapidjson::Value&>(*m_ptrjsConfig), path);
  if (target) {
    target->UpdateFrom(value, m_ptrjsConfig->GetAllocator());
  } else {
    // An unresolved path only produces diagnostics, and the change is not kept.
    CRavennaDeviceClient::PrintRapidjsonValue("*m_ptrjsConfig", *m_ptrjsConfig);
    qDebug() << "";
    qDebug() << "path = " << path.c_str();
    CRavennaDeviceClient::PrintRapidjsonValue("data", *message);
    qDebug() << "";
  }
}

void CRavennaDeviceClient::Impl::UpdateOrCreateSink(unsigned id, const std::string& path,
                                                    const rapidjson::Value& value) {
  // The recursive mutex lets UpdateConfig call this while it already holds m_mutex.
  boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
  // For a new id, operator[] inserts an empty pointer, which the next line replaces with a fresh
  // record.
  auto& record = m_mapSinks[id];
  if (!record) record = boost::make_shared<CSinkInfo>(id);
  record->update(path, value);
}

std::vector<unsigned> CRavennaDeviceClient::Impl::SinkIds() const {
  // The ids are copied under the lock, so callers get a stable list even while updates continue.
  boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
  std::vector<unsigned> ids;
  for (const auto& record : m_mapSinks) ids.push_back(record.first);
  return ids;
}
