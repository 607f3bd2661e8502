/*
 * Finds the area in which two successive frames differ and limits drawing to it. Each triangle is
 * reduced to a hash key and a clipped bounding box; update() compares the sorted keys with those
 * kept from the previous frame and joins the boxes of the unmatched ones. The result can then go
 * to clip_draw_data and to_pixels. Call update() before clip_draw_data on the same draw data,
 * because the clip rectangles are part of the keys and narrowed ones would make unchanged
 * triangles look new.
 */
#include "program/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv_launcher {

namespace {

// Rasterisation may touch the pixel beside a vertex.
constexpr float kFringe = 1.0f;

// Depends on order: the same values mixed in another sequence give another hash.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 33);
}

// Returned as 64 bits so that callers can shift it left by 32. 0.0 and -0.0 differ here, which
// costs at most a needless repaint.
std::uint64_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

std::uint64_t vertex_key(std::uint64_t h, const ImDrawVert& v) {
  h = mix(h, bits(v.pos.x) << 32 | bits(v.pos.y));
  h = mix(h, bits(v.uv.x) << 32 | bits(v.uv.y));
  return mix(h, v.col);
}

void grow(DamageRect& r, const ImVec4& box) {
  // An empty rectangle is replaced, not joined: otherwise its 0,0 corner would stretch a box at
  // 50..60 to 0..60.
  if (r.empty()) {
    r = {{box.x, box.y}, {box.z, box.w}};
    return;
  }
  r.min = {std::min(r.min.x, box.x), std::min(r.min.y, box.y)};
  r.max = {std::max(r.max.x, box.z), std::max(r.max.y, box.w)};
}

DamageRect whole(const ImDrawData& data) {
  return {data.DisplayPos, {data.DisplayPos.x + data.DisplaySize.x, data.DisplayPos.y + data.DisplaySize.y}};
}

}  // namespace

DamageRect FrameDamage::update(const ImDrawData& data) {
  std::vector<Triangle> now;
  bool callback = false;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) {
        // What a callback draws is unknown, so this flag forces a full repaint now and, through
        // known_, on the next frame too.
        callback = true;
        continue;
      }
      const ImVec4& clip = cmd.ClipRect;
      // Texture and clip rectangle seed every key of the command, so changing either marks all its
      // visible triangles as changed.
      std::uint64_t head = mix(reinterpret_cast<std::uintptr_t>(cmd.TextureId), bits(clip.x) << 32 | bits(clip.y));
      head = mix(head, bits(clip.z) << 32 | bits(clip.w));
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        std::uint64_t key = head;
        ImVec4 box(1e30f, 1e30f, -1e30f, -1e30f);
        for (unsigned k = 0; k < 3; ++k) {
          const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k])];
          key = vertex_key(key, v);
          box = {std::min(box.x, v.pos.x), std::min(box.y, v.pos.y), std::max(box.z, v.pos.x),
                 std::max(box.w, v.pos.y)};
        }
        // Widened by the fringe, then cut to the clip: vertices spanning 10 to 20 under a clip of
        // 0 to 15 give 9 to 15.
        box = {std::max(box.x - kFringe, clip.x), std::max(box.y - kFringe, clip.y),
               std::min(box.z + kFringe, clip.z), std::min(box.w + kFringe, clip.w)};
        if (box.x >= box.z || box.y >= box.w) continue;  // clipped away: draws nothing
        now.push_back({key, box});
      }
    }
  }
  std::sort(now.begin(), now.end(), [](const Triangle& a, const Triangle& b) { return a.key < b.key; });

  DamageRect out;
  if (!known_ || callback) {
    out = whole(data);
  } else {
    // A walk of both sorted lists: what only one of them holds changed.
    std::size_t a = 0, b = 0;
    // Old keys 2, 5, 9 against new 2, 7, 9 pair off 2 and 9 and add the boxes of 5, whose old
    // pixels must be erased, and 7. Duplicates pair one to one, so a surplus copy counts as a
    // change.
    while (a < last_.size() || b < now.size()) {
      if (b == now.size() || (a < last_.size() && last_[a].key < now[b].key)) {
        grow(out, last_[a++].box);
      } else if (a == last_.size() || now[b].key < last_[a].key) {
        grow(out, now[b++].box);
      } else {
        ++a;
        ++b;
      }
    }
  }
  last_ = std::move(now);
  known_ = !callback;
  return out;
}

void clip_draw_data(ImDrawData& data, DamageRect r) {
  for (int l = 0; l < data.CmdListsCount; ++l) {
    for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
      ImVec4& c = cmd.ClipRect;
      c = {std::max(c.x, r.min.x), std::max(c.y, r.min.y), std::min(c.z, r.max.x), std::min(c.w, r.max.y)};
      // Disjoint rectangles would come out inverted, such as 20..10; this collapses them to a
      // point at r's corner.
      if (c.x >= c.z || c.y >= c.w) c = {r.min.x, r.min.y, r.min.x, r.min.y};
    }
  }
}

PixelRect to_pixels(DamageRect r, ImVec2 origin, ImVec2 scale, int width, int height) {
  if (r.empty()) return {};
  // Rounds outward so partly covered pixels are included: at scale 1.5 from origin 0, 10.2 to 20.1
  // becomes 15 to 31, a width of 16.
  const int x0 = std::clamp(static_cast<int>(std::floor((r.min.x - origin.x) * scale.x)), 0, width);
  const int y0 = std::clamp(static_cast<int>(std::floor((r.min.y - origin.y) * scale.y)), 0, height);
  const int x1 = std::clamp(static_cast<int>(std::ceil((r.max.x - origin.x) * scale.x)), 0, width);
  const int y1 = std::clamp(static_cast<int>(std::ceil((r.max.y - origin.y) * scale.y)), 0, height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace qv_launcher
