// A bounded queue of textures keyed by what they show, oldest first: the store of
// the flat and banded shapes. Eviction hands the evicted textures back to the
// caller, which releases them only after the frame that may still draw them has
// rendered. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "widgets/raster.hpp"

namespace qv_launcher::material {

template <class Key, class Texture>
class TextureCache {
 public:
  TextureCache(std::size_t max_entries, std::uint64_t max_texels) : max_entries_(max_entries), max_texels_(max_texels) {}

  // The first entry with an equal key, scanning from the oldest; a hit moves nothing.
  std::optional<Texture> find(const Key& key) const {
    for (const Entry& e : entries_)
      if (e.key == key) return e.texture;
    return std::nullopt;
  }

  // Makes room (oldest first) while the queue is full or the new texels would pass the
  // limit, then appends. A single texture over the limit is still kept, alone.
  // Returns the evicted textures.
  std::vector<Texture> insert(const Key& key, Texture texture, std::uint64_t texels) {
    std::vector<Texture> evicted;
    while (!entries_.empty() && (entries_.size() >= max_entries_ || total_ + texels > max_texels_)) {
      evicted.push_back(entries_.front().texture);
      total_ -= entries_.front().texels;
      entries_.pop_front();
    }
    entries_.push_back(Entry{key, texture, texels});
    total_ += texels;
    return evicted;
  }

  // Empties the cache; returns every texture it held.
  std::vector<Texture> clear() {
    std::vector<Texture> all;
    for (const Entry& e : entries_) all.push_back(e.texture);
    entries_.clear();
    total_ = 0;
    return all;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Key key;
    Texture texture;
    std::uint64_t texels;
  };
  std::size_t max_entries_;
  std::uint64_t max_texels_;
  std::deque<Entry> entries_;
  std::uint64_t total_ = 0;
};

inline constexpr std::size_t kFlatCacheEntries = 48;
inline constexpr std::uint64_t kFlatCacheTexels = 1'000'000;
inline constexpr std::size_t kBandCacheEntries = 12;
inline constexpr std::uint64_t kBandCacheTexels = 8'000'000;

}  // namespace qv_launcher::material
