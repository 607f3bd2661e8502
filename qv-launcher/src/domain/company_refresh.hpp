// How the company's lists (its workspaces, then the selected workspace's hosts) are kept
// current: one state that says what is asked and for which cause, what is due and when,
// and why asking stopped; every event that moves it goes through on(), whose cases read
// as a table, and what the window says of the company's check is read from it.
// Pure: on() starts nothing itself; the request it returns is the one the caller starts,
// with that request's generation. UI thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qv_launcher::company_refresh {

using Instant = std::chrono::steady_clock::time_point;

// What is asked of the company directory: its workspaces (the selected workspace's hosts
// follow them), or the selected workspace's hosts alone.
enum class Ask : std::uint8_t { Workspaces, Hosts };

// Why. The first four only need the company known: a check that runs, is due or
// answered for the stream that runs serves them. The rest say the lists may differ from
// what was shown, and always get a request that starts after them.
enum class Cause : std::uint8_t {
  Start,              // the launcher started with company access in reach
  Profile,            // the account profile names a company that is not listed
  StreamReady,        // the company stream came up after a failed attempt, or with nothing asked
  StreamUnsupported,  // the server offers no company stream: the lists are asked once
  Press,              // the user asked for the lists again
  SignIn,             // a sign-in or an enrollment gave this computer company access
  StreamReplaced,     // the company stream now stands for another company sign-in
  StreamChanged,      // the company stream says the lists changed
  PersonalNews,       // the personal stream's news while no company stream runs
  CredentialRetry,    // the company sign-in was refused: the account's own login once more
  Selected,           // a workspace was chosen: its hosts
  Listed,             // the workspaces came with a workspace selected: its hosts
  ViewerEnded,        // a viewer of the selected workspace ended: its hosts may differ
  Retry,              // a transient failure's time to try again came
};

// The company stream as far as the lists are concerned.
enum class Stream : std::uint8_t {
  None,         // no company stream runs
  Connecting,   // its first attempt, not live yet
  Live,         // live: it announces every change
  Reconnecting, // an attempt failed (refused, silent, lost): changes meanwhile are not announced
  Unsupported,  // the server offers none; nothing reopens it
  Rejected,     // the server refused its authorisation; nothing reopens it
};

// Why asking stopped until something new asks again.
enum class Stop : std::uint8_t {
  Exhausted,     // three retries of a failure that may pass failed too
  Unverified,    // an answer no retry would change (a page instead of a list)
  LinkRequired,  // the account must be linked to its company on the website first
  Expired,       // the company sign-in was refused and could not be replaced
  NotRemoved,    // the company sign-in was refused and its saved file could not be removed
  Unreadable,    // the company access saved on this computer cannot be read
};

struct Idle {};
struct Running {
  Ask ask;
  Cause cause;
  std::uint64_t generation;
  // A cause that came while it ran and needs a request of its own: asked once it ends.
  std::optional<Cause> then;
};
struct Due {
  Ask ask;
  Instant at;
};
struct GaveUp {
  Stop stop;
  std::string detail;  // the file or the error the sentence names; may be composed
};
using Phase = std::variant<Idle, Running, Due, GaveUp>;

struct State {
  Phase phase;
  Stream stream = Stream::None;
  // Transient failures in a row of the check under way; three are retried.
  std::uint8_t failures = 0;
  // A request began with the stream's first attempt (or ran as it began), and no attempt
  // failed since: that attempt's ready asks nothing more.
  bool checked = false;
  // The newest request's; an answer of any other is stale. Moved on by every request and
  // every drop of the one that runs.
  std::uint64_t generation = 0;
};

// The retries of a transient failure, counted from when it failed.
inline constexpr std::array<std::chrono::seconds, 3> kRetryDelays = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                                    std::chrono::seconds(10)};

// ---- events ----

// A cause asks for the lists; for Selected, Listed and ViewerEnded, the hosts.
struct Wanted {
  Cause cause;
};
// How a request ended.
enum class Outcome : std::uint8_t {
  Listed,        // the workspaces, with no listed workspace selected: the check is done
  ListedHosts,   // the workspaces, with a listed workspace selected: its hosts follow
  HostsListed,   // the selected workspace's hosts
  NoCompany,     // no company sign-in is saved and the account's login found none
  Transient,     // may pass: retried
  Unverified,    // no retry would change it
  LinkRequired,
  Expired,
  NotRemoved,
  Unreadable,
  Retrying,      // the company sign-in was refused and the account's login is tried once more
};
struct Answered {
  std::uint64_t generation;
  Outcome outcome;
  Instant at;  // when the request ended, which a retry counts from
  std::string detail = {};
};
// The company stream's news, as the pump takes it from its mailbox.
struct StreamStarted {
  bool same_company;  // it replaced one for the same company sign-in (another workspace, say)
};
struct StreamGone {};
struct StreamReady {};
struct StreamChanged {};
struct StreamLost {};
struct StreamEnded {
  bool unsupported;  // else its authorisation was rejected
};
// The time came (the pump's pass).
struct Tick {};
// What was asked belongs to nothing shown any more (a sign-out, company access removed,
// another selection, the rows reset): the answer of the request that runs is dropped.
struct Dropped {};
using Event = std::variant<Wanted, Answered, StreamStarted, StreamGone, StreamReady, StreamChanged, StreamLost,
                           StreamEnded, Tick, Dropped>;

// A request to start now, with the generation its answer carries.
struct Request {
  Ask ask;
  Cause cause;
  std::uint64_t generation;
  bool operator==(const Request&) const = default;
};

// Facts of the rest of the launcher that on() reads: whether a workspace is selected
// (hosts can be asked for), and whether the workspaces were answered for this company.
struct Facts {
  bool selected = false;
  bool listed = false;
};

// The one place the state moves.
std::optional<Request> on(State& s, const Event& event, Instant now, Facts facts);

// ---- what the window reads ----

// A request runs.
bool running(const State& s);
// A request runs or a retry is due: the company is being checked.
bool checking(const State& s);
// The company check stopped without an answer: nothing asks again by itself.
bool gave_up(const State& s);
// When the next retry is due, if one is.
std::optional<Instant> due_at(const State& s);

}  // namespace qv_launcher::company_refresh
