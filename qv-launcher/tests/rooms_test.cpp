// The rooms of the launcher's source tree and the one direction of their includes:
// program → app → {screens, jobs} → domain → core, with widgets under screens and app,
// using only core. A file may include its own room and the rooms its room may reach;
// a header outside every room is refused, so a new file must choose its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::set<std::string>> kReach = {
    {"core", {"core"}},
    {"widgets", {"widgets", "core"}},
    {"domain", {"domain", "core"}},
    {"jobs", {"jobs", "domain", "core"}},
    {"screens", {"screens", "widgets", "domain", "core"}},
    {"app", {"app", "screens", "jobs", "widgets", "domain", "core"}},
    {"program", {"program", "app", "screens", "jobs", "widgets", "domain", "core"}},
};

// Every include against the direction, and every file or header outside the rooms, as
// "<file>: <what>" with paths relative to `src`.
std::vector<std::string> violations(const fs::path& src) {
  std::vector<std::string> found;
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = entry.path().lexically_relative(src);
    const std::string room = rel.begin()->string();
    const auto reach = kReach.find(room);
    if (reach == kReach.end() || std::next(rel.begin()) == rel.end()) {
      found.push_back(rel.string() + ": outside every room");
      continue;
    }
    const std::string ext = rel.extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, m, include_line)) continue;
      const fs::path target = m[1].str();
      const std::string target_room = target.begin()->string();
      if (kReach.contains(target_room)) {
        if (!reach->second.contains(target_room)) found.push_back(rel.string() + ": includes " + target.string());
      } else if (fs::exists(src / target)) {
        found.push_back(rel.string() + ": includes " + target.string() + ", outside every room");
      }
    }
  }
  std::ranges::sort(found);
  return found;
}

TEST(Rooms, TheLaunchersIncludesFollowTheDirection) {
  const fs::path src = QV_LAUNCHER_SRC;
  ASSERT_TRUE(fs::is_directory(src / "core")) << src;
  EXPECT_EQ(violations(src), std::vector<std::string>{});
}

// The check itself, on a small tree: each row plants one file beside a header of every
// room and says what must be reported.
TEST(Rooms, AnIncludeAgainstTheDirectionIsReported) {
  struct Row {
    std::string file;
    std::string include;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"domain/a.cpp", "core/h.hpp", {}},
      {"program/a.cpp", "screens/h.hpp", {}},
      {"screens/a.cpp", "widgets/h.hpp", {}},
      {"domain/a.cpp", "screens/h.hpp", {"domain/a.cpp: includes screens/h.hpp"}},
      {"screens/a.hpp", "jobs/h.hpp", {"screens/a.hpp: includes jobs/h.hpp"}},
      {"jobs/a.cpp", "screens/h.hpp", {"jobs/a.cpp: includes screens/h.hpp"}},
      {"widgets/a.cpp", "domain/h.hpp", {"widgets/a.cpp: includes domain/h.hpp"}},
      {"app/frame/a.cpp", "program/h.hpp", {"app/frame/a.cpp: includes program/h.hpp"}},
      {"core/a.cpp", "loose.hpp", {"core/a.cpp: includes loose.hpp, outside every room", "loose.hpp: outside every room"}},
      {"ui/a.cpp", "core/h.hpp", {"ui/a.cpp: outside every room"}},
  };
  for (const Row& row : rows) {
    testsupport::TempDir dir;
    const fs::path src = dir.path();
    for (const char* room : {"core", "widgets", "domain", "jobs", "screens", "app", "program"}) {
      fs::create_directories(src / room);
      std::ofstream(src / room / "h.hpp") << "#pragma once\n";
    }
    if (row.include == "loose.hpp") std::ofstream(src / "loose.hpp") << "#pragma once\n";
    fs::create_directories((src / row.file).parent_path());
    std::ofstream(src / row.file) << "#include <vector>\n#include \"qv/error.hpp\"\n  #include \"" << row.include
                                  << "\"\n";
    EXPECT_EQ(violations(src), row.expected) << row.file << " → " << row.include;
  }
}

}  // namespace
