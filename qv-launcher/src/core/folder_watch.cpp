/*
 * Turns changes in one folder into a growing number. Each generation() call asks locate_ for the
 * folder, then takes one of two paths: with a live watch it empties the inotify queue and re-stats
 * the links, otherwise it tries to watch again and failing that compares a full listing with the
 * last one. wd_ tells the paths apart, and -1 means no watch.
 */
#include "core/folder_watch.hpp"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace qv_launcher {

namespace {

// Everything that changes what a reader of an entry would find; IN_CLOSE_WRITE is left out
// on purpose: a lock opened for writing and closed unchanged raises it.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Calls `each(name, type)` for every entry of `folder` but "." and "..".
template <class Each>
void for_each_entry(const std::filesystem::path& folder, Each&& each) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    each(std::string(e->d_name), e->d_type);
  }
  ::closedir(dir);
}

}  // namespace

FolderWatch::FolderWatch(Locate locate, bool inotify) : locate_(std::move(locate)) {
  // IN_NONBLOCK lets drain() read until the queue is empty without hanging the caller.
  if (inotify) inotify_ = qv::Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link gets its target's stamp. Any failure gives the default stamp,
  // and two failed looks compare equal.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {.present = true,
          .dev = static_cast<std::uint64_t>(st.st_dev),
          .ino = static_cast<std::uint64_t>(st.st_ino),
          .size = static_cast<std::uint64_t>(st.st_size),
          .mode = static_cast<std::uint64_t>(st.st_mode),
          .uid = static_cast<std::uint64_t>(st.st_uid),
          .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

FolderWatch::Listing FolderWatch::list(const std::filesystem::path& folder) {
  Listing out{file_stamp(folder), {}};
  for_each_entry(folder, [&](std::string name, unsigned char) {
    // Taken before the name is moved into the map on the next line.
    Stamp s = file_stamp(folder / name);
    out.second.emplace(std::move(name), s);
  });
  return out;
}

std::map<std::string, FolderWatch::Stamp> FolderWatch::links(const std::filesystem::path& folder) {
  std::map<std::string, Stamp> out;
  for_each_entry(folder, [&](std::string name, unsigned char type) {
    struct stat st {};
    // Some file systems report no entry type, so DT_UNKNOWN is settled by lstat, which does not
    // follow the link.
    const bool link = type == DT_LNK || (type == DT_UNKNOWN && ::lstat((folder / name).c_str(), &st) == 0 &&
                                         S_ISLNK(st.st_mode));
    if (!link) return;
    Stamp s = file_stamp(folder / name);
    out.emplace(std::move(name), s);
  });
  return out;
}

bool FolderWatch::watch(const std::filesystem::path& folder) {
  if (!inotify_) return false;
  wd_ = ::inotify_add_watch(inotify_.get(), folder.c_str(), kEvents);
  if (wd_ < 0) return false;
  // Read after the watch is in place, so a link added in between still raises an event.
  links_ = links(folder);
  return true;
}

bool FolderWatch::drain() {
  if (!inotify_) return false;
  alignas(inotify_event) std::array<char, 4096> buf;
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(inotify_.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    changed = true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
      // The folder went away or moved (IN_IGNORED follows): look for it again. A late
      // event of a watch already dropped changes nothing.
      if (e->wd == wd_ && (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
        // A moved folder's watch would follow it to its new place, so it is removed here; with
        // IN_IGNORED the kernel has already dropped it.
        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(inotify_.get(), wd_);
        wd_ = -1;
      }
      // Events vary in length: a fixed header, then `len` bytes of padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  // A link may have been added or removed.
  if (changed && wd_ >= 0 && folder_) links_ = links(*folder_);
  return changed;
}

bool FolderWatch::links_changed() {
  // No early return: every stamp is refreshed, so one round of changes is reported once.
  bool changed = false;
  for (auto& [name, was] : links_) {
    const Stamp now = file_stamp(*folder_ / name);
    if (now == was) continue;
    was = now;
    changed = true;
  }
  return changed;
}

std::uint64_t FolderWatch::generation() {
  auto folder = locate_();
  // started_ makes the first call count as a change even when locate_ names no folder.
  if (!started_ || folder != folder_) {
    started_ = true;
    if (wd_ >= 0) ::inotify_rm_watch(inotify_.get(), wd_);
    wd_ = -1;
    drain();  // whatever the old folder still reported
    folder_ = std::move(folder);
    listed_.reset();
    links_.clear();
    if (folder_ && !watch(*folder_)) listed_ = list(*folder_);
    return ++generation_;
  }
  if (!folder_) return generation_;
  if (wd_ >= 0) {
    // `|` rather than `||`: links_changed() must run even when drain() returned true.
    if (drain() | links_changed()) ++generation_;
    // drain() may have just ended the watch; then the code below looks for the folder again.
    if (wd_ >= 0) return generation_;
  }
  // Not watched: the folder appeared since, or inotify cannot watch it.
  if (watch(*folder_)) {
    listed_.reset();
    return ++generation_;
  }
  Listing now = list(*folder_);
  // A folder that stays missing lists as an absent stamp without entries each time, so the number
  // holds still.
  if (listed_ && now == *listed_) return generation_;
  listed_ = std::move(now);
  return ++generation_;
}

}  // namespace qv_launcher
