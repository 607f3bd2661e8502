// What the interface of one App keeps between frames: the texture store of its window
// (the shape caches and named textures) and the last read of the host's pending
// approvals. App owns one and makes it current for the length of its frame, so two
// Apps in one process never draw with each other's textures or see each other's reads.
// UI thread only. The texture store must go while its GPU context still exists: the
// window that attached it outlives the App.
#pragma once

#include <optional>

#include "domain/pending_approvals.hpp"
#include "widgets/textures.hpp"

namespace qv_launcher::ui {

struct Caches {
  std::optional<UiTextures> textures;  // attached by the window (or a test) with its GPU
  std::optional<settings_view::PendingApprovalCache> pending_approvals;  // made at first use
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
