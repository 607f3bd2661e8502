/*
 * Checks the text form of keyboard shortcuts: which spellings are read, which message each bad one
 * gets, and that the written form reads back as the same chord. A last test ties the parser to the
 * settings tables by reading each default shortcut listed there.
 */
#include "qv_stream/hotkeys.hpp"

#include <gtest/gtest.h>

#include "qv_stream/settings_schema.hpp"

using qv_stream::hotkeys::Chord;
using qv_stream::hotkeys::Key;

namespace {

// Case, spaces around parts and the order of modifiers do not matter, and naming a modifier twice,
// as in "control+ctrl+F12", is no error.
TEST(Hotkeys, ParsesChords) {
  struct Case {
    const char* text;
    Chord want;
  } cases[] = {
      {"Command+Alt+D", {.option = true, .command = true, .key = Key::KeyD}},
      {"cmd + option + d", {.option = true, .command = true, .key = Key::KeyD}},
      {"META+alt+D", {.option = true, .command = true, .key = Key::KeyD}},
      {"Ctrl+Alt+Backspace", {.control = true, .option = true, .key = Key::Backspace}},
      {"control+ctrl+F12", {.control = true, .key = Key::F12}},
      {"super+win+opt+shift+7", {.option = true, .shift = true, .command = true, .key = Key::Digit7}},
      {"esc", {.key = Key::Escape}},
      {"Shift+Return", {.shift = true, .key = Key::Enter}},
      {" Del ", {.key = Key::Delete}},
      {"TAB", {.key = Key::Tab}},
      {"space", {.key = Key::Space}},
  };
  for (const auto& c : cases) {
    // The outer result fails on bad text; the inner optional is empty when the text asks for no
    // chord. Both must hold a value here.
    auto got = Chord::parse_checked(c.text);
    ASSERT_TRUE(got && *got) << c.text;
    EXPECT_EQ(**got, c.want) << c.text;
    EXPECT_EQ(Chord::parse(c.want.to_string()), c.want) << c.want.to_string();
  }
  EXPECT_EQ(Chord::parse("Ctrl+Alt+Backspace")->to_string(), "Ctrl+Alt+Backspace");
  EXPECT_EQ(qv_stream::hotkeys::code_name(Key::KeyD), "KeyD");
  EXPECT_EQ(qv_stream::hotkeys::code_name(Key::Digit0), "Digit0");
}

TEST(Hotkeys, NoChordAndErrors) {
  // "none" means no chord only as the whole text; in "none+A" below it is taken for a key name and
  // refused.
  for (const char* none : {" none ", "NONE", "", " \t"}) {
    auto got = Chord::parse_checked(none);
    ASSERT_TRUE(got) << none;
    EXPECT_EQ(*got, std::nullopt) << none;
  }
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"none+A", "unsupported hotkey key \"none\""},
      {"Ctrl+", "empty component in hotkey"},
      {"+A", "empty component in hotkey"},
      {"Ctrl++A", "empty component in hotkey"},
      {"Ctrl+ +A", "empty component in hotkey"},
      {"A+B", "a hotkey must contain exactly one key"},
      {"Ctrl+A+Foo", "a hotkey must contain exactly one key"},
      {"Foo+A", "unsupported hotkey key \"Foo\""},
      {"Shift+Ctrl", "a hotkey needs a key, not only modifiers"},
      {"Ctrl+F13", "unsupported hotkey key \"F13\""},
      {"Ctrl+F01", "unsupported hotkey key \"F01\""},
      {"Ctrl+\xC3\xA9", "unsupported hotkey key \"\xC3\xA9\""},
  };
  // Parts are judged from left to right, and this decides the message. In "Ctrl+A+Foo" the key is
  // already taken when Foo is reached, so the count is reported; in "Foo+A" Foo comes first and is
  // reported as unknown.
  for (const auto& c : cases) {
    auto got = Chord::parse_checked(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.message) << c.text;
    // parse() gives the same empty answer for bad text as for no chord, so only parse_checked()
    // can tell them apart.
    EXPECT_EQ(Chord::parse(c.text), std::nullopt) << c.text;
  }
}

TEST(Hotkeys, EveryDefaultChordParses) {
  for (const auto& field : qv_stream::settings::hotkey_fields::F)
    EXPECT_TRUE(Chord::parse_checked(field.hint)) << field.key;
}

}  // namespace
