// The running host as the launcher last read it: its pending approvals (the banner, the
// Security page and the Accept All shortcut all show this one read), its status while
// the Security page shows, and the receipt of a disconnect filed with it. A pump step
// reads them at most every 500 ms and asks for a frame only when a read differs from
// what is held; the frame copies what is held and reads no host file. UI thread.
#pragma once

#include <chrono>
#include <optional>

#include "core/library_types.hpp"
#include "domain/pass.hpp"
#include "qv_stream/host_actions.hpp"

namespace qv_launcher::security {
struct State;
}

namespace qv_launcher::host_poll {

inline constexpr auto kInterval = std::chrono::milliseconds(500);
// A disconnect receipt later than this is not waited for.
inline constexpr auto kDisconnectReceiptLimit = std::chrono::seconds(8);

// What the window shows of the host now.
struct Wanted {
  bool pending = false;  // the window shows: the banner, the Security page, the shortcut
  bool status = false;   // the Security page shows
  bool operator==(const Wanted&) const = default;
};

struct State {
  std::optional<ApprovalSnapshot> pending;  // none: no live host, or its channel unreadable
  std::optional<qv_stream::host_actions::Snapshot> status;
  std::optional<Instant> read_at;  // none: read at the next pass
  Wanted wanted;                   // what the last read was for
};

// Reads what is wanted when 500 ms have passed since the last read, at once when more is
// wanted than before or after a confirmed disconnect; what is no longer wanted is
// forgotten. While the Security page shows, a pending disconnect's receipt is read on
// every pass and becomes the page's notice.
void step(State& s, Wanted wanted, security::State& security, HostFiles& host_files, Pass& pass);

// When the step wants its next pass: none while nothing is wanted.
std::optional<Instant> next_read(const State& s);

}  // namespace qv_launcher::host_poll
