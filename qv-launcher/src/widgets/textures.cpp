/*
 * Holds the pointer to the current texture store and destroys textures through the backend:
 * released ones wait in a list until frame_rendered, the rest go with the store. The backend must
 * outlive the store, whose destructor still calls it.
 */
#include "widgets/textures.hpp"

#include <cassert>

namespace qv_launcher {

namespace {
UiTextures* g_current = nullptr;
}  // namespace

UiTextures::UiTextures(TextureBackend& backend) : backend_(backend) {}

UiTextures::~UiTextures() {
  frame_rendered();
  for (ImTextureID t : flat.clear()) backend_.destroy(t);
  for (ImTextureID t : band.clear()) backend_.destroy(t);
  for (auto& [id, t] : named_) backend_.destroy(t);
  // Another store may be current by now, and its pointer must stay.
  if (g_current == this) g_current = nullptr;
}

void UiTextures::frame_rendered() {
  for (ImTextureID t : released_) backend_.destroy(t);
  released_.clear();
}

ImTextureID UiTextures::named(const std::string& id) const {
  auto it = named_.find(id);
  return it == named_.end() ? nullptr : it->second;
}

UiTextures& ui_textures() {
  assert(g_current && "no texture store: the window or the test sets one with set_ui_textures");
  return *g_current;
}

UiTextures* current_ui_textures() { return g_current; }

void set_ui_textures(UiTextures* textures) { g_current = textures; }

}  // namespace qv_launcher
