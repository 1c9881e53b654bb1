// The OpenGL escape interface against the driver's records: the chip is
// taken only by a command that passed its input checks, and not while
// switched away; and the addresses of the driver's own records are no
// handles.
#include "gl_records.h"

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

}  // namespace
