#include "domain/company_refresh.hpp"

#include <utility>

namespace qv_launcher::company_refresh {

namespace {

// Enough that the company be known: a check that runs, is due or gave up serves it.
bool needs_known(Cause c) { return c == Cause::Start || c == Cause::Profile; }
bool for_hosts(Cause c) { return c == Cause::Selected || c == Cause::Listed || c == Cause::ViewerEnded; }
Ask ask_for(Cause c) { return for_hosts(c) ? Ask::Hosts : Ask::Workspaces; }

// Causes after which the running request's answer would be worth nothing: another
// sign-in, another company, the user's own press, another workspace's hosts.
bool supersedes(Cause c, const Running& r) {
  switch (c) {
    case Cause::Press:
    case Cause::SignIn:
    case Cause::StreamReplaced:
    case Cause::CredentialRetry: return true;
    case Cause::Selected: return r.ask == Ask::Hosts;
    default: return false;
  }
}

Request start(State& s, Ask ask, Cause cause) {
  ++s.generation;
  s.phase = Running{ask, cause, s.generation, std::nullopt};
  if (s.stream == Stream::Connecting) s.checked = true;
  return {ask, cause, s.generation};
}

// The request a cause gets when nothing runs: the workspaces, or the selection's hosts.
std::optional<Request> ask_now(State& s, Cause cause, Facts facts) {
  if (for_hosts(cause) && !facts.selected) {
    s.phase = Idle{};
    return std::nullopt;
  }
  return start(s, ask_for(cause), cause);
}

// A cause that came while a request runs waits for it to end; the workspaces' wish is
// the stronger, as their answer asks the hosts too.
void queue(Running& r, Cause cause) {
  if (!r.then || (for_hosts(*r.then) && !for_hosts(cause))) r.then = cause;
}

std::optional<Request> wanted(State& s, Cause cause, Facts facts) {
  if (cause == Cause::Selected && !facts.selected) {
    // The personal space: another workspace's hosts are asked for nothing, but the
    // workspaces a cause asked for while they ran still are.
    if (auto* r = std::get_if<Running>(&s.phase); r && r->ask == Ask::Hosts) {
      const std::optional<Cause> then = r->then;
      ++s.generation;
      s.phase = Idle{};
      if (then && !for_hosts(*then)) {
        s.failures = 0;
        return start(s, Ask::Workspaces, *then);
      }
    }
    if (auto* d = std::get_if<Due>(&s.phase); d && d->ask == Ask::Hosts) s.phase = Idle{};
    return std::nullopt;
  }
  if (for_hosts(cause) && !facts.selected) return std::nullopt;
  if (needs_known(cause)) {
    if (!std::holds_alternative<Idle>(s.phase)) return std::nullopt;
    return ask_now(s, cause, facts);
  }
  if (auto* r = std::get_if<Running>(&s.phase)) {
    if (supersedes(cause, *r)) {
      // Other hosts asked for in their place leave a cause for the workspaces waiting.
      const std::optional<Cause> then = r->then;
      s.failures = 0;
      auto request = ask_now(s, cause, facts);
      if (auto* now = std::get_if<Running>(&s.phase); now && now->ask == Ask::Hosts && then && !for_hosts(*then))
        now->then = then;
      return request;
    }
    // The workspaces that run ask the selection's hosts when they come.
    if (!(for_hosts(cause) && r->ask == Ask::Workspaces)) queue(*r, cause);
    return std::nullopt;
  }
  s.failures = 0;
  // Workspaces due again are the stronger wish here too: their answer asks the hosts.
  if (const auto* d = std::get_if<Due>(&s.phase); d && d->ask == Ask::Workspaces && for_hosts(cause))
    return start(s, Ask::Workspaces, cause);
  return ask_now(s, cause, facts);
}

Stop stop_of(Outcome o) {
  switch (o) {
    case Outcome::LinkRequired: return Stop::LinkRequired;
    case Outcome::Expired: return Stop::Expired;
    case Outcome::NotRemoved: return Stop::NotRemoved;
    case Outcome::Unreadable: return Stop::Unreadable;
    default: return Stop::Unverified;
  }
}

std::optional<Request> answered(State& s, const Answered& a, Facts facts) {
  auto* r = std::get_if<Running>(&s.phase);
  if (!r || r->generation != a.generation) return std::nullopt;  // stale
  const Running was = *r;
  switch (a.outcome) {
    case Outcome::ListedHosts:
      // A list that came ends a series of failures, whatever follows it.
      s.failures = 0;
      if (was.then && !for_hosts(*was.then)) return start(s, Ask::Workspaces, *was.then);
      if (facts.selected) return start(s, Ask::Hosts, Cause::Listed);
      [[fallthrough]];
    case Outcome::Listed:
    case Outcome::HostsListed:
    case Outcome::NoCompany:
      s.failures = 0;
      if (was.then) return ask_now(s, *was.then, facts);
      s.phase = Idle{};
      return std::nullopt;
    case Outcome::Transient:
      // A cause that came while it ran gets its own request now, its series counted from it.
      if (was.then) {
        s.failures = 0;
        return ask_now(s, *was.then, facts);
      }
      if (s.failures >= kRetryDelays.size()) {
        s.phase = GaveUp{Stop::Exhausted, {}};
        return std::nullopt;
      }
      s.phase = Due{was.ask, a.at + kRetryDelays[s.failures]};
      ++s.failures;
      return std::nullopt;
    case Outcome::Retrying:
      s.failures = 0;
      return start(s, Ask::Workspaces, Cause::CredentialRetry);
    default:
      s.failures = 0;
      s.phase = GaveUp{stop_of(a.outcome), a.detail};
      return std::nullopt;
  }
}

}  // namespace

std::optional<Request> on(State& s, const Event& event, Instant now, Facts facts) {
  struct Visit {
    State& s;
    Instant now;
    Facts facts;

    std::optional<Request> operator()(const Wanted& w) { return wanted(s, w.cause, facts); }
    std::optional<Request> operator()(const Answered& a) { return answered(s, a, facts); }
    std::optional<Request> operator()(const StreamStarted& started) {
      s.stream = Stream::Connecting;
      // A request under way answers for the new stream too, unless that stream stands for
      // another company sign-in, whose lists are asked for at once. The personal stream's
      // word of the company is the company stream's to give now.
      s.checked = running(s);
      if (auto* r = std::get_if<Running>(&s.phase); r && r->then == Cause::PersonalNews) r->then.reset();
      if (!started.same_company) return wanted(s, Cause::StreamReplaced, facts);
      return std::nullopt;
    }
    std::optional<Request> operator()(const StreamGone&) {
      s.stream = Stream::None;
      s.checked = false;
      return std::nullopt;
    }
    std::optional<Request> operator()(const StreamReady&) {
      const bool first = s.stream == Stream::Connecting;
      s.stream = Stream::Live;
      // The start-up's check answers its stream's first ready; nothing announced the
      // changes of an outage, so a ready after a failed attempt lists again, and restarts a
      // series that is due or gave up.
      if (first && s.checked) return std::nullopt;
      // What runs began before the outage ended: the list asked after it is new.
      if (auto* r = std::get_if<Running>(&s.phase)) {
        queue(*r, Cause::StreamReady);
        return std::nullopt;
      }
      s.failures = 0;
      return start(s, Ask::Workspaces, Cause::StreamReady);
    }
    std::optional<Request> operator()(const StreamChanged&) { return wanted(s, Cause::StreamChanged, facts); }
    std::optional<Request> operator()(const StreamLost&) {
      // Changes go unannounced until the stream is back: its next ready asks again, even
      // where a request ran meanwhile.
      s.checked = false;
      s.stream = Stream::Reconnecting;
      return std::nullopt;
    }
    std::optional<Request> operator()(const StreamEnded& ended) {
      s.stream = ended.unsupported ? Stream::Unsupported : Stream::Rejected;
      s.checked = false;
      // Nothing will announce the lists: those not in yet are asked for once.
      if (ended.unsupported && !facts.listed && std::holds_alternative<Idle>(s.phase))
        return start(s, Ask::Workspaces, Cause::StreamUnsupported);
      return std::nullopt;
    }
    std::optional<Request> operator()(const Tick&) {
      const auto* d = std::get_if<Due>(&s.phase);
      if (!d || d->at > now) return std::nullopt;
      if (d->ask == Ask::Hosts && !facts.selected) {
        s.phase = Idle{};
        return std::nullopt;
      }
      return start(s, d->ask, Cause::Retry);
    }
    std::optional<Request> operator()(const Dropped&) {
      if (running(s)) ++s.generation;
      s.phase = Idle{};
      s.failures = 0;
      return std::nullopt;
    }
  };
  return std::visit(Visit{s, now, facts}, event);
}

bool running(const State& s) { return std::holds_alternative<Running>(s.phase); }

bool checking(const State& s) { return running(s) || std::holds_alternative<Due>(s.phase); }

bool gave_up(const State& s) { return std::holds_alternative<GaveUp>(s.phase); }

std::optional<Instant> due_at(const State& s) {
  if (const auto* d = std::get_if<Due>(&s.phase)) return d->at;
  return std::nullopt;
}

}  // namespace qv_launcher::company_refresh
