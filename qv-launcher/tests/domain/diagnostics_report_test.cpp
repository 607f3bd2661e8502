/*
 * Checks the text of the diagnostic report, the refresh that fills its codes and times, and the
 * saving of it to a file. The expected text comes from the report helper here, and a manual clock
 * fixes each time, so whole reports can be compared exactly. The export tests follow one path
 * through the state: export_path holds the proposed name while the dialog is open, save_export
 * clears it on success or keeps it on failure, and export_message holds the outcome.
 */
#include "domain/diagnostics.hpp"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "english_text.hpp"
#include "screens/diagnostics_page.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
namespace dv = qv_launcher::diagnostics_view;
using namespace std::chrono_literals;
using qv_launcher::testing::english;
using testsupport::read_file;

namespace {

// The 999 ms put the time just short of the next second, so a report that rounded instead of
// cutting off the fraction would show 1800000001.
constexpr auto kWall = std::chrono::system_clock::time_point(1'800'000'000s + 999ms);

// The codes argument is five digits from 0 to 3, in the order the report prints them, and each
// picks a word from a table. The fifth digit uses the service table: in "12332" the first 2 reads
// not_granted_launcher_only and the last reads different_user. Nothing checks the range or the
// length, so callers must keep to it.
std::string report(std::string_view observed, std::string_view age, std::string_view exported,
                   std::string_view codes) {
  std::string names[5];
  for (int i = 0; i < 5; ++i) {
    static constexpr std::string_view kPermission[] = {"not_checked", "granted_launcher_only",
                                                       "not_granted_launcher_only", "unknown_check_required"};
    static constexpr std::string_view kService[] = {"not_checked", "validated_current_user", "different_user",
                                                    "unavailable_or_invalid"};
    names[i] = std::string((i == 4 ? kService : kPermission)[codes[i] - '0']);
  }
  return "Quorvel diagnostic report (schema 1)\nVersion: 0.1.0\nOS: linux\nProbe scope: launcher process only\n"
         "Observed at (Unix seconds, UTC): " + std::string(observed) + "\nObservation age (seconds): " +
         std::string(age) + "\nExported at (Unix seconds, UTC): " + std::string(exported) +
         "\nScreen Recording: " + names[0] + "\nAccessibility: " + names[1] + "\nLocal Network: " + names[2] +
         "\nMicrophone: " + names[3] + "\nProtected service configuration: " + names[4] +
         "\nHost permissions: not verified\nService runtime: not checked\n";
}

class DiagnosticReport : public ::testing::Test {
 protected:
  void SetUp() override { qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English); }
};

TEST_F(DiagnosticReport, FourteenLinesOfVersionScopeCodesAndTimesOnly) {
  testsupport::ManualClock clock;
  clock.set_wall(kWall);
  dv::State state;
  EXPECT_EQ(dv::report_text(state, clock), report("not checked", "not checked", "1800000000", "00000"));

  state.codes = dv::Codes{dv::Code::Granted, dv::Code::NotGranted, dv::Code::Unknown, dv::Code::Unknown,
                          dv::Code::NotGranted};
  state.observed_at = 1'800'000'000;
  state.observed_instant = clock.steady_now();
  // The age counts from the steady instant and 7.999 s gives 7. The export time is read from the
  // wall clock, where 0.999 + 7.999 makes 8.998, so it ends in 8 although the age is 7.
  clock.advance(7999ms);
  const std::string text = dv::report_text(state, clock);
  EXPECT_EQ(text, report("1800000000", "7", "1800000008", "12332")) << "whole seconds, the export time follows the clock";
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);

  clock.set_wall(std::chrono::system_clock::time_point(-5s));
  EXPECT_TRUE(dv::report_text(state, clock).contains("\nExported at (Unix seconds, UTC): 0\n")) << "before the epoch";
}

TEST_F(DiagnosticReport, ARefreshFillsTheCodesAndTimesWithoutAProbeForNetworkOrMicrophone) {
  testsupport::ManualClock clock;
  clock.set_wall(kWall);
  dv::State state;
  dv::refresh(state, clock);
  ASSERT_TRUE(state.codes);
  // Positions 2 and 3 are Local Network and Microphone in the report's order; a refresh reports
  // them as unknown instead of leaving them not checked.
  EXPECT_EQ((*state.codes)[2], dv::Code::Unknown);
  EXPECT_EQ((*state.codes)[3], dv::Code::Unknown);
  for (auto c : *state.codes) EXPECT_NE(c, dv::Code::NotChecked);
  EXPECT_EQ(state.observed_at, 1'800'000'000u);
  EXPECT_EQ(state.observed_instant, clock.steady_now());
}

TEST_F(DiagnosticReport, TheProtectedServiceIsValidatedOnlyForThisUserAndNeverForRoot) {
  // The code is granted just when the configured user equals the effective one and is not 0. Two
  // zeros match and are still not granted, and with no configured user the answer is unknown, not
  // a refusal.
  struct Case {
    std::optional<std::uint32_t> configured;
    std::uint32_t euid;
    dv::Code code;
  } cases[] = {
      {501, 501, dv::Code::Granted},
      {0, 0, dv::Code::NotGranted},
      {502, 501, dv::Code::NotGranted},
      {501, 0, dv::Code::NotGranted},
      {std::nullopt, 501, dv::Code::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dv::protected_service_code(c.configured, c.euid), c.code)
        << c.configured.value_or(99999) << " as " << c.euid;
}

TEST_F(DiagnosticReport, TheDefaultNameSitsBesideTheSettingsFile) {
  testsupport::ManualClock clock;
  clock.set_wall(kWall);
  EXPECT_EQ(dv::default_export_path("/p/q/client.toml", clock), fs::path("/p/q/Quorvel-diagnostics-1800000000.txt"));
  // A bare file name has no parent path, so the proposal falls back to the current directory,
  // written as "./".
  EXPECT_EQ(dv::default_export_path("client.toml", clock), fs::path("./Quorvel-diagnostics-1800000000.txt"));
}

TEST_F(DiagnosticReport, SavingWritesANewPrivateFileWithTheTimeOfTheSave) {
  testsupport::TempDir dir;
  testsupport::ManualClock clock;
  clock.set_wall(kWall);
  dv::State state;
  const std::string path = (dir.path() / "report.txt").string();
  state.export_path = path;
  clock.advance(3s);  // the dialog stayed open a while
  // With the umask cleared, the mode of the new file is exactly what the writer asked for. A usual
  // mask could strip the group and other bits and hide a mode that is too wide.
  const mode_t old = ::umask(0);
  // Saved while the window was in Korean, drawn after a change to Japanese: the outcome
  // is kept in English and the page translates it in the language of the frame.
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Korean);
  dv::save_export(state, clock);
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Japanese);
  const auto shown = qv_launcher::diagnostics_page::view(state, clock).message;
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English);
  ::umask(old);
  EXPECT_EQ(english(state.export_message), "Diagnostic report saved to " + path);
  EXPECT_EQ(shown, "診断レポートを " + path + " に保存しました");
  EXPECT_FALSE(state.export_path) << "the dialog closes";
  // The clock moved 3 s after it was set, so the export time is 1800000003: the report is composed
  // at the save, not when the dialog opened.
  EXPECT_EQ(read_file(path), report("not checked", "not checked", "1800000003", "00000"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DiagnosticReport, NothingAlreadyThereIsEverReplaced) {
  testsupport::TempDir dir;
  testsupport::ManualClock clock;
  const fs::path file = dir.path() / "kept.txt", target = dir.path() / "target.txt";
  struct Case {
    const char* what;
    fs::path path;
    std::string_view error;  // the system's text, within the message
  } cases[] = {
      {"a file", file, std::strerror(EEXIST)},
      {"a directory", dir.path() / "sub", std::strerror(EEXIST)},
      {"a link to a file", dir.path() / "link", std::strerror(EEXIST)},
      {"a dangling link", dir.path() / "dangling", std::strerror(EEXIST)},
      {"a missing directory", dir.path() / "missing" / "r.txt", std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    testsupport::write_file(file, "mine\n");
    testsupport::write_file(target, "target\n");
    fs::create_directories(dir.path() / "sub");
    // is_symlink looks at the link itself. An exists check follows the link and is false for the
    // dangling one, so creating it again in the second round would fail.
    if (!fs::is_symlink(dir.path() / "link")) fs::create_symlink(target, dir.path() / "link");
    if (!fs::is_symlink(dir.path() / "dangling")) fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

    dv::State state;
    state.export_path = c.path.string();
    dv::save_export(state, clock);
    ASSERT_TRUE(state.export_message) << c.what;
    EXPECT_TRUE(english(state.export_message)->starts_with("Report was not saved: ")) << c.what;
    EXPECT_TRUE(english(state.export_message)->contains(c.error)) << c.what << ": " << *english(state.export_message);
    EXPECT_EQ(state.export_path, c.path.string()) << c.what << ": the dialog stays open";
    EXPECT_EQ(read_file(file), "mine\n") << c.what;
    EXPECT_EQ(read_file(target), "target\n") << c.what;
    // Opening the dangling link for writing in a way that follows it would create its target, so
    // the absence of this file shows that the link was not followed.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere")) << c.what;
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub")) << c.what;

    // Cancelling closes the dialog by clearing the path but leaves the message, so the reason for
    // the failure can still be read.
    dv::cancel_export(state);
    EXPECT_FALSE(state.export_path) << c.what;
    EXPECT_TRUE(english(state.export_message)->starts_with("Report was not saved: ")) << c.what << ": the failure stays shown";
  }
}

TEST_F(DiagnosticReport, TwoExportsInOneSecondProposeOneNameAndOnlyTheFirstSaves) {
  testsupport::TempDir dir;
  testsupport::ManualClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(1'800'000'000s));
  const fs::path settings = dir.path() / "client.toml";
  dv::State state;
  state.export_path = dv::default_export_path(settings, clock).string();
  dv::save_export(state, clock);
  ASSERT_FALSE(state.export_path) << *english(state.export_message);
  // Starting on a whole second, 200 ms later is still the same second, so the proposed name is the
  // same and the second save meets the first file.
  clock.advance(200ms);
  state.export_path = dv::default_export_path(settings, clock).string();
  dv::save_export(state, clock);
  EXPECT_TRUE(english(state.export_message)->starts_with("Report was not saved: ")) << *english(state.export_message);
  ASSERT_TRUE(state.export_path);
  *state.export_path += ".2";  // the user edits the path
  dv::save_export(state, clock);
  EXPECT_EQ(english(state.export_message), "Diagnostic report saved to " + (dir.path() / "Quorvel-diagnostics-1800000000.txt.2").string());
}

}  // namespace
