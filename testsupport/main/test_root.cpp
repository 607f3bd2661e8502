#include "testsupport/test_root.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_root_setup.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

TestRoot g_root;
bool g_made_here = false;

std::vector<RootCheck>& checks() {
  static std::vector<RootCheck> all;
  return all;
}

TestRoot root_at(const fs::path& dir) { return TestRoot{dir, dir / "home", dir / "profile"}; }

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "test root: %s\n", what);
  std::abort();
}

}  // namespace

const TestRoot& test_root() {
  if (g_root.dir.empty()) give_up("none: this program was not started through the test main");
  return g_root;
}

bool inside_test_root(const fs::path& p) {
  const fs::path rel = p.lexically_normal().lexically_relative(test_root().dir);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

bool add_root_check(RootCheck check) {
  checks().push_back(check);
  return true;
}

void remove_tree(const fs::path& top) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(top, ec))) {
    fs::remove(top, ec);
    return;
  }
  fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ec);
  // Each folder is met before it is entered, so its rights come back in time.
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(top, ec);
}

namespace setup {

void enter_test_root() {
  const std::string var(kTestRootVar);
  // A test process's root is shared with the test programs it starts while it lives and
  // their HOME lies in it; a stray variable in a developer's shell is not trusted.
  if (const char* inherited = std::getenv(var.c_str()); inherited && *inherited == '/') {
    const char* home = std::getenv("HOME");
    std::error_code ec;
    if (home && fs::is_directory(inherited, ec)) {
      g_root = root_at(inherited);
      if (inside_test_root(home)) return;
      g_root = {};
    }
  }
  std::error_code ec;
  std::string templ = (fs::temp_directory_path(ec) / "qv-test-root-XXXXXX").string();
  if (ec || !::mkdtemp(templ.data())) give_up("cannot make a temporary folder");
  g_root = root_at(templ);
  g_made_here = true;
  ::setenv(var.c_str(), g_root.dir.c_str(), 1);
  ::setenv("HOME", g_root.home.c_str(), 1);
  ::setenv("QUORVEL_PROFILE_DIR", g_root.profile.c_str(), 1);
  // These name folders in the user's home too; unset, they follow HOME.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(v);
}

void leave_test_root() {
  if (g_made_here) remove_tree(g_root.dir);
}

std::vector<std::string> outside_root() {
  std::vector<std::string> found;
  for (RootCheck check : checks())
    if (auto what = check()) found.push_back(std::move(*what));
  return found;
}

}  // namespace setup

}  // namespace testsupport
