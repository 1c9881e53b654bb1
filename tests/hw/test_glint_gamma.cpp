// The front ends' own units: the Gamma's hidden context restored and dumped
// (through the output FIFO and by output DMA into logically addressed
// pages), FilterMode's feedback group, the output DMA draining a
// rasteriser's FIFO into memory plainly and as a rectangle, the rectangle
// DMA feeding a tag, and the Sync reaching every chip of a dual board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/glint_gamma.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "machines.h"

namespace {

using namespace hw;
using namespace hw::gtag;

constexpr u32 kOutAddress = 0x53C, kOutCount = 0x53D, kOutSource = 0x53E, kOutRectControl = 0x539,
              kOutRectAddress = 0x53A, kOutRectStride = 0x53B, kRectControl = 0x535, kRectAddress = 0x536,
              kRectStride = 0x537, kRectTarget = 0x538, kGammaDmaAddress = 0x530, kGammaDmaCount = 0x531;

class GammaTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetMachine(); }
  void Load(const char* file = "default.json", const std::vector<std::string>& knobs = {}) {
    MachineDesc d = support::MachineDesc(file);
    support::AddGlintKnobs(d, knobs);
    std::string error;
    ASSERT_TRUE(BuildMachine(d, &error)) << error;
    model = GlintModel(M().Glint());
    base = M().Glint()->Function(0)->BarBase(0);
    units = GlintGamma(M().Glint());
    ram = static_cast<u32*>(M().mem.AllocContiguous(4 * kPageSize, ~u64(0)));
    ram_phys = HostToPhys(ram);
  }
  u32 Rd(u32 reg) { return PhysRead(base + reg, 4); }
  void Wr(u32 reg, u32 v) { PhysWrite(base + reg, 4, v); }
  // Words into the FIFO window, wrapping before its last 64 bytes.
  void Fifo(const std::vector<u32>& words) {
    for (u32 w : words) {
      Wr(kFifoWindow + window, w);
      window = (window + 4) % 0xFC0;
    }
  }
  void Pair(u32 tag, u32 v) { Fifo({tag, v}); }
  // What the output FIFO holds, read as the driver reads it.
  std::vector<u32> Drain() {
    std::vector<u32> out;
    for (u32 n = Rd(0x20); n; n = Rd(0x20))
      for (; n; --n) out.push_back(Rd(kFifoWindow));
    return out;
  }
  // A restore image for mask: ContextRestore, then the words as ContextData.
  static std::vector<u32> Image(u32 mask, u32 seed) {
    const u32 n = GlintGammaUnits::ContextWords(mask);
    std::vector<u32> w = {kContextRestore, mask, (n - 1) << 16 | kContextData};
    for (u32 i = 0; i < n; ++i) w.push_back(seed + 7 * i);
    return w;
  }

  GlintBoardModel* model = nullptr;
  GlintGammaUnits* units = nullptr;
  u32 base = 0, window = 0;
  u32* ram = nullptr;
  u32 ram_phys = 0;
};

struct MaskCase {
  u32 mask, words;
};

class ContextRoundTrip : public GammaTest, public ::testing::WithParamInterface<MaskCase> {};

// A restored context comes back out of a dump word for word, as context
// data pairs closed by the end tag, and only the dumped groups change.
TEST_P(ContextRoundTrip, RestoreThenDumpThroughTheFifo) {
  const MaskCase& c = GetParam();
  Load();
  ASSERT_TRUE(units);
  ASSERT_EQ(GlintGammaUnits::ContextWords(c.mask), c.words);
  const std::vector<u32> image = Image(c.mask, 0x1000);
  Fifo(image);
  EXPECT_TRUE(Drain().empty());  // a restore leaves nothing behind
  Pair(kFilterMode, kFilterFeedbackTag | kFilterFeedbackData);
  Pair(kContextDump, c.mask);
  Pair(kEndOfFeedback, 0);
  Pair(kFilterMode, 0);
  const std::vector<u32> out = Drain();
  ASSERT_EQ(out.size(), 2 * c.words + 2);
  for (u32 i = 0; i < c.words; ++i) {
    ASSERT_EQ(out[2 * i], kContextData) << i;
    ASSERT_EQ(out[2 * i + 1], image[3 + i]) << i;
  }
  EXPECT_EQ(out[2 * c.words], kEndOfFeedback);
  // The groups outside the mask kept their zeros.
  u32 others = 0;
  for (u32 g = 0; g < GlintGammaUnits::kGroups; ++g)
    if (!(c.mask & (1u << g)))
      for (u32 k = 0; k < GlintGammaUnits::kGroupWords[g]; ++k)
        others |= units->context[GlintGammaUnits::GroupStart(g) + k];
  EXPECT_EQ(others, 0u);
}

INSTANTIATE_TEST_SUITE_P(Masks, ContextRoundTrip,
                         ::testing::Values(MaskCase{0x8, 28}, MaskCase{0xC0, 32}, MaskCase{0x5FF, 940}));

// Restores of sparse masks, one cut short and begun again, one with more
// data words than its groups hold, one taken half with the shortcuts off:
// the restored words land where the plain search puts them.
TEST_F(GammaTest, RestoredWordsLandAsThePlainSearchPutsThem) {
  auto run = [&](bool shortcuts) {
    const bool was = SetShortcuts(shortcuts);
    ResetMachine();
    window = 0;
    Load();
    std::vector<u32> got;
    if (!units) return got;
    for (u32 mask : {0x401u, 0x555u, 0x2u, 0x7FFu}) Fifo(Image(mask, mask * 3));
    // Cut short after 70 words (into the second group), then the same mask anew.
    std::vector<u32> cut = Image(0x6u, 0x500);
    cut.resize(3 + 70);
    cut[2] = (70u - 1) << 16 | kContextData;
    Fifo(cut);
    Fifo(Image(0x6u, 0x900));
    // More data words than the mask's groups hold: the rest are no context words.
    std::vector<u32> over = Image(0x8u, 0x40);
    over[2] = (28u + 5 - 1) << 16 | kContextData;
    for (u32 i = 0; i < 5; ++i) over.push_back(0xDEAD0000u + i);
    Fifo(over);
    // Half a restore each way.
    std::vector<u32> image = Image(0x230u, 0x7000);
    const size_t half = 3 + 100;
    Fifo(std::vector<u32>(image.begin(), image.begin() + half));
    SetShortcuts(!shortcuts);
    Fifo(std::vector<u32>(image.begin() + half, image.end()));
    got.assign(std::begin(units->context), std::end(units->context));
    SetShortcuts(was);
    return got;
  };
  const std::vector<u32> plain = run(false);
  ASSERT_FALSE(plain.empty());
  const std::vector<u32> fast = run(true);
  ASSERT_EQ(fast.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(fast[i], plain[i]) << "context word " << i;
  EXPECT_EQ(plain[GlintGammaUnits::GroupStart(1)], 0x900u);  // the second restore of mask 6 won
}

// Context images brought in by Gamma DMA, as the switch restores them:
// whole, cut short, with words past the mask's groups and with a second
// data run after the restore closed. Shortcuts on and off leave the same
// context, the same Gamma register, the same tag log and the same count of
// words the DMA carried out.
TEST_F(GammaTest, RestoreByDmaLandsAsThePlainWayPutsIt) {
  struct Seen {
    std::vector<u32> context;
    std::vector<std::pair<u32, u32>> log;
    u32 data = 0, executed = 0;
    bool operator==(const Seen&) const = default;
  };
  auto run = [&](bool shortcuts) {
    const bool was = SetShortcuts(shortcuts);
    ResetMachine();
    window = 0;
    Load();
    Seen seen;
    GlintDmaModel* dma = GlintDma(M().Glint());
    if (!units || !dma) {
      SetShortcuts(was);
      return seen;
    }
    // Logical page 6 is ram page 2.
    ram[6] = (ram_phys + 2 * kPageSize) | 7;
    Wr(0xC00, ram_phys);
    Wr(0xC08, 1);
    Wr(0xC40, Rd(0xC40) | 4);
    std::vector<u32> buffer;
    for (u32 mask : {0x401u, 0x230u}) {
      const std::vector<u32> image = Image(mask, mask * 5);
      buffer.insert(buffer.end(), image.begin(), image.end());
    }
    std::vector<u32> cut = Image(0x6u, 0x500);
    cut.resize(3 + 70);
    cut[2] = (70u - 1) << 16 | kContextData;
    buffer.insert(buffer.end(), cut.begin(), cut.end());
    std::vector<u32> over = Image(0x8u, 0x40);
    over[2] = (28u + 5 - 1) << 16 | kContextData;
    for (u32 i = 0; i < 5; ++i) over.push_back(0xDEAD0000u + i);
    buffer.insert(buffer.end(), over.begin(), over.end());
    buffer.insert(buffer.end(), {(2u - 1) << 16 | kContextData, 0xAB, 0xCD});
    if (4 * buffer.size() > kPageSize) {
      ADD_FAILURE() << "the buffer outgrows its page";
      SetShortcuts(was);
      return seen;
    }
    std::memcpy(ram + 2 * kPageSize / 4, buffer.data(), 4 * buffer.size());
    model->chips[0]->tag_log.Clear();
    Pair(kGammaDmaAddress, 6u << 12);
    Pair(kGammaDmaCount, static_cast<u32>(buffer.size()));
    seen.context.assign(std::begin(units->context), std::end(units->context));
    for (const GlintTagLog::Entry& e : model->chips[0]->tag_log.Entries()) seen.log.push_back({e.tag, e.value});
    seen.data = Rd(CoreOffset(kContextData));
    seen.executed = dma->words_executed;
    SetShortcuts(was);
    return seen;
  };
  const Seen plain = run(false);
  ASSERT_FALSE(HasFailure());
  const Seen fast = run(true);
  EXPECT_EQ(fast.context, plain.context);
  EXPECT_EQ(fast.log, plain.log);
  EXPECT_EQ(fast.data, plain.data);
  EXPECT_EQ(fast.executed, plain.executed);
  ASSERT_FALSE(plain.context.empty());
  EXPECT_EQ(plain.context[GlintGammaUnits::GroupStart(1)], 0x500u);  // the cut image's first group-1 word
  EXPECT_EQ(plain.data, 0xCDu);
  EXPECT_EQ(plain.executed, 693u);  // the 702 words less their 9 headers
}

// The switch's way: the image comes in by Gamma DMA from logically
// addressed pages and goes out by output DMA into another such page; the
// dump ends the transfer, whose size the Gamma reports.
TEST_F(GammaTest, DumpAndRestoreByDmaThroughThePageTable) {
  Load();
  ASSERT_TRUE(units);
  // Logical page 5 is the dump target (ram page 1), 6 the image (ram page 2).
  ram[5] = (ram_phys + kPageSize) | 7;
  ram[6] = (ram_phys + 2 * kPageSize) | 7;
  Wr(0xC00, ram_phys);
  Wr(0xC08, 1);
  Wr(0xC40, Rd(0xC40) | 4);
  const u32 mask = 0xC0, n = 32;
  const std::vector<u32> image = Image(mask, 0xBEEF0000);
  std::memcpy(ram + 2 * kPageSize / 4, image.data(), 4 * image.size());
  Pair(kGammaDmaAddress, 6u << 12);
  Pair(kGammaDmaCount, n + 3);
  // Another context is loaded in between; the dump must give the first back.
  Wr(0xC50, 2);
  Pair(kFilterMode, kFilterFeedbackData);
  Pair(kOutSource, 0);
  Pair(kOutAddress, (5u << 12) + 12);
  Pair(kOutCount, n + 1);
  Pair(kContextDump, mask);
  Pair(kFilterMode, 0);
  EXPECT_EQ(Rd(0xC50) & 2, 2u);
  EXPECT_EQ(Rd(0xC98), n);
  const u32* dumped = ram + kPageSize / 4 + 3;
  for (u32 i = 0; i < n; ++i) ASSERT_EQ(dumped[i], image[3 + i]) << i;
  EXPECT_EQ(dumped[n], 0u);  // nothing past the context
  EXPECT_TRUE(Drain().empty());
  EXPECT_FALSE(units->OutputArmed());
  Wr(0xC50, 2);
  EXPECT_EQ(Rd(0xC50) & 2, 0u);
}

// A stuck engine writes the dump but never reports it: the driver's wait on
// 0xC50 bit 1 must give up on its own.
TEST_F(GammaTest, StalledOutputDmaNeverReportsCompletion) {
  Load("default.json", {"dma_stall"});
  Fifo(Image(0x8, 0x700));
  Wr(0xC50, 2);
  Pair(kOutAddress, ram_phys);
  Pair(kOutCount, 29);
  Pair(kContextDump, 0x8);
  EXPECT_EQ(ram[27], 0x700u + 7 * 27);
  EXPECT_EQ(Rd(0xC50) & 2, 0u);
  // The reset leaves the output FIFO to the rasteriser again.
  Pair(kOutCount, 5);
  EXPECT_TRUE(units->OutputArmed());
  Wr(0, 0);
  EXPECT_FALSE(units->OutputArmed());
  Pair(kFilterMode, 0x400);
  Pair(kSync, 0);
  EXPECT_EQ(Drain(), (std::vector<u32>{GlintChip::kSyncTag}));
}

// Feedback: the data tags and the end tag reach the output FIFO as pairs;
// tags between the context data and the feedback tags do not.
TEST_F(GammaTest, FeedbackGroupOfTheFilter) {
  Load();
  struct {
    u32 filter;
    std::vector<u32> want;
  } cases[] = {
      {0xC000, {0x1F0, 11, 0x1F3, 22, 0x1BA, 33, 0x1FF, 0}},
      {0x8000, {11, 22, 33, 0}},
      {0x4000, {0x1F0, 0x1F3, 0x1BA, 0x1FF}},
      {0x0C00, {}},
  };
  for (const auto& c : cases) {
    Pair(kFilterMode, c.filter);
    Fifo({0x1F0, 11, 0x1F3, 22, 0x1C0, 99, 0x1BA, 33, 0x1FF, 0});
    Pair(kFilterMode, 0);
    EXPECT_EQ(Drain(), c.want) << std::hex << c.filter;
  }
}

TEST_F(GammaTest, OutputDmaDrainsTheRasterisersFifo) {
  Load();
  ASSERT_TRUE(units);
  Pair(kFilterMode, 0x8000);
  Fifo({0x1F0, 1, 0x1F0, 2, 0x1F0, 3});
  // Four words: three waiting, the fourth as it arrives.
  Pair(kOutAddress, ram_phys);
  Pair(kOutCount, 4);
  EXPECT_TRUE(units->OutputArmed());
  Pair(0x1F0, 4);
  EXPECT_FALSE(units->OutputArmed());
  EXPECT_EQ(std::vector<u32>(ram, ram + 5), (std::vector<u32>{1, 2, 3, 4, 0}));
  EXPECT_EQ(Rd(0xC98), 4u);
  // A rectangle of 2 lines of 3 words, 16 bytes apart.
  Pair(kOutRectAddress, ram_phys + 64);
  Pair(kOutRectStride, 16);
  Pair(kOutRectControl, 3 | 2u << 12 | 0x3000u << 12);
  for (u32 v = 10; v < 16; ++v) Pair(0x1F0, v);
  EXPECT_FALSE(units->OutputArmed());
  EXPECT_EQ(std::vector<u32>(ram + 16, ram + 24), (std::vector<u32>{10, 11, 12, 0, 13, 14, 15, 0}));
  EXPECT_TRUE(Drain().empty());
  // A destination no memory answers ends the transfer with the error.
  Wr(0x38, ~0u);
  Pair(kOutAddress, 0xFFFFF000);
  Pair(kOutCount, 2);
  Pair(0x1F0, 5);
  EXPECT_FALSE(units->OutputArmed());
  EXPECT_TRUE(units->transfers.back().fault);
  EXPECT_EQ(Rd(0x38) & 1, 1u);
  EXPECT_EQ(Rd(0x10) & GlintDmaModel::kIntError, GlintDmaModel::kIntError);
  Pair(kFilterMode, 0);
}

// The rectangle DMA reads lines of elements at a pitch and feeds the words
// to its target tag, here a feedback tag that the filter sends back out.
TEST_F(GammaTest, RectangleDmaFeedsTheTargetTag) {
  Load();
  for (u32 i = 0; i < 16; ++i) ram[i] = 0x100 + i;
  Pair(kFilterMode, 0x8000);
  Pair(kRectAddress, ram_phys);
  Pair(kRectStride, 16);
  Pair(kRectTarget, 0x1F0);
  Pair(kRectControl, 3 | 2u << 12 | 3u << 24);  // 3 x 2 words
  EXPECT_EQ(Drain(), (std::vector<u32>{0x100, 0x101, 0x102, 0x104, 0x105, 0x106}));
  Pair(kRectControl, 3 | 2u << 12 | 1u << 24);  // 3 x 2 elements of 2 bytes: 2 words a line
  EXPECT_EQ(Drain(), (std::vector<u32>{0x100, 0x101, 0x104, 0x105}));
  Pair(kFilterMode, 0);
}

// The Sync of a synchronisation reaches the output FIFO of every chip the
// broadcast mask names, each its own.
TEST_F(GammaTest, SyncReachesEachChipOfADualBoard) {
  Load("dual_500tx.json");
  std::vector<GlintChip*> chips;
  for (GlintChip* c : model->chips)
    if (!c->IsFrontEnd()) chips.push_back(c);
  ASSERT_EQ(chips.size(), 2u);
  for (u32 mask : {3u, 1u, 2u}) {
    for (GlintChip* c : chips) c->output_fifo.clear();
    Wr(CoreOffset(kBroadcastMask), mask);
    Wr(CoreOffset(kFilterMode), kFilterSyncTag);
    Wr(CoreOffset(kSync), 0);
    Wr(CoreOffset(kFilterMode), 0);
    for (u32 i = 0; i < 2; ++i)
      EXPECT_EQ(chips[i]->output_fifo, (mask >> i) & 1 ? std::deque<u32>{GlintChip::kSyncTag} : std::deque<u32>{})
          << mask << " " << i;
  }
}

}  // namespace
