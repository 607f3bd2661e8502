// Key (or click) to pixels of the certificate dialog, run by dialog_latency.sh on its own
// X server. Each run starts a QUIC stand-in on loopback with a new certificate and the
// program on a fresh used profile, scrolls the Remote page to the direct connect card,
// types the stand-in's address, and then presses Return in the field (or clicks Connect)
// with xdotool. From the moment xdotool is started it reads the dialog's title, address
// and fingerprint as X shows them (XGetImage, every millisecond) until they have not
// changed for a second; the time of the first reading equal to the last one is when the
// dialog was on the pixels. Its buttons are left out: the one under the pointer lights up
// a frame later.
// Where the field, Connect and the dialog lie is learnt once, from the frames of the
// recording build; the runs measured are of the program as installed.
// Usage: dialog_latency RECORDED RUNS PROGRAM [PROGRAM...]
// Prints one line a run and then, per program and way, the median and the range, with the
// CPU the program spends in the second after the dialog settled (it should sit idle).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consent_receipt.hpp"
#include "qv/process.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/temp_dir.hpp"
#include "x11_tools.hpp"

// Last: Xlib defines macros (Status, None...) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
namespace t = qv_launcher::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kContentLeft = 236;  // right of the navigation column
constexpr const char* kXdotool = "/usr/bin/xdotool";
// A channel may differ this much between two readings of one frame: the modal's dimming
// behind the dialog fades in over the frames that follow it.
constexpr int kTolerance = 12;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "dialog_latency: %s\n", why.c_str());
  std::exit(1);
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

Box around(const std::vector<const t::Item*>& items) {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const t::Item* it : items) {
    x0 = std::min(x0, it->x0);
    y0 = std::min(y0, it->y0);
    x1 = std::max(x1, it->x1);
    y1 = std::max(y1, it->y1);
  }
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0) + 1, static_cast<int>(y1 - y0) + 1};
}

struct Place {
  Box field, connect, dialog;
};

// A profile, runtime folder and home of one run, with the stand-in the program probes.
struct Run {
  testsupport::TempDir profile, runtime, home;
  testsupport::QuicDirectory host{[](const std::string&) { return std::vector<testsupport::QuicStep>{}; }};

  qv::process::Child start(const fs::path& program, bool frames) {
    qv_launcher::testing::give_consent(profile.path());
    testsupport::write_file(profile / "config" / "config", "");
    ::chmod(runtime.path().c_str(), 0700);
    qv::process::SpawnOptions opt;
    opt.program = program;
    opt.env = {{"QUORVEL_PROFILE_DIR", profile.path().string()},
               {"XDG_RUNTIME_DIR", runtime.path().string()},
               {"HOME", home.path().string()},
               {"XDG_CONFIG_HOME", (home / ".config").string()},
               {"LC_ALL", "en_US.UTF-8"},
               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    opt.out = frames ? qv::process::Stdio::Pipe : qv::process::Stdio::Null;
    opt.err = qv::process::Stdio::Null;
    auto child = qv::process::spawn(opt);
    if (!child) die("could not start " + program.string() + ": " + child.error().to_string());
    return std::move(*child);
  }
};

void xdo(const std::vector<std::string>& args) {
  auto r = t::tool(kXdotool, args);
  if (!r || !r->status.success()) die("xdotool " + args.front() + " failed");
}

std::string centre(int a, int len) { return std::to_string(a + len / 2); }

void stop(qv::process::Child& child) {
  if (!child.running()) return;
  (void)child.kill(SIGTERM);
  if (auto ended = child.wait_for(5s); !ended || !*ended) {
    (void)child.kill(SIGKILL);
    (void)child.wait();
  }
}

// Where the field, Connect and the dialog lie, from the recording build's frames.
Place learn(const fs::path& recorded) {
  Run run;
  qv::process::Child child = run.start(recorded, true);
  t::FrameReader frames(child.stdout_pipe());
  if (!frames.wait_for([](const t::Frame& f) { return t::find(f, 'C', "Hostname or IP address"); }, 30s))
    die("the recording build shows no direct connect card");
  const std::string window = t::find_launcher_window(child.pid(), 10s);
  if (window.empty()) die("no window of the recording build");
  xdo({"mousemove", "--window", window, "700", "400", "click", "--repeat", "30", "5"});
  const auto ready = t::last_frame(frames, 1500ms);
  const t::Item* field = ready ? t::find(*ready, 'C', "Hostname or IP address") : nullptr;
  const t::Item* connect = ready ? t::find(*ready, 'C', "Connect") : nullptr;
  if (!field || !connect) die("no address field or Connect in the scrolled page");
  Place p;
  p.field = around({field});
  p.connect = around({connect});
  if (!t::click_on(window, *field)) die("the click on the field failed");
  xdo({"type", "--window", window, "--delay", "20", run.host.address()});
  xdo({"key", "--window", window, "Return"});
  const auto asked = frames.wait_for(
      [&](const t::Frame& f) {
        return t::find(f, 'T', "Trust this certificate?") && t::find(f, 'C', "Approve", kContentLeft);
      },
      20s);
  if (!asked) die("the recording build showed no certificate dialog");
  const t::Item* title = t::find(*asked, 'T', "Trust this certificate?");
  const t::Item* print = t::find(*asked, 'T', run.host.fingerprint_hex());
  if (!print) die("the dialog lacks the fingerprint");
  p.dialog = around({title, print});
  stop(child);
  return p;
}

class Pixels {
 public:
  Pixels() : display_(XOpenDisplay(nullptr)) {
    if (!display_) die("no X display");
    // A window that went away between two readings ends the run, not the program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Pixels() { XCloseDisplay(display_); }

  // The pixels of `b` in `window`, 32 bits each; empty when the window could not be read.
  std::vector<std::uint32_t> read(Window window, Box b) {
    XImage* img = XGetImage(display_, window, b.x, b.y, static_cast<unsigned>(b.w), static_cast<unsigned>(b.h),
                            AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<std::uint32_t> px(static_cast<std::size_t>(b.w) * static_cast<std::size_t>(b.h));
    for (int y = 0; y < b.h; ++y) {
      std::uint32_t* row = px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.w);
      if (img->bits_per_pixel == 32) {
        std::memcpy(row, img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line, static_cast<std::size_t>(b.w) * 4);
      } else {
        for (int x = 0; x < b.w; ++x) row[x] = static_cast<std::uint32_t>(XGetPixel(img, x, y));
      }
    }
    XDestroyImage(img);
    return px;
  }

 private:
  Display* display_;
};

bool close_to(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8) {
      const int ca = static_cast<int>((a[i] >> shift) & 0xff), cb = static_cast<int>((b[i] >> shift) & 0xff);
      if (std::abs(ca - cb) > kTolerance) return false;
    }
  return true;
}

// Waits until `b` of the window reads the same for `quiet`, within `limit`.
void settle(Pixels& screen, Window window, Box b, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  auto last = screen.read(window, b);
  auto since = Clock::now();
  while (Clock::now() < end && Clock::now() - since < quiet) {
    std::this_thread::sleep_for(20ms);
    auto now = screen.read(window, b);
    if (now != last) {
      last = std::move(now);
      since = Clock::now();
    }
  }
}

// CPU time the process has used, in ms (all threads).
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Measured {
  double ms;      // from starting xdotool to the dialog on the pixels
  double idle_cpu;  // CPU ms the program spent in the next second, the dialog open
};

// The press to the dialog on the pixels, and what the program spends while it stays;
// nullopt when it never showed.
std::optional<Measured> measure(const fs::path& program, const Place& place, bool click, Pixels& screen) {
  Run run;
  qv::process::Child child = run.start(program, false);
  const std::string id = t::find_launcher_window(child.pid(), 30s);
  if (id.empty()) die("no window of " + program.string());
  const Window window = std::stoul(id);
  const Box whole{0, 0, 1160, 760};
  settle(screen, window, whole, 700ms, 20s);
  xdo({"mousemove", "--window", id, "700", "400", "click", "--repeat", "30", "5"});
  settle(screen, window, whole, 700ms, 10s);
  xdo({"mousemove", "--window", id, centre(place.field.x, place.field.w), centre(place.field.y, place.field.h), "click", "1"});
  xdo({"type", "--window", id, "--delay", "20", run.host.address()});
  std::vector<std::string> press = {"key", "--window", id, "Return"};
  if (click) {
    const std::string x = centre(place.connect.x, place.connect.w), y = centre(place.connect.y, place.connect.h);
    xdo({"mousemove", "--window", id, x, y});
    press = {"mousemove", "--window", id, x, y, "click", "1"};
  }
  settle(screen, window, whole, 700ms, 10s);

  struct Reading {
    double ms;
    std::vector<std::uint32_t> px;
  };
  std::vector<Reading> seen;
  seen.push_back({0, screen.read(window, place.dialog)});
  qv::process::SpawnOptions opt;
  opt.program = kXdotool;
  opt.args = press;
  opt.out = opt.err = qv::process::Stdio::Null;
  const auto t0 = Clock::now();
  auto xdotool = qv::process::spawn(opt);
  if (!xdotool) die("xdotool: " + xdotool.error().to_string());
  auto changed = t0;
  for (;;) {
    std::this_thread::sleep_for(1ms);
    auto px = screen.read(window, place.dialog);
    const auto now = Clock::now();
    if (px != seen.back().px) {
      seen.push_back({std::chrono::duration<double, std::milli>(now - t0).count(), std::move(px)});
      changed = now;
    }
    if (seen.size() > 1 && now - changed > 1s) break;
    if (now - t0 > 10s) break;
  }
  (void)xdotool->wait();
  const double before = cpu_ms(child.pid());
  std::this_thread::sleep_for(1s);
  const double idle_cpu = cpu_ms(child.pid()) - before;
  stop(child);
  if (seen.size() < 2) return std::nullopt;
  const auto& last = seen.back().px;
  for (const Reading& r : seen)
    if (close_to(r.px, last)) return Measured{r.ms, idle_cpu};
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RECORDED RUNS PROGRAM [PROGRAM...]\n", argv[0]);
    return 2;
  }
  const fs::path recorded = argv[1];
  const int runs = std::atoi(argv[2]);
  const std::vector<fs::path> programs(argv + 3, argv + argc);
  const Place place = learn(recorded);
  Pixels screen;
  // times[program][0 key, 1 click]; idle[program]: CPU ms a second with the dialog open
  std::vector<std::array<std::vector<double>, 2>> times(programs.size());
  std::vector<std::vector<double>> idle(programs.size());
  // The programs and the two ways alternate, so a change in the machine's load falls on all.
  for (int i = 0; i < runs; ++i) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      for (const bool by_click : {false, true}) {
        const auto m = measure(programs[p], place, by_click, screen);
        if (!m) die(std::string("no dialog after the ") + (by_click ? "click" : "key") + " in " + programs[p].string());
        std::printf("%s %s %.1f ms, then %.0f ms CPU in a second\n", programs[p].c_str(), by_click ? "click" : "key",
                    m->ms, m->idle_cpu);
        std::fflush(stdout);
        times[p][by_click ? 1 : 0].push_back(m->ms);
        idle[p].push_back(m->idle_cpu);
      }
    }
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("%s\n", programs[p].c_str());
    for (const bool by_click : {false, true}) {
      const auto& v = times[p][by_click ? 1 : 0];
      std::printf("  %-5s median %.0f ms, range %.0f-%.0f ms over %zu runs\n", by_click ? "click" : "key", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
    }
    std::printf("  the dialog open: median %.0f ms CPU a second\n", median(idle[p]));
  }
  return 0;
}
