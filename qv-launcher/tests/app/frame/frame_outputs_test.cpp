#include "app/frame/frame_outputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_name.hpp"

namespace qv_launcher {
namespace {

// One output of the frame, set on its own.
enum Source { B, SignOut, A, SignIn, Delete, Approve, Reject, ProbeAddr, Refresh, LaunchReq, EditConn, Editor };

void set(FrameOutputs& o, Source s) {
  switch (s) {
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

std::string chosen(std::vector<Source> sources) {
  FrameOutputs o;
  for (Source s : sources) set(o, s);
  auto action = choose_action(std::move(o));
  return action ? testing::action_name(*action) : "none";
}

TEST(FramePrecedence, Table) {
  struct Case {
    std::vector<Source> set;
    const char* action;
  };
  const Case cases[] = {
      {{}, "none"},
      {{EditConn, Editor}, "SaveConnection"},
      {{LaunchReq, Editor}, "Launch"},
      {{EditConn}, "EditConnection"},
      {{B, SignOut, A, SignIn, Delete, Approve, Reject, ProbeAddr, Refresh, LaunchReq}, "ChooseSetupPurpose"},
      {{SignOut, A}, "SignOut"},
      {{SignOut, LaunchReq}, "SignOut"},
      {{A, SignIn}, "KickAll"},
      {{SignIn, Delete}, "AbandonCompanyHostEnrollment"},
      {{Delete, Approve}, "RemoveConnection"},
      {{Approve, Reject}, "ApproveCertificate"},
      {{Reject, ProbeAddr}, "RejectCertificate"},
      {{ProbeAddr, Refresh}, "Probe"},
      {{Refresh, LaunchReq}, "RefreshAll"},
      {{LaunchReq}, "Launch"},
      {{B, A}, "ChooseSetupPurpose"},  // a permission click beats a page's sign-in request
  };
  for (const Case& c : cases) EXPECT_EQ(chosen(c.set), c.action) << "with " << c.set.size() << " outputs";
}

TEST(FramePrecedence, PayloadsTravelWithTheAction) {
  FrameOutputs del;
  set(del, Delete);
  EXPECT_EQ(std::get<actions::RemoveConnection>(*choose_action(std::move(del))).target, "office");

  FrameOutputs probe;
  set(probe, ProbeAddr);
  EXPECT_EQ(std::get<actions::Probe>(*choose_action(std::move(probe))).address, "10.0.0.5:7000");

  FrameOutputs launch;
  set(launch, LaunchReq);
  const auto l = std::get<actions::Launch>(*choose_action(std::move(launch)));
  EXPECT_EQ(l.name, "Studio");
  ASSERT_TRUE(l.dial);
  EXPECT_EQ(std::get<Dial::Named>(l.dial->via).host, "studio");
}

}  // namespace
}  // namespace qv_launcher
