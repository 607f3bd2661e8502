// The company Host's and the Personal Host's job results and the company Host's state.
// A message that holds a host child stops that host when it is dropped. Every result
// carries the generation current when its job started; the pump drops a superseded one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/library_types.hpp"
#include "core/startup_types.hpp"
#include "qv_stream/personal_host.hpp"

namespace qv_launcher {

namespace host_effects {

// Why a company host start failed: a host already holds the capture lock, or anything else.
enum class ManagedHostStartFailure : std::uint8_t { AlreadyRunning, Other };

enum class ManagedHostPhase : std::uint8_t { Idle, Starting, Running, RunningElsewhere, Stopping };

struct ManagedHostState {
  std::optional<std::string> message;
  ManagedHostPhase phase = ManagedHostPhase::Idle;
  int pid = 0;  // Running: the owned host; RunningElsewhere: the capture-lock holder
  std::uint64_t generation = 0;

  // A failed start of the current generation while starting; true when it changed anything.
  bool start_failed(std::uint64_t generation, ManagedHostStartFailure failure);
  // The owned host ended; `clean` when its exit status was success.
  void exited(bool clean);
};

// How a stop of an owned host ended; a host that did not end comes back with it.
struct ManagedHostStopOutcome {
  struct Exited {};
  struct StillRunning {
    ManagedHostChild child;
  };
  struct Unreadable {
    ManagedHostChild child;
  };
  std::variant<Exited, StillRunning, Unreadable> v;
};

struct ManagedHostUpdate {
  struct Started {
    std::variant<ManagedHostChild, ManagedHostStartFailure> result;
  };
  struct Stopped {
    ManagedHostStopOutcome outcome;
  };
  std::variant<Started, Stopped> v;
  std::uint64_t generation = 0;
};

struct PersonalHostUpdate {
  struct Registered {
    startup::AccountContext context;  // the account it was made for
    std::variant<qv_stream::personal_host::Registration, std::string> result;
  };
  struct Started {
    startup::AccountContext context;  // the account it was started for
    std::variant<ManagedHostChild, std::string> result;
  };
  struct Stopped {
    ManagedHostStopOutcome outcome;
  };
  std::variant<Registered, Started, Stopped> v;
  std::uint64_t generation = 0;
};

}  // namespace host_effects

}  // namespace qv_launcher
