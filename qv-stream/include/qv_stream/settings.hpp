// Settings files ("config", "host.conf", "launcher.conf"): line-oriented key/value
// text kept line by line, comments and unknown lines included, so a rewrite changes
// only the edited keys. Saves replace the file atomically, keep its permission bits,
// never replace a symbolic link, and merge the caller's changes into a fresh read.
// Conf is a plain value; no locks and no globals.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/error.hpp"

namespace qv_stream::settings {

namespace fs = std::filesystem;

// A line kept byte for byte (blank, comment, no "=", empty key), without its line end.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};
// A setting; key and value trimmed, the value may be empty.
struct Pair {
  std::string key;
  std::string value;
  bool operator==(const Pair&) const = default;
};
using Line = std::variant<Raw, Pair>;

// Files larger than this are refused when read (a settings file is a few KiB).
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

class Conf;
// Run on the merged Conf before save_changes_checked writes anything.
using Check = std::function<qv::Status(const Conf&)>;

class Conf {
 public:
  Conf() = default;

  static Conf parse(std::string_view text);
  std::string to_text() const;

  // Value of the last pair with the key (keys compare byte for byte).
  std::optional<std::string> get(std::string_view key) const;
  bool has(std::string_view key) const;
  // Replaces every pair of the key by one pair at the first one's place (else appends).
  void set(std::string_view key, std::string_view value);
  // Removes every pair of the key; raw lines stay.
  void remove(std::string_view key);

  // A missing file is an empty Conf; any other failure (not UTF-8, too large, not a
  // regular file, I/O) is returned.
  static qv::Result<Conf> try_load(const fs::path& path);
  // try_load with every failure read as an empty Conf.
  static Conf load(const fs::path& path);

  // Atomic replacement: temporary "<name>.<ext>.tmp-PID-NANOS" beside the target,
  // target's permission bits, fsync, rename. A symbolic link at `path` is refused
  // ("refusing to replace a settings symlink"); a failure leaves the old file and no
  // temporary behind.
  qv::Status save(const fs::path& path) const;

  // Applies to a fresh read of `path` only the keys whose value differs between
  // `baseline` and *this, saves when something differed, and returns the merged Conf
  // (the caller's next baseline). A failed re-read writes nothing.
  qv::Result<Conf> save_changes(const fs::path& path, const Conf& baseline) const;
  // As save_changes; `check` sees the merged Conf first and a refusal writes nothing.
  qv::Result<Conf> save_changes_checked(const fs::path& path, const Conf& baseline, const Check& check) const;

  const std::vector<Line>& lines() const { return lines_; }
  bool operator==(const Conf&) const = default;

 private:
  std::vector<Line> lines_;
};

// Splits at line feeds, dropping a carriage return before one; a final piece without
// a line feed is a line unless empty. Shared by every reader of this line format.
std::vector<std::string_view> split_lines(std::string_view text);

// The whole file as UTF-8 text (bounded, through links, never blocking on a FIFO);
// a missing file is an error here (IoKind::NotFound).
qv::Result<std::string> read_text(const fs::path& path);

// configdir::file_or_relative("config") and ("host.conf").
fs::path client_path();
fs::path host_path();

}  // namespace qv_stream::settings
