// The account of what the GLINT engines touch: each DMA unit's bus ranges
// (read or written, merged as they come), the Gamma's page-table reads, and
// the frame-buffer words a drawing changed; nothing while it is off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "glint_chip_fixture.h"
#include "hw/glint_account.h"
#include "hw/physmem.h"

namespace {

using namespace hw;
using namespace hw::gtag;

constexpr u32 kRectControl = 0x535, kRectAddress = 0x536, kRectStride = 0x537, kRectTarget = 0x538,
              kOutRectControl = 0x539, kOutRectAddress = 0x53A, kOutRectStride = 0x53B, kOutAddress = 0x53C,
              kOutCount = 0x53D;

struct Span {
  u64 lo, hi;
  bool operator==(const Span&) const = default;
};

class AccountTest : public hwtest::GlintChipTest {
 protected:
  void TearDown() override {
    AccountStop();
    GlintChipTest::TearDown();
  }
  void Load(const char* file = "default.json") {
    LoadBoard(file);
    ram = static_cast<u32*>(M().mem.AllocContiguous(4 * kPageSize, ~u64(0)));
    phys = HostToPhys(ram);
  }
  // The ranges of one kind, as offsets from `from`.
  static std::vector<Span> Of(const Account& a, Touch kind, u64 from = 0) {
    std::vector<Span> out;
    for (const TouchRange& r : a.ranges)
      if (r.kind == kind) out.push_back({r.lo - from, r.hi - from});
    return out;
  }

  u32* ram = nullptr;
  u32 phys = 0;
};

TEST_F(AccountTest, InputDmaOfNWordsIsOneReadRange) {
  Load();
  for (u32 i = 0; i < 40; i += 2) ram[i] = 0x1F0, ram[i + 1] = i;  // harmless tag/value pairs
  AccountStart();
  Wr(0x28, phys + 8);
  Wr(0x30, 30);
  const Account a = AccountTake();
  EXPECT_EQ(Of(a, Touch::kBusRead, phys), (std::vector<Span>{{8, 8 + 4 * 30}}));
  EXPECT_TRUE(Of(a, Touch::kBusWrite).empty());
  EXPECT_TRUE(Of(a, Touch::kPageTable).empty());
  // Transfers that meet join; one apart stays apart.
  Wr(0x28, phys + 8 + 4 * 30);
  Wr(0x30, 4);
  Wr(0x28, phys + 8);
  Wr(0x30, 30);
  Wr(0x28, phys + 0x200);
  Wr(0x30, 2);
  EXPECT_EQ(Of(AccountTake(), Touch::kBusRead, phys), (std::vector<Span>{{8, 8 + 4 * 34}, {0x200, 0x208}}));
}

// The Gamma's units by the lines they move: a plain output run, an output
// rectangle and an input rectangle, each line its own range where they do
// not meet.
TEST_F(AccountTest, GammaUnitsRecordTheirLines) {
  Load();
  for (u32 i = 0; i < 64; ++i) ram[i] = 0x100 + i;
  AccountStart();
  Pair(kFilterMode, 0x8000);  // feedback words go to the output FIFO
  Pair(kOutAddress, phys + 0x800);
  Pair(kOutCount, 4);
  for (u32 v = 0; v < 4; ++v) Pair(0x1F0, v);
  Pair(kOutRectAddress, phys + 0x900);
  Pair(kOutRectStride, 16);
  Pair(kOutRectControl, 3 | 2u << 12);
  for (u32 v = 0; v < 6; ++v) Pair(0x1F0, v);
  Account a = AccountTake();
  EXPECT_EQ(Of(a, Touch::kBusWrite, phys), (std::vector<Span>{{0x800, 0x810}, {0x900, 0x90C}, {0x910, 0x91C}}));
  EXPECT_TRUE(Of(a, Touch::kBusRead).empty());
  Pair(kRectAddress, phys + 0x40);
  Pair(kRectStride, 32);
  Pair(kRectTarget, 0x1F0);
  Pair(kRectControl, 5 | 3u << 12 | 1u << 24);  // 3 lines of 5 two-byte elements: 3 words each
  a = AccountTake();
  EXPECT_EQ(Of(a, Touch::kBusRead, phys), (std::vector<Span>{{0x40, 0x4C}, {0x60, 0x6C}, {0x80, 0x8C}}));
  Pair(kFilterMode, 0);
}

// Logical addresses: the page-table entry the translation read, and the
// page it gave.
TEST_F(AccountTest, TranslationRecordsTheEntryAndThePage) {
  Load();
  ram[6] = (phys + 2 * kPageSize) | 7;
  Wr(0xC00, phys);
  Wr(0xC08, 1);
  Wr(0xC40, PhysRead(base_ + 0xC40, 4) | 4);
  ram[2 * kPageSize / 4] = 0x1F0;
  ram[2 * kPageSize / 4 + 1] = 1;
  AccountStart();
  Pair(0x530, (6u << 12));
  Pair(0x531, 2);
  const Account a = AccountTake();
  EXPECT_EQ(Of(a, Touch::kPageTable, phys), (std::vector<Span>{{24, 28}}));
  EXPECT_EQ(Of(a, Touch::kBusRead, phys), (std::vector<Span>{{2 * kPageSize, 2 * kPageSize + 8}}));
}

// A fill records its rectangle, line by line, and only the words it
// changed; what changed before the start is not the account's.
TEST_F(AccountTest, FillRecordsItsRectangle) {
  Load();
  constexpr u32 kPitch = 64;
  const auto row = [&](u32 y, u32 l, u32 r) { return Span{4 * (y * kPitch + l), 4 * (y * kPitch + r)}; };
  Pair(kPixelSize, 0);
  Pair(kFBReadMode, 2);  // a pitch of 64 pixels
  Pair(kFBHardwareWriteMask, ~0u);
  Pair(kFBPixelOffset, 0);
  Pair(kdY, 0x10000);
  std::memset(fb_, 0, 4 * kPitch * 16);
  fb_[0] = 1;
  AccountStart();
  Pair(kColor, 0x00ABCDEF);
  Fifo({0x00D58000, 2u << 16, 6u << 16, 1u << 16, 3, 0x40});  // [2, 6) x [1, 4)
  const Account a = AccountTake();
  EXPECT_EQ(Of(a, Touch::kFrame), (std::vector<Span>{row(1, 2, 6), row(2, 2, 6), row(3, 2, 6)}));
  EXPECT_TRUE(a.Meets(Touch::kFrame, 4 * (2 * kPitch + 5), 4 * (2 * kPitch + 6), M().Glint()));
  EXPECT_FALSE(a.Meets(Touch::kFrame, 0, 4 * kPitch));
  EXPECT_TRUE(Of(a, Touch::kLocal).empty());
  // The same fill again changes nothing.
  Fifo({0x00D58000, 2u << 16, 6u << 16, 1u << 16, 3, 0x40});
  EXPECT_TRUE(AccountTake().ranges.empty());
}

// The bypass DMA of a PERMEDIA 2: its source rows read, and where they land.
TEST_F(AccountTest, BypassDmaRecordsSourceRowsAndTheirPlace) {
  Load("permedia2.json");
  for (u32 i = 0; i < 64; ++i) ram[i] = 0x01010101u * (i + 1);
  AccountStart();
  Wr(0xA0, phys);
  Wr(0xB8, 64);                // source stride
  Wr(0xC0, 0x1000);            // memory byte address
  Wr(0xC8, 2u << 16 | 16);     // 2 rows of 16 bytes
  Wr(0xD8, 1);
  const Account a = AccountTake();
  EXPECT_EQ(Of(a, Touch::kBusRead, phys), (std::vector<Span>{{0, 16}, {64, 80}}));
  EXPECT_EQ(Of(a, Touch::kFrame), (std::vector<Span>{{0x1000, 0x1020}}));
}

TEST_F(AccountTest, OffRecordsNothing) {
  Load();
  ram[0] = 0x1F0;
  Wr(0x28, phys);
  Wr(0x30, 2);
  EXPECT_FALSE(g_account_on);
  AccountStart();
  AccountStop();
  Wr(0x28, phys);
  Wr(0x30, 2);
  EXPECT_TRUE(AccountTake().ranges.empty());
}

}  // namespace
