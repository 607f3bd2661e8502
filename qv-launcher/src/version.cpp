// Keeps the core library non-empty while the shell is built up.
namespace qv_launcher {
const char* version() { return "0.1.0"; }
}  // namespace qv_launcher
