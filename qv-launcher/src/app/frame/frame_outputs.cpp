#include "app/frame/frame_outputs.hpp"

namespace qv_launcher {

std::optional<Action> choose_action(FrameOutputs&& out) {
  if (out.setup_action) return std::move(out.setup_action);
  if (out.sign_out) return actions::SignOut{};
  if (out.page_action) return std::move(out.page_action);
  if (out.sign_in) return actions::AbandonCompanyHostEnrollment{};
  if (out.delete_connection) return actions::RemoveConnection{std::move(*out.delete_connection)};
  if (out.approve_certificate) return actions::ApproveCertificate{};
  if (out.reject_certificate) return actions::RejectCertificate{};
  if (out.probe_address) return actions::Probe{std::move(*out.probe_address)};
  if (out.refresh) return actions::RefreshAll{};
  if (out.launch) return actions::Launch{std::move(out.launch->second), std::move(out.launch->first)};
  if (out.save_connection) return std::move(*out.save_connection);
  if (out.edit_connection) return actions::EditConnection{std::move(*out.edit_connection)};
  return std::nullopt;
}

}  // namespace qv_launcher
