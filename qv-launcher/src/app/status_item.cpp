#include "app/status_item.hpp"

namespace qv_launcher {

std::unique_ptr<StatusItem> install_status_item(Sender<qv_stream::launcher_menu::Action>) { return nullptr; }

}  // namespace qv_launcher
