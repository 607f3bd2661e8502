// The sign-in as the account, Team and directory see it: the checks before a sign-in
// starts (a sign-out left incomplete, credentials already saved, the directory), its
// end, and the pump's steps for the sign-in forms of the launcher update (the page to
// open, a company e-mail credential, the login result).
// UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/channel.hpp"
#include "core/job_runner.hpp"
#include "domain/account.hpp"
#include "domain/account_messages.hpp"
#include "domain/directory.hpp"
#include "domain/directory_messages.hpp"
#include "domain/hosting.hpp"
#include "domain/pass.hpp"
#include "domain/sign_in.hpp"
#include "domain/team.hpp"

namespace qv_launcher::sign_in {

// The other domains a sign-in reads or changes.
struct Around {
  account::State& account;
  team::State& team;
  directory::State& directory;
  hosting::State& hosting;
};

// Ends the sign-in (its job asked to stop) and the account-management request made
// under it.
void end(State& s, account::State& account, JobRunner& runner);

// Starts a browser, Google or company (guest) sign-in when nothing stands in its way;
// else the notice or the status line says why.
void begin(State& s, bool google, bool guest, Around around, Services& services, JobRunner& runner,
           std::string& status);

// What the shell does after a sign-in result: return to the tab the sign-in was started
// from (and, for the Viewer credential, show the window).
enum class Outcome : std::uint8_t { Pending, SignedIn };

// Step 20: the sign-in page of the current sign-in goes to the browser (https only).
void apply(State& s, std::uint64_t generation, LauncherUpdate::SignInPage page,
           Sender<account_effects::BrowserOpenUpdate> browser_tx, Pass& pass);
// Step 20: a company e-mail credential of the current sign-in is saved and the
// workspaces are listed.
Outcome apply(State& s, std::uint64_t generation, LauncherUpdate::TeamEmailCredential credential, Around around,
              JobRunner& runner, Pass& pass);
// Step 20: the login result of the current sign-in; a saved Viewer credential refreshes
// the workspaces, the host list and the profile.
Outcome apply(State& s, std::uint64_t generation, LauncherUpdate::LoginResult result, Around around,
              JobRunner& runner, Pass& pass);

}  // namespace qv_launcher::sign_in
