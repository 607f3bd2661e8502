// The start-up figure for benchmarks: with QV_BENCH_FIRST_FRAME=1 in the environment the
// program prints one line "first-frame-ms N" on standard output once its first frame is
// on screen, N in milliseconds since the process started; otherwise nothing.
// Main thread only.
#pragma once

#include <optional>

namespace qv_launcher::first_frame {

// Whether the figure was asked for (read once per process).
bool wanted();

// Milliseconds since the kernel started this process (the clock tick of
// /proc/self/stat, 10 ms here), or none when it cannot be read.
std::optional<long long> ms_since_process_start();

// Called after each frame is handed to the screen; prints the line after the first
// one, once the GPU has finished it.
void frame_presented();

}  // namespace qv_launcher::first_frame
