// The support page's backend in the running program: the host windows and viewer
// children of the support runtime, its workers, the launcher.conf preferences, the
// capture lock and the recent-partners store. Called on the UI thread; the workers it
// starts own their threads.
#pragma once

#include <filesystem>
#include <memory>

#include "domain/support_session.hpp"

namespace qv_launcher::support {

std::shared_ptr<SupportBackend> live_backend();
// The same with the support children started beside a launcher at `launcher`.
std::shared_ptr<SupportBackend> live_backend_from(std::filesystem::path launcher);

}  // namespace qv_launcher::support
