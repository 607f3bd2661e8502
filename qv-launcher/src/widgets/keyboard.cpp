#include "widgets/keyboard.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "widgets/color.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::keyboard {

namespace {

struct Stop {
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
  ImRect rect;
  ImGuiID scope = 0;
  StopKind kind = StopKind::Control;
};

struct State {
  ImGuiContext* context = nullptr;
  int tab_key = -1;
  std::vector<Stop> drawing;  // this frame's order so far
  std::vector<Stop> drawn;    // the last frame's
  bool escape = false;        // pressed, and neither a field nor a list took it
  // Pressed while a field was being edited: where that field lies. A dialog around it
  // answers too, since its cancel drops the typing anyway.
  ImGuiWindow* escape_field = nullptr;
  // The keyboard moved or pressed last, not the pointer: the ring shows. The toolkit
  // hides it at every frame's start while its own navigation is off.
  bool ring = false;
  // A Tab read with text for the field being edited: it moves on in the next frame.
  std::optional<bool> tab_back;
};

State& state() {
  static State s;
  return s;
}

bool enabled_here() { return state().context == GImGui && state().tab_key >= 0; }

bool pressed(int key_index) { return key_index >= 0 && ImGui::IsKeyPressed(key_index, true); }
bool pressed_once(int key_index) { return key_index >= 0 && ImGui::IsKeyPressed(key_index, false); }
bool map_pressed(ImGuiKey key) { return pressed(ImGui::GetIO().KeyMap[key]); }
bool map_pressed_once(ImGuiKey key) { return pressed_once(ImGui::GetIO().KeyMap[key]); }

const Stop* find(const std::vector<Stop>& stops, ImGuiID id) {
  if (id == 0) return nullptr;
  const auto it = std::ranges::find(stops, id, &Stop::id);
  return it == stops.end() ? nullptr : &*it;
}

// The open popup on top: a dialog or a list; null when none.
ImGuiWindow* top_popup() {
  const ImGuiContext& g = *GImGui;
  for (int i = g.OpenPopupStack.Size - 1; i >= 0; --i)
    if (ImGuiWindow* w = g.OpenPopupStack[i].Window; w && w->WasActive) return w;
  return nullptr;
}

bool is_list(const ImGuiWindow* popup) { return popup && !(popup->Flags & ImGuiWindowFlags_Modal); }

void close_list(ImGuiWindow* list) {
  const ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.OpenPopupStack.Size; ++i)
    if (g.OpenPopupStack[i].Window == list) {
      ImGui::ClosePopupToLevel(i, true);
      return;
    }
}

// The stops a key may reach: those of the top popup while one is open.
std::vector<const Stop*> reachable(const std::vector<Stop>& stops, ImGuiWindow* popup, bool options) {
  std::vector<const Stop*> out;
  for (const Stop& s : stops) {
    if (!s.window || !s.window->WasActive) continue;
    if (popup ? s.window->RootWindow != popup : s.window->RootWindow->Flags & ImGuiWindowFlags_Popup) continue;
    if (!options && s.kind == StopKind::Option) continue;
    out.push_back(&s);
  }
  return out;
}

void move_to(const Stop& s) {
  ImGuiContext& g = *GImGui;
  if (g.ActiveId != 0 && g.ActiveId != s.id) ImGui::ClearActiveID();
  ImGui::FocusWindow(s.window);
  const ImVec2 origin = s.window->Pos;
  ImGui::SetNavID(s.id, ImGuiNavLayer_Main, s.scope,
                  ImRect(s.rect.Min.x - origin.x, s.rect.Min.y - origin.y, s.rect.Max.x - origin.x, s.rect.Max.y - origin.y));
  g.NavDisableHighlight = false;
  state().ring = true;
  // A text field starts its edit this frame, before any key typed after the Tab.
  if (s.kind == StopKind::Text) {
    g.NavActivateInputId = s.id;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
  }
  ImGui::ScrollToRect(s.window, s.rect);
}

// The index of `id` among `stops`, or -1.
int index_of(const std::vector<const Stop*>& stops, ImGuiID id) {
  if (id == 0) return -1;
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (stops[i]->id == id) return static_cast<int>(i);
  return -1;
}

void tab(bool back) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* popup = top_popup();
  // Tab leaves an open list for the control after the one that opened it.
  if (is_list(popup)) {
    close_list(popup);
    popup = top_popup();
  }
  const std::vector<const Stop*> stops = reachable(state().drawn, popup, false);
  if (stops.empty()) return;
  const int n = static_cast<int>(stops.size());
  int at = index_of(stops, g.ActiveId);
  if (at < 0) at = index_of(stops, g.NavId);
  const int next = at < 0 ? (back ? n - 1 : 0) : (at + (back ? n - 1 : 1)) % n;
  move_to(*stops[static_cast<std::size_t>(next)]);
}

void arrow_in_list(ImGuiWindow* list, bool up) {
  const std::vector<const Stop*> stops = reachable(state().drawn, list, true);
  if (stops.empty()) return;
  const int n = static_cast<int>(stops.size());
  const int at = index_of(stops, GImGui->NavId);
  const int next = at < 0 ? (up ? n - 1 : 0) : std::clamp(at + (up ? -1 : 1), 0, n - 1);
  move_to(*stops[static_cast<std::size_t>(next)]);
}

// Space or Return on the control with the ring presses it in this frame, as a click would.
void press_focused() {
  ImGuiContext& g = *GImGui;
  g.NavDisableHighlight = false;
  state().ring = true;
  g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
  g.NavActivateFlags = ImGuiActivateFlags_None;
}

}  // namespace

void enable(ImGuiIO& io) {
  State& s = state();
  s = State{};
  s.context = GImGui;
  s.tab_key = io.KeyMap[ImGuiKey_Tab];
  io.KeyMap[ImGuiKey_Tab] = -1;
}

void begin_frame() {
  if (!enabled_here()) return;
  State& s = state();
  s.drawn = std::move(s.drawing);
  s.drawing.clear();
  s.escape = false;
  s.escape_field = nullptr;
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  // The toolkit stops hovering after a key press until the pointer moves: a click on
  // the spot the pointer rests on would be lost.
  g.NavDisableMouseHover = false;
  for (const bool clicked : io.MouseClicked) s.ring = s.ring && !clicked;
  g.NavDisableHighlight = !s.ring;
  const Stop* nav = find(s.drawn, g.NavId);
  // A control pressed by keyboard holds the toolkit's active item for the frame of the
  // press only; a key of the next frame would take it for a field being edited.
  if (g.ActiveId != 0 && g.ActiveIdSource == ImGuiInputSource_Nav && g.ActiveId == g.NavId && nav &&
      nav->kind != StopKind::Text)
    ImGui::ClearActiveID();
  if (const std::optional<bool> back = std::exchange(s.tab_back, std::nullopt)) return tab(*back);
  if (io.KeyCtrl || io.KeyAlt || io.KeySuper) return;
  if (pressed(s.tab_key)) {
    // The field reads the frame's text before the Tab that ends its edit, as typed.
    if (g.ActiveId != 0 && !io.InputQueueCharacters.empty()) {
      s.tab_back = io.KeyShift;
      return;
    }
    return tab(io.KeyShift);
  }
  if (io.KeyShift) return;
  const bool typing = g.ActiveId != 0;
  ImGuiWindow* popup = top_popup();
  if (map_pressed_once(ImGuiKey_Escape)) {
    if (typing) {
      if (const Stop* field = find(s.drawn, g.ActiveId); field && field->kind == StopKind::Text)
        s.escape_field = field->window;
    } else if (is_list(popup)) {
      close_list(popup);
    } else {
      s.escape = true;
    }
    return;
  }
  if (is_list(popup) && !typing) {
    if (map_pressed(ImGuiKey_UpArrow)) return arrow_in_list(popup, true);
    if (map_pressed(ImGuiKey_DownArrow)) return arrow_in_list(popup, false);
  }
  const bool activate =
      map_pressed_once(ImGuiKey_Space) || map_pressed_once(ImGuiKey_Enter) || map_pressed_once(ImGuiKey_KeyPadEnter);
  if (activate && !typing && g.NavId != 0 && !g.NavDisableHighlight && nav && nav->kind != StopKind::Text)
    press_focused();
}

void tab_stop(StopKind kind) {
  if (!enabled_here() || !ui_enabled() || kind == StopKind::None) return;
  const ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // A region that skips its items submitted none: the last item is an earlier one.
  std::vector<Stop>& order = state().drawing;
  if (window->SkipItems || g.LastItemData.ID == 0 || (!order.empty() && order.back().id == g.LastItemData.ID)) return;
  order.push_back(Stop{g.LastItemData.ID, window, g.LastItemData.Rect, window->DC.NavFocusScopeIdCurrent, kind});
}

bool has_focus() {
  const ImGuiContext& g = *GImGui;
  return g.NavId != 0 && g.NavId == g.LastItemData.ID && !g.NavDisableHighlight;
}

void focus_ring(ImVec2 min, ImVec2 max, float rounding) {
  if (!has_focus()) return;
  ImGuiWindow* window = GImGui->CurrentWindow;
  // Above whatever the control and its neighbours paint later, cut to its region.
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->PushClipRect(window->ClipRect.Min, window->ClipRect.Max);
  dl->AddRect(ImVec2(min.x - 3, min.y - 3), ImVec2(max.x + 3, max.y + 3), packed(palette::kViolet), rounding + 3, 0, 2);
  dl->PopClipRect();
}

void start_list_here() {
  ImGuiContext& g = *GImGui;
  if (!enabled_here() || !ImGui::IsWindowAppearing() || g.LastItemData.ID == 0) return;
  // The ring shows while the keyboard is in use: when a key opened the list. Opened by a
  // click, the list still starts there, so the first arrow moves from the current choice.
  const bool ring = !g.NavDisableHighlight;
  ImGui::SetFocusID(g.LastItemData.ID, g.CurrentWindow);
  g.NavDisableHighlight = !ring;
  state().ring = ring;
  // The toolkit would put its own first item in place of it in the next frame.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
}

int arrow_step() {
  if (!enabled_here()) return 0;
  ImGuiContext& g = *GImGui;
  // A click leaves the keyboard on the control as Tab does, only with the ring hidden.
  if (g.NavId == 0 || g.NavId != g.LastItemData.ID) return 0;
  if (g.ActiveId != 0 && g.ActiveId != g.LastItemData.ID) return 0;
  const int step = map_pressed(ImGuiKey_LeftArrow) ? -1 : map_pressed(ImGuiKey_RightArrow) ? 1 : 0;
  if (step != 0) {
    g.NavDisableHighlight = false;
    state().ring = true;
  }
  return step;
}

bool in_order(ImGuiID window, ImVec2 point) {
  return std::ranges::any_of(state().drawing, [&](const Stop& s) {
    return s.window && s.window->ID == window && s.rect.Contains(point);
  });
}

ImGuiInputTextFlags take_keyboard_selected(bool opened) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Remembered with the field's window under the id the next item gets.
  const ImGuiID asked_id = ImGui::GetID("##take-keyboard-selected");
  const int frame = ImGui::GetFrameCount();
  if (opened) {
    ImGui::SetKeyboardFocusHere();
    storage->SetInt(asked_id, frame);
    return ImGuiInputTextFlags_AutoSelectAll;
  }
  return storage->GetInt(asked_id, -1) == frame - 1 ? ImGuiInputTextFlags_AutoSelectAll : 0;
}

bool dialog_cancelled() {
  State& s = state();
  if (!enabled_here() || (!s.escape && !s.escape_field)) return false;
  // A form drawn in the window itself answers while no dialog or list is over it.
  ImGuiWindow* current = ImGui::GetCurrentWindow();
  ImGuiWindow* root = current->RootWindow;
  if (top_popup() != ((root->Flags & ImGuiWindowFlags_Popup) ? root : nullptr)) return false;
  // A field's Escape is this dialog's only when the field is one of its own.
  if (!s.escape && !ImGui::IsWindowChildOf(s.escape_field, current, false)) return false;
  s.escape = false;
  s.escape_field = nullptr;
  return true;
}

}  // namespace qv_launcher::keyboard
