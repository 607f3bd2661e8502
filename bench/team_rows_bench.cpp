// A Team host list of the reply limit parsed, validated and turned into rows, against its
// floor: a plain nlohmann parse of the same bytes.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "qv_stream/launcher.hpp"
#include "qv_stream/team_directory.hpp"

namespace {

namespace td = qv_stream::team_directory;

// As many fully described hosts as fit in the 131072-byte reply limit.
std::string full_host_list() {
  nlohmann::json hosts = nlohmann::json::array();
  std::string body;
  // Has no bound of its own; the size check ends it. The whole list is serialized again each
  // round, which is slow but happens before the timed loops.
  for (int i = 0;; ++i) {
    // The remainders mix the rows: host 0 is view and offline, host 1 control and online. The
    // active count runs from 0 to 3, below the maximum of 4, and the public id always has 12
    // digits.
    hosts.push_back({{"id", "host-" + std::to_string(i)},
                     {"name", "Design studio workstation " + std::to_string(i)},
                     {"public_id", "1234567" + std::to_string(10000 + i % 90000)},
                     {"permission", i % 3 ? "control" : "view"},
                     {"clipboard", true},
                     {"status", i % 5 ? "online" : "offline"},
                     {"active_count", i % 4},
                     {"max_clients", 4},
                     {"can_join", true},
                     {"unavailable_reason", nullptr},
                     {"operating_system", "macos"},
                     {"access_kind", "member"},
                     {"access_expires_at", nullptr}});
    std::string next = nlohmann::json{{"version", 1}, {"workspace_id", "ws-1"}, {"hosts", hosts}}.dump();
    // Measured on the full reply, envelope included. The host that crosses the limit is dropped
    // with this text, and body keeps the last one that fitted; a reply of exactly the limit still
    // counts.
    if (next.size() > td::kMaxListReplyBytes) break;
    body = std::move(next);
  }
  return body;
}

void BM_PlainParse(benchmark::State& state) {
  const std::string body = full_host_list();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
  // Bytes handled over all iterations, reported in both benchmarks so that their throughput
  // compares directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PlainParse);

void BM_HostListToRows(benchmark::State& state) {
  const std::string body = full_host_list();
  for (auto _ : state) {
    auto reply = td::decode_hosts(body);
    // The workspace id is the one written into the body. A decoding error is passed on in the same
    // result type, so one check covers both steps.
    auto hosts = reply ? td::validate_hosts(std::move(*reply), "ws-1") : std::unexpected(reply.error());
    if (!hosts) state.SkipWithError("the list did not validate");
    benchmark::DoNotOptimize(qv_stream::launcher::team_rows("ws-1", *hosts));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_HostListToRows);

}  // namespace

BENCHMARK_MAIN();
