/*
 * Scopes nest, as each restores the store it found.
 */
#include "app/frame/caches.hpp"

namespace qv_launcher::ui {

UseCaches::UseCaches(Caches& caches) : before_(current_ui_textures()) {
  // With no store attached, the previous one stays current.
  if (caches.textures) set_ui_textures(&*caches.textures);
}

UseCaches::~UseCaches() { set_ui_textures(before_); }

}  // namespace qv_launcher::ui
