// The company ("Team") directory's enrollment and registration routes as a stand-in,
// served over loopback by the HTTP stand-in:
//   [x] "/v2/enrollment/code" and "/v2/launcher/login/email" issue device codes (201) that
//       remember the kind, name, credential digest and host fingerprint sent
//   [x] "/v2/enrollment/token" answers 428 until a test approves, denies or expires the
//       code; the approval echoes the host fingerprint and names the workspace
//   [x] workspace "host-enrollments" (an employee's viewer credential, 409
//       host_registration_exists for a name already registered) and "host-key-enrollments"
//       (the workspace's registration key) approve at once
//   [x] "/v2/host/registration" knows every approved credential by its digest; a test may
//       revoke a host
//   [x] scripted replies per path that take precedence (status, body, delay, close without
//       reply, oversize body), and capture of every request
//   [ ] the approval page and real e-mail: approve() and the e-mail link stand in for them
// Thread-safe: the server calls handle() from its threads, tests call the rest from theirs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.hpp"
#include "testsupport/stand_in_routes.hpp"

namespace testsupport {

class CompanyService {
 public:
  // `origin` is the address the stand-in is reached at (the verification page lies under
  // it); `clock` dates the codes' expiry, so tests that move a ManualClock stay consistent.
  explicit CompanyService(const qv::Clock& clock = qv::system_clock());
  void set_origin(std::string origin);

  StandInReply handle(const StandInRequest& request);

  // How far ahead "expires_at" lies for new codes.
  void set_code_lifetime(std::chrono::milliseconds lifetime);
  // Registration keys and employees the directory knows.
  void add_workspace(std::string workspace_id, std::string registration_key);
  void add_employee(std::string viewer_token);
  // A computer of this name is already registered (computer registration answers 409).
  void add_registered_name(std::string name);

  // The approver's decisions on the newest code (or the code named); false without one.
  bool approve(std::string workspace_id = "ws-1");
  bool deny();
  bool expire();
  // What the e-mailed link does: approves the newest code requested for `email`.
  bool click_email_link(const std::string& email);
  // Approves the newest code at its n-th poll (1 = the first), as a person would meanwhile.
  void approve_at_poll(int n, std::string workspace_id = "ws-1");
  // The registration check answers "revoked" for this host from now on.
  void revoke(const std::string& host_id);

  // Replies for the next requests to `path` (without query), before any logic runs.
  void script(std::string path, std::vector<StandInReply> replies);

  std::vector<StandInRequest> requests() const;
  std::vector<StandInRequest> requests_to(std::string_view path) const;
  // The device codes issued so far, newest last.
  std::vector<std::string> device_codes() const;

 private:
  enum class Decision { Pending, Approved, Denied, Expired };
  struct Code {
    std::string kind;
    std::string name;
    std::string credential_sha256;
    std::optional<std::string> host_fingerprint;
    std::optional<std::string> email;
    Decision decision = Decision::Pending;
    std::string workspace_id;
    std::string device_id;
    int polls = 0;
  };
  struct Host {
    std::string workspace_id;
    std::string host_id;
    bool revoked = false;
  };

  StandInReply route(const StandInRequest& r, const std::string& path);
  StandInReply issue_code(const StandInRequest& r, bool email);
  StandInReply poll(const StandInRequest& r);
  StandInReply register_computer(const StandInRequest& r, const std::string& workspace);
  StandInReply register_with_key(const StandInRequest& r, const std::string& workspace);
  StandInReply registration(const StandInRequest& r);
  // Approves `code` in `workspace` and returns the approval body.
  std::string approve_locked(Code& code, const std::string& workspace);
  Code* newest();

  const qv::Clock& clock_;
  mutable std::mutex mu_;
  // Guarded by mu_
  std::string origin_;
  std::uint64_t counter_ = 0;
  std::chrono::milliseconds lifetime_{600000};
  std::map<std::string, Code> codes_;  // by device code
  std::vector<std::string> order_;     // device codes, oldest first
  std::map<std::string, std::string> keys_;  // workspace -> registration key
  std::vector<std::string> employees_;
  std::vector<std::string> registered_names_;
  std::map<std::string, Host> hosts_;  // by credential digest
  std::optional<std::pair<int, std::string>> approve_at_;
  ScriptedRoutes routes_;
};

}  // namespace testsupport
