/*
 * Describes the host's interfaces from files under a sysfs network root, calling the kernel
 * directly only for interface names and indexes, IPv4 addresses and the host name. describe
 * classifies one interface from its folder, and interfaces runs it over the kernel's list. link
 * turns the carrier, operstate and speed files into a LinkState, which mediaForLink maps to the
 * LED kind and tooltip. The provider holds nothing but its root, so each call reads afresh.
 */
#include "network_interfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace prefpane::network {

const char* const kTypeEthernet = "Ethernet";
const char* const kTypeWiFi = "IEEE80211";
const char* const kTypeBluetooth = "Bluetooth";
const char* const kTypeBridge = "Bridge";
const char* const kTypeBond = "Bond";
const char* const kTypeLoopback = "Loopback";
const char* const kTypeOther = "Other";

namespace {

// sysfs type values that describe takes for loopback and for Ethernet.
constexpr int kArphrdEther = 1;
constexpr int kArphrdLoopback = 772;

// First line of a sysfs attribute; nothing when it cannot be read (a down link answers
// EINVAL for carrier and speed).
std::optional<std::string> readLine(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  // An empty file gives nothing, as a missing one does; getline drops the newline.
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// The leading decimal number of an attribute. An empty line, no digits or a value out of long's
// range give nothing, while text after the digits is ignored, so "10x" reads as 10.
std::optional<long> readNumber(const std::string& path) {
  const auto line = readLine(path);
  if (!line || line->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(line->c_str(), &end, 10);
  if (errno != 0 || end == line->c_str()) return std::nullopt;
  return value;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The DEVTYPE value from the folder's uevent file, e.g. "wlan" from the line DEVTYPE=wlan; empty
// when the file is unreadable or has no such line.
std::string devtypeOf(const std::string& folder) {
  std::ifstream in(folder + "/uevent");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  }
  return {};
}

// "2.5Gb/s", "1Gb/s", "10Gb/s" from megabits.
std::string gigabits(long mbps) {
  std::ostringstream text;
  // Tenths are truncated, not rounded: 2500 gives "2.5Gb/s", so does 2560, and 10000 gives
  // "10Gb/s".
  if (mbps % 1000 == 0) {
    text << mbps / 1000;
  } else {
    text << mbps / 1000 << '.' << (mbps % 1000) / 100;
  }
  return text.str() + "Gb/s";
}

}  // namespace

// An unreadable carrier, and an up link with no known speed, keep the default Kind::Unreadable
// with an empty tooltip. Up at 100 Mb/s gives Slow with the note; Up at 2500 gives Full with "Link
// speed: 2.5Gb/s".
LinkMedia mediaForLink(const LinkState& link) {
  LinkMedia media;
  switch (link.carrier) {
    case LinkState::Carrier::Unreadable:
      return media;
    case LinkState::Carrier::Down:
      media.kind = LinkMedia::Kind::NoLink;
      media.tooltip = "No link";
      return media;
    case LinkState::Carrier::Up:
      break;
  }
  if (link.speedMbps <= 0) return media;  // live, but the driver does not know its speed
  if (link.speedMbps >= 1000) {
    media.kind = LinkMedia::Kind::Full;
    media.tooltip = "Link speed: " + gigabits(link.speedMbps);
  } else {
    media.kind = LinkMedia::Kind::Slow;
    media.tooltip = "Link speed: " + std::to_string(link.speedMbps) +
                    "Mb/s\nNote: a 1Gb/s link is needed for high frequency or high number of "
                    "channels";
  }
  return media;
}

SysfsInterfaceProvider::SysfsInterfaceProvider(std::string sysfsNetRoot)
    : m_root(std::move(sysfsNetRoot)) {}

// The first matching test wins: the loopback type, then devtype or marker folders for Bluetooth,
// Wi-Fi, bridge and bond, and the Ethernet type last, so an Ethernet-typed interface carrying one
// of those markers is not called Ethernet. An unreadable type reads as -1 and matches neither type
// value. Unlike link, this does not check the name.
NetworkInterface SysfsInterfaceProvider::describe(const std::string& bsdName,
                                                  unsigned index) const {
  NetworkInterface itf;
  itf.bsdName = bsdName;
  itf.index = index;
  const std::string folder = m_root + "/" + bsdName;
  const std::string devtype = devtypeOf(folder);
  const long arpType = readNumber(folder + "/type").value_or(-1);
  itf.physical = exists(folder + "/device");

  if (arpType == kArphrdLoopback) {
    itf.type = kTypeLoopback;
    itf.displayName = "Loopback";
  } else if (devtype == "bluetooth") {
    itf.type = kTypeBluetooth;
    itf.displayName = "Bluetooth PAN";
  } else if (devtype == "wlan" || exists(folder + "/wireless") || exists(folder + "/phy80211")) {
    itf.type = kTypeWiFi;
    itf.displayName = "Wi-Fi";
  } else if (devtype == "bridge" || exists(folder + "/bridge")) {
    itf.type = kTypeBridge;
    itf.displayName = "Bridge";
  } else if (devtype == "bond" || exists(folder + "/bonding")) {
    itf.type = kTypeBond;
    itf.displayName = "Bond";
  } else if (arpType == kArphrdEther) {
    itf.type = kTypeEthernet;
    itf.displayName = itf.physical ? "Ethernet" : "Virtual Ethernet";
  } else {
    itf.type = kTypeOther;
    itf.displayName = bsdName;
  }
  return itf;
}

// The kernel's array ends at an entry with index 0 and is freed after use; a failing if_nameindex
// gives an empty list.
std::vector<NetworkInterface> SysfsInterfaceProvider::interfaces() const {
  std::vector<NetworkInterface> result;
  struct if_nameindex* names = ::if_nameindex();
  if (!names) return result;
  for (struct if_nameindex* it = names; it->if_index != 0 && it->if_name; ++it) {
    result.push_back(describe(it->if_name, it->if_index));
  }
  ::if_freenameindex(names);
  std::stable_sort(result.begin(), result.end(),
                   [](const NetworkInterface& a, const NetworkInterface& b) {
                     return a.index < b.index;
                   });
  return result;
}

LinkState SysfsInterfaceProvider::link(const std::string& bsdName) const {
  LinkState link;
  // An empty name, or one holding '/', or "." or "..", gives Unreadable at once, so the path never
  // leaves the root's own interface folders.
  if (bsdName.empty() || bsdName.find('/') != std::string::npos || bsdName == "." ||
      bsdName == "..") {
    return link;
  }
  const std::string folder = m_root + "/" + bsdName;
  const auto carrier = readNumber(folder + "/carrier");
  if (carrier) {
    // Any non-zero carrier value counts as up.
    link.carrier = *carrier != 0 ? LinkState::Carrier::Up : LinkState::Carrier::Down;
  } else {
    // carrier cannot be read while the interface is administratively down; operstate can.
    const auto operstate = readLine(folder + "/operstate");
    // Any other operstate, or none, leaves the carrier Unreadable.
    if (operstate && *operstate == "down") link.carrier = LinkState::Carrier::Down;
  }
  if (link.carrier == LinkState::Carrier::Up) {
    const auto speed = readNumber(folder + "/speed");
    // Speed is read only for an up link and kept only from 1 to LONG_MAX - 1; a zero, negative or
    // unreadable speed leaves speedMbps at -1.
    if (speed && *speed > 0 && *speed < LONG_MAX) link.speedMbps = *speed;
  }
  return link;
}

std::string SysfsInterfaceProvider::ipv4Address(const std::string& bsdName) const {
  return ipv4AddressText(bsdName.c_str());
}

std::string ipv4AddressText(const char* bsdName) {
  static const std::string unknown = "Unknown";
  if (!bsdName) return unknown;
  // The request holds the name with its terminator; a longer name would be cut into the
  // name of another interface.
  if (std::strlen(bsdName) >= IFNAMSIZ) return unknown;

  struct ifreq request;
  std::memset(&request, 0, sizeof request);
  std::strncpy(request.ifr_name, bsdName, IFNAMSIZ - 1);
  request.ifr_name[IFNAMSIZ - 1] = '\0';
  request.ifr_addr.sa_family = AF_INET;

  // A fresh socket per call, closed before the result is examined, so no return path leaves it
  // open.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return unknown;
  const int rc = ::ioctl(fd, SIOCGIFADDR, &request);
  ::close(fd);
  if (rc != 0 || request.ifr_addr.sa_family != AF_INET) return unknown;

  struct sockaddr_in address;
  // Copied into a sockaddr_in rather than read through a pointer cast of the generic address.
  std::memcpy(&address, &request.ifr_addr, sizeof address);
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return unknown;
  return text;
}

std::optional<std::string> localHostName() {
  // One byte past what gethostname may fill is kept back and zeroed, so the name ends in a
  // terminator even when the buffer is full.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  name[HOST_NAME_MAX] = '\0';
  if (name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace prefpane::network
