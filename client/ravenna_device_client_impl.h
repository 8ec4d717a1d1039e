// The device client's implementation: sessions, listener, configuration document and its
// update rules, sink records. Exposed for tests and benchmarks of the update rules.
#pragma once

#include "client/ravenna_device_client.h"
#include "client/sink_info.h"
#include "cometd/client.h"
#include "cometd/limits.h"
#include "cometd/listener.h"
#include "httprtsp/io_service_helper.h"

#include "rapidjson/document.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CRavennaDeviceClient::Impl : public ravenna::listener_handler,
                                   public boost::enable_shared_from_this<CRavennaDeviceClient::Impl> {
 public:
  // `owner` may be null (nothing is emitted then).
  Impl(const std::string& host, const std::string& port, CRavennaDeviceClient* owner,
       const ravenna::limits& bounds = ravenna::limits());
  virtual ~Impl();

  bool Start();
  void Stop();
  void Cancel();
  bool IsDeviceAddress(const std::string& host, const std::string& port) const;
  bool Configure(const rapidjson::Value& data);
  bool SendCommand(std::string command);
  bool SendQuery(std::string query);
  void GetConfig(boost::shared_ptr<rapidjson::Document> snapshot);
  // Dispatches every channel message of an answer through process.
  void process_answer(boost::shared_ptr<const rapidjson::Document> answer);

  void process(const std::string& channel, boost::shared_ptr<const rapidjson::Document> data) override;
  void error(int code, const char* text) override;

  // The update rules of the configuration document (pushed change records).
  void UpdateConfig(const std::string& channel, boost::shared_ptr<const rapidjson::Document> message);
  void UpdateOrCreateSink(unsigned id, const std::string& path, const rapidjson::Value& value);

  // The facade's destructor: no signal reaches it from now on.
  void DetachOwner();

  // Ids of the sink records, ascending (for tests).
  std::vector<unsigned> SinkIds() const;

 private:
  template <typename Emit>
  void notify(Emit send);
  // Takes the sessions out from under the lock and ends the listener's thread first,
  // waiting up to `wait_ms` for it; false when the thread was let go and may still be
  // using the listen session.
  bool take_sessions(boost::shared_ptr<ravenna::client>& command, boost::shared_ptr<ravenna::client>& listen,
                     long long wait_ms);
  void release_sessions();
  boost::shared_ptr<ravenna::client> command_session() const;
  bool PublishAndDispatch(const char* channel, const char* field, const std::string& text);
  bool fail_start();
  // The service on which the `index`th session runs.
  boost::shared_ptr<boost::asio::io_context> io_service_for(size_t index) const;

  const std::string m_strHost;
  const std::string m_strPort;
  CRavennaDeviceClient* m_pOwner;
  const ravenna::limits m_limits;
  // The I/O threads, each running its own service. Sharing one service among several
  // threads would hand each completion from the thread that saw it to another (a wake-up
  // on the way of every answer and push); a connection needs one thread at a time anyway.
  std::vector<std::unique_ptr<httprtsp::io_service_helper>> m_ioPools;
  boost::shared_ptr<ravenna::client> m_ptrCommandSession;
  boost::shared_ptr<ravenna::client> m_ptrListenSession;
  boost::shared_ptr<ravenna::listener> m_ptrListener;
  // Guards the configuration document and the sink records.
  mutable boost::recursive_mutex m_mutex;
  boost::shared_ptr<rapidjson::Document> m_ptrjsConfig;
  std::map<unsigned, boost::shared_ptr<CSinkInfo>> m_mapSinks;
  unsigned long m_ulFullStates = 0;
  // Guards the session and listener pointers, which Start writes on a pool thread, and
  // the cancel flag.
  mutable boost::mutex m_sessionMutex;
  bool m_bCancelled = false;
  // Guards the owner link against the facade's destruction.
  boost::recursive_mutex m_ownerMutex;
};
