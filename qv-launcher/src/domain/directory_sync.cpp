/*
 * Keeps one notification stream open per directory and turns what arrives on it into news for the
 * main thread. Settings and credential stores are read into wanted workers, and `State::replace`
 * compares keys to decide whether a slot's worker stays, goes or is started anew. A started worker
 * loops in `run`, where each `session` connects, waits for the ready event and then reads until
 * the stream ends. Its events land in a mailbox word that outlives the slot, so a stopped worker
 * can still publish without touching its successor. Fetched personal lists come back through a
 * second mailbox, ordered by generation.
 */
#include "domain/directory_sync.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <type_traits>

#include "qv_net/fingerprint.hpp"
#include "qv_net/verifier.hpp"
#include "qv_signal/inventory.hpp"
#include "qv_signal/transport.hpp"
#include "qv_signal/url.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/clientconf.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::directory_sync {

namespace {

namespace inv = qv_signal::inventory;
using qv_signal::transport::Deadline;
using Clock = std::chrono::steady_clock;

// `run` publishes the result, then goes on only after Transient; the other two failures end the
// worker.
StreamEvent event_of(inv::InventoryFailure failure) {
  switch (failure) {
    case inv::InventoryFailure::Transient: return StreamEvent::Disconnected;
    case inv::InventoryFailure::Unsupported: return StreamEvent::Unavailable;
    case inv::InventoryFailure::Rejected: return StreamEvent::Rejected;
  }
  return StreamEvent::Disconnected;
}

// `pin_refused`: the open failed on a certificate that is not the pinned one.
inv::Opened connect(Source& source, const Deadline& deadline, bool& pin_refused) {
  // A Team source opens its own stream, and `pin_refused` stays false for it.
  if (auto* team = std::get_if<TeamSource>(&source)) return team->directory.inventory_events(deadline);
  auto& dir = std::get<DirectorySource>(source);
  // A token marks a hosted directory. Without one the directory is self-hosted and needs its pin;
  // a missing pin gives Unsupported, so `run` ends instead of dialling again and again.
  if (dir.token) return inv::hosted(dir.address, inv::kPersonalEventsPath, *dir.token, deadline);
  if (!dir.fingerprint) return std::unexpected(inv::InventoryFailure::Unsupported);
  qv::Error why;
  auto opened = inv::quic(dir.address, *dir.fingerprint, deadline, &why);
  // `why` is consulted only after a failed open, so a stream that opened cannot count as refused.
  pin_refused = !opened && certificate_refused(why);
  return opened;
}

// One connection from open to end; nothing when stopped.
std::optional<inv::InventoryFailure> session(Source& source, const Publisher& publish, const Timing& timing,
                                             const std::stop_token& stop, std::optional<Clock::time_point>& up_since,
                                             bool& pin_refused) {
  const qv::Clock& clock = qv::system_clock();
  // Every wait below takes the stop token. Stop is checked before the result is read, so that a
  // wait cut short by it returns nothing instead of a failure that `run` would publish.
  auto stream = connect(source, Deadline::in(timing.open, clock, stop), pin_refused);
  if (stop.stop_requested()) return std::nullopt;
  if (!stream) return stream.error();

  auto first = (*stream)->recv(Deadline::in(timing.first_event, clock, stop));
  if (stop.stop_requested()) return std::nullopt;
  // Two layers: an empty outer value means no event came within the time limit, while an inner
  // error is the stream's own failure and is passed on as it stands.
  if (!first) return inv::InventoryFailure::Transient;
  if (!*first) return first->error();
  if (**first != inv::InventoryEvent::Ready) return inv::InventoryFailure::Unsupported;
  publish(StreamEvent::Ready);
  // Set only after the ready event, so a server that accepts connections but does not get that far
  // cannot reset the back-off.
  up_since = Clock::now();

  // Silence is looked at only on the keep-alive ticks, so a dead stream is noticed
  // between `silence` and `silence + ping_every` after its last message.
  auto last_heard = Clock::now();
  // Ticks keep a fixed rhythm that messages do not push back. With the default times, ready at 0 s
  // and the last message at 10 s, the tick at 75 s sees 65 s of silence and pings, and the tick at
  // 100 s sees 90 s and gives up.
  auto next_tick = last_heard + timing.ping_every;
  for (;;) {
    // Handling an event can run past the tick; clamping to zero keeps the remaining wait from
    // turning negative.
    auto got = (*stream)->recv(Deadline::in(std::max(next_tick - Clock::now(), Clock::duration::zero()), clock, stop));
    if (stop.stop_requested()) return std::nullopt;
    if (!got) {
      next_tick += timing.ping_every;
      if (Clock::now() - last_heard > timing.silence) return inv::InventoryFailure::Transient;
      // A ping that was sent does not count as life: `last_heard` moves only on something
      // received.
      if (!(*stream)->ping(Deadline::in(timing.open, clock, stop))) return inv::InventoryFailure::Transient;
      continue;
    }
    if (!*got) return got->error();
    switch (**got) {
      case inv::InventoryEvent::Changed:
        last_heard = Clock::now();
        publish(StreamEvent::Changed);
        break;
      case inv::InventoryEvent::Ping:
        last_heard = Clock::now();
        if (!(*stream)->pong(Deadline::in(timing.open, clock, stop))) return inv::InventoryFailure::Transient;
        break;
      case inv::InventoryEvent::Pong: last_heard = Clock::now(); break;
      // Ready belongs at the start of a stream only. A second one is taken as a protocol this
      // worker does not know and ends it, whereas Closed below leads to a reconnection.
      case inv::InventoryEvent::Ready: return inv::InventoryFailure::Unsupported;
      case inv::InventoryEvent::Closed: return inv::InventoryFailure::Transient;
    }
  }
}

// Sleeps unless stopped first; true when stopped.
bool sleep_for(milliseconds d, const std::stop_token& stop) {
  // Mutex and condition are local, so nobody can notify them, and the predicate stays false: only
  // the timeout or the stop token ends the wait. The comma drops the wait's own result, and the
  // token alone gives the answer.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return cv.wait_for(lock, stop, d, [] { return false; }), stop.stop_requested();
}

}  // namespace

// Status events replace the word, while Changed only adds a bit to it. The numbers differ from the
// enumerators: Disconnected is stored as 2 with the failure bit, 0x42.
void StreamMailbox::publish(StreamEvent event, Waker* waker) {
  switch (event) {
    case StreamEvent::Disconnected:
      // A plain store also drops a pending refresh bit, since that change belonged to the status
      // being replaced.
      news.store(2 | kAttemptFailed, std::memory_order_release);
      break;
    case StreamEvent::Unavailable:
    case StreamEvent::Rejected:
      // Unavailable (1) becomes 3 and Rejected (2) becomes 4, which keeps 1 for live and 2 for
      // reconnecting.
      news.store(static_cast<std::uint8_t>(event) + 2, std::memory_order_release);
      break;
    // The ready's own wish for the list is the pump's to judge (a check may have answered
    // it); the refresh bit says only that the list changed after it. A failed attempt
    // before it stays said.
    case StreamEvent::Ready: {
      // The new word depends on the old one, so it needs a compare-exchange: 0x42 becomes 0x41 and
      // 0x81 becomes 0x01. If the pump takes the word in between, `was` is reloaded as 0 and the
      // failure is not reported twice.
      std::uint8_t was = news.load(std::memory_order_relaxed);
      while (!news.compare_exchange_weak(was, static_cast<std::uint8_t>(1 | (was & kAttemptFailed)),
                                         std::memory_order_acq_rel, std::memory_order_relaxed)) {
      }
      break;
    }
    // Keeps the status bits: 0x01 becomes 0x81. After a take the word is 0x80, a change with no
    // new status.
    case StreamEvent::Changed: news.fetch_or(kRefreshNeeded, std::memory_order_acq_rel); break;
    case StreamEvent::CertificateRefused: news.store(5 | kAttemptFailed, std::memory_order_release); break;
  }
  // Only the publish that turns the flag from false to true wakes the loop. A null waker leaves
  // the news stored and the flag set.
  if (!wake_pending.exchange(true, std::memory_order_acq_rel) && waker) waker->wake();
}

// Reads and clears in one step, so an event published meanwhile falls wholly into this take or the
// next. 0xC1 reads as status 1 with both flags. Unlike the snapshot mailbox's take, this one
// leaves `wake_pending` alone; the caller clears it beforehand.
StreamMailbox::News StreamMailbox::take() {
  const std::uint8_t taken = news.exchange(0, std::memory_order_acq_rel);
  return {static_cast<std::uint8_t>(taken & kStatusBits), (taken & kRefreshNeeded) != 0,
          (taken & kAttemptFailed) != 0};
}

void SnapshotMailbox::publish(std::uint64_t generation, ListResult result) {
  std::lock_guard lock(mu);
  // With generation 7 held, a 6 is dropped and another 7 replaces it.
  if (slot && slot->first > generation) return;
  slot.emplace(generation, std::move(result));
}

std::optional<std::pair<std::uint64_t, ListResult>> SnapshotMailbox::take() {
  // The flag goes first. Were the slot emptied first, a result published before the flag was
  // cleared would see it still set, send no wake and lie unnoticed. This way round the worst case
  // is a wake that finds nothing.
  wake_pending.store(false, std::memory_order_release);
  std::lock_guard lock(mu);
  // Moving out of the optional alone would leave it engaged; the exchange really empties it.
  return std::exchange(slot, std::nullopt);
}

// With the default unit, 0 failures wait 1 s, 1 waits 2 s, 3 wait 8 s, and 5 or more wait 32 s.
// The cap is applied before the shift, which would be undefined from 64 on.
milliseconds backoff(std::uint64_t failures, const Timing& timing) {
  return timing.backoff_unit * (std::uint64_t{1} << std::min<std::uint64_t>(failures, 5));
}

// Does not count the failure at hand; `run` adds it after the wait. A session up for exactly
// `reset_after` already resets.
std::uint64_t failures_after(std::uint64_t failures, std::optional<milliseconds> up_for, const Timing& timing) {
  return up_for && *up_for >= timing.reset_after ? 0 : failures;
}

// The order in the loop matters: reset the count, publish, wait, then increment. So the first
// failure waits one unit and the second two, and after four failures a session that stayed up 40 s
// is followed by one unit again.
void run(Source source, const Publisher& publish, const Timing& timing, std::stop_token stop) {
  std::uint64_t failures = 0;
  while (!stop.stop_requested()) {
    std::optional<Clock::time_point> up_since;
    bool pin_refused = false;
    const auto failure = session(source, publish, timing, stop, up_since, pin_refused);
    if (!failure) return;
    std::optional<milliseconds> up_for;
    if (up_since) up_for = std::chrono::duration_cast<milliseconds>(Clock::now() - *up_since);
    failures = failures_after(failures, up_for, timing);
    // Published before the wait, so that the reconnecting status shows during it.
    publish(pin_refused ? StreamEvent::CertificateRefused : event_of(*failure));
    if (*failure != inv::InventoryFailure::Transient) return;
    if (sleep_for(backoff(failures, timing), stop)) return;
    // Stops at the maximum; wrapping to 0 would bring the shortest wait back.
    if (failures != UINT64_MAX) ++failures;
  }
}

SettingRead read_directory_setting() {
  const auto path = qv_stream::settings::client_path();
  const auto conf = qv_stream::settings::Conf::try_load(path);
  // Only the path is filled in here, which sets an unreadable file apart from one that names no
  // directory, where both fields stay empty.
  if (!conf) return {.unreadable = path.string()};
  auto address = conf->get("signal");
  if (!address || address->empty()) return {};
  auto fingerprint = conf->get("signal-fp");
  // An empty entry becomes none, so keys and checks meet one form of "no fingerprint".
  if (fingerprint && fingerprint->empty()) fingerprint.reset();
  return {.config = DirectoryConfig{std::move(*address), std::move(fingerprint)}};
}

std::optional<DirectoryConfig> directory_config() { return read_directory_setting().config; }

std::optional<std::string_view> address_refusal(std::string_view address) {
  namespace url = qv_signal::url;
  // A blank address means no directory is set, which is not an error to explain.
  if (address.empty()) return std::nullopt;
  if (const auto hosted = qv_signal::transport::hosted_url(address)) {
    // Read as the live sync and the list read it: a refusal there never reaches the server.
    const auto read = url::Url::parse(*hosted, {.browser_host = true});
    if (!read) {
      switch (url::fault_of(read.error())) {
        case url::Fault::BadPort: return "The port must be a number from 1 to 65535.";
        case url::Fault::NoHost: return "The address has no host name.";
        case url::Fault::BadHost: return "The host name is not valid.";
        case url::Fault::Malformed: break;
      }
      return "The address is not a valid URL.";
    }
    // The live sync's address is the directory's host with a path of its own: it has no
    // room for a user name, a query or a fragment, and refuses the address that holds one.
    if ((read->user && !read->user->empty()) || (read->password && !read->password->empty()))
      return "The address must not contain a user name or password.";
    // Looks at the address as entered rather than at the parsed parts, so a bare trailing "?" is
    // refused too.
    if (address.find_first_of("?#") != std::string_view::npos)
      return "The address must not contain “?” or “#”.";
    return std::nullopt;
  }
  // A self-hosted directory is dialled at host:port; port 0 or none reaches nothing.
  const std::size_t colon = address.rfind(':');
  // The last colon splits off the port, so colons inside a bracketed IPv6 host do no harm. "box"
  // has no port, ":443" no host, "box:70000" overflows the 16 bits, and "box:80x" stops short of
  // the end; all are refused.
  const std::string_view port = colon == std::string_view::npos ? "" : address.substr(colon + 1);
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (colon == 0 || port.empty() || ec != std::errc{} || end != port.data() + port.size() || number == 0)
    return "A self-hosted directory address is host:port, with a port from 1 to 65535.";
  return std::nullopt;
}

bool lacks_fingerprint(const DirectoryConfig& config) {
  // Hosted directories need no pin, and a refused address already has its own explanation, so
  // neither is reported here.
  if (qv_signal::transport::is_hosted(config.address) || address_refusal(config.address)) return false;
  return !config.fingerprint || !qv_stream::clientconf::valid_fingerprint(*config.fingerprint);
}

bool certificate_refused(const qv::Error& error) { return error.cause() == qv_net::kFingerprintMismatch; }

namespace {

std::optional<Wanted> clone(const std::optional<Wanted>& wanted) {
  if (!wanted) return std::nullopt;
  Source source = std::visit(
      [](const auto& s) -> Source {
        // The two alternatives have different members, so the branch must be chosen at compile
        // time. Another kind of source would fall into the else and needs a branch of its own.
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, DirectorySource>)
          return DirectorySource{s.address, s.fingerprint, s.token ? std::optional(s.token->clone()) : std::nullopt};
        else
          return TeamSource{s.directory.clone()};
      },
      wanted->source);
  // The key is copied unchanged, so `replace` treats the clone as the same worker.
  return Wanted{wanted->key, std::move(source)};
}

}  // namespace

Reads clone(const Reads& reads) {
  return {{reads.personal.busy, clone(reads.personal.wanted)}, {reads.team.busy, clone(reads.team.wanted)}};
}

// For each slot there are three results: a worker wanted, the store busy, or neither. A read that
// fails for a reason other than busy looks the same as having no credential.
Reads read_wanted(const std::optional<std::string>& workspace,
                  const std::optional<std::pair<std::string, std::uint64_t>>& account, bool team_allowed) {
  Reads reads;
  // An address that can never answer, or a self-hosted one that cannot be checked, gets no
  // worker: the Computers page says why instead.
  if (auto config = directory_config(); config && !address_refusal(config->address) && !lacks_fingerprint(*config)) {
    if (!qv_signal::transport::is_hosted(config->address)) {
      reads.personal.wanted = Wanted{Key{config->address, config->fingerprint},
                                     DirectorySource{config->address, config->fingerprint, std::nullopt}};
    } else {
      auto credential = qv_stream::account::strict_token_for(qv_stream::account::CredentialKind::Viewer);
      if (!credential) {
        reads.personal.busy = qv_stream::account::credential_store_busy(credential.error());
      } else if (*credential) {
        const std::string_view bytes = (*credential)->view();
        Key key{config->address};
        // The digest must be taken before the credential is moved into the source below, because
        // `bytes` only views it. Being part of the key, it makes a changed credential replace the
        // worker.
        key.credential_digest = qv_net::sha256(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        reads.personal.wanted = Wanted{std::move(key),
                                       DirectorySource{config->address, std::nullopt, std::move(**credential)}};
      }
    }
  }
  if (!team_allowed) return reads;
  auto team = qv_stream::team_directory::TeamDirectory::load();
  if (!team) {
    reads.team.busy = credential_busy(team.error());
  } else if (*team) {
    // Read before `**team` is moved away. Workspace and account enter only the key, so a change in
    // either restarts the Team worker even with the same credential.
    auto source = (*team)->inventory_source();
    reads.team.wanted = Wanted{Key{source.authority, std::nullopt, workspace, account, source.token_sha256},
                               TeamSource{std::move(**team)}};
  }
  return reads;
}

bool credential_busy(const qv::Error& error) {
  if (qv_stream::account::credential_store_busy(error)) return true;
  const auto* io = error.find<qv::IoError>();
  return io && (io->kind == qv::IoKind::WouldBlock || io->os_errno == EWOULDBLOCK);
}

// Dropping a worker only requests its stop; its job holds the mailbox jointly and may publish
// there a little longer, unseen. `worker_generation` is not reset, so later workers do not reuse a
// number.
void State::stop() {
  for (Slot& slot : slots) {
    slot.worker.reset();
    slot.mailbox.reset();
    slot.refresh = RefreshState{};
  }
  personal_list_loaded = false;
  personal_list_stale = false;
}

bool State::replace(std::size_t index, std::optional<Wanted> wanted, const Spawn& spawn) {
  Slot& slot = slots.at(index);
  if (!wanted && !slot.worker) return false;
  // The running worker keeps its own source, and the newly read one is discarded.
  if (wanted && slot.worker && slot.worker->key == wanted->key) return false;
  slot.worker.reset();
  slot.mailbox.reset();
  slot.refresh = RefreshState{};
  // The list flags describe slot 0's previous directory and say nothing about the next one.
  if (index == 0) {
    personal_list_loaded = false;
    personal_list_stale = false;
  }
  if (!wanted) return true;

  ++worker_generation;
  auto worker = std::make_unique<Worker>(std::move(wanted->key), worker_generation);
  auto mailbox = std::make_shared<StreamMailbox>();
  // The job owns or shares all it uses, so it can outlast the slot and this object. An empty
  // `spawn` counts as not started.
  bool started = spawn && spawn([source = std::move(wanted->source), mailbox, proxy = proxy_, timing = timing_,
                                 own = worker->stop.get_token()](std::stop_token runner_stop) mutable {
    // The runner stops every job when the launcher quits; the Worker stops this one.
    std::stop_source both;
    // A callback registered on a token already stopped runs at once, so a stop requested before
    // the job begins is not lost. `both` is declared first because the callbacks refer to it until
    // they are destroyed.
    std::stop_callback on_runner(runner_stop, [&] { both.request_stop(); });
    std::stop_callback on_worker(own, [&] { both.request_stop(); });
    run(std::move(source), [&](StreamEvent e) { mailbox->publish(e, proxy.get()); }, timing, both.get_token());
  });
  // The worker stays in its slot, silent, so reconciliation does not retry it each pass.
  if (!started) mailbox->publish(StreamEvent::Disconnected, proxy_.get());
  slot.worker = std::move(worker);
  slot.mailbox = std::move(mailbox);
  return true;
}

std::optional<Instant> State::earliest_retry() const {
  std::optional<Instant> r;
  for (const Slot& slot : slots) {
    const RefreshState& f = slot.refresh;
    const bool waiting = f.live && f.refresh_wanted && !f.refreshing && !f.gave_up;
    if (waiting && f.retry_at && (!r || *f.retry_at < *r)) r = f.retry_at;
  }
  return r;
}

// The sender shares the mailbox and the waker, so a list job may finish after this object is gone.
// It stores the result before setting the flag, the counterpart of the take that clears the flag
// first.
SnapshotSender State::personal_snapshot_sender() const {
  return [mailbox = snapshots, proxy = proxy_](std::uint64_t generation, ListResult result) {
    mailbox->publish(generation, std::move(result));
    if (!mailbox->wake_pending.exchange(true, std::memory_order_acq_rel) && proxy) proxy->wake();
  };
}

}  // namespace qv_launcher::directory_sync
