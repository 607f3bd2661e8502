// Whether a file of one folder may have changed since the last look, so that what the
// pump reads of the profile on every pass is read again only after a change.
// inotify on the folder reports every write, rename, removal and change of mode or owner
// of an entry (opening, reading, locking and closing report nothing, so the readers' own
// lock files do not count). A folder that cannot be watched (missing, or the watch limit
// reached) is looked at with a stat of the folder and of each entry instead. An entry that
// is a symbolic link is stat'ed through the link on every look: a change at its target
// raises no event here. One thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "qv/fd.hpp"

namespace qv_launcher {

// What a stat tells of a file, through a link; a file that is not there (or cannot be
// looked at) has `present` false and nothing else.
struct FileStamp {
  bool present = false;
  std::uint64_t dev = 0, ino = 0, size = 0, mode = 0, uid = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::filesystem::path& path);

class FolderWatch {
 public:
  // `locate` names the folder on every look: the profile may be moved under a running
  // program (a test sets another home), and then everything counts as changed.
  using Locate = std::function<std::optional<std::filesystem::path>()>;
  // `inotify` false: only the stat look.
  explicit FolderWatch(Locate locate, bool inotify = true);

  // Grows whenever a file of the folder (or the folder itself) may have changed since the
  // last call; two reads made under one value saw the same files.
  std::uint64_t generation();

 private:
  using Stamp = FileStamp;
  // The folder's own stamp and each entry's, by name.
  using Listing = std::pair<Stamp, std::map<std::string, Stamp>>;
  static Listing list(const std::filesystem::path& folder);
  // The links of the folder and their targets' stamps.
  static std::map<std::string, Stamp> links(const std::filesystem::path& folder);

  bool watch(const std::filesystem::path& folder);
  bool drain();  // true when an event came, or the watch ended
  bool links_changed();

  Locate locate_;
  std::optional<std::filesystem::path> folder_;
  qv::Fd inotify_;
  int wd_ = -1;
  std::map<std::string, Stamp> links_;
  std::optional<Listing> listed_;  // the stat look's last listing
  std::uint64_t generation_ = 0;
  bool started_ = false;
};

// A value read from the files of watched folders, kept while none of them changes.
template <class T>
class KeptRead {
 public:
  // The kept value, or `read()` when the folder changed since it was read or `keep(value)`
  // refuses it (an answer that may be different a moment later: a store held by another
  // process).
  template <class Read, class Keep>
  const T& get(FolderWatch& watch, Read&& read, Keep&& keep) {
    return get(watch.generation(), std::forward<Read>(read), std::forward<Keep>(keep));
  }
  // The same over a sum of watches' generations (it grows when one of them does).
  template <class Read, class Keep>
  const T& get(std::uint64_t now, Read&& read, Keep&& keep) {
    if (!value_ || generation_ != now || !keep(*value_)) {
      value_.emplace(read());
      generation_ = now;
    }
    return *value_;
  }
  // The next get reads.
  void forget() { value_.reset(); }

 private:
  std::optional<T> value_;
  std::uint64_t generation_ = 0;
};

}  // namespace qv_launcher
