// The support page's backend in the running program: the host windows and viewer
// children of the support runtime, its workers, the launcher.conf preferences, the
// capture lock and the recent-partners store. Called on the UI thread; the workers it
// starts own their threads.
#pragma once

#include <filesystem>
#include <memory>

#include "domain/support_session.hpp"

namespace qv_launcher::support {

// The support children start beside the launcher at `launcher`; with an empty path each
// start looks the running program up itself.
std::shared_ptr<SupportBackend> live_backend(std::filesystem::path launcher);

}  // namespace qv_launcher::support
