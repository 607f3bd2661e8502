// A private temporary directory removed (recursively) when dropped, and helpers for
// tests that need a profile (QUORVEL_PROFILE_DIR) of their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes a file with the given mode (creating parents 0700).
void write_file(const std::filesystem::path& p, std::string_view bytes, unsigned mode = 0600);
std::string read_file(const std::filesystem::path& p);
// The file's lines without their line ends; none when it cannot be read.
std::vector<std::string> lines_of(const std::filesystem::path& p);

// Directory holding the test binaries and the fake child programs.
std::filesystem::path test_bin_dir();

}  // namespace testsupport
