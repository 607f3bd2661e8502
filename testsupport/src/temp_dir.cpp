/*
 * Gives tests a scratch directory that disappears with its object, plus small helpers to write and
 * read files and to find the directory of the test binaries. The helpers keep no state and do not
 * depend on the directory object.
 */
#include "testsupport/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so templ holds the real name afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Errors land in ec, since an exception leaving a destructor would end the process.
  std::error_code ec;
  // Tests make read-only or odd-mode entries; widen before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows symlinks, so they are skipped to keep directories outside the tree unchanged.
    // The iterator enters a directory only on increment, after its mode has been widened.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, std::string_view bytes, unsigned mode) {
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner scope closes the file before chmod, so the mode is set once the bytes are written.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(p.c_str(), mode);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

std::filesystem::path test_bin_dir() {
  if (const char* d = std::getenv("QV_TEST_BIN_DIR"); d && *d) return d;
  char buf[4096];
  // readlink adds no terminator, so one byte of the buffer is kept free for it.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path();
}

}  // namespace testsupport
