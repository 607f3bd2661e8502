// The directory jobs' one result type: host lists, probes, and the sign-in page, company
// e-mail credential and login result of a sign-in. Every result carries the generation
// current when its job started; the pump drops a superseded one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/library_types.hpp"
#include "qv/secret.hpp"
#include "qv_stream/account_team_login.hpp"

namespace qv_launcher {

struct LauncherUpdate {
  struct HostList {
    std::vector<HostInfo> hosts;
  };
  struct ProbeFailed {
    std::string text;
  };
  struct Probed {
    Unapproved entry;
  };
  struct SignInPage {
    std::string code;
    std::string url;
  };
  struct TeamEmailCredential {
    qv_stream::account_team_login::TeamEmailCredential credential;
  };
  // The issued Viewer credential, or the failure text ("Sign in failed: …").
  struct LoginResult {
    std::variant<qv::Secret, std::string> result;
  };
  std::variant<HostList, ProbeFailed, Probed, SignInPage, TeamEmailCredential, LoginResult> v;
  std::uint64_t generation = 0;
};


}  // namespace qv_launcher
