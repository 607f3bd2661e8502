/*
 * Checks which Actions a frame's outputs turn into, and in what order. A Source names one field of
 * FrameOutputs, set() fills that field with a fixed sample, and chosen() hands the filled outputs
 * to choose_actions and joins the resulting names into one string for the table to compare. A
 * second test skips the names and reads the sample values back out of the Actions.
 */
#include "app/frame/frame_outputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_name.hpp"

namespace qv_launcher {
namespace {

// One output of the frame, set on its own.
enum Source { Shortcut, B, SignOut, A, SignIn, Delete, Approve, Reject, ProbeAddr, Refresh, LaunchReq, EditConn, Editor };

// Touches only the field of `s`, so calls on the same outputs add up, and repeating a source just
// writes the same value again.
void set(FrameOutputs& o, Source s) {
  switch (s) {
    case Shortcut: o.shortcut_action = actions::DecideAllApprovals{{}, true}; break;
    case B: o.setup_action = actions::ChooseSetupPurpose{SetupPurpose::Share}; break;
    case SignOut: o.sign_out = true; break;
    case A: o.page_action = actions::KickAll{}; break;
    case SignIn: o.sign_in = true; break;
    case Delete: o.delete_connection = "office"; break;
    case Approve: o.approve_certificate = true; break;
    case Reject: o.reject_certificate = true; break;
    case ProbeAddr: o.probe_address = "10.0.0.5:7000"; break;
    case Refresh: o.refresh = true; break;
    case LaunchReq: o.launch = {"Studio", Dial{Dial::Named{"studio"}}}; break;
    case EditConn: o.edit_connection = "office"; break;
    case Editor: o.save_connection = actions::SaveConnection{"office", "10.0.0.9:7000"}; break;
  }
}

// The frame's Actions in the order they are carried out, one a frame.
std::string chosen(std::vector<Source> sources) {
  FrameOutputs o;
  // The order of `sources` leaves no trace in `o`: {A, Shortcut} still gives "DecideAllApprovals
  // KickAll".
  for (Source s : sources) set(o, s);
  std::string names;
  for (const Action& a : choose_actions(std::move(o))) names += (names.empty() ? "" : " ") + testing::action_name(a);
  return names.empty() ? "none" : names;
}

TEST(FramePrecedence, Table) {
  struct Case {
    std::vector<Source> set;
    const char* action;
  };
  // The long row lists its sources in exactly the reverse of the expected order, so an
  // implementation that kept the order of setting would fail. The pairs then pin neighbours one
  // boundary at a time.
  const Case cases[] = {
      {{}, "none"},
      {{EditConn, Editor}, "SaveConnection EditConnection"},
      {{LaunchReq, Editor}, "Launch SaveConnection"},
      {{EditConn}, "EditConnection"},
      {{LaunchReq, Refresh, ProbeAddr, Reject, Approve, Delete, SignIn, A, SignOut, B, Shortcut},
       "DecideAllApprovals ChooseSetupPurpose SignOut KickAll AbandonCompanyHostEnrollment RemoveConnection ApproveCertificate "
       "RejectCertificate Probe RefreshAll Launch"},
      {{SignOut, A}, "SignOut KickAll"},
      {{SignOut, LaunchReq}, "SignOut Launch"},
      {{A, SignIn}, "KickAll AbandonCompanyHostEnrollment"},
      {{SignIn, Delete}, "AbandonCompanyHostEnrollment RemoveConnection"},
      {{Delete, Approve}, "RemoveConnection ApproveCertificate"},
      {{Approve, Reject}, "ApproveCertificate RejectCertificate"},
      {{Reject, ProbeAddr}, "RejectCertificate Probe"},
      {{ProbeAddr, Refresh}, "Probe RefreshAll"},
      {{Refresh, LaunchReq}, "RefreshAll Launch"},
      {{LaunchReq}, "Launch"},
      {{B, A}, "ChooseSetupPurpose KickAll"},  // a permission click goes before a page's sign-in request
      {{A, Shortcut}, "DecideAllApprovals KickAll"},  // a page's click does not replace the shortcut's
      {{SignOut, Shortcut}, "DecideAllApprovals SignOut"},
  };
  for (const Case& c : cases) EXPECT_EQ(chosen(c.set), c.action) << "with " << c.set.size() << " outputs";
}

// Both at(0) and std::get throw on a missing or different Action, which fails the test.
TEST(FramePrecedence, PayloadsTravelWithTheAction) {
  FrameOutputs del;
  set(del, Delete);
  EXPECT_EQ(std::get<actions::RemoveConnection>(choose_actions(std::move(del)).at(0)).target, "office");

  FrameOutputs probe;
  set(probe, ProbeAddr);
  EXPECT_EQ(std::get<actions::Probe>(choose_actions(std::move(probe)).at(0)).address, "10.0.0.5:7000");

  FrameOutputs launch;
  set(launch, LaunchReq);
  // Copied, because the list it comes from is a temporary that ends with this statement.
  const auto l = std::get<actions::Launch>(choose_actions(std::move(launch)).at(0));
  EXPECT_EQ(l.name, "Studio");
  // Must stop the test here, since the next line dereferences the dial.
  ASSERT_TRUE(l.dial);
  EXPECT_EQ(std::get<Dial::Named>(l.dial->via).host, "studio");
}

}  // namespace
}  // namespace qv_launcher
