// The first-run receipt (validity, consent, withdrawal) on real files in a temporary
// directory, and the welcome page's view.
#include "domain/first_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "consent_receipt.hpp"
#include "screens/first_run_page.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
using qv_stream::settings::Conf;

// The receipt the tests here start from; each invalid case is this text with one thing changed.
constexpr std::string_view kValid = testing::kConsentReceipt;

// One change to a valid receipt, and whether the receipt still holds after it.
struct Edit {
  std::string what;
  std::string key;
  std::optional<std::string> value;  // none: removed
  bool valid;
};

TEST(ReceiptValid, FollowsEachKeysRule) {
  // If the base were invalid, each row expecting false would pass for the wrong reason, so the
  // test stops here.
  ASSERT_TRUE(first_run::receipt_valid(Conf::parse(kValid)));
  // The time rows mark both ends of the accepted range: 0 is refused although it is a number,
  // 2^128 - 1 passes and one more fails. A leading plus is accepted only with digits after it. The
  // two rows that stay valid without a usual value show keys the check does not insist on.
  const Edit rows[] = {
      {"agreed in capitals", "eula-agreed", "TRUE", false},
      {"acknowledged missing", "privacy-acknowledged", std::nullopt, false},
      {"time with a plus", "eula-reviewed-at-unix-ms", "+123", true},
      {"time zero", "eula-reviewed-at-unix-ms", "0", false},
      {"time negative", "privacy-reviewed-at-unix-ms", "-5", false},
      {"time empty", "marketing-changed-at-unix-ms", "", false},
      {"time with a letter", "eula-reviewed-at-unix-ms", "12a", false},
      {"time a lone plus", "eula-reviewed-at-unix-ms", "+", false},
      {"time past 128 bits", "eula-reviewed-at-unix-ms", "340282366920938463463374607431768211456", false},
      {"time at 128 bits", "eula-reviewed-at-unix-ms", "340282366920938463463374607431768211455", true},
      {"German language", "eula-language", "de", false},
      {"marketing preference other", "marketing-local-preference", "yes", false},
      {"other document version", "eula-version", "QV EULA 20261108 DRAFT 01", false},
      {"dpa-executed missing", "dpa-executed", std::nullopt, true},
      {"initial preference anything", "marketing-initial-preference", "maybe", true},
      {"scope other", "marketing-scope", "everywhere", false},
  };
  for (const Edit& row : rows) {
    // Parsed anew for each row, so that one row's edit cannot make the next one invalid.
    Conf c = Conf::parse(kValid);
    if (row.value)
      c.set(row.key, *row.value);
    else
      c.remove(row.key);
    EXPECT_EQ(first_run::receipt_valid(c), row.valid) << row.what;
  }
  // The last of repeated lines counts.
  EXPECT_FALSE(first_run::receipt_valid(Conf::parse(std::string(kValid) + "eula-agreed = false\n")));
}

// Gives each test its own empty directory and a clock set by hand. No receipt exists until the
// test writes one or start does.
class Receipt : public ::testing::Test {
 protected:
  fs::path path() const { return dir_ / "first-run-review.conf"; }
  // The state just before the start button is pressed: whatever load found on disk, with both
  // required boxes ticked in memory. It writes nothing, and it ticks the boxes even when load
  // reported a fault, so refusals by start can be tested.
  first_run::State ticked(bool marketing) {
    first_run::State s = first_run::State::load(path());
    s.eula_agreed = s.privacy_acknowledged = true;
    s.marketing = marketing;
    return s;
  }
  testsupport::TempDir dir_;
  testsupport::ManualClock clock_;
};

TEST_F(Receipt, ConsentWritesNineteenKeysKeepsOtherLinesAndCompletes) {
  // Three lines with three different fates: the comment is kept, the invalid TRUE is rewritten as
  // true, and the old withdrawal time is removed.
  testsupport::write_file(path(), "# mine\neula-agreed = TRUE\nmarketing-withdrawn-at-unix-ms = 5\n");
  first_run::State s = first_run::State::load(path());
  EXPECT_FALSE(s.complete);
  s = ticked(true);
  // A fixed wall time lets the written timestamp be compared digit for digit, in milliseconds.
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1765432109876)));
  ASSERT_TRUE(s.start(path(), "ja", clock_));
  EXPECT_TRUE(s.complete);
  EXPECT_TRUE(s.saved);
  const Conf written = Conf::parse(testsupport::read_file(path()));
  EXPECT_TRUE(first_run::receipt_valid(written));
  // The comment and its newline are 7 bytes, so it must still be the first line of the file.
  EXPECT_EQ(testsupport::read_file(path()).substr(0, 7), "# mine\n");
  EXPECT_EQ(written.get("eula-agreed"), "true");
  EXPECT_EQ(written.get("eula-language"), "ja");
  EXPECT_EQ(written.get("marketing-reviewed-at-unix-ms"), "1765432109876");
  EXPECT_EQ(written.get("marketing-initial-preference"), "true");
  EXPECT_EQ(written.get("dpa-reference-version"), "QV DPA 20261108 DRAFT 04");
  EXPECT_EQ(written.get("dpa-executed"), "false");
  EXPECT_FALSE(written.has("marketing-withdrawn-at-unix-ms"));
  int pairs = 0;
  // Only key-value lines add 1; the kept comment adds 0. The exact total would also show a second
  // eula-agreed line added beside the old one instead of replacing it.
  for (const auto& line : written.lines()) pairs += std::holds_alternative<qv_stream::settings::Pair>(line);
  EXPECT_EQ(pairs, 19);

  // Loaded again from disk, so completeness and the marketing choice come from the file and not
  // from the state that wrote it.
  const first_run::State loaded = first_run::State::load(path());
  EXPECT_TRUE(loaded.complete);
  EXPECT_TRUE(loaded.marketing);
}

// A receipt that does not hold as a whole is no consent, and so no marketing preference.
TEST_F(Receipt, AnInvalidReceiptCarriesNoMarketingPreference) {
  Conf c = Conf::parse(kValid);
  c.set("marketing-local-preference", "true");
  testsupport::write_file(path(), c.to_text());
  // Shows first that the preference is read as true from a valid receipt. Only the version changes
  // after this, so the false below comes from the receipt being invalid.
  ASSERT_TRUE(first_run::State::load(path()).marketing);
  c.set("eula-version", "QV EULA 20261108 DRAFT 01");
  testsupport::write_file(path(), c.to_text());
  const first_run::State loaded = first_run::State::load(path());
  EXPECT_FALSE(loaded.complete);
  EXPECT_FALSE(loaded.marketing);
}

TEST_F(Receipt, WithdrawalKeepsTheInitialPreferenceAndASecondConsentClearsIt) {
  first_run::State s = ticked(true);
  ASSERT_TRUE(s.start(path(), "en", clock_));
  // Without this step both timestamps would be equal, and the check that the consent time differs
  // from the withdrawal time would fail.
  clock_.advance(std::chrono::seconds(5));
  ASSERT_TRUE(s.withdraw(path(), "ko", clock_));
  EXPECT_FALSE(s.marketing);
  Conf c = Conf::parse(testsupport::read_file(path()));
  EXPECT_TRUE(first_run::receipt_valid(c));
  // The initial preference records what was chosen at consent and survives the withdrawal; only
  // the local preference turns false.
  EXPECT_EQ(c.get("marketing-initial-preference"), "true");
  EXPECT_EQ(c.get("marketing-local-preference"), "false");
  EXPECT_EQ(c.get("marketing-language"), "ko");
  ASSERT_TRUE(c.get("marketing-withdrawn-at-unix-ms"));
  // Withdrawal counts as a change of the preference, so one moment is written to both keys, while
  // the consent time stays as it was.
  EXPECT_EQ(c.get("marketing-changed-at-unix-ms"), c.get("marketing-withdrawn-at-unix-ms"));
  EXPECT_NE(c.get("eula-reviewed-at-unix-ms"), c.get("marketing-withdrawn-at-unix-ms"));

  // The second consent leaves marketing unticked, so the withdrawal time is removed by the consent
  // itself and not by opting in again.
  s = ticked(false);
  ASSERT_TRUE(s.start(path(), "en", clock_));
  EXPECT_FALSE(Conf::parse(testsupport::read_file(path())).has("marketing-withdrawn-at-unix-ms"));
}

TEST_F(Receipt, RefusalsWriteNothing) {
  first_run::State s = first_run::State::load(path());
  s.eula_agreed = true;  // the privacy box left empty
  auto r = s.start(path(), "en", clock_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "both required reviews must be selected");
  EXPECT_FALSE(fs::exists(path()));

  s = ticked(false);
  // One second before the epoch gives no positive time, and a receipt needs one. Both boxes are
  // ticked here, so the clock alone causes the refusal.
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-1)));
  EXPECT_FALSE(s.start(path(), "en", clock_));
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(s.complete);

  // Both starts above were refused, so there is still no file, and a withdrawal needs a valid
  // receipt to change.
  auto w = first_run::State::load(path()).withdraw(path(), "en", clock_);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(), "review receipt is missing or invalid");

  // With no path, load still returns a state and puts the reason in its error field.
  auto none = first_run::State::load(std::nullopt);
  EXPECT_EQ(none.error, "Quorvel profile directory is unavailable");
}

TEST_F(Receipt, APathThatIsNoRegularFileIsNeverReplaced) {
  testsupport::TempDir elsewhere;
  // The link's target is a valid receipt, so accepting it would show up as complete; the refusal
  // has to come from the path being a link.
  testsupport::write_file(elsewhere / "real.conf", std::string(kValid));
  for (int kind = 0; kind < 2; ++kind) {
    // remove_all deletes a symlink itself and not what it points to, so the target survives the
    // change of kind.
    fs::remove_all(path());
    if (kind == 0)
      fs::create_directory(path());
    else
      fs::create_symlink(elsewhere / "real.conf", path());
    first_run::State s = first_run::State::load(path());
    EXPECT_FALSE(s.complete) << kind;
    EXPECT_EQ(s.error, "review receipt must be a regular file") << kind;
    s = ticked(false);
    EXPECT_FALSE(s.start(path(), "en", clock_)) << kind;
    // Round 0 must still not be a link and round 1 must still be one: a refused start does not
    // swap the link for a regular file.
    EXPECT_EQ(fs::is_symlink(path()), kind == 1);
  }
  // A write that followed the link would have changed this file while leaving the link in place.
  EXPECT_EQ(testsupport::read_file(elsewhere / "real.conf"), kValid);
}

// A receipt this user may not read (left by another user, or its mode taken to 0000) is
// named with what to do, on load and on each press, and nothing is written over it.
TEST_F(Receipt, AReceiptThisUserMayNotReadIsNamedAndNeverReplaced) {
  testsupport::write_file(path(), std::string(kValid), 0000);
  // Lets another user search the directory, so that the denial comes from the receipt's own mode.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // Root reads any file: the reads are made as another user, in a child that answers by
  // its exit code.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so the fixture's destructors and the test
  // runner's own exit work happen only in the parent. Otherwise the child could delete the
  // temporary directory while the parent still needs it.
  if (pid == 0) {
    // Only root has to change user, since mode 0000 already keeps an ordinary user out. If the
    // change fails, the child gives up instead of testing as root.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
    first_run::State s = first_run::State::load(path());
    if (s.unreadable_receipt != path() || s.receipt_fault != first_run::ReceiptFault::Denied) ::_exit(1);
    s.eula_agreed = s.privacy_acknowledged = true;
    if (s.start(path(), "en", clock_)) ::_exit(2);
    // Checked again because the press reads the receipt anew and must name the same path and
    // fault, not just return an error.
    if (s.unreadable_receipt != path() || s.receipt_fault != first_run::ReceiptFault::Denied) ::_exit(3);
    const first_run_page::View v = first_run_page::view(
        {.error = s.error, .unreadable_receipt = s.unreadable_receipt->string(), .receipt_fault = s.receipt_fault});
    if (!v.error_line || !v.error_line->contains(path().string()) ||
        !v.error_line->ends_with("give this user access to it or remove it to continue."))
      ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only after a normal exit; a child killed by a signal fails here
  // instead.
  ASSERT_TRUE(WIFEXITED(status));
  // 1: not named on load; 2: saved; 3: not named after the press; 4: the line; 10: no other user.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::chmod(path().c_str(), 0600);
  // The mode was put back to 0600 just above so that an ordinary user can read the file and
  // compare its content.
  EXPECT_EQ(testsupport::read_file(path()), kValid);
}

TEST(WelcomePage, ColumnButtonAndErrorLine) {
  first_run_page::Inputs in;
  in.available_width = 300;
  auto v = first_run_page::view(in);
  // A narrow window keeps 12 on each side: 300 - 2 * 12 = 276. A wide one stops at a column of 474
  // and centres it: (1200 - 474) / 2 = 363.
  EXPECT_EQ(v.column_width, 276);
  EXPECT_EQ(v.margin, 12);
  in.available_width = 1200;
  v = first_run_page::view(in);
  EXPECT_EQ(v.column_width, 474);
  EXPECT_EQ(v.margin, 363);
  EXPECT_FALSE(v.start_enabled);  // nothing ticked; the marketing box is no input at all
  // One tick is not enough; the button is enabled only once both required reviews are ticked.
  in.eula_agreed = true;
  EXPECT_FALSE(first_run_page::view(in).start_enabled);
  in.privacy_acknowledged = true;
  EXPECT_TRUE(first_run_page::view(in).start_enabled);

  in.error = "disk full";
  EXPECT_EQ(first_run_page::view(in).error_line, "Could not save: disk full");
  in.language = i18n::Language::Korean;
  EXPECT_EQ(first_run_page::view(in).error_line, "저장 실패: disk full");
  in.language = i18n::Language::Japanese;
  v = first_run_page::view(in);
  EXPECT_EQ(v.language_name, "日本語");
  EXPECT_EQ(v.rows[0].title, "エンドユーザー利用許諾契約に同意します。");
  EXPECT_EQ(v.t->welcome, "QUORVEL へようこそ");
  // Our own reason is translated inside the sentence; a system's stays as written.
  EXPECT_EQ(v.error_line, "保存できません: disk full");
  in.error = "Quorvel profile directory is unavailable";
  EXPECT_EQ(first_run_page::view(in).error_line, "保存できません: Quorvel のプロファイルフォルダーを利用できません");
}

// Each way a receipt cannot be used has its own sentence in each language, naming the path.
TEST(WelcomePage, AnUnusableReceiptIsNamedInEachLanguage) {
  using first_run::ReceiptFault;
  for (auto l : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
    // A new set for each language. Equal sentences collapse into one entry, so a size of 3 means
    // that no two faults share their wording.
    std::set<std::string> lines;
    for (auto fault : {ReceiptFault::NotText, ReceiptFault::NotAFile, ReceiptFault::Denied}) {
      const auto line = first_run_page::view({.language = l, .unreadable_receipt = "/p/first-run-review.conf",
                                              .receipt_fault = fault})
                            .error_line;
      ASSERT_TRUE(line);
      EXPECT_TRUE(line->contains("/p/first-run-review.conf")) << *line;
      lines.insert(*line);
    }
    EXPECT_EQ(lines.size(), 3u) << i18n::code(l);
  }
}

TEST(WelcomePage, DocumentViewerTitlesAndFullTexts) {
  first_run_page::Inputs in;
  in.viewer = first_run::Document::Marketing;
  auto v = first_run_page::view(in);
  EXPECT_EQ(v.document_title, "Marketing messages");
  EXPECT_EQ(v.t->summary[2].size(), 2u);
  // The viewer shows the summary first; the full text stays empty until the full document is asked
  // for.
  EXPECT_TRUE(v.full_text.empty());
  in.full_document = true;
  v = first_run_page::view(in);
  // Marketing has no full text of its own, so its viewer shows the privacy policy.
  EXPECT_EQ(v.full_text, first_run_page::full_text(in.language, first_run::Document::Privacy));  // the policy
  in.viewer = first_run::Document::Dpa;
  EXPECT_EQ(first_run_page::view(in).document_title, "Data Processing Agreement");
  for (auto l : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
    const auto& t = first_run_page::texts(l);
    EXPECT_EQ(t.summary[0].size(), 2u);
    EXPECT_EQ(t.summary[1].size(), 5u);
    EXPECT_EQ(t.summary[3].size(), 3u);
    // Each shipped document opens with the bold review line naming its version, then
    // its summary's points in order.
    for (const auto d : {first_run::Document::Eula, first_run::Document::Privacy, first_run::Document::Dpa}) {
      const std::string_view full = first_run_page::full_text(l, d);
      EXPECT_TRUE(full.starts_with("**")) << full;
      // The first newline of the text must be the one right after the version and its closing two
      // asterisks, hence the version's length plus 2. A version named only further down would not
      // match.
      EXPECT_EQ(full.find('\n'), full.find(std::string(first_run::version(d)) + "**\n")
                                     + first_run::version(d).size() + 2) << full;
      std::size_t at = 0;
      for (const auto& p : t.summary[static_cast<std::size_t>(d)]) {
        // Each search starts where the last point was found, which enforces the order. Once a
        // point is missing, at is npos and the later searches fail too.
        at = full.find("## " + std::string(p.heading) + "\n\n" + std::string(p.paragraph), at);
        EXPECT_NE(at, std::string_view::npos) << p.heading;
      }
    }
  }
}

}  // namespace
}  // namespace qv_launcher
