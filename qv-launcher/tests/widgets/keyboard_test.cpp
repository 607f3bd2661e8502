/*
 * Draws a small made-up window frame by frame, feeds it keys and clicks, and checks which control
 * holds the keyboard, what gets pressed and what closes. KeyScene::draw runs the widgets and
 * writes their responses into the scene's fields, which the tests read between frames. Input set
 * before a frame takes effect when that frame is drawn, so a test sets input, draws, then checks.
 * The counters add up over a test, while the reached control and the picked option describe the
 * latest frame alone. The tests draw at least one frame before their first key.
 */
#include "widgets/keyboard.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "headless_ui.hpp"
#include "widgets/layout.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher {
namespace {

using testing::HeadlessUi;
using ui_icons::ActionButton;

// Two regions of the window, the second scrolled so that its last button starts out of
// sight, an open-able list and a dialog: what keys reach, press and close.
struct KeyScene {
  std::string name = "ab";
  std::string note;
  bool sound = false;
  int alpha = 0, beta = 0;
  std::string colour = "Green";
  // draw() empties this at its start, so it holds a choice only until the next frame. A test has
  // to read it straight after the frame in which the key went down.
  std::optional<std::string> picked;
  // Set by a test to ask for the dialog. draw() opens the popup while this is true, and cancelling
  // clears it.
  bool dialog = false;
  bool form = false;  // the right region is a form drawn in the window, which Escape answers
  // Counts cancels of the dialog and of the form together, so later checks compare running totals.
  int cancelled = 0;
  std::string shown;  // the control that showed the keyboard this frame

  // If several controls report focus in one frame, the last one drawn wins. The text passed here
  // is also what the tests look up in the recorder.
  void mark(const Response& r, const char* what) {
    if (r.focused) shown = what;
  }

  // The box and its popup are drawn in the same call, so a click on the box can open the list
  // within that frame. A pick goes into `picked` and leaves `colour` alone: the list opens on
  // "Green" again even after "Red" was chosen.
  void colour_list() {
    const Response box = ActionButton("Colour").ui();
    mark(box, "Colour");
    if (box.clicked) ImGui::OpenPopup("kb-colours");
    if (!ImGui::BeginPopup("kb-colours")) return;
    for (const char* c : {"Red", "Green", "Blue"}) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImVec2 end(at.x + 120, at.y + 30);
      const Response r = hit_area(c, at, end, keyboard::StopKind::Option);
      // Comes after the hit_area of the matching option and before the next option is added, so
      // the call belongs to this row.
      if (c == colour) keyboard::start_list_here();
      // hit_area gets an explicit rectangle; this item of the same 120 by 30 moves the layout
      // cursor on to the next row.
      ImGui::Dummy(ImVec2(120, 30));
      mark(r, c);
      if (r.clicked) {
        picked = c;
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndPopup();
  }

  void draw() {
    // Cleared before any control is drawn, so an empty string after a frame means that no control
    // reported focus.
    shown.clear();
    picked.reset();
    ImGui::BeginChild("##kb-left", ImVec2(400, 300));
    ImGui::Indent(8);  // clear of the region's clipped edge
    const Response field = text_field("##kb-name", name, "Name", 200);
    if (field.focused) shown = "Name";
    const Response a = ActionButton("Alpha").ui();
    mark(a, "Alpha");
    alpha += a.clicked;
    colour_list();
    ImGui::EndChild();
    ImGui::BeginChild("##kb-right", ImVec2(400, 120));
    ImGui::Indent(8);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const Response t = ui_icons::toggle(row, ImVec2(row.x + 300, row.y + 44), "kb-sound", sound, "Sound");
    ImGui::Dummy(ImVec2(300, 44));
    mark(t, "Sound");
    // A 400-high gap in a region 120 high puts Beta below the visible part, so reaching it by Tab
    // requires scrolling.
    ImGui::Dummy(ImVec2(10, 400));
    const Response b = ActionButton("Beta").ui();
    mark(b, "Beta");
    beta += b.clicked;
    // `form` is tested first, so without a form the region does not ask about Escape at all.
    if (form && keyboard::dialog_cancelled()) ++cancelled;
    // EndChild has to run whatever BeginChild returned, unlike EndPopup, which runs only after a
    // successful begin.
    ImGui::EndChild();
    // The popup is opened only when it is not open yet; otherwise each frame would ask to open it
    // again.
    if (dialog && !ImGui::IsPopupOpen("kb-dialog")) ImGui::OpenPopup("kb-dialog");
    if (begin_dialog("kb-dialog", 300, ImGuiWindowFlags_NoDecoration)) {
      const Response n = text_field("##kb-note", note, "Note", 200);
      if (n.focused) shown = "Note";
      const Response ok = ActionButton("Keep").ui();
      mark(ok, "Keep");
      const Response cancel = ActionButton("Cancel").ui();
      mark(cancel, "Cancel");
      if (cancel.clicked || keyboard::dialog_cancelled()) {
        ++cancelled;
        // Without this the test at the top of the dialog code would open the popup again on the
        // next frame.
        dialog = false;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
};

// A key pressed and released, a frame each, with Shift held when `shift`.
void hit(HeadlessUi& ui, KeyScene& s, ImGuiKey key, bool shift = false) {
  ImGui::GetIO().KeyShift = shift;
  // The key has to go up again in a frame of its own; a key still held would not count as newly
  // pressed the next time.
  ui.press(key, true);
  ui.frame([&] { s.draw(); });
  ui.press(key, false);
  // After this second frame `shown` describes the release frame, and a `picked` set by the key
  // going down is gone.
  ui.frame([&] { s.draw(); });
  ImGui::GetIO().KeyShift = false;
}

struct Step {
  ImGuiKey key;
  bool shift;
  const char* shown;
};

// The stops follow the drawing order: Name, Alpha, Colour, Sound, Beta. The sixth Tab wraps to
// Name, and the first Shift+Tab wraps back from there to Beta.
TEST(KeyboardOrder, TabAndShiftTabWalkEveryControlAcrossRegionsAndWrap) {
  HeadlessUi ui;
  KeyScene s;
  ui.frame([&] { s.draw(); });
  const Step steps[] = {
      {ImGuiKey_Tab, false, "Name"},  {ImGuiKey_Tab, false, "Alpha"}, {ImGuiKey_Tab, false, "Colour"},
      {ImGuiKey_Tab, false, "Sound"}, {ImGuiKey_Tab, false, "Beta"},  {ImGuiKey_Tab, false, "Name"},
      {ImGuiKey_Tab, true, "Beta"},   {ImGuiKey_Tab, true, "Sound"},  {ImGuiKey_Tab, true, "Colour"},
  };
  for (const Step& step : steps) {
    hit(ui, s, step.key, step.shift);
    EXPECT_EQ(s.shown, step.shown) << "after Tab towards " << step.shown;
    // What the keyboard reached is in sight, the button scrolled out of view included.
    const Recorded* r = ui.recorder.control(step.shown);
    ASSERT_TRUE(r);
    EXPECT_TRUE(testing::shown_whole(*r)) << step.shown;
  }
  EXPECT_EQ(s.alpha + s.beta, 0) << "moving the keyboard presses nothing";
}

TEST(KeyboardOrder, TypingAfterTabGoesToTheFieldItReached) {
  HeadlessUi ui;
  KeyScene s;
  ui.frame([&] { s.draw(); });
  hit(ui, s, ImGuiKey_Tab);
  // Characters are queued and reach the field in the next frame. They replace "ab" instead of
  // making "abxy".
  ImGui::GetIO().AddInputCharactersUTF8("xy");
  ui.frame([&] { s.draw(); });
  EXPECT_EQ(s.name, "xy");  // reached by Tab, the field's text is selected whole
  hit(ui, s, ImGuiKey_Tab);
  EXPECT_EQ(s.shown, "Alpha");
  ImGui::GetIO().AddInputCharactersUTF8("z");
  ui.frame([&] { s.draw(); });
  EXPECT_EQ(s.name, "xy") << "a field the keyboard left takes no more typing";
}

TEST(KeyboardPress, SpaceAndReturnPressTheControlWithTheRingOnce) {
  // Each key gets a fresh window, so the Tab counts below start from the same place.
  for (const ImGuiKey key : {ImGuiKey_Space, ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
    SCOPED_TRACE(key);
    HeadlessUi ui;
    KeyScene s;
    ui.frame([&] { s.draw(); });
    hit(ui, s, ImGuiKey_Tab);
    hit(ui, s, ImGuiKey_Tab);
    hit(ui, s, key);
    // One frame more than the press needs, so a press counted again afterwards would raise alpha
    // to 2.
    ui.frame([&] { s.draw(); });
    EXPECT_EQ(s.alpha, 1);
    EXPECT_EQ(s.shown, "Alpha") << "the ring stays on the pressed button";
    // From Alpha, two Tabs pass Colour and land on Sound, where the key flips the switch on and
    // then off.
    hit(ui, s, ImGuiKey_Tab);
    hit(ui, s, ImGuiKey_Tab);
    hit(ui, s, key);
    EXPECT_TRUE(s.sound);
    hit(ui, s, key);
    EXPECT_FALSE(s.sound);
    EXPECT_EQ(s.alpha + s.beta, 1);
  }
}

TEST(KeyboardPress, KeysInAFieldBeingEditedPressNothing) {
  HeadlessUi ui;
  KeyScene s;
  ui.frame([&] { s.draw(); });
  hit(ui, s, ImGuiKey_Tab);
  hit(ui, s, ImGuiKey_Tab);
  hit(ui, s, ImGuiKey_Tab, true);  // back to the field, Alpha's ring gone
  ASSERT_EQ(s.shown, "Name");
  // The key event and the typed character are separate inputs, so the space is queued beside the
  // Space key.
  ImGui::GetIO().AddInputCharacter(' ');
  hit(ui, s, ImGuiKey_Space);
  EXPECT_EQ(s.name, " ");
  hit(ui, s, ImGuiKey_Enter);
  // Alpha had the ring just before. Were it still the target of key presses, Space or Return would
  // have raised this count.
  EXPECT_EQ(s.alpha, 0);
}

TEST(KeyboardPress, APointerClickAfterKeysIsNotLost) {
  HeadlessUi ui;
  KeyScene s;
  ui.frame([&] { s.draw(); });
  const Recorded* alpha = ui.recorder.control("Alpha");
  ASSERT_TRUE(alpha);
  const ImVec2 at = alpha->center();
  ui.pointer(at, false);
  // Lets the pointer settle over Alpha before the keys take over.
  ui.frame([&] { s.draw(); });
  hit(ui, s, ImGuiKey_Tab);
  hit(ui, s, ImGuiKey_Tab);
  hit(ui, s, ImGuiKey_Space);
  ASSERT_EQ(s.alpha, 1);
  // The pointer never moved: pressed where it rests.
  ui.pointer(at, true);
  ui.frame([&] { s.draw(); });
  ui.pointer(at, false);
  ui.frame([&] { s.draw(); });
  // One press came from Space and one from the pointer. The count is read after both the down and
  // the up frame.
  EXPECT_EQ(s.alpha, 2);
}

TEST(KeyboardLists, ArrowsChooseReturnPicksEscapeAndTabClose) {
  HeadlessUi ui;
  KeyScene s;
  ui.frame([&] { s.draw(); });
  // The three Tabs reach Colour only when nothing holds the keyboard yet. The later parts start on
  // the box and need just Space.
  auto open_list = [&] {
    hit(ui, s, ImGuiKey_Tab);
    hit(ui, s, ImGuiKey_Tab);
    hit(ui, s, ImGuiKey_Tab);
    ASSERT_EQ(s.shown, "Colour");
    hit(ui, s, ImGuiKey_Space);
    ASSERT_TRUE(ImGui::IsPopupOpen("kb-colours", ImGuiPopupFlags_AnyPopupId));
  };
  open_list();
  EXPECT_EQ(s.shown, "Green") << "the list opens on its current choice";
  hit(ui, s, ImGuiKey_DownArrow);
  EXPECT_EQ(s.shown, "Blue");
  hit(ui, s, ImGuiKey_DownArrow);
  EXPECT_EQ(s.shown, "Blue") << "the last choice stays";
  // Two steps up from Blue: Green, then Red.
  hit(ui, s, ImGuiKey_UpArrow);
  hit(ui, s, ImGuiKey_UpArrow);
  EXPECT_EQ(s.shown, "Red");
  // Pressed by hand instead of through hit(), whose release frame would empty `picked` before it
  // could be read.
  ui.press(ImGuiKey_Enter, true);
  ui.frame([&] { s.draw(); });
  EXPECT_EQ(s.picked, "Red");
  ui.press(ImGuiKey_Enter, false);
  ui.frame([&] { s.draw(); });
  EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
  EXPECT_TRUE(GImGui->OpenPopupStack.empty());
  EXPECT_EQ(s.shown, "Colour") << "the keyboard goes back to the box";

  hit(ui, s, ImGuiKey_Space);
  hit(ui, s, ImGuiKey_DownArrow);
  hit(ui, s, ImGuiKey_Escape);
  EXPECT_TRUE(GImGui->OpenPopupStack.empty());
  EXPECT_FALSE(s.picked);
  EXPECT_EQ(s.shown, "Colour");

  hit(ui, s, ImGuiKey_Space);
  hit(ui, s, ImGuiKey_Tab);
  EXPECT_TRUE(GImGui->OpenPopupStack.empty());
  EXPECT_EQ(s.shown, "Sound") << "Tab leaves the list for the control after its box";
}

// However the list opened, the first arrow moves from its current choice (the last one
// here); opened by a click, it shows no ring until a key is used.
TEST(KeyboardLists, AListOpenedByAClickStartsOnItsCurrentChoice) {
  // The list starts on Blue, its last row: Down has nowhere to go and stays, Up moves to Green. A
  // list that started at the top would give other answers.
  const struct {
    ImGuiKey key;
    const char* reached;
  } rows[] = {{ImGuiKey_DownArrow, "Blue"}, {ImGuiKey_UpArrow, "Green"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reached);
    HeadlessUi ui;
    KeyScene s;
    s.colour = "Blue";
    ui.frame([&] { s.draw(); });
    const Recorded* box = ui.recorder.control("Colour");
    ASSERT_TRUE(box);
    ui.click(box->center(), [&] { s.draw(); });
    ASSERT_TRUE(ImGui::IsPopupOpen("kb-colours", ImGuiPopupFlags_AnyPopupId));
    EXPECT_EQ(s.shown, "");
    hit(ui, s, r.key);
    EXPECT_EQ(s.shown, r.reached);
    ui.press(ImGuiKey_Enter, true);
    ui.frame([&] { s.draw(); });
    EXPECT_EQ(s.picked, r.reached);
    ui.press(ImGuiKey_Enter, false);
    ui.frame([&] { s.draw(); });
  }
}

// A dialog's cancel drops what its fields were given: Escape in one of them answers the
// dialog at once. A field beside a form keeps its Escape, which gives it back its text.
TEST(KeyboardDialogs, TabStaysInTheDialogAndEscapeCancelsItFromItsOwnFieldToo) {
  HeadlessUi ui;
  KeyScene s;
  s.dialog = true;
  ui.frame([&] { s.draw(); });
  ui.frame([&] { s.draw(); });
  // A dialog opens with the keyboard on its first control, the ring hidden until a key
  // is used: Tab goes on from there.
  const Step steps[] = {{ImGuiKey_Tab, false, "Keep"}, {ImGuiKey_Tab, false, "Cancel"}, {ImGuiKey_Tab, false, "Note"},
                        {ImGuiKey_Tab, false, "Keep"}, {ImGuiKey_Tab, true, "Note"}};
  // From Note, the Tabs give Keep, Cancel, Note and Keep, and Shift+Tab returns to Note. No
  // control of the window behind takes part.
  for (const Step& step : steps) {
    hit(ui, s, step.key, step.shift);
    EXPECT_EQ(s.shown, step.shown);
  }
  ASSERT_EQ(s.shown, "Note");
  ImGui::GetIO().AddInputCharactersUTF8("hi");
  ui.frame([&] { s.draw(); });
  hit(ui, s, ImGuiKey_Escape);
  EXPECT_EQ(s.cancelled, 1) << "one Escape, the field being edited";
  // Nothing in the scene clears `note`, so the empty text shows what the widgets themselves did on
  // Escape.
  EXPECT_EQ(s.note, "");
  EXPECT_FALSE(ImGui::IsPopupOpen("kb-dialog", ImGuiPopupFlags_AnyPopupId));
  // With the dialog closed and no form, another Escape has nothing to answer it, so the total
  // stays at 1.
  hit(ui, s, ImGuiKey_Escape);
  EXPECT_EQ(s.cancelled, 1);
  EXPECT_EQ(s.alpha + s.beta, 0);

  s.form = true;
  // The window has five stops, so one round is enough; the limit of 8 ends the loop if Name is
  // never reached.
  for (int tabs = 0; s.shown != "Name" && tabs < 8; ++tabs) hit(ui, s, ImGuiKey_Tab);
  ASSERT_EQ(s.shown, "Name");
  ImGui::GetIO().AddInputCharactersUTF8("cd");
  ui.frame([&] { s.draw(); });
  hit(ui, s, ImGuiKey_Escape);
  EXPECT_EQ(s.name, "ab");
  EXPECT_EQ(s.cancelled, 1) << "the field is not the form's";
  hit(ui, s, ImGuiKey_Escape);
  EXPECT_EQ(s.cancelled, 2) << "outside any field Escape answers the form";
}

// The colours the foreground list painted: where the ring goes.
std::vector<ImU32> foreground_colours() {
  // Holds one entry per vertex, repeats included, in drawing order.
  std::vector<ImU32> out;
  for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer) out.push_back(v.col);
  return out;
}

TEST(KeyboardRing, ShownAroundTheControlTheKeyboardReachedAndGoneOnAClick) {
  HeadlessUi ui;
  KeyScene s;
  ui.frame([&] { s.draw(); });
  const ImU32 ring = packed(palette::kViolet);
  auto ring_shown = [&] { return std::ranges::count(foreground_colours(), ring) > 0; };
  EXPECT_FALSE(ring_shown());
  hit(ui, s, ImGuiKey_Tab);
  hit(ui, s, ImGuiKey_Tab);
  ASSERT_EQ(s.shown, "Alpha");
  ASSERT_TRUE(ring_shown());
  const Recorded* alpha = ui.recorder.control("Alpha");
  ASSERT_TRUE(alpha);
  ImRect painted;
  for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer)
    if (v.col == ring) painted.Add(v.pos);
  EXPECT_TRUE(painted.Contains(ImRect(alpha->min, alpha->max)));
  // The ring may be less than 14 wider than the button: around a button 80 wide it must stay under
  // 94, while the region is 400 wide.
  EXPECT_LT(painted.GetWidth(), alpha->max.x - alpha->min.x + 14) << "a ring close around it, not a region";
  ui.click(ImVec2(380, 280), [&] { s.draw(); });
  EXPECT_FALSE(ring_shown());
  // The click ends the reported focus as well as the painted ring.
  EXPECT_EQ(s.shown, "");
}

}  // namespace
}  // namespace qv_launcher
