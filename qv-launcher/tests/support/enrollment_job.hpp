// What the enrollment job tests share: the company directory stand-in over TLS on
// loopback, an empty host runtime and configuration (private folders), the runner and
// environment the job starts on, and a pump pass over fake services for the domain step.
// The runner's jobs end before the stand-in goes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes.hpp"
#include "jobs/job_env.hpp"
#include "qv_net/test_routing.hpp"
#include "testsupport/company_service.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"

namespace qv_launcher::testing {

class EnrollmentJobTest : public ::testing::Test {
 public:
  void SetUp() override {
    namespace fs = std::filesystem;
    const auto& rt = testsupport::host_runtime();
    testsupport::reset_host_runtime();
    for (const fs::path& d : {rt.config, rt.runtime, rt.session}) {
      fs::create_directories(d);
      fs::permissions(d, fs::perms::owner_all);
    }
    qv_net::test_routing::trust_ca_pem(ca_.ca_pem());
    company_.set_origin(server_.origin());
    directory_ = "wss://" + server_.origin().substr(std::string("https://").size());
  }
  void TearDown() override { runner_.stop_all(); }

  // The Team authority of the configured directory.
  std::string authority() const { return server_.origin() + "/"; }

  testsupport::TestCa ca_;
  testsupport::CompanyService company_;
  testsupport::HttpStandIn server_{[this](const testsupport::StandInRequest& r) { return company_.handle(r); },
                                   ca_.issue({})};
  std::string directory_;  // the configured directory, as the shell passes it
  testsupport::TempDir dir_;
  Log log_;
  FakeServices fakes_{log_};
  Services services_ = fakes_.bundle();
  std::string status_;
  Pass pass_{services_, status_, Instant{}};
  JobRunner runner_;  // last: its jobs end before what they use
  jobs::JobEnv env_{&runner_, &qv::system_clock(), dir_ / "qv-launcher"};
};

}  // namespace qv_launcher::testing
