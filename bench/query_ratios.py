#!/usr/bin/env python3
"""One-shot directory queries against their protocol floor, as ratios measured in one run.

Runs directory_query_bench (wss) and quic_query_bench (QUIC) several times, each run timing
the query and its floor side by side in one process, and prints the per-run ratios of wall
and CPU time and their medians. The machine is shared and noisy: only ratios taken in one
process are compared, never absolute times of different runs. Within a process both sides run
as repetitions in random interleaved order and each side's median repetition is compared, so
neither gains from running first (a cold process) or last (a stand-in that has served
thousands of connections).

With one or more --libs directories, each round runs every variant in turn (interleaved),
with that directory first on LD_LIBRARY_PATH, so builds of the libraries can be compared in
one run (for example the library before and after a change).

  bench/query_ratios.py BUILD/bench [--runs N] [--repetitions R] [--libs DIR ...]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

PAIRS = {
    "wss": ("directory_query_bench", "BM_DirectoryList", "BM_ProtocolFloor"),
    "quic": ("quic_query_bench", "BM_QuicDirectoryList", "BM_QuicProtocolFloor"),
}


def run_once(binary, env, min_time, repetitions):
    out = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
                          f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true"],
                         env=env, check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    medians = {}
    for name in {b["run_name"] for b in runs}:
        mine = [b for b in runs if b["run_name"] == name]
        medians[name] = {key: statistics.median(b[key] for b in mine) for key in ("real_time", "cpu_time")}
    return medians


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench_dir")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--min-time", default="0.5", help="seconds per repetition")
    ap.add_argument("--repetitions", type=int, default=6)
    ap.add_argument("--libs", nargs="*", default=[""])
    args = ap.parse_args()

    ratios = {}  # (variant, transport) -> list of (wall, cpu)
    for _ in range(args.runs):
        for variant in args.libs:
            env = dict(os.environ)
            if variant:
                env["LD_LIBRARY_PATH"] = variant + os.pathsep + env.get("LD_LIBRARY_PATH", "")
            for transport, (binary, query, floor) in PAIRS.items():
                r = run_once(os.path.join(args.bench_dir, binary), env, args.min_time, args.repetitions)
                wall = r[query]["real_time"] / r[floor]["real_time"]
                cpu = r[query]["cpu_time"] / r[floor]["cpu_time"]
                ratios.setdefault((variant, transport), []).append((wall, cpu))
                print(f"{variant or 'as built'} {transport}: {r[query]['real_time']:.2f} ms against "
                      f"{r[floor]['real_time']:.2f} ms, wall {wall:.2f}x, cpu {cpu:.2f}x", flush=True)

    print("\nmedians over", args.runs, "runs")
    for (variant, transport), values in ratios.items():
        wall = statistics.median(v[0] for v in values)
        cpu = statistics.median(v[1] for v in values)
        worst = max(v[0] for v in values)
        print(f"{variant or 'as built'} {transport}: wall {wall:.2f}x (worst {worst:.2f}x), cpu {cpu:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
