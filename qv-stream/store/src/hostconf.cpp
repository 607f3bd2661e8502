/*
 * Links the settings file host.conf with the host's command line: one function updates the file
 * for a personal start, the other turns its pairs into arguments.
 */
#include "qv_stream/hostconf.hpp"

#include "qv_stream/configdir.hpp"
#include "qv_stream/settings.hpp"

namespace qv_stream::hostconf {

namespace {
constexpr std::string_view kFileName = "host.conf";
constexpr std::string_view kFileRoot = "file-root";
}  // namespace

qv::Status save_personal_start(std::string_view name, std::string_view signal,
                               const std::optional<std::string>& signal_fp) {
  const auto path = configdir::file(kFileName);
  if (!path) return qv::fail_io(qv::IoKind::NotFound, "no home directory");
  auto conf = settings::Conf::try_load(*path);
  if (!conf) return std::unexpected(conf.error());
  // The unedited copy lets save_changes write just the keys altered here and keep other changes
  // made on disk meanwhile.
  const settings::Conf base = *conf;
  conf->set("capture", "");
  // A name already stored wins over the one passed in.
  if (const auto current = conf->get("name"); !current || current->empty()) conf->set("name", name);
  conf->set("signal", signal);
  // A fingerprint left from an earlier signal address must not stay beside the new one.
  if (signal_fp && !signal_fp->empty())
    conf->set("signal-fp", *signal_fp);
  else
    conf->remove("signal-fp");
  auto saved = conf->save_changes(*path, base);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::vector<std::string> as_args() {
  std::vector<std::string> args;
  const auto path = configdir::file(kFileName);
  if (!path) return args;
  auto conf = settings::Conf::try_load(*path);
  if (!conf) return args;
  std::optional<std::string> file_root;
  for (const settings::Line& line : conf->lines()) {
    const auto* pair = std::get_if<settings::Pair>(&line);
    if (!pair) continue;
    // Held back: the host expects "--file-root" as its final option.
    if (pair->key == kFileRoot) {
      file_root = pair->value;
      continue;
    }
    args.push_back("--" + pair->key);
    // An empty value makes a bare flag: "capture =" gives --capture, while "fps = 30" gives --fps
    // and 30 as two arguments.
    if (!pair->value.empty()) args.push_back(pair->value);
  }
  if (file_root && !file_root->empty()) {
    args.push_back("--file-root");
    args.push_back(*file_root);
  }
  return args;
}

}  // namespace qv_stream::hostconf
