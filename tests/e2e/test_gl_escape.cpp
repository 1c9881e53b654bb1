// The OpenGL escape interface from a client process: OPENGL_GETINFO, the
// size rules of the sub-command table, the dispatcher's own sub-commands,
// hostile handles, the switched-away desktop, the configuration query, and
// a texture level's transient-pool address in the reply.
#include "gl_stack.h"
#include "machines.h"

namespace {

using gltest::GlStack;

class GlEscapeTest : public GlStack {
 protected:
  void SetUp() override { Boot(); }
};

TEST_F(GlEscapeTest, GetInfoTestsItsInputBeforeItAnswersTheClientDriverName) {
  struct Case {
    std::vector<uint8_t> in;
    ULONG cjOut;
    LONG status;
  };
  const Case cases[] = {
      {Words({0}), OGL_GETINFO_MIN_OUT, 1},
      {Words({0, 7}), 600, 1},
      {Words({0}), OGL_GETINFO_MIN_OUT - 1, -1},  // one byte short
      {Words({1}), OGL_GETINFO_MIN_OUT, -1},      // a selector nobody answers
      {{0, 0, 0}, OGL_GETINFO_MIN_OUT, -1},       // shorter than its selector
      {{}, OGL_GETINFO_MIN_OUT, -1},              // no input at all
      {Words({0}), 0, -1},                        // no output at all
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Esc(client_, OPENGL_GETINFO, c.in, &out, c.cjOut), c.status) << c.in.size() << " " << c.cjOut;
    if (c.status != 1) continue;
    EXPECT_EQ(Word(out, 0), OGL_GETINFO_VERSION);
    EXPECT_EQ(Word(out, 1), OGL_DRIVER_VERSION);
    std::u16string name;
    for (size_t i = offsetof(OglGetInfoReply, awcName); i + 1 < out.size() && (out[i] || out[i + 1]); i += 2)
      name += static_cast<char16_t>(out[i] | out[i + 1] << 8);
    EXPECT_EQ(name, u"" OGL_CLIENT_DRIVER_NAME);
  }
}

// Every row's size rules, checked before any handler runs: none of these
// requests names a live context, so a request that passes its rules meets
// the handler's refusal of the handle, or the dispatcher's own answer.
TEST_F(GlEscapeTest, EachSubCommandChecksItsSizesInTheTablesOrder) {
  constexpr LONG kPasses = 0x7FFF;  // any status but a size refusal
  struct Case {
    ULONG sub;
    ULONG cjIn;
    ULONG cjOut;
    LONG status;
    ULONG n = 0;  // the word at offset 24
  };
  const Case cases[] = {
      {GLINT_CMD_NOP, 19, 0, -18},
      {GLINT_CMD_NOP, 20, 0, 1},
      {99, 20, 0, 0},
      {137, 40, 0, 0},
      {145, 40, 0, 0},
      {307, 40, 0, 0},
      {0x80000064, 40, 0, 0},
      {GLINT_CMD_SEND_DATA, 19, 0, -18},
      {GLINT_CMD_SEND_DATA, 20, 0, -11},
      {GLINT_CMD_QUERY_CONFIG, 16, 143, -19},
      {GLINT_CMD_QUERY_CONFIG, 16, 0, -19},  // no output: the engine passes none
      {GLINT_CMD_QUERY_CONFIG, 16, 144, 1},
      {GLINT_CMD_SET_CONTEXT, 19, 4, -18},
      {GLINT_CMD_SET_CONTEXT, 20, 3, -19},
      {GLINT_CMD_SET_CONTEXT, 20, 0, -19},
      {GLINT_CMD_SET_CONTEXT, 20, 4, -11},
      {GLINT_CMD_CREATE_CONTEXT, 20, 23, -19},
      {GLINT_CMD_CREATE_CONTEXT, 20, 24, -17},  // the escape names no window
      {GLINT_CMD_CREATE_CONTEXT_EX, 23, 24, -18},
      {GLINT_CMD_CREATE_CONTEXT_DMA, 27, 24, -18},
      {GLINT_CMD_DELETE_CONTEXT, 19, 0, -18},
      {GLINT_CMD_DELETE_CONTEXT, 20, 0, -11},
      {GLINT_CMD_MAP_MEMORY, 23, 0, -18},
      {GLINT_CMD_USER_WRITEMASK, 24, 16, kPasses},  // runs without a reply buffer
      {GLINT_CMD_SET_LAYER_PALETTE, 43, 0, -18, 4},
      {GLINT_CMD_SET_LAYER_PALETTE, 44, 0, kPasses, 4},
      {GLINT_CMD_SET_LAYER_PALETTE, 28, 0, -18, 0x40000000},  // 28 + 4n past 32 bits
      {GLINT_CMD_GET_LAYER_PALETTE, 28, 7, -19, 2},
      {GLINT_CMD_GET_LAYER_PALETTE, 28, 8, kPasses, 2},
      {GLINT_CMD_GET_LAYER_PALETTE, 28, 4, -19, 0x40000000},  // 4n past 32 bits
      {GLINT_CMD_UPDATE_TMAP_LB_DATA, 80, 3, -19},
      {GLINT_CMD_MAP_DMA_MEMORY, 28, 7, -18},
      {GLINT_CMD_MAP_DMA_MEMORY, 27, 8, -18},
      {GLINT_CMD_MAP_DMA_MEMORY, 28, 8, -11},
      {GLINT_CMD_SET_CONTEXT_GID, 20, 7, -19},
      {GLINT_CMD_GAMMA_SELECT, 28, 7, -19},
      {GLINT_CMD_GAMMA_LOCK_MEMORY, 28, 4, -18},  // short output: -18, not -19
      {GLINT_CMD_GAMMA_LOCK_MEMORY, 27, 8, -18},
      {GLINT_CMD_GAMMA_LOCK_MEMORY, 28, 8, -11},
      {GLINT_CMD_GAMMA_UNLOCK_MEMORY, 27, 0, -18},
      {GLINT_CMD_GAMMA_UNLOCK_MEMORY, 28, 0, -11},
      {GLINT_CMD_GAMMA_SET_CLOCK_SPEED, 28, 0, -11},
      {GLINT_CMD_SHARE_LISTS, 23, 0, -18},
      {GLINT_CMD_SHARE_LISTS, 24, 0, -11},
      // The buffer-region extension is on by default: its sizes are checked.
      {GLINT_CMD_NEW_BUFFER_REGION, 27, 4, -18},
      {GLINT_CMD_NEW_BUFFER_REGION, 28, 3, -19},
      {GLINT_CMD_DELETE_BUFFER_REGION, 23, 0, -18},
      {GLINT_CMD_READ_BUFFER_REGION, 39, 0, -18},
      {GLINT_CMD_DRAW_BUFFER_REGION, 47, 0, -18},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = Request(c.sub, 0, {0, c.n});
    in.resize(c.cjIn, 0);
    std::vector<uint8_t> out;
    const LONG r = Cmd(in, &out, c.cjOut);
    if (c.status == kPasses) {
      EXPECT_TRUE(r != -18 && r != -19 && r != -13) << c.sub << " in " << c.cjIn << " out " << c.cjOut << ": " << r;
    } else {
      EXPECT_EQ(r, c.status) << c.sub << " in " << c.cjIn << " out " << c.cjOut;
    }
  }
}

// A short or missing input changes nothing; every command that passes the
// checks changes the desktop surface.
TEST_F(GlEscapeTest, ShortOrMissingInputIsRefusedBeforeTheSurfaceChanges) {
  SURFOBJ* so = desk_->primary();
  ASSERT_NE(so, nullptr);
  const ULONG uniq = so->iUniq;
  EXPECT_EQ(Cmd({0x6E, 0, 0}), -10);
  EXPECT_EQ(Cmd({}), -10);
  EXPECT_EQ(so->iUniq, uniq);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_NOP, 0)), 1);
  EXPECT_EQ(so->iUniq, uniq + 1);
}

// Handles the table never gave out, whatever they look like, are refused
// by every sub-command that names a context.
TEST_F(GlEscapeTest, ForgedHandlesAreRefusedByEverySubCommandThatNamesAContext) {
  HWND w = AddWindow();
  const ULONG live = Create(w);
  ASSERT_NE(live, 0u);
  const ULONG forged[] = {1, 0xFFFFFFFF, 0x80000000, 0xC0000000, live + 1, live ^ 0x100, live & 0xFF};
  for (ULONG h : forged)
    for (ULONG sub : gltest::kContextSubCommands) {
      std::vector<uint8_t> in = Request(sub, h, {live, 0, 0}, WndWord(w));
      std::vector<uint8_t> out;
      EXPECT_EQ(Cmd(in, &out, 16), -11) << std::hex << sub << " " << h;
    }
  EXPECT_EQ(Contexts(), 1u);
  EXPECT_EQ(Bind(live, w), 1);  // the real one still works
}

TEST_F(GlEscapeTest, AWindowTheEscapeDoesNotNameGetsNoContext) {
  AddWindow();
  const ULONG stray = 0xDEAD0000;  // no WNDOBJ there: it must not be read
  const struct {
    ULONG pwo;
    LONG status;
  } cases[] = {{0, -17}, {0xFFFFFFFF, -17}, {stray, -12}};
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, c.pwo), &out, 24), c.status) << std::hex << c.pwo;
  }
  EXPECT_EQ(Contexts(), 0u);
}

TEST_F(GlEscapeTest, WhileSwitchedAwayEveryCommandAnswersOneAndACreateGivesNoHandle) {
  HWND w = AddWindow();
  ASSERT_TRUE(desk_->AssertMode(false));
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, WndWord(w)), &out, 24), 1);
  EXPECT_EQ(Word(out, 0), 0u);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, 0x1234), &out, 4), 1);
  EXPECT_EQ(Cmd({1, 2}), 1);
  EXPECT_EQ(Contexts(), 0u);
  ASSERT_TRUE(desk_->AssertMode(true));
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT, 0x1234), &out, 4), -11);
}

TEST_F(GlEscapeTest, TheConfigurationQueryDescribesTheBoard) {
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_QUERY_CONFIG, 0), &out, sizeof(GlintQueryConfigReply)), 1);
  EXPECT_EQ(Word(out, GLQC_VENDOR_ID), 0x3D3Du);
  EXPECT_EQ(Word(out, GLQC_CHIP_CODE), GLCHIP_MX);  // the default board's chip
  EXPECT_EQ(Word(out, GLQC_VENDOR_ID_AGAIN), 0x3D3Du);
  EXPECT_EQ(Word(out, GLQC_DRIVER_VERSION), OGL_DRIVER_VERSION);
  EXPECT_EQ(Word(out, GLQC_BITS_PER_PIXEL), 8u);
  EXPECT_EQ(Word(out, GLQC_BOARD_WIDTH), 1024u);
  EXPECT_EQ(Word(out, GLQC_BOARD_HEIGHT), 768u);
  EXPECT_EQ(Word(out, GLQC_SCREEN_WIDTH), 1024u);
  EXPECT_EQ(Word(out, GLQC_FEATURES) & (GLQC_FL_ALWAYS | GLQC_FL_GAMMA), GLQC_FL_ALWAYS | GLQC_FL_GAMMA);
  EXPECT_NE(Word(out, GLQC_GAMMA), 0u);
  for (size_t i = 23; i < GL_QUERY_CONFIG_WORDS; ++i) EXPECT_EQ(Word(out, i), 0u) << i;
}

// A level the texture manager places in the transient pool answers -210
// with its address in the reply: the engine hands that reply back to the
// client as it hands back every answer's reply.
class GlTransientTest : public GlStack {
 protected:
  void SetUp() override {
    Boot("default.json", {support::Dword(support::ServiceKey(), "ICDInterface.TextureTransientOnly", 1)});
  }
};

TEST_F(GlTransientTest, ATransientLevelsAddressReachesTheClient) {
  HWND w = AddWindow();
  const ULONG rc = Create(w);
  ASSERT_NE(rc, 0u);
  const LONG tex = Cmd(Request(GLINT_CMD_CREATE_TMAP, rc));
  ASSERT_GT(tex, 1);
  const ULONG eight = 0x41000000u;  // 8.0f
  // 144: an 8 x 8 RGBA level placed without texels.
  std::vector<uint8_t> out;
  const LONG r = Cmd(Request(GLINT_CMD_UPDATE_TMAP_LB_DATA_FAST, rc,
                             {static_cast<ULONG>(tex), 2, 0, 0, 8, 8, 8, 8, eight, eight, 3, 3, 0, TEX_FMT_RGBA, 0}),
                     &out, 4);
  EXPECT_EQ(r, GLS_TEX_TRANSIENT);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NE(Word(out, 0), 0xCCCCCCCCu);
  EXPECT_NE(Word(out, 0), 0u);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_DELETE_TMAP, rc, {static_cast<ULONG>(tex)})), GLS_SUCCESS);
  EXPECT_EQ(Delete(rc), 1);
}

}  // namespace
