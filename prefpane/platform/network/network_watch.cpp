/*
 * Emits changed when the host's links or IPv4 addresses change. It does this either from a netlink
 * route socket read through a socket notifier or, when there is none, by comparing address
 * snapshots on a timer. In netlink mode each readable burst starts a single-shot coalescing timer,
 * and that timer's timeout is the signal. In poll mode onPoll emits directly whenever the snapshot
 * text differs from the last one.
 */
#include "network_watch.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace prefpane::network {

NetworkWatch::NetworkWatch(NetworkWatchTimings timings, bool forcePoll, QObject* parent)
    : QObject(parent), m_timings(timings) {
  m_coalesce.setSingleShot(true);
  m_coalesce.setInterval(m_timings.coalesceMs);
  connect(&m_coalesce, &QTimer::timeout, this, &NetworkWatch::changed);

  if (!forcePoll && openNetlink()) {
    m_mode = Mode::Netlink;
    return;
  }
  m_mode = Mode::Poll;
  // The first snapshot is taken here so that the first poll emits only on a real change since
  // construction.
  m_snapshot = interfaceAddressSnapshot();
  m_poll.setInterval(m_timings.pollIntervalMs);
  connect(&m_poll, &QTimer::timeout, this, &NetworkWatch::onPoll);
  m_poll.start();
}

NetworkWatch::~NetworkWatch() {
  // The notifier goes before its descriptor is closed, so it never watches a closed descriptor.
  delete m_notifier;
  if (m_fd >= 0) ::close(m_fd);
}

bool NetworkWatch::openNetlink() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct sockaddr_nl local;
  std::memset(&local, 0, sizeof local);
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  // A failed bind closes the socket and leaves m_fd at -1, so the constructor falls back to
  // polling.
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &NetworkWatch::onReadable);
  return true;
}

void NetworkWatch::onReadable() {
  // Drain everything queued; the content does not matter, only that something changed.
  // An overflowing socket (ENOBUFS) also means changes were missed, which is a change.
  alignas(struct nlmsghdr) char buffer[8192];
  bool any = false;
  for (;;) {
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      any = true;
      continue;
    }
    // EINTR retries; a result of 0, or any other error including an empty queue, ends the drain.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {
      any = true;
      continue;
    }
    break;
  }
  // One `changed` per burst: the timer is started by the first message of a burst and
  // not pushed back by the later ones, so a flapping link still reports regularly.
  if (any && !m_coalesce.isActive()) m_coalesce.start();
}

void NetworkWatch::onPoll() {
  std::string now = interfaceAddressSnapshot();
  if (now == m_snapshot) return;
  m_snapshot = std::move(now);
  Q_EMIT changed();
}

std::string interfaceAddressSnapshot() {
  struct ifaddrs* list = nullptr;
  // A failing getifaddrs gives empty text, which a poll sees as a change from a non-empty
  // snapshot.
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::string> lines;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    std::string line = it->ifa_name ? it->ifa_name : "";
    line += ' ';
    line += std::to_string(it->ifa_flags & (IFF_UP | IFF_RUNNING));
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      line += ' ';
      line += text;
    }
    lines.push_back(std::move(line));
  }
  ::freeifaddrs(list);
  std::sort(lines.begin(), lines.end());
  std::string snapshot;
  for (const auto& line : lines) snapshot += line + '\n';
  return snapshot;
}

}  // namespace prefpane::network
