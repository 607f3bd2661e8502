#include "qv_platform/session_bus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "qv/fd.hpp"

namespace qv_platform::session_bus {

namespace {

// Milliseconds from now until sd-bus's next deadline (CLOCK_MONOTONIC, in µs), rounded
// up so the wait never ends just before it; -1 when there is none.
int poll_timeout_ms(std::uint64_t deadline_us) {
  if (deadline_us == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_us =
      static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  if (deadline_us <= now_us) return 0;
  const std::uint64_t ms = (deadline_us - now_us + 999u) / 1000u;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void Close::operator()(::sd_bus* bus) const { ::sd_bus_flush_close_unref(bus); }

qv::Result<Bus> open_session() {
  ::sd_bus* raw = nullptr;
  if (const int r = ::sd_bus_open_user(&raw); r < 0) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return qv::fail_errno(-r, address ? "connect to the session bus " + std::string(address)
                                      : std::string("connect to the session bus"));
  }
  return Bus(raw);
}

qv::Result<Bus> open_at(const std::string& address) {
  ::sd_bus* raw = nullptr;
  if (const int r = ::sd_bus_new(&raw); r < 0) return qv::fail_errno(-r, "make a bus connection");
  Bus bus(raw);
  int r = ::sd_bus_set_address(raw, address.c_str());
  if (r >= 0) r = ::sd_bus_set_bus_client(raw, 1);
  if (r >= 0) r = ::sd_bus_start(raw);
  if (r < 0) return qv::fail_errno(-r, "connect to the bus " + address);
  return bus;
}

qv::Error error(int r, const ::sd_bus_error* err, std::string_view what) {
  if (err && ::sd_bus_error_is_set(err)) {
    std::string text(what);
    text += ": ";
    text += err->name;
    if (err->message) {
      text += ": ";
      text += err->message;
    }
    return qv::Error(std::move(text));
  }
  return qv::Error::from_errno(r < 0 ? -r : r > 0 ? r : EIO, what);
}

qv::Status serve(::sd_bus* bus, std::stop_token stop, const bool* finished) {
  qv::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return qv::fail_errno(errno, "make the bus thread's wake-up event");
  // Runs on the stopping thread: the write ends the poll below at once. The counter
  // only grows, so the descriptor stays readable and no wake-up can be lost.
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  });
  for (;;) {
    if (stop.stop_requested() || (finished && *finished)) return {};
    const int r = ::sd_bus_process(bus, nullptr);
    if (r < 0) return qv::fail_errno(-r, "serve the bus");
    if (r > 0) continue;  // more may be queued: poll only once sd-bus has nothing left
    const int events = ::sd_bus_get_events(bus);
    if (events < 0) return qv::fail_errno(-events, "serve the bus");
    std::uint64_t deadline_us = UINT64_MAX;
    if (const int t = ::sd_bus_get_timeout(bus, &deadline_us); t < 0) return qv::fail_errno(-t, "serve the bus");
    pollfd fds[2] = {{::sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, poll_timeout_ms(deadline_us)) < 0 && errno != EINTR)
      return qv::fail_errno(errno, "wait for the bus");
  }
}

}  // namespace qv_platform::session_bus
