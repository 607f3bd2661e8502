// A D-Bus session bus of a test's own: `dbus-daemon --session --nofork --print-address`,
// reached at the address it prints. Dropping it ends the daemon and reaps it, so no
// daemon outlives its test. One thread owns it.
#pragma once

#include <string>

#include "qv/error.hpp"
#include "qv/process.hpp"

namespace testsupport {

class PrivateBus {
 public:
  static qv::Result<PrivateBus> start();
  PrivateBus(PrivateBus&&) = default;
  PrivateBus& operator=(PrivateBus&&) = default;
  ~PrivateBus();

  const std::string& address() const { return address_; }
  // Makes it this process's session bus (DBUS_SESSION_BUS_ADDRESS); for a test that runs
  // in its own process, as every CTest case does.
  void make_session_bus() const;
  // Ends the daemon now, as a desktop session that goes away would.
  void stop();

 private:
  PrivateBus() = default;
  qv::process::Child daemon_;
  std::string address_;
};

}  // namespace testsupport
