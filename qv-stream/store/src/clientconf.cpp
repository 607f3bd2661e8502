/*
 * Turns the key = value lines of the config file into command-line arguments, and checks the form
 * of certificate fingerprints. If the directory or the file cannot be had, as_args() gives an
 * empty list, not an error.
 */
#include "qv_stream/clientconf.hpp"

#include <algorithm>

#include "qv/text.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/settings.hpp"

namespace qv_stream::clientconf {

namespace {

// The launcher's own audio preferences: the viewer takes no such options.
constexpr std::string_view kLauncherOnlyKeys[] = {"audio-output-device", "audio-volume"};

}  // namespace

std::vector<std::string> as_args() {
  const auto path = configdir::file("config");
  if (!path) return {};
  auto text = settings::read_text(*path);
  if (!text) return {};
  return parse(*text);
}

std::vector<std::string> parse(std::string_view text) {
  std::vector<std::string> args;
  for (std::string_view raw : settings::split_lines(text)) {
    const std::string_view line = qv::text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = qv::text::trim(line.substr(0, eq));
    const std::string_view value = qv::text::trim(line.substr(eq + 1));
    if (key.empty()) continue;
    if (std::find(std::begin(kLauncherOnlyKeys), std::end(kLauncherOnlyKeys), key) != std::end(kLauncherOnlyKeys))
      continue;
    // Other keys with no value become bare flags; this one is dropped instead.
    if (key == "display-name" && value.empty()) continue;
    // Key and value become separate arguments: "size = 10 20" gives "--size" and "10 20", with the
    // inner space kept. Only the first '=' splits, so later ones stay in the value.
    args.push_back("--" + std::string(key));
    if (!value.empty()) args.emplace_back(value);
  }
  return args;
}

// Accepts exactly 64 hex digits in either case, with no separators.
bool valid_fingerprint(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace qv_stream::clientconf
