// The account service's logic as a stand-in, served over loopback by the HTTP stand-in:
//   [x] device codes with state (requested, approved, issued), a per-code queue of
//       scripted poll answers, and the token table of issued credentials
//   [x] the e-mail chain: send (the code is always kCode), verify (Team accounts answer
//       409 with a verified token, guests can be refused), complete (approves the code)
//   [x] Google start (a launch address on the hosted account origin); the browser's part
//       is approve_by_browser()
//   [x] profile, device identity and Personal Host approval behind Bearer credentials,
//       with a Host limit per account
//   [x] the two Team logins: a signed-in personal account of a Team member, or the
//       verified token of a company e-mail sign-in, registers a Team viewer by the digest
//       of its credential (201); an account of no Team gets 200 no_team, one that must be
//       linked first 409 account_link_required, a refused guest 403; a registered
//       viewer is known to team_directory from then on
//   [x] the Team directory's viewer lists of the hosted company origin (team_directory)
//   [x] the management-page hand-off: one-time tickets for a Viewer credential, company
//       pages only with a Team viewer token of that workspace
//   [x] scripted replies per path that take precedence (status, body, delay, close
//       without reply, oversize body, redirect), and capture of every request
//   [ ] real e-mail, real Google, terms documents
// Thread-safe: the server calls handle() from its thread, tests call the rest from theirs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/http_stand_in.hpp"
#include "testsupport/stand_in_routes.hpp"
#include "testsupport/team_directory_service.hpp"
#include "testsupport/test_ca.hpp"

namespace testsupport {

class AccountService {
 public:
  static constexpr std::string_view kCode = "424242";

  StandInReply handle(const StandInRequest& request);

  // The service's answers for what tests do not script.
  void set_code_lifetime(std::uint64_t expires_in, std::uint64_t interval);
  void add_team_account(std::string email);      // verify answers 409 team_account_required
  void refuse_guests();                          // verify with intent "guest" answers 403
  void set_host_limit(std::string email, std::uint64_t limit);
  // A credential the service knows (as if issued earlier).
  void add_token(std::string token, std::string kind, std::string email);
  // The personal account `email` also belongs to a Team: its account Team login registers.
  void add_team_member(std::string email);
  // The account Team login of `email` answers 409 account_link_required.
  void require_account_link(std::string email);
  // The account profile of `email` lists these company memberships ({"id","name","role"});
  // none by default.
  void set_profile_teams(std::string email, nlohmann::json teams);

  // A Team viewer token the hand-off accepts for the company pages of `workspace_id`.
  void add_team_viewer_token(std::string token, std::string workspace_id);

  // What a hand-off ticket was issued for; none for a ticket never issued.
  struct BrowserTicket {
    std::string email;
    std::string destination;
    std::string workspace_id;  // empty for the account pages
  };
  std::optional<BrowserTicket> browser_ticket(const std::string& ticket) const;

  // Replies for the next requests to `path` (without query), before any logic runs.
  void script(std::string path, std::vector<StandInReply> replies);
  // Answers for the next polls of one device code.
  void script_polls(const std::string& device_code, std::vector<StandInReply> replies);
  // What the browser does after the Google start: approves the code for `email`.
  bool approve_by_browser(const std::string& device_code, const std::string& email);

  std::vector<StandInRequest> requests() const;
  std::vector<StandInRequest> requests_to(std::string_view path) const;
  // Credentials issued so far, in order.
  std::vector<std::string> issued_tokens() const;

  // A Team viewer registered by one of the Team logins, known by its credential's digest.
  struct TeamViewer {
    std::string viewer_id;
    std::string email;  // the account it was registered for
    std::string name;
    bool guest = false;
  };
  std::optional<TeamViewer> team_viewer(std::string_view credential_sha256) const;

  // Served before the account routes; it has a lock of its own. A Team login registers
  // the new viewer there too, so the viewer lists answer its credential.
  TeamDirectoryService team_directory;

 private:
  struct Code {
    std::string kind;
    std::string name;
    std::optional<std::string> approved_for;  // the account e-mail
    bool issued = false;
    std::deque<StandInReply> polls;
  };
  struct Token {
    std::string kind;
    std::string email;
    std::string device_id;
  };
  struct Challenge {
    std::string email;
    std::string device_code;
  };
  struct Verified {
    std::string email;
    std::string device_code;
    bool signup_required = false;
  };

  StandInReply route(const StandInRequest& r, const std::string& path);
  StandInReply device_code(const StandInRequest& r);
  StandInReply device_token(const StandInRequest& r);
  StandInReply email_step(const StandInRequest& r, std::string_view step);
  StandInReply google_start(const StandInRequest& r);
  StandInReply profile(const StandInRequest& r);
  StandInReply identity(const StandInRequest& r);
  StandInReply approve_host(const StandInRequest& r);
  StandInReply team_login(const StandInRequest& r);
  StandInReply team_email_login(const StandInRequest& r);
  // Registers a Team viewer from a login body; none when the body is not a valid one.
  std::optional<StandInReply> register_team_viewer(const nlohmann::json& body, std::string email, bool guest);
  StandInReply browser_start(const StandInRequest& r);  // account_browser_route.cpp
  const Token* bearer(const StandInRequest& r) const;
  std::string issue(Code& code, const std::string& device_code);
  std::string next_id(std::string_view prefix);

  mutable std::mutex mu_;
  // Guarded by mu_
  std::uint64_t counter_ = 0;
  std::uint64_t expires_in_ = 600;
  std::uint64_t interval_ = 1;
  std::map<std::string, Code> codes_;
  std::map<std::string, Token> tokens_;
  std::vector<std::string> issued_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, Verified> verified_;
  std::vector<std::string> team_accounts_;
  std::vector<std::string> known_accounts_;
  std::map<std::string, nlohmann::json> profile_teams_;  // by e-mail
  std::map<std::string, std::uint64_t> host_limits_;
  std::map<std::string, std::string> team_viewer_tokens_;  // token -> workspace id
  std::map<std::string, BrowserTicket> browser_tickets_;
  bool guests_refused_ = false;
  std::vector<std::string> team_members_;
  std::vector<std::string> link_required_;
  std::map<std::string, std::string> team_verified_;  // verified token -> company e-mail
  std::map<std::string, TeamViewer, std::less<>> team_viewers_;  // by credential digest
  ScriptedRoutes routes_;
};

// The account service on loopback: plain HTTP at plain_directory() (a directory address
// "ws://127.0.0.1:port" whose account origin is that server), and HTTPS with a test CA
// for the hosted origins, reached through the routing hook while this object lives.
class AccountStandIn {
 public:
  AccountStandIn();
  ~AccountStandIn();
  AccountStandIn(const AccountStandIn&) = delete;
  AccountStandIn& operator=(const AccountStandIn&) = delete;

  std::string plain_directory() const;

  AccountService service;

 private:
  TestCa ca_;
  HttpStandIn plain_;
  HttpStandIn tls_;
};

}  // namespace testsupport
