// The object through which the remote-control panel talks to one TAVRO device: its
// signals carry what the device pushes, its slots send what the pages ask for. Behind it
// the implementation owns the I/O threads, the two control sessions, the long-poll
// listener, the device's configuration document and the session sink records.
#pragma once

#include "cometd/limits.h"

#include "rapidjson/document.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

#include <string>

class CRavennaDeviceClient : public QObject {
  Q_OBJECT

 public:
  class Impl;

  // Starts the I/O threads; connects nothing yet. `bounds` holds the waits (the defaults
  // are the program's).
  CRavennaDeviceClient(const std::string& host, const std::string& port,
                       const ravenna::limits& bounds = ravenna::limits());
  // Stops, so no signal is emitted after it has returned.
  ~CRavennaDeviceClient() override;

  // Blocking: connect, handshake and subscribe both sessions, fetch the full state, start
  // the listener. Emits signalConnected and returns true, or emits signalConnectionLost
  // and returns false with everything released.
  bool Start();
  // Ends the listener and says goodbye on both sessions, all within the teardown wait of
  // the bounds (1 s by default) even when the device has stopped answering: the
  // disconnects are best effort, and a listener thread that cannot be woken is let go
  // without reaching this client again.
  void Stop();
  // Makes a Start under way on another thread end at once, as a failed start (no
  // connection is waited for or opened any more), so that a teardown need not wait for a
  // device that has stopped answering. The client connects nothing after it; Stop and the
  // destructor still say goodbye to a device that had been reached.
  void Cancel();
  bool IsDeviceAddress(const std::string& host, const std::string& port) const;

  // One debug line: the label, " : " and the value's compact JSON text.
  static void PrintRapidjsonValue(const char* label, const rapidjson::Value& value);

 signals:
  void signalSet(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void signalQuery(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void signalStatus(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void signalVuMeter(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void signalConnected();
  void signalConnectionLost();

 public slots:
  void slotUpdate();
  // Fills the caller's document with a copy of the configuration whose session sinks are
  // rebuilt from the sink records; leaves it alone before the first full state.
  void slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument);
  // Publishes a change record; returns once the device acknowledged it.
  void slotConfigure(rapidjson::Value& jsValue);
  // Commands and queries: the answer's messages are emitted before the slot returns.
  void slotSendCommand(const std::string& strCommand);
  void slotSendQuery(const std::string& strQuery);

 private:
  boost::shared_ptr<Impl> m_ptrImpl;
};
