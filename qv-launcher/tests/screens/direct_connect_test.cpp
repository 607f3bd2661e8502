/*
 * Drives the direct-connect card without a real window: first its width arithmetic and the
 * chain-link drawing, then the card body alone, then the card inside the whole shell. The body
 * tests feed a state and inputs into draw, gather the request a frame returns, and read positions
 * and texts back from the recorder, so a frame has to be drawn before a control can be found or
 * clicked. The shell tests go one step further and check that the request leaves the frame as a
 * Probe action.
 */
#include "screens/direct_connect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "qv_net/probe.hpp"
#include "support_fakes.hpp"
#include "testsupport/temp_dir.hpp"
#include "widgets/layout.hpp"

namespace qv_launcher {
namespace {

namespace dc = direct_connect;
using testing::HeadlessUi;
using End = HeadlessUi::End;

// In one row the address takes what the fixed port (96), button (110) and two gaps leave: 700 - 96
// - 110 - 2 × 10 = 474, and 620 with a gap of 8 gives 398. Stacked, the address has the full width
// and the port shares the second row with an 82-wide button: 400 - 82 - 10 = 308. At 150 that
// would leave 58, so the port stops at its floor of 96.
TEST(DirectConnectLayout, OneRowFrom620WideStackedBelow) {
  struct Case {
    float width;
    float spacing;
    dc::Layout layout;
  } cases[] = {
      {700, 10, {true, 474, 96, 110}},
      {620, 10, {true, 394, 96, 110}},
      {619.9f, 10, {false, 619.9f, 527.9f, 82}},
      {620, 8, {true, 398, 96, 110}},
      {400, 10, {false, 400, 308, 82}},
      {150, 10, {false, 150, 96, 82}},
  };
  for (const Case& c : cases) {
    const dc::Layout l = dc::layout(c.width, c.spacing);
    EXPECT_EQ(l.one_row, c.layout.one_row) << c.width;
    EXPECT_FLOAT_EQ(l.address_width, c.layout.address_width) << c.width;
    EXPECT_FLOAT_EQ(l.port_width, c.layout.port_width) << c.width;
    EXPECT_FLOAT_EQ(l.button_width, c.layout.button_width) << c.width;
  }
}

// Each link's half circle (radius 4, centre 4√2 out along the diagonal) reaches 4 + 4√2
// from the centre in x and y; a 1.8-wide stroke adds its half width there.
TEST(ChainLink, LinksReachTheirHalfCirclesOnBothSidesInTheColour) {
  HeadlessUi ui;
  const ImVec2 centre(100, 60);
  ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
  bool one_colour = true;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill);  // exact outlines
    // The window's draw list may already hold vertices, so only those added from here on are
    // measured.
    const int first = dl->VtxBuffer.Size;
    remote_view::paint_chain_link(dl, palette::kGreen, centre);
    // An ASSERT inside the lambda leaves only the lambda, so after a failure here the checks below
    // still run, on the untouched corners.
    ASSERT_GT(dl->VtxBuffer.Size, first);
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = dl->VtxBuffer[i];
      lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
      hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
      one_colour = one_colour && v.col == packed(palette::kGreen);
    }
  });
  // The outermost arc points' neighbouring segments lean 3.75° off the axis.
  const float reach = 4 + 4 * std::numbers::sqrt2_v<float> + 0.9f * std::cos(std::numbers::pi_v<float> / 48);
  // reach is about 4 + 5.657 + 0.898 = 10.555, so the box should run from 89.445 to 110.555 in x
  // and from 49.445 to 70.555 in y.
  EXPECT_NEAR(lo.x, centre.x - reach, 0.01f);
  EXPECT_NEAR(hi.x, centre.x + reach, 0.01f);
  EXPECT_NEAR(lo.y, centre.y - reach, 0.01f);
  EXPECT_NEAR(hi.y, centre.y + reach, 0.01f);
  EXPECT_TRUE(one_colour);
}

// The card body alone, `width` points wide, gathering each frame's request.
class DirectConnectCard : public ::testing::Test {
 protected:
  // Returns the frame callback with width captured by value, so it can be kept and drawn many
  // times. State, inputs and requests live in the fixture and carry over from one frame to the
  // next; requests grows until a test clears it.
  auto body(float width) {
    return [this, width] {
      MaxWidth narrow(width);
      const ImVec2 top = ImGui::GetCursorScreenPos();
      if (auto r = dc::draw(in, s).request) requests.push_back(*r);
      height = ImGui::GetCursorScreenPos().y - top.y;
    };
  }
  const Recorded* control(std::string_view id) { return ui.recorder.control_id(id); }

  HeadlessUi ui;
  dc::State s;
  dc::Inputs in;
  std::vector<std::string> requests;
  float height = 0;
};

TEST_F(DirectConnectCard, FieldsShareARowOnlyFrom620Wide) {
  for (const float width : {620.0f, 619.9f}) {
    ui.frame(body(width));
    const Recorded* address = control("##direct-address");
    const Recorded* port = control("##direct-port");
    const Recorded* button = control("direct-connect");
    ASSERT_TRUE(address && port && button);
    const bool one_row = width >= 620;
    EXPECT_EQ(std::abs(address->center().y - button->center().y) < 1, one_row) << width;
    EXPECT_NEAR(port->center().y, button->center().y, 1) << width;
    EXPECT_FLOAT_EQ(button->max.x - button->min.x, one_row ? 110 : 82) << width;
    EXPECT_NEAR(button->max.x - address->min.x, width, 13) << width;
    if (!one_row) {
      EXPECT_GT(port->min.y, address->max.y + 8) << width;
    }
  }
}

TEST_F(DirectConnectCard, EnterConnectsFromTheAddressFieldOnly) {
  auto card = body(700);
  s.address = "10.0.0.5";
  s.port.clear();
  // The port keeps its spaces as typed; they are trimmed only in the request, which is why the
  // target below ends in a bare 5900.
  ui.type("Port", " 5900 ", End::Enter, card);
  EXPECT_TRUE(requests.empty()) << "Enter in the port field";
  EXPECT_EQ(s.port, " 5900 ");
  // Escape discards the 9 that was typed, so the address is unchanged for the step that follows.
  ui.type("Hostname or IP address", "9", End::Escape, card);
  EXPECT_TRUE(requests.empty()) << "the address field left without Enter";
  EXPECT_EQ(s.address, "10.0.0.5");
  ui.type("Hostname or IP address", "", End::Enter, card);
  EXPECT_EQ(requests, std::vector<std::string>{"10.0.0.5:5900"});
  for (int i = 0; i < 3; ++i) ui.frame(card);
  EXPECT_EQ(requests.size(), 1u) << "one request per Enter";
}

TEST_F(DirectConnectCard, ButtonRequestsTheBuiltTargetOrNothing) {
  struct Case {
    const char* address;
    const char* port;
    std::optional<std::string> request;
  } cases[] = {
      {"  10.0.0.5:7000 ", "5900", "10.0.0.5:7000"},
      {"fe80::1", "5900", "fe80::1"},
      {"10.0.0.5", "", "10.0.0.5"},
      {"host.example", "7000", "host.example:7000"},
      {"   ", "5900", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const float width : {700.0f, 400.0f}) {
      // Aggregate order is address, then port. The whole state is replaced, so nothing carries
      // over from the previous width.
      s = {c.address, c.port};
      requests.clear();
      ui.frame(body(width));
      const Recorded* connect = control("direct-connect");
      ASSERT_TRUE(connect) << width;
      ui.click(connect->center(), body(width));
      EXPECT_EQ(requests.empty() ? std::nullopt : std::optional(requests.back()), c.request) << c.address << width;
      EXPECT_LE(requests.size(), 1u);
      EXPECT_EQ(s.address, c.address) << "the typed texts stay";
    }
  }
}

TEST_F(DirectConnectCard, StatusRowOnlyWithAStatusWrappedInTheBody) {
  ui.frame(body(400));
  const float without = height;
  in.status = "Connecting to 10.0.0.5:7000…";
  ui.frame(body(400));
  // One status line costs a gap of 4 and a line of 16, so the card grows by 20.
  EXPECT_FLOAT_EQ(height - without, 4 + 16);
  EXPECT_TRUE(ui.recorder.has_text("Connecting to 10.0.0.5:7000…"));

  // A long failure is shown whole, on as many lines as it takes, inside the body.
  in.status = "Could not reach 10.0.0.5:7000.\n\n" + std::string(20, 'x') + " " + std::string(200, 'y');
  ui.frame(body(400));
  // The bound of 52 is the gap plus three lines, so the text has to run past a third line.
  EXPECT_GT(height - without, 4 + 3 * 16);
  const Recorded* shown = ui.recorder.text(in.status);
  ASSERT_TRUE(shown);
  EXPECT_LE(shown->max.x - shown->min.x, 400);
}

// The probe's fixed answer under the composed first line is said in the interface language.
TEST_F(DirectConnectCard, AProbeThatGotNoAnswerSaysSoInTheInterfaceLanguage) {
  in.status = "Could not reach 10.0.0.5:7000.\n\n" + std::string(qv_net::kProbeNoAnswer);
  const std::pair<i18n::Language, std::string_view> rows[] = {
      {i18n::Language::English, "Could not reach 10.0.0.5:7000.\n\nNo answer within 5 seconds"},
      {i18n::Language::Korean, "10.0.0.5:7000에 연결할 수 없습니다.\n\n5초 안에 응답이 없습니다"},
      {i18n::Language::Japanese, "10.0.0.5:7000 に接続できません。\n\n5秒以内に応答がありません"}};
  for (const auto& [l, shown] : rows) {
    // The same status string is drawn each time, so the translation has to happen while drawing,
    // not when the status was set.
    i18n::set_resolved(l);
    ui.frame(body(400));
    EXPECT_TRUE(ui.recorder.has_text(std::string(shown))) << shown;
  }
  // The resolved language is shared by the whole process, and other tests look controls up by
  // their English labels.
  i18n::set_resolved(i18n::Language::English);
}

// The card on the Remote tab of the shell: a request becomes the frame's Probe.
class DirectConnectTab : public ::testing::Test {
 protected:
  void SetUp() override {
    h->support = support::State::load(backend);
    h->tab = Tab::Remote;
  }

  // Declared before backend, whose initializer builds its file path from it.
  testsupport::TempDir dir;
  std::shared_ptr<support_fakes::FakeBackend> backend =
      std::make_shared<support_fakes::FakeBackend>(dir / "launcher.conf");
  HeadlessUi ui;
  testing::Harness h;
};

// A fresh launcher's port is 7000, shared with the Computers page's add form.
TEST_F(DirectConnectTab, EnterInTheAddressFieldProbesTheTargetOnTheDefaultPort) {
  const auto action = ui.type("Hostname or IP address", "10.0.0.5", End::Enter, *h);
  ASSERT_TRUE(action && std::holds_alternative<actions::Probe>(*action));
  EXPECT_EQ(std::get<actions::Probe>(*action).address, "10.0.0.5:7000");
  EXPECT_EQ(h->direct_connect.address, "10.0.0.5");

  const Recorded* connect = ui.scroll_to("Connect", *h);
  ASSERT_TRUE(connect);
  const ImVec2 at = connect->center();
  std::optional<Action> clicked;
  // Hover, press and release each get a frame of their own; the action is kept from whichever of
  // them returns it.
  for (const bool down : {false, true, false}) {
    ui.pointer(at, down);
    if (auto a = ui.draw(*h)) clicked = std::move(a);
  }
  ASSERT_TRUE(clicked && std::holds_alternative<actions::Probe>(*clicked));
  EXPECT_EQ(std::get<actions::Probe>(*clicked).address, "10.0.0.5:7000");
}

TEST_F(DirectConnectTab, StatusLineShowsTheNoticeOfThePersonalSpaceOnly) {
  h->status = "'10.0.0.5' is not ip:port";
  ui.draw(*h);
  ui.scroll_to("Hostname or IP address", *h);
  EXPECT_TRUE(ui.recorder.has_text("'10.0.0.5' is not ip:port"));
  // Selecting a workspace leaves status itself unchanged; only its display goes away.
  h->team.selected_workspace = "ws-1";
  ui.draw(*h);
  EXPECT_FALSE(ui.recorder.has_text("'10.0.0.5' is not ip:port"));
}

}  // namespace
}  // namespace qv_launcher
