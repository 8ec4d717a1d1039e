// The host's network interfaces as the pane sees them: which ones are physical Ethernet
// ports, their link state and speed, their IPv4 address, and the local host name.
//
// Everything is read through an InterfaceProvider so that tests can hand the pane a fixed
// set of interfaces; SysfsInterfaceProvider reads the running system (if_nameindex and
// /sys/class/net/<name>/).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace prefpane::network {

// Interface kinds, named as the pane compares them ("Ethernet" is the only kind it lists).
extern const char* const kTypeEthernet;
extern const char* const kTypeWiFi;
extern const char* const kTypeBluetooth;
extern const char* const kTypeBridge;
extern const char* const kTypeBond;
extern const char* const kTypeLoopback;
extern const char* const kTypeOther;

struct NetworkInterface {
  std::string bsdName;      // kernel name, e.g. eth0; may be empty for an unnamed interface
  std::string displayName;  // what a person reads, e.g. "Ethernet", "Wi-Fi"
  std::string type;         // one of the kType... texts
  bool physical = false;    // backed by a device (not a veth, bridge, bond or tunnel)
  unsigned index = 0;       // kernel interface index
};

// Link state of one interface as far as it can be read.
struct LinkState {
  enum class Carrier { Unreadable, Down, Up };
  Carrier carrier = Carrier::Unreadable;
  long speedMbps = -1;  // -1 when the speed cannot be read
};

// The link column of the pane: what the link LED shows for a link state.
struct LinkMedia {
  enum class Kind {
    Unreadable,  // leave the LED as it is
    NoLink,      // the link is down
    Full,        // 1 Gb/s or faster: available
    Slow,        // live but below 1 Gb/s: blinking, with a note
  };
  Kind kind = Kind::Unreadable;
  std::string tooltip;
};

// Maps a link state to the pane's media table.
LinkMedia mediaForLink(const LinkState& link);

class InterfaceProvider {
 public:
  virtual ~InterfaceProvider() = default;
  // Every interface of the system, in the system's order (by index).
  virtual std::vector<NetworkInterface> interfaces() const = 0;
  // Carrier and speed of the named interface.
  virtual LinkState link(const std::string& bsdName) const = 0;
  // Dotted IPv4 address of the named interface, or "Unknown".
  virtual std::string ipv4Address(const std::string& bsdName) const = 0;
};

// Reads the running system. `sysfsNetRoot` is where the per-interface folders are
// (/sys/class/net normally; tests point it at a tree of their own).
class SysfsInterfaceProvider : public InterfaceProvider {
 public:
  explicit SysfsInterfaceProvider(std::string sysfsNetRoot = "/sys/class/net");
  std::vector<NetworkInterface> interfaces() const override;
  LinkState link(const std::string& bsdName) const override;
  std::string ipv4Address(const std::string& bsdName) const override;

  // The kind of the named interface from its sysfs folder alone (no kernel call).
  NetworkInterface describe(const std::string& bsdName, unsigned index) const;

 private:
  std::string m_root;
};

// The IPv4 address of an interface asked of the kernel through an interface request on a
// datagram socket. A null or over-long name, a socket that cannot be opened or a failing
// request give "Unknown".
std::string ipv4AddressText(const char* bsdName);

// The local host name, or nothing when the system has none.
std::optional<std::string> localHostName();

}  // namespace prefpane::network
