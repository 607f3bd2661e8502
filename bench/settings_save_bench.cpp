// A settings save against its floor: a plain write + fsync + rename of the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "qv_stream/settings.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

// A host.conf of typical size: 40 pairs and a few comments.
qv_stream::settings::Conf typical_conf() {
  std::string text = "# Quorvel host settings\n";
  // The multiplier varies the length of the values: key-1 gets 7919, key-39 gets 308841.
  for (int i = 0; i < 40; ++i) text += "key-" + std::to_string(i) + " = value " + std::to_string(i * 7919) + "\n";
  return qv_stream::settings::Conf::parse(text);
}

void BM_ConfSave(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto conf = typical_conf();
  const auto path = dir / "host.conf";
  // The path stays the same, so saves after the first one replace an existing file.
  for (auto _ : state) {
    if (!conf.save(path)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_ConfSave);

void BM_PlainWriteFsyncRename(benchmark::State& state) {
  testsupport::TempDir dir;
  // Taken from the parsed settings rather than the source text, so the floor writes the form that
  // Conf itself renders.
  const std::string bytes = typical_conf().to_text();
  const auto path = dir / "host.conf";
  const auto tmp = dir / "host.conf.tmp";
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The order matters: the data is synced before the rename, so the final name does not come to
    // point at bytes still unwritten. A short write counts as a failure.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0)
      state.SkipWithError("plain write failed");
  }
}
BENCHMARK(BM_PlainWriteFsyncRename);

}  // namespace

BENCHMARK_MAIN();
