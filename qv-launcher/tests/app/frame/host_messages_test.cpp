// The Personal Host's status line as drawn: the catalogue's prefix in the interface
// language, the error after it in that language where it is one of ours, else exactly as
// the system or the server wrote it.
#include "app/frame/host_messages.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"

namespace qv_launcher {
namespace {

using i18n::Language;

TEST(PersonalHostMessage, APrefixIsTranslatedAndAnOutsideErrorKeptAsWritten) {
  struct Row {
    const char* message;
    Language language;
    const char* shown;
  };
  const Row rows[] = {
      {"Could not start Personal Host: the saved Host directory changed before startup", Language::Korean,
       "개인 호스트를 시작할 수 없습니다: 시작하기 전에 저장된 호스트 디렉터리가 바뀌었습니다"},
      {"Could not start Personal Host: {} x", Language::Japanese, "個人ホストを起動できませんでした: {} x"},
      {"Could not read Personal Host status: ECHILD", Language::Korean, "개인 호스트 상태를 읽을 수 없습니다: ECHILD"},
      {"Could not save Personal Host registration: disk full", Language::Japanese,
       "個人ホストの登録を保存できませんでした: disk full"},
      {"Could not verify whether a company Host policy is installed: denied", Language::Korean,
       "회사 호스트 정책이 설치되어 있는지 확인할 수 없습니다: denied"},
      {"Could not start Personal Host: boom", Language::English, "Could not start Personal Host: boom"},
      {"Personal Host stopped.", Language::Japanese, "個人ホストを停止しました。"},
      {"a server's own words", Language::Korean, "a server's own words"},
  };
  for (const Row& r : rows) {
    i18n::set_resolved(r.language);
    EXPECT_EQ(ui::personal_host_message_text(r.message), r.shown) << r.message;
  }
  i18n::set_resolved(Language::English);
}

}  // namespace
}  // namespace qv_launcher
