// Connections to a D-Bus bus through sd-bus, and the loop that serves one on a thread of
// its own until asked to stop. An sd-bus connection is not thread-safe: one thread at a
// time uses it, and it changes hands only where a thread starts or is joined.
// [x] the user's session bus (DBUS_SESSION_BUS_ADDRESS, else the user's runtime bus) and
//     a bus at a given address  [ ] the system bus: nothing here talks to it.
// Its users include sd-bus's header through this one and link libsystemd.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_platform::session_bus {

// Flushes what is queued, closes and releases the connection.
struct Close {
  void operator()(::sd_bus* bus) const;
};
using Bus = std::unique_ptr<::sd_bus, Close>;

// Connects as a client (the Hello exchange completes with the first call).
qv::Result<Bus> open_session();
qv::Result<Bus> open_at(const std::string& address);

// "<what>: <D-Bus error name>: <message>", or the errno text of `r` (either sign) when the
// bus gave no error name (a local failure).
qv::Error error(int r, const ::sd_bus_error* err, std::string_view what);

// Dispatches incoming messages and timeouts on the calling thread until `stop` is
// requested, `*finished` turns true (a handler sets it; it is read after each dispatch)
// or the connection fails (the error). A stop request wakes the wait at once.
qv::Status serve(::sd_bus* bus, std::stop_token stop, const bool* finished = nullptr);

}  // namespace qv_platform::session_bus
