// The frame of the window benchmarks' stand-in processes: stop signals held for sigwait
// before any server thread starts, an end with their parent's, a launcher profile's private
// folders under one directory, the launcher's environment printed for the script, and the
// requests served counted once stopped.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "hosted_services.hpp"
#include "testsupport/temp_dir.hpp"

namespace bench {

// Held before any server thread starts, so only sigwait takes them.
struct StopSignals {
  StopSignals() {
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  sigset_t set{};
};

class StandinProcess {
 public:
  explicit StandinProcess(std::filesystem::path dir) : dir_(std::move(dir)) {
    for (const auto& d : {dir_ / "runtime", dir_ / "home", dir_ / "xdg", profile(), config()}) {
      std::filesystem::create_directories(d);
      ::chmod(d.c_str(), 0700);
    }
    testsupport::write_file(dir_ / "ca.pem", hosted.ca.ca_pem());
  }

  std::filesystem::path profile() const { return dir_ / "profile"; }
  std::filesystem::path config() const { return profile() / "config"; }

  // The environment lines every launcher of the run takes; a program prints its own after.
  void print_environment() const {
    const std::string port = std::to_string(hosted.server.port());
    std::printf("QUORVEL_PROFILE_DIR=%s\nXDG_RUNTIME_DIR=%s\nHOME=%s\nXDG_CONFIG_HOME=%s\n", profile().c_str(),
                (dir_ / "runtime").c_str(), (dir_ / "home").c_str(), (dir_ / "xdg").c_str());
    std::printf("QV_TEST_ROUTES=quorvel.example=%s,account.quorvel.example=%s,company.quorvel.example=%s\n",
                port.c_str(), port.c_str(), port.c_str());
  }

  void ready() const {
    std::printf("QV_TEST_CA_FILE=%s\nready\n", (dir_ / "ca.pem").c_str());
    std::fflush(stdout);
  }

  // Until a stop signal, then "served <path> <count>" for every path asked for.
  void serve_until_stopped() const {
    int got = 0;
    sigwait(&stop_.set, &got);
    std::map<std::string, int> served;
    for (const testsupport::Captured& c : hosted.server.requests()) ++served[c.target.substr(0, c.target.find('?'))];
    for (const auto& [path, count] : served) std::printf("served %s %d\n", path.c_str(), count);
    std::fflush(stdout);
  }

 private:
  StopSignals stop_;  // first: the stand-ins start threads
  std::filesystem::path dir_;

 public:
  qv_launcher::testing::HostedServices hosted;
};

}  // namespace bench
