/*
 * Runs a function in a forked child under ptrace and halts it just before a chosen system call on
 * a chosen path. The parent then runs its callback while the child stands still, detaches, and
 * lets the child finish untraced. The function's string result travels back through a pipe.
 */
#include "testsupport/traced_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// The kernel's `struct ptrace_syscall_info` up to the entry arguments (its own header
// clashes with the C library's ptrace declarations).
struct SyscallInfo {
  std::uint8_t op;
  // Keeps arch at offset 4, where the kernel writes it.
  std::uint8_t pad[3];
  std::uint32_t arch;
  std::uint64_t instruction_pointer;
  std::uint64_t stack_pointer;
  std::uint64_t nr;
  std::uint64_t args[6];
  std::uint64_t spare[2];
};
constexpr std::uint8_t kEntry = 1;

// A NUL-terminated string in the stopped child's memory; empty when unreadable.
std::string child_string(pid_t pid, std::uint64_t address) {
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {};
  std::string out;
  std::array<char, 256> chunk{};
  while (out.size() < 4096) {
    // A read that meets an unmapped page comes back short, and the next one starts where it ended.
    // The loop condition bounds a string that has no terminator.
    const ssize_t n = ::pread(mem, chunk.data(), chunk.size(), static_cast<off_t>(address + out.size()));
    if (n <= 0) break;
    const auto end = std::find(chunk.begin(), chunk.begin() + n, '\0');
    out.append(chunk.begin(), end);
    if (end != chunk.begin() + n) break;
  }
  ::close(mem);
  return out;
}

// Compares the path as text, so a relative or otherwise different spelling of the same file does
// not match. The number is tested first, which limits memory reads to the listed calls.
bool names_stop(pid_t pid, const SyscallInfo& info, const SyscallStop& stop) {
  for (const auto& [nr, arg] : stop.calls)
    if (static_cast<long>(info.nr) == nr && child_string(pid, info.args[arg]) == stop.path.string()) return true;
  return false;
}

}  // namespace

SyscallStop SyscallStop::open_of(std::filesystem::path path, int occurrence) {
  // Each pair is a call number and the index of its path argument; openat has the directory
  // descriptor at index 0.
  return {{{SYS_open, 0}, {SYS_openat, 1}}, std::move(path), occurrence};
}

SyscallStop SyscallStop::link_to(std::filesystem::path path, int occurrence) {
  // The indexes select the new name being created, not the existing file.
  return {{{SYS_link, 1}, {SYS_linkat, 3}}, std::move(path), occurrence};
}

TracedRun run_traced(const std::function<std::string()>& body, const SyscallStop& stop,
                     const std::function<void()>& at_stop) {
  TracedRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  if (pid == 0) {
    ::close(out[0]);
    // _exit skips the exit handlers and stdio buffers the child inherited from the parent.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    ::raise(SIGSTOP);  // the tracer sets its options before anything runs
    const std::string result = body();
    // A pipe may take only part of the data per write, so the loop goes on from what was accepted.
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = ::write(out[1], result.data() + done, result.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(out[1]);

  int status = 0;
  bool ended = false;
  bool detached = false;
  if (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int seen = 0;
    int deliver = 0;
    for (;;) {
      // Resumes the child until its next system call entry or exit, handing over a pending signal;
      // 0 means none.
      if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0) break;
      if (::waitpid(pid, &status, 0) != pid) break;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        ended = true;
        break;
      }
      deliver = 0;
      // The TRACESYSGOOD option sets bit 0x80 on system call stops, which tells them apart from a
      // real SIGTRAP.
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        deliver = WSTOPSIG(status);  // a signal for the child: pass it on
        continue;
      }
      SyscallInfo info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
      // A call stops at entry and again at exit, and only the entry counts. `seen` rises only on a
      // match: with occurrence 2, the first match gives 1 and continues, the second gives 2 and
      // stops.
      if (info.op != kEntry || !names_stop(pid, info, stop) || ++seen < stop.occurrence) continue;
      // The kernel has not yet carried out the call, so changes made here are what the call will
      // meet.
      at_stop();
      run.stopped = true;
      detached = ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
      break;
    }
  }
  if (!ended && !detached) ::kill(pid, SIGKILL);  // tracing failed: never wait on a stopped child
  std::array<char, 4096> buf{};
  // Reading ends when the last write end closes, which is why the parent closed its own copy after
  // the fork.
  for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) run.result.append(buf.data(), static_cast<std::size_t>(n));
  ::close(out[0]);
  // A child that ended inside the loop has already been reaped there.
  if (!ended) ::waitpid(pid, &status, 0);
  return run;
}

}  // namespace testsupport
