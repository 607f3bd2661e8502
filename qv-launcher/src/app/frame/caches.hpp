// What the interface of one App keeps between frames: the texture store of its window
// (the shape caches and named textures) and the views of the pages it drew last. App
// owns one and makes it current for the length of its frame, so two Apps in one process
// never draw with each other's textures.
// UI thread only. The texture store must go while its GPU context still exists: the
// window that attached it outlives the App.
#pragma once

#include <optional>

#include "app/frame/shown_pages.hpp"
#include "widgets/textures.hpp"

namespace qv_launcher::ui {

struct Caches {
  std::optional<UiTextures> textures;  // attached by the window (or a test) with its GPU
  ShownPages shown;                    // what the last frame drew of the pages that move on alone
  PageLook look;                       // when the pump last compared them with App
};

// Makes the caches' texture store the current one for its scope (the App's frame),
// and the one current before it again afterwards.
class UseCaches {
 public:
  explicit UseCaches(Caches& caches);
  ~UseCaches();
  UseCaches(const UseCaches&) = delete;
  UseCaches& operator=(const UseCaches&) = delete;

 private:
  UiTextures* before_;
};

}  // namespace qv_launcher::ui
