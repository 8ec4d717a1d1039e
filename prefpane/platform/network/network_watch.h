// Tells the pane when the host's network configuration changed (a link appeared, went
// away or changed state; an IPv4 address was added or removed).
//
// It listens on a netlink route socket (link and IPv4 address groups), read on the thread
// that owns the watch through a socket notifier; a burst of kernel messages (bringing an
// interface up sends several) gives one `changed`. When the socket cannot be opened it
// falls back to comparing snapshots of the interface addresses at a fixed interval.
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

class QSocketNotifier;

namespace prefpane::network {

struct NetworkWatchTimings {
  int coalesceMs = 100;      // quiet time after the last kernel message before `changed`
  int pollIntervalMs = 2000; // snapshot interval when there is no netlink socket
};

class NetworkWatch : public QObject {
  Q_OBJECT
 public:
  enum class Mode { Netlink, Poll };

  // A watch in netlink mode, or in poll mode when the socket cannot be opened or
  // `forcePoll` is set.
  explicit NetworkWatch(NetworkWatchTimings timings = {}, bool forcePoll = false,
                        QObject* parent = nullptr);
  ~NetworkWatch() override;

  Mode mode() const { return m_mode; }

 Q_SIGNALS:
  void changed();

 private:
  bool openNetlink();
  void onReadable();
  void onPoll();

  NetworkWatchTimings m_timings;
  Mode m_mode = Mode::Poll;
  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;
  QTimer m_coalesce;
  QTimer m_poll;
  std::string m_snapshot;
};

// Text that differs whenever an interface, its flags or one of its addresses differ.
std::string interfaceAddressSnapshot();

}  // namespace prefpane::network
