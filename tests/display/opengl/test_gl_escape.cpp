// The OpenGL escape interface against the driver's records: the chip is
// taken only by a command that passed its input checks, and not while
// switched away; the addresses of the driver's own records are no handles;
// the configuration query names the board's chip; and a texture level in
// the transient pool answers with its address.
#include "gl_records.h"
#include "gltex.h"
#include "machines.h"

namespace {

using gltest::GlRecords;

class GlEscapeRecords : public GlRecords {
 protected:
  void SetUp() override { Boot(); }
};

TEST_F(GlEscapeRecords, ShortOrMissingInputIsRefusedBeforeTheChipIsTaken) {
  Pdev()->ulChipOwner = OWNER_TEXTOUT;
  EXPECT_EQ(Cmd({0x6E, 0, 0}), -10);
  EXPECT_EQ(Cmd({}), -10);
  EXPECT_EQ(Pdev()->ulChipOwner, OWNER_TEXTOUT);
  EXPECT_EQ(Cmd(Request(GLINT_CMD_NOP, 0)), 1);
  EXPECT_EQ(Pdev()->ulChipOwner, OWNER_OPENGL);
}

TEST_F(GlEscapeRecords, WhileSwitchedAwayTheChipIsNotTaken) {
  HWND w = AddWindow();
  ASSERT_TRUE(desk_->AssertMode(false));
  const ULONG owner = Pdev()->ulChipOwner;
  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT, 0, {}, WndWord(w)), &out, 24), 1);
  EXPECT_EQ(Cmd({1, 2}), 1);
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(Pdev()->ulChipOwner, owner);
}

// The address of a context's record or of the PDEV is refused as a handle
// by every sub-command that names a context; none is read as an address.
TEST_F(GlEscapeRecords, RecordAddressesAreNoHandles) {
  HWND w = AddWindow();
  const ULONG live = Create(w);
  ASSERT_NE(live, 0u);
  const ULONG forged[] = {static_cast<ULONG>(reinterpret_cast<uintptr_t>(Newest())),
                          static_cast<ULONG>(reinterpret_cast<uintptr_t>(Pdev()))};
  for (ULONG h : forged)
    for (ULONG sub : gltest::kContextSubCommands) {
      std::vector<uint8_t> out;
      EXPECT_EQ(Cmd(Request(sub, h, {live, 0, 0}, WndWord(w)), &out, 16), -11) << std::hex << sub << " " << h;
    }
  EXPECT_EQ(Listed(), 1u);
  EXPECT_EQ(Bind(live, w), 1);
}

TEST_F(GlEscapeRecords, TheConfigurationQueryNamesTheChip) {
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_QUERY_CONFIG, 0), &out, sizeof(GlintQueryConfigReply)), 1);
  EXPECT_EQ(Word(out, GLQC_CHIP_CODE), GLCHIP_MX);
}

// A level the texture manager places in the transient pool answers -210
// with its address in the reply: the engine hands that reply back to the
// client as it hands back every answer's reply.
class GlTransientTest : public GlRecords {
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
