#include "jobs/service_readback.hpp"

#include <pthread.h>

#include <string>
#include <utility>

namespace qv_launcher::jobs::service_readback {

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr const char* kThreadName = "svc-access-read";

// Sends the "ended" message unless a result was sent: the panel learns at once that no
// receipt will come.
class OneMessage {
 public:
  OneMessage(Sender<security::Readback> tx, std::uint64_t generation) : tx_(std::move(tx)), generation_(generation) {}
  ~OneMessage() {
    if (!sent_) tx_.send({.generation = generation_, .ended = true});
  }
  OneMessage(const OneMessage&) = delete;
  OneMessage& operator=(const OneMessage&) = delete;

  void send(security::Readback message) {
    message.generation = generation_;
    sent_ = true;
    tx_.send(std::move(message));
  }

 private:
  Sender<security::Readback> tx_;
  std::uint64_t generation_;
  bool sent_ = false;
};

// An error's own message: its outermost phrase, without the causes under it.
std::string own_message(const qv::Error& e) {
  auto chain = e.chain();
  return chain.empty() ? e.cause() : chain.front();
}

}  // namespace

qv::Result<bool> start(const JobEnv& env, std::uint64_t generation, std::optional<security::ServiceDisconnect> op,
           Sender<security::Readback> tx, Calls calls) {
  const qv::Clock* clock = env.clock;
  return env.runner->start(kJob, [=, op = std::move(op), tx = std::move(tx)](std::stop_token) mutable {
    ::pthread_setname_np(::pthread_self(), kThreadName);
    OneMessage out(std::move(tx), generation);
    if (op) {
      auto closed = calls.disconnect(op->shown, op->participant, *clock);
      out.send(closed ? security::Readback{.text = std::move(*closed)}
                      : security::Readback{.failed = true, .text = own_message(closed.error())});
      return;
    }
    auto snapshot = calls.snapshot(*clock);
    out.send(snapshot ? security::Readback{.snapshot = std::move(*snapshot)}
                      : security::Readback{.failed = true, .text = own_message(snapshot.error())});
  });
}

}  // namespace qv_launcher::jobs::service_readback
