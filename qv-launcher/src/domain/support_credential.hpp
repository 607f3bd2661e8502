// The credential a support connection by ID is made with: the personal account's Viewer
// credential only when the account's directory is the hosted service's own, otherwise the
// company sign-in's credential of the hosted company directory, offered only while the
// company access holds. Reads the client settings and the credential stores on the
// calling thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/secret.hpp"

namespace qv_launcher::support {

// True when `directory` names the hosted service's own web origin (or its dashboard
// host): https or wss, no user, password, query or fragment, and the same port.
bool personal_directory_matches(std::string_view directory);

// A personal sign-in that no credential for connecting by ID can come from: its directory
// (the configured one) is not the service's own. Signing in again would not change that.
bool personal_sign_in_unserved(bool viewer_credential, const std::optional<std::string>& directory);

// Why no sign-in can give a connection by ID its credential, as an English sentence of the
// catalogue (the path filled in), and whether that is a failure: the client settings file
// cannot be read (its path in `settings_unreadable`), or the personal sign-in's directory
// is not the service's own. None when a sign-in could give one.
struct Unserved {
  std::string why;
  bool failure = false;
  bool operator==(const Unserved&) const = default;
};
std::optional<Unserved> connect_unserved(bool viewer_credential, const std::optional<std::string>& directory,
                                         const std::optional<std::string>& settings_unreadable);

// None while signed out, for a personal credential of another directory, and while the
// credential store cannot be read (a busy store included), then with `failed` set: the
// answer may change with no file changed (a store another process holds).
struct SupportCredentialRead {
  std::optional<qv::Secret> token;
  bool company = false;  // the token is the company sign-in's
  bool failed = false;
};
SupportCredentialRead read_support_credential();

// The read's token as a connection may use it: a company sign-in's only with company
// access (a saved company credential the directory no longer accepts gives none).
std::optional<qv::Secret> offered_token(const SupportCredentialRead& read, bool company_access);

}  // namespace qv_launcher::support
