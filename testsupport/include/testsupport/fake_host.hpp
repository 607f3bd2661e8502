// Installing the fake host program ("qv-host", testsupport/programs/qv-host.cpp) for a
// test: a copy at a path of the test's choosing, with the capability markers the test
// wants appended (each zero-terminated, as a real host carries them) and its side file.
// Also a fake codesign script. Files only; nothing here starts a process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Keys of the side file. Run mode reports to "<host>.args" (one argument a line),
// "<host>.fds" (descriptors beyond 0-2 it inherited, one a line), "<host>.commands"
// ("<command> <generation>" per attended command) and, when it exits, "<host>.ended"
// ("eof" or "sigterm").
struct FakeHostScript {
  std::optional<std::string> capability_answer;  // printed for --managed-host-capabilities
  int capability_exit = 0;
  int capability_delay_ms = 0;
  bool capability_hang = false;  // never answers
  int capability_flood = 0;      // bytes of 'x' printed before the answer
  bool capability_replace_self = false;  // swaps its own file for a copy (new inode)
  // Writes "<host>.capability-started", then answers once "<host>.go" exists (at most 60 s):
  // a test acts while the query is known to run.
  bool capability_wait_go = false;
  bool capture_lock = true;      // run mode writes and removes HOME's capture lock
  bool echo_events = true;       // answers "activate"/"stop" commands with event lines
  std::string activate_events = "ready";  // the event types answering "activate", comma-separated
  bool stale_event = false;      // a "failed" line of the previous generation comes first
  std::optional<std::string> stdout_line;  // one extra non-event line at start
  bool ignore_sigterm = false;
  int sigterm_delay_ms = 0;      // exits this long after SIGTERM
  int sigterm_exit = 0;
  int eof_exit = 0;              // exit status when standard input ends
  bool ignore_eof = false;       // runs on after standard input ends (until a signal ends it)
};

// Copies the fake host to `target` (mode 0755) with `markers` appended and writes
// "<target>.script". Returns `target`.
std::filesystem::path install_fake_host(const std::filesystem::path& target, const FakeHostScript& script,
                                        const std::vector<std::string_view>& markers);
// Rewrites only the side file.
void write_fake_host_script(const std::filesystem::path& host, const FakeHostScript& script);

struct FakeCodesign {
  int verify_exit = 0;
  std::string report;  // written to standard error for "-dv"
  int describe_exit = 0;
};

// A shell script at `path` that answers "--verify ..." and "-dv ..." as told and
// appends each argument vector it got to "<path>.log" (arguments joined by "|").
std::filesystem::path write_fake_codesign(const std::filesystem::path& path, const FakeCodesign& fake);

}  // namespace testsupport
