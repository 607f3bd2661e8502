/*
 * Turns the requests gathered during a frame into a list of actions, moving the payloads out, so
 * the outputs are spent afterwards. Each test stands alone, and the order of the push_back lines
 * is the precedence: sign_out together with refresh gives SignOut, then RefreshAll. With nothing
 * requested the list is empty.
 */
#include "app/frame/frame_outputs.hpp"

namespace qv_launcher {

std::vector<Action> choose_actions(FrameOutputs&& out) {
  std::vector<Action> chosen;
  if (out.shortcut_action) chosen.push_back(std::move(*out.shortcut_action));
  if (out.setup_action) chosen.push_back(std::move(*out.setup_action));
  if (out.sign_out) chosen.push_back(actions::SignOut{});
  if (out.page_action) chosen.push_back(std::move(*out.page_action));
  if (out.sign_in) chosen.push_back(actions::AbandonCompanyHostEnrollment{});
  if (out.delete_connection) chosen.push_back(actions::RemoveConnection{std::move(*out.delete_connection)});
  if (out.approve_certificate) chosen.push_back(actions::ApproveCertificate{});
  if (out.reject_certificate) chosen.push_back(actions::RejectCertificate{});
  if (out.probe_address) chosen.push_back(actions::Probe{std::move(*out.probe_address)});
  if (out.refresh) chosen.push_back(actions::RefreshAll{});
  // The pair holds name then dial, while Launch takes the dial first.
  if (out.launch) chosen.push_back(actions::Launch{std::move(out.launch->second), std::move(out.launch->first)});
  if (out.save_connection) chosen.push_back(std::move(*out.save_connection));
  if (out.edit_connection) chosen.push_back(actions::EditConnection{std::move(*out.edit_connection)});
  return chosen;
}

}  // namespace qv_launcher
