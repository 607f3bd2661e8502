/*
 * Moves a credential from the old shared token file into the file of the role it belongs to, once
 * the service has named that role. resolve_token_in reads the files under the lock, releases it
 * for the network request, then takes it again for migrate_verified_legacy_locked, which repeats
 * the reads because the store may have changed meanwhile. A logout marker or an existing role
 * credential ends the work early. The legacy file is removed last, so an earlier failure leaves it
 * in place.
 */
#include "qv_stream/account_migration.hpp"

#include "account_files.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_stream::account {

namespace {

using MaybeSecret = std::optional<qv::Secret>;

fs::path legacy_path(const fs::path& dir) { return dir / kLegacyTokenFile; }

}  // namespace

namespace in {

// A plain yes or no: a busy lock, a failed file check or a Viewer logout marker all read as false.
bool legacy_token_exists(const std::optional<fs::path>& dir) {
  if (!dir || !files::directory_exists(*dir)) return false;
  auto lock = CredentialLock::acquire(*dir);
  if (!lock) return false;
  auto marked = files::validate_private_file(files::logout_marker_path(*dir, CredentialKind::Viewer), false);
  if (!marked || *marked) return false;
  auto present = files::validate_private_file(legacy_path(*dir), false);
  return present && *present;
}

}  // namespace in

bool legacy_token_exists() { return in::legacy_token_exists(configdir::dir()); }

// The caller must hold the CredentialLock, since the file functions used here do not take it. The
// verified text must be the one whose role the service confirmed.
qv::Result<MaybeSecret> migrate_verified_legacy_locked(const fs::path& config_dir, CredentialKind role,
                                                       std::string_view verified) {
  auto state = files::read_role(config_dir, role);
  if (!state) return std::unexpected(state.error());
  if (state->signed_out || state->credential) return std::move(state->credential);

  auto legacy = files::read_token_at(legacy_path(config_dir));
  if (!legacy) return legacy;
  if (!*legacy) return MaybeSecret{};
  // The role was confirmed for these exact bytes; a different credential would be filed under an
  // unproven role.
  if (!(*legacy)->equals(verified)) return qv::fail("the legacy credential changed while its role was being verified");
  // No-replace mode fails on an existing role file rather than overwriting it.
  auto written = files::save_token_in_mode(config_dir, role, verified, /*replace=*/false);
  if (!written) return std::unexpected(written.error());
  // Read back before the legacy file goes, so the old copy is not dropped for a bad new one.
  auto back = files::read_token_in(config_dir, role);
  if (!back) return back;
  if (!*back || !(*back)->equals(verified)) return qv::fail("the separated credential could not be verified after writing");
  auto again = files::read_token_at(legacy_path(config_dir));
  if (!again) return again;
  if (!*again || !(*again)->equals(verified)) return qv::fail("the legacy credential changed before migration completed");
  // If removal fails, both files remain; the next call finds the role file and returns it without
  // reaching the legacy one.
  if (auto st = files::forget_token_at(legacy_path(config_dir)); !st) return std::unexpected(st.error());
  return std::move(*back);
}

qv::Result<MaybeSecret> resolve_token_in(const fs::path& config_dir, std::string_view directory, CredentialKind role,
                                         std::stop_token stop) {
  // Declared outside the block so that it outlives the lock and can be sent to the service.
  qv::Secret legacy;
  {
    auto lock = CredentialLock::acquire(config_dir);
    if (!lock) return std::unexpected(lock.error());
    auto state = files::read_role(config_dir, role);
    if (!state) return std::unexpected(state.error());
    if (state->signed_out || state->credential) return std::move(state->credential);
    auto found = files::read_token_at(legacy_path(config_dir));
    // Passes on either the read error or the empty result.
    if (!found || !*found) return found;
    legacy = std::move(**found);
  }  // never hold the lock across the request

  auto identity = qv_signal::login::fetch_device_identity(directory, legacy.view(), stop);
  if (!identity) return std::unexpected(identity.error());
  if (identity->kind != role) return MaybeSecret{};  // it stays for the other role

  auto lock = CredentialLock::acquire(config_dir);
  if (!lock) return std::unexpected(lock.error());
  return migrate_verified_legacy_locked(config_dir, role, legacy.view());
}

qv::Result<MaybeSecret> resolve_token(std::string_view directory, CredentialKind role, std::stop_token stop) {
  const auto dir = configdir::dir();
  if (!dir) return MaybeSecret{};
  return resolve_token_in(*dir, directory, role, stop);
}

}  // namespace qv_stream::account
