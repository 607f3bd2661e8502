#include "fonts.hpp"

namespace qv_launcher {

void install_fonts() {}

}  // namespace qv_launcher
