// Every exit where a stored text leaves the window writes it in readable English, whatever
// marked form the launcher keeps it in.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "core/i18n.hpp"
#include "qv/json.hpp"
#include "qv/stderr_line.hpp"
#include "qv/text.hpp"
#include "widgets/clipboard.hpp"

namespace i18n = qv_launcher::i18n;

namespace {

// Drops at most one newline, the one that ends a line on stderr, so the result can be compared
// with the bare sentence; line feeds inside the text stay.
std::string through_stderr(const std::string& text) {
  testing::internal::CaptureStderr();
  qv::stderr_line(text);
  std::string out = testing::internal::GetCapturedStderr();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Dumps and parses again, so the comparison sees the decoded value: the "\n\n" in the second text
// comes back as two line feeds, not as escapes.
std::string through_json(const std::string& text) {
  qv::json::Json record;
  record["status"] = text;
  const std::string dumped = qv::json::dump_compact(record);
  return qv::json::Json::parse(dumped)["status"].get<std::string>();
}

std::string through_quote(const std::string& text) {
  return qv::json::Json::parse(qv::json::quote(text)).get<std::string>();
}

// The clipboard handlers belong to the context's IO, so the guard is installed after the context
// exists and before anything is copied. The text is taken into a std::string before the context
// that may own it is destroyed.
std::string through_clipboard(const std::string& text) {
  ImGuiContext* ctx = ImGui::CreateContext();
  qv_launcher::guard_clipboard(ImGui::GetIO());
  ImGui::SetClipboardText(text.c_str());
  std::string out = ImGui::GetClipboardText();
  ImGui::DestroyContext(ctx);
  return out;
}

TEST(TextExits, ComposedTextsLeaveInEnglish) {
  // Used alone and then as the {reason} of another composed text, so a marked form nested in a
  // marked form is covered too.
  const std::string unreachable = i18n::compose("Could not reach {address}.", {{"address", "10.0.0.2:7000"}});
  const struct {
    std::string stored;
    std::string english;
  } texts[] = {
      {unreachable, "Could not reach 10.0.0.2:7000."},
      {i18n::compose("Sign in failed: {reason}", {{"reason", unreachable}}) + "\n\nNo answer within 5 seconds",
       "Sign in failed: Could not reach 10.0.0.2:7000.\n\nNo answer within 5 seconds"},
      {i18n::compose("no row for {name}", {{"name", "desk"}}), "no row for desk"},
      {"Plain 회의실 text", "Plain 회의실 text"},
  };
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> write;
  } exits[] = {{"standard error", through_stderr},
               {"a JSON record", through_json},
               {"a JSON string", through_quote},
               {"the clipboard", through_clipboard}};
  for (const auto& exit : exits)
    for (const auto& t : texts) {
      std::string written;
      EXPECT_NO_THROW(written = exit.write(t.stored)) << exit.name << ": " << t.english;
      EXPECT_EQ(written, t.english) << exit.name;
      EXPECT_TRUE(qv::text::valid_utf8(written)) << exit.name << ": " << t.english;
    }
}

}  // namespace
