// The GLINT DMA engine and interrupt model: command words fetched from
// memory and executed, flag registers that clear on a written one and drive
// the interrupt line, the knobs, the Gamma page-table walk, the Gamma's DMA
// tags in its FIFO window, output DMA, the FIFO-read error and the retrace
// generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hal.h"
#include "hw/glint_dma.h"
#include "hw/glint_tags.h"
#include "hw/irq.h"
#include "hw/machine.h"
#include "hw/shortcuts.h"
#include "hw/vtime.h"
#include "machines.h"

namespace {

using namespace hw;

class GlintDmaModelTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetMachine(); }
  // The default machine (Gamma + MX) or the 500TX board without a front end.
  void Load(const std::vector<std::string>& knobs = {}, const char* file = "default.json") {
    MachineDesc d = support::MachineDesc(file);
    support::AddGlintKnobs(d, knobs);
    std::string error;
    ASSERT_TRUE(BuildMachine(d, &error)) << error;
    dma = GlintDma(M().Glint());
    ASSERT_TRUE(dma);
    base = M().Glint()->Function(0)->BarBase(0);
    ram = static_cast<u32*>(M().mem.AllocContiguous(3 * kPageSize, ~u64(0)));
    ram_phys = HostToPhys(ram);
  }
  u32 Rd(u32 reg) { return PhysRead(base + reg, 4); }
  void Wr(u32 reg, u32 v) { PhysWrite(base + reg, 4, v); }
  GlintChip* Mx() { return GlintModel(M().Glint())->ChipAt(1); }
  u32 Core(u32 tag) { return Mx()->Peek(0x8000 + 8 * tag, 4); }
  void Start(u32 address, u32 words) {
    Wr(0x28, address);
    Wr(0x30, words);
  }

  GlintDmaModel* dma = nullptr;
  u32 base = 0;
  u32* ram = nullptr;
  u32 ram_phys = 0;
};

TEST_F(GlintDmaModelTest, ExecutesTagValueHoldAndIndexedWords) {
  Load();
  const u32 words[] = {0x120,   5,                             // tag 0x120 = 5
                       (2u << 16) | 0x121, 6, 7, 8,          // hold: three values to 0x121
                       (0x5u << 16) | 0x8000 | 0x130, 9, 10};  // indexed: 0x130 and 0x132
  std::memcpy(ram, words, sizeof words);
  Start(ram_phys, 9);
  EXPECT_EQ(Rd(0x30), 0u);
  EXPECT_EQ(Core(0x120), 5u);
  EXPECT_EQ(Core(0x121), 8u);
  EXPECT_EQ(Core(0x130), 9u);
  EXPECT_EQ(Core(0x132), 10u);
  EXPECT_EQ(dma->words_executed, 6u);
  // Done: IntFlags and Delta IntFlags bit 0; write one to clear.
  EXPECT_EQ(Rd(0x10) & 1, 1u);
  EXPECT_EQ(Rd(0x810) & 1, 1u);
  Wr(0x10, 0xFFFFFFFE);
  EXPECT_EQ(Rd(0x10) & 1, 1u);
  Wr(0x10, 1);
  EXPECT_EQ(Rd(0x10) & 1, 0u);
}

TEST_F(GlintDmaModelTest, LineFollowsEnabledFlags) {
  Load();
  const u32 line = M().Glint()->Function(0)->cfg[pci::kIntLine];
  Start(ram_phys, 2);
  EXPECT_FALSE(Irq().Asserted(line));  // nothing enabled
  Wr(0x808, 1);
  EXPECT_TRUE(Irq().Asserted(line));
  Wr(0x810, 0x201F);
  EXPECT_FALSE(Irq().Asserted(line));
  Wr(0x08, 1);  // IntFlags still has the bit
  EXPECT_TRUE(Irq().Asserted(line));
  Wr(0x10, 1);
  EXPECT_FALSE(Irq().Asserted(line));
}

TEST_F(GlintDmaModelTest, KnobsForSlowStalledAndSilentChips) {
  Load({"dma_polls=3", "no_irq"});
  Wr(0x808, 1);
  Start(ram_phys, 2);
  EXPECT_EQ(Rd(0x30), 2u);
  EXPECT_EQ(Rd(0x30), 2u);
  EXPECT_EQ(Rd(0x30), 0u);  // the third poll finishes it
  EXPECT_EQ(Rd(0x810) & 1, 1u);
  EXPECT_FALSE(dma->LineAsserted());
  TearDown();
  Load({"dma_stall"});
  Start(ram_phys, 2);
  for (int i = 0; i < 100; i++) ASSERT_EQ(Rd(0x30), 2u);
  Wr(0x00, 0);  // a reset stops it
  EXPECT_EQ(Rd(0x30), 0u);
  EXPECT_EQ(Rd(0x00), 0u);
}

TEST_F(GlintDmaModelTest, StaleDmaSeesMemoryAsAtTheAddressWrite) {
  Load({"stale_dma"});
  ram[0] = 0xFD;
  ram[1] = 1;
  Wr(0x28, ram_phys);
  ram[1] = 2;  // still in the processor's cache
  Wr(0x30, 2);
  EXPECT_EQ(Core(0xFD), 1u);
}

TEST_F(GlintDmaModelTest, GammaTableTranslatesLogicalAddresses) {
  Load();
  // Logical page 1 -> the third page of the block; entry 2 invalid.
  u32* table = ram;
  table[1] = (ram_phys + 2 * kPageSize) | 7;
  table[2] = (ram_phys + kPageSize) | 6;
  ram[2 * 1024 + 4] = 0x140;
  ram[2 * 1024 + 5] = 77;
  Wr(0xC00, ram_phys);
  Wr(0xC08, 1);
  Wr(0xC40, 4);
  Start(0x1000 + 16, 2);
  EXPECT_FALSE(dma->transfers.back().fault);
  EXPECT_EQ(Core(0x140), 77u);
  Start(0x2000, 2);
  EXPECT_TRUE(dma->transfers.back().fault);
  EXPECT_EQ(Rd(0x10) & 8, 8u);  // reported as an error
  // Gamma DMA: the command registers, its own flags and the 0x2000 summary.
  Wr(0xC48, 1);
  Wr(0xA980, 0x1000 + 16);
  Wr(0xA988, 2);
  EXPECT_EQ(Rd(0xC60) & 1, 0u);
  EXPECT_EQ(Rd(0xC50) & 1, 1u);
  EXPECT_EQ(Rd(0x810) & 0x2000, 0x2000u);
  EXPECT_TRUE(dma->LineAsserted());
  Wr(0xC50, 1);
  EXPECT_FALSE(dma->LineAsserted());
}

// The Gamma's DMA tags in its FIFO window start its DMA as the stores at
// 0xA980 / 0xA988 do, in stream order: words before them reach the MX
// first, the transfer's words next, and the words behind them after those,
// however long the transfer takes (0x181 is written before, by and after
// the transfer). The command status reads 4 when the Gamma DMA is idle, 1
// while it runs; the words kept back take FIFO space until it ends.
struct StreamCase {
  const char* name;
  std::vector<std::string> knobs;
  bool runs;  // the transfer is still going when the stream has been written
  bool ends;  // ... and ends after a few polls
};
class GammaStreamDma : public GlintDmaModelTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(GammaStreamDma, DmaTagsInTheWindowRunInStreamOrder) {
  const StreamCase& c = GetParam();
  Load(c.knobs);
  ram[0] = 0x181;
  ram[1] = 2;  // the transfer's word
  EXPECT_EQ(Rd(0xC60), 4u);
  const u32 space = Rd(0x18);
  const u32 stream[] = {0x181, 1, 0x530, ram_phys, 0x531, 2, 0x181, 3, 0x183, 9};
  for (u32 i = 0; i < 10; ++i) Wr(0x2000 + 4 * i, stream[i]);
  if (c.runs) {
    EXPECT_EQ(Core(0x181), 1u);
    EXPECT_EQ(Rd(0xC60), 1u);
    EXPECT_EQ(Rd(0x18), space - 4);  // the four words behind the count wait
    EXPECT_EQ(Core(0x183), 0u);
    for (int reads = 0; reads < 10 && Rd(0x18) != space; ++reads) {
    }
    if (!c.ends) {
      EXPECT_EQ(Rd(0x18), space - 4);
      EXPECT_EQ(Rd(0xC60), 1u);
      Wr(0x00, 0);  // the reset stops the DMA and drops the waiting words
      EXPECT_EQ(Rd(0x18), space);
      EXPECT_EQ(Core(0x183), 0u);
      return;
    }
  }
  EXPECT_EQ(Rd(0x18), space);
  EXPECT_EQ(Rd(0xC60), 4u);
  EXPECT_EQ(Core(0x183), 9u);
  std::vector<u32> order;  // the values of 0x181 as the MX took them
  for (const GlintTagLog::Entry& e : Mx()->tag_log.Entries()) {
    EXPECT_TRUE(e.tag != 0x530 && e.tag != 0x531);  // the Gamma keeps its own tags
    if (e.tag == 0x181) order.push_back(e.value);
  }
  EXPECT_EQ(order, (std::vector<u32>{1, 2, 3}));
  ASSERT_FALSE(dma->transfers.empty());
  EXPECT_TRUE(dma->transfers.back().gamma);
  EXPECT_EQ(dma->transfers.back().address, ram_phys);
  EXPECT_EQ(Rd(0xC50) & 1, 1u);  // its interrupt flag
}
INSTANTIATE_TEST_SUITE_P(Engines, GammaStreamDma,
                         ::testing::Values(StreamCase{"AtOnce", {}, false, true},
                                           StreamCase{"AfterPolls", {"dma_polls=5"}, true, true},
                                           StreamCase{"Stalled", {"dma_stall"}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlintDmaModelTest, OutputDmaAndTheFifoReadError) {
  Load();
  Wr(0x8C00, 0xC00);  // FilterMode: the Sync's tag and value pass
  Wr(0x8C40, 0x55);   // Sync: tag and value into the output FIFO
  Wr(0x80, ram_phys);
  Wr(0x88, 3);
  EXPECT_EQ(Rd(0x88), 0u);
  EXPECT_EQ(ram[0], 0x188u);
  EXPECT_EQ(ram[1], 0x55u);
  EXPECT_EQ(ram[2], 0u);  // the FIFO ran dry
  // A read of the FIFO window with nothing in it is an error.
  Wr(0x08, 8);
  EXPECT_FALSE(dma->LineAsserted());
  Rd(0x2000);
  EXPECT_EQ(Rd(0x10) & 8, 8u);
  EXPECT_EQ(Rd(0x38) & 4, 4u);
  EXPECT_TRUE(dma->LineAsserted());
}

TEST_F(GlintDmaModelTest, RetraceEveryFrameWhileEnabled) {
  Load({"retrace_hz=50"});
  const u32 line = M().Glint()->Function(0)->cfg[pci::kIntLine];
  Wr(0x08, 0x10);
  EXPECT_FALSE(Irq().Asserted(line));
  Advance(20000000);  // one frame
  EXPECT_TRUE(Irq().Asserted(line));
  EXPECT_EQ(dma->retraces, 1u);
  Wr(0x10, 0x10);
  Wr(0x08, 0);
  Advance(100000000);
  EXPECT_FALSE(Irq().Asserted(line));
  Wr(0x08, 0x10);
  Advance(20000000);
  EXPECT_TRUE(Irq().Asserted(line));
}

TEST_F(GlintDmaModelTest, BoardWithoutAFrontEnd) {
  Load({}, "permedia2.json");
  GlintChip* chip = GlintModel(M().Glint())->ChipAt(0);
  ASSERT_EQ(dma->primary(), chip);
  EXPECT_FALSE(dma->gamma());
  ram[0] = 0x120;
  ram[1] = 3;
  Wr(0x08, 1);
  Start(ram_phys, 2);
  EXPECT_EQ(chip->Peek(0x8000 + 8 * 0x120, 4), 3u);
  EXPECT_EQ(Rd(0x10) & 1, 1u);
  EXPECT_TRUE(dma->LineAsserted());
  Wr(0x10, 1);
  EXPECT_FALSE(dma->LineAsserted());
}

// The record of FIFO-window words is kept with the shortcuts off, or on
// when a reader asked for it before the board was built; else it stays
// empty. Kept or not, the words stored one by one and as a run reach the
// chips alike: the same logs, registers and clock.
TEST_F(GlintDmaModelTest, WindowRecordIsKeptWhenAskedAndChangesNothingElse) {
  struct After {
    std::vector<u32> record, log, front_log;
    u32 core = 0;
    u64 time = 0;
  };
  std::vector<ULONG> words = {0x180, 7, 0x181, 9, 0x180, 11, 0x182, 13};
  auto run = [&](bool shortcuts, bool asked) {
    const bool was = SetShortcuts(shortcuts);
    After a;
    {
      std::optional<KeepWindowRecord> keep;
      if (asked) keep.emplace();
      Load();
    }
    GlintChip* front = GlintModel(M().Glint())->ChipAt(0);
    EXPECT_EQ(front->keep_window_words, !shortcuts || asked);
    front->tag_log.Clear();
    Mx()->tag_log.Clear();
    auto* at = reinterpret_cast<PULONG>(static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000,
                                                                       MmNonCached)) + gtag::kFifoWindow);
    const u64 t0 = Now();
    for (size_t i = 0; i < 4; ++i) WRITE_REGISTER_ULONG(at + i, words[i]);
    WRITE_REGISTER_BUFFER_ULONG(at + 4, words.data() + 4, 4);
    a.time = Now() - t0;
    a.record.assign(dma->fifo_window.begin(), dma->fifo_window.end());
    for (const auto& e : front->tag_log.Entries()) a.front_log.insert(a.front_log.end(), {e.tag, e.value});
    for (const auto& e : Mx()->tag_log.Entries()) a.log.insert(a.log.end(), {e.tag, e.value});
    a.core = Core(0x182);
    ResetMachine();
    SetShortcuts(was);
    return a;
  };
  const After plain = run(false, false);
  EXPECT_TRUE(std::equal(words.begin(), words.end(), plain.record.begin(), plain.record.end()));
  EXPECT_EQ(plain.core, 13u);
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    const After fast = run(true, asked);
    EXPECT_EQ(fast.record, asked ? plain.record : std::vector<u32>{});
    EXPECT_EQ(fast.log, plain.log);
    EXPECT_EQ(fast.front_log, plain.front_log);
    EXPECT_EQ(fast.core, plain.core);
    EXPECT_EQ(fast.time, plain.time);
  }
}

}  // namespace
