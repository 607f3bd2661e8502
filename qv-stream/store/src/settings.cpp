#include "qv_stream/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "qv/private_file.hpp"
#include "qv/text.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_stream::settings {

namespace {

namespace pf = qv::private_file;

// Not the private-file regime: a settings file keeps whatever owner and mode it has.
constexpr pf::FileRule kReadRule{
    .max_bytes = kMaxSettingsFileBytes, .forbidden_bits = 0, .require_owner = false, .follow_links = true};

// "<stem>.<ext>.tmp-" (ext "conf" when the name has none): the start of every temporary
// name of `path`, followed by "PID-NANOS", so a leftover from a killed writer is
// recognisable and never collides with another process's.
std::string temp_prefix(const fs::path& path) {
  std::string ext = path.extension().native();
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty() || !qv::text::valid_utf8(ext)) ext = "conf";
  fs::path tmp = path.filename();
  tmp.replace_extension("." + ext + ".tmp-");
  return tmp.native();
}

fs::path temp_path(const fs::path& path) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos =
      since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return path.parent_path() / (temp_prefix(path) + std::to_string(::getpid()) + "-" + std::to_string(nanos));
}

// Pair positions of a key, for set/remove.
bool is_pair_of(const Line& line, std::string_view key) {
  const Pair* p = std::get_if<Pair>(&line);
  return p && p->key == key;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

Conf Conf::parse(std::string_view text) {
  Conf conf;
  for (std::string_view line : split_lines(text)) {
    const std::string_view t = qv::text::trim(line);
    const std::size_t eq = t.find('=');
    if (t.empty() || t.front() == '#' || eq == std::string_view::npos) {
      conf.lines_.emplace_back(Raw{std::string(line)});
      continue;
    }
    const std::string_view key = qv::text::trim(t.substr(0, eq));
    if (key.empty()) {
      conf.lines_.emplace_back(Raw{std::string(line)});
      continue;
    }
    conf.lines_.emplace_back(Pair{std::string(key), std::string(qv::text::trim(t.substr(eq + 1)))});
  }
  return conf;
}

std::string Conf::to_text() const {
  std::string out;
  for (const Line& line : lines_) {
    if (const Raw* r = std::get_if<Raw>(&line)) {
      out += r->text;
      // The reader drops one carriage return before a line feed: give it one to drop, or a
      // raw line ending in CR would lose one on every save.
      if (r->text.ends_with('\r')) out += '\r';
    } else {
      const Pair& p = std::get<Pair>(line);
      out += p.key;
      out += p.value.empty() ? " =" : " = ";
      out += p.value;
    }
    out += '\n';
  }
  return out;
}

std::optional<std::string> Conf::get(std::string_view key) const {
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
    if (is_pair_of(*it, key)) return std::get<Pair>(*it).value;
  return std::nullopt;
}

bool Conf::has(std::string_view key) const {
  for (const Line& line : lines_)
    if (is_pair_of(line, key)) return true;
  return false;
}

void Conf::set(std::string_view key, std::string_view value) {
  std::vector<Line> out;
  out.reserve(lines_.size() + 1);
  bool placed = false;
  for (Line& line : lines_) {
    if (!is_pair_of(line, key)) {
      out.push_back(std::move(line));
    } else if (!placed) {
      out.emplace_back(Pair{std::string(key), std::string(value)});
      placed = true;
    }
  }
  if (!placed) out.emplace_back(Pair{std::string(key), std::string(value)});
  lines_ = std::move(out);
}

void Conf::remove(std::string_view key) {
  std::erase_if(lines_, [&](const Line& line) { return is_pair_of(line, key); });
}

qv::Result<std::string> read_text(const fs::path& path) {
  auto bytes = pf::read(path, kReadRule);
  if (bytes && !qv::text::valid_utf8(*bytes))
    return qv::fail_io(qv::IoKind::InvalidData, "stream did not contain valid UTF-8");
  return bytes;
}

qv::Result<Conf> Conf::try_load(const fs::path& path) {
  auto text = read_text(path);
  if (!text) {
    const auto* io = text.error().find<qv::IoError>();
    if (io && io->os_errno == ENOENT) return Conf{};
    return std::unexpected(text.error());
  }
  return parse(*text);
}

Conf Conf::load(const fs::path& path) { return try_load(path).value_or(Conf{}); }

qv::Status Conf::save(const fs::path& path) const {
  // The empty path of an unusable profile must not become a temporary in the cwd.
  if (!path.has_filename()) return qv::fail_errno(ENOENT, path.string());
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return qv::fail_io(qv::IoKind::InvalidInput, "refusing to replace a settings symlink");
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return qv::fail_errno(ec.value(), "create " + parent.string());
  }
  // Leftovers of killed writers only gather; failing to clear them is no reason to fail the save.
  (void)pf::remove_stale_temps(path.parent_path().empty() ? fs::path(".") : path.parent_path(), temp_prefix(path));
  // 0666 before the umask: a new settings file gets the default mode, a replaced one
  // keeps its own (keep_target_mode).
  return pf::write_atomic(path, to_text(),
                          {.mode = 0666, .temp_path = temp_path(path), .keep_target_mode = true});
}

qv::Result<Conf> Conf::save_changes(const fs::path& path, const Conf& baseline) const {
  return save_changes_checked(path, baseline, nullptr);
}

qv::Result<Conf> Conf::save_changes_checked(const fs::path& path, const Conf& baseline, const Check& check) const {
  auto disk = try_load(path);
  if (!disk) return std::unexpected(disk.error());
  Conf merged = std::move(*disk);

  // Our keys in order of first appearance, then keys only the baseline had.
  std::vector<std::string_view> keys;
  auto note_keys = [&keys](const Conf& c) {
    for (const Line& line : c.lines_)
      if (const Pair* p = std::get_if<Pair>(&line); p && std::find(keys.begin(), keys.end(), p->key) == keys.end())
        keys.push_back(p->key);
  };
  note_keys(*this);
  note_keys(baseline);

  bool changed = false;
  for (std::string_view key : keys) {
    auto mine = get(key);
    if (mine == baseline.get(key)) continue;
    if (mine) {
      merged.set(key, *mine);
    } else {
      merged.remove(key);
    }
    changed = true;
  }
  if (check)
    if (auto ok = check(merged); !ok) return std::unexpected(ok.error());
  if (changed)
    if (auto saved = merged.save(path); !saved) return std::unexpected(saved.error());
  return merged;
}

fs::path client_path() { return configdir::file_or_relative("config"); }
fs::path host_path() { return configdir::file_or_relative("host.conf"); }

}  // namespace qv_stream::settings
