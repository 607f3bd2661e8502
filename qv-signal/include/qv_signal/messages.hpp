// The signalling directory's message set: requests towards the directory and responses
// from it, each one JSON object whose member "type" names its kind, the kind's members
// beside it. The launcher writes requests and reads responses, never the reverse.
// Plain values that own their texts; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/error.hpp"

namespace qv_signal {

// A host's load figures.
struct HostTelemetry {
  float cpu = 0;
  float memory = 0;
  double rx_bps = 0;
  double tx_bps = 0;
  std::uint64_t uptime_secs = 0;
  std::uint32_t sessions = 0;
  bool operator==(const HostTelemetry&) const = default;
};

// A host's announcement; members are written in this order.
struct HostAnnounce {
  std::string name;
  std::string fingerprint;
  std::uint16_t media_port = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t logical_width = 0;
  std::uint32_t logical_height = 0;
  std::uint32_t fps = 0;
  std::string source;
  std::vector<std::string> local_addrs;
  std::vector<std::string> relay_addrs;
  std::optional<std::string> operating_system;
  bool operator==(const HostAnnounce&) const = default;
};

// One host as the directory reports it. Text fields are taken unchanged; users examine
// what they need. A host that reported no figures has an all-zero telemetry.
struct HostInfo {
  std::string name;
  std::string fingerprint;
  std::string media_addr;
  std::vector<std::string> candidates;
  std::vector<std::string> relay_addrs;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t logical_width = 0;
  std::uint32_t logical_height = 0;
  std::uint32_t fps = 0;
  std::string source;
  HostTelemetry telemetry;
  std::uint64_t telemetry_age_secs = 0;
  bool operator==(const HostInfo&) const = default;
};

struct Request {
  struct Register {
    HostAnnounce announce;
  };
  struct Telemetry {
    HostTelemetry telemetry;
  };
  struct Lookup {
    std::string name;
    std::vector<std::string> peer_ips;
    std::vector<std::string> peer_addrs;
    std::optional<std::string> punch_token;
  };
  struct List {};
  struct Watch {};

  std::variant<Register, Telemetry, Lookup, List, Watch> v;
};

struct Response {
  struct Registered {
    std::string observed_addr;
    bool accepts_telemetry = false;
    bool operator==(const Registered&) const = default;
  };
  struct Host {
    HostInfo info;
    bool operator==(const Host&) const = default;
  };
  struct Hosts {
    std::vector<HostInfo> hosts;
    bool operator==(const Hosts&) const = default;
  };
  struct InventoryReady {
    bool operator==(const InventoryReady&) const = default;
  };
  struct InventoryChanged {
    bool operator==(const InventoryChanged&) const = default;
  };
  struct TelemetryEvery {
    std::uint32_t seconds = 0;
    bool operator==(const TelemetryEvery&) const = default;
  };
  struct NotFound {
    std::string name;
    bool operator==(const NotFound&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct Incoming {
    std::string viewer_ip;
    std::optional<std::string> viewer_addr;
    std::optional<std::string> punch_token;
    std::optional<std::uint64_t> punch_expires_at_ms;
    std::optional<std::uint64_t> punch_ttl_ms;
    bool operator==(const Incoming&) const = default;
  };
  // A "type" this program does not know; its members are ignored.
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };

  std::variant<Registered, Host, Hosts, InventoryReady, InventoryChanged, TelemetryEvery, NotFound, Error,
               Incoming, Unknown>
      v;
  bool operator==(const Response&) const = default;

  template <class T>
  const T* get() const { return std::get_if<T>(&v); }
};

// The request's compact JSON text: "type" first, then the members in declaration order,
// no whitespace. Cannot fail (a non-finite float is written as null).
std::string to_json(const Request& request);

// Nesting allowed in a response, the outermost object counting as the first level.
inline constexpr std::size_t kMaxResponseDepth = 127;

// Decodes one response from a WebSocket text message or from the body of a frame or binary
// message; both apply the same rules (strings must be valid UTF-8, trailing whitespace only).
qv::Result<Response> decode_response(std::string_view text);
qv::Result<Response> decode_response(std::span<const std::uint8_t> bytes);

// Diagnostic text: the variant's name and its members in declaration order
// (`NotFound { name: "x" }`), for messages such as "unexpected signaling response: {}".
std::string debug_text(const Response& response);

}  // namespace qv_signal
