// The models' speed shortcuts against the plain way (hw/shortcuts.h): each
// case runs on a fresh machine with the shortcuts on and again with them
// off, and both must leave the same memory, chip state, transfer records
// and account behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "hal.h"
#include "hw/glint.h"
#include "hw/glint_account.h"
#include "hw/glint_dma.h"
#include "hw/glint_gamma.h"
#include "hw/glint_tags.h"
#include "hw/glint_txfetch.h"
#include "hw/machine.h"
#include "hw/physmem.h"
#include "hw/shortcuts.h"
#include "machines.h"

namespace {

using namespace hw;
using namespace hw::gtag;

u32 X(i32 v) { return static_cast<u32>(v) << 16; }

// Sets the switch for one scope.
struct ShortcutsSetTo {
  explicit ShortcutsSetTo(bool on) : was(SetShortcuts(on)) {}
  ~ShortcutsSetTo() { SetShortcuts(was); }
  bool was;
};

class ShortcutTest : public ::testing::Test {
 public:
  void TearDown() override {
    AccountStop();
    ResetMachine();
  }
  void Load(const char* file = "default.json", const std::vector<std::string>& knobs = {}) {
    ResetMachine();
    MachineDesc d = support::MachineDesc(file);
    support::AddGlintKnobs(d, knobs);
    std::string error;
    ASSERT_TRUE(BuildMachine(d, &error)) << error;
    model = GlintModel(M().Glint());
    ASSERT_TRUE(model);
    base = M().Glint()->Function(0)->BarBase(0);
    chip = nullptr;
    for (GlintChip* c : model->chips)
      if (!c->IsFrontEnd() && !chip) chip = c;
    ASSERT_TRUE(chip && chip->raster);
    fb = model->rom_frame_buffer ? model->rom_frame_buffer->cells.data() : M().Glint()->frame_buffer->host();
    fb_bytes = M().Glint()->frame_buffer->plain_bytes();
    window = 0;
    regs = nullptr;
  }
  // The board's front end (null without one).
  GlintChip* FrontEnd() const {
    for (GlintChip* g : model->chips)
      if (g->IsFrontEnd()) return g;
    return nullptr;
  }
  void Wr(u32 reg, u32 v) { PhysWrite(base + reg, 4, v); }
  u32 Rd(u32 reg) { return PhysRead(base + reg, 4); }
  void Fifo(std::initializer_list<u32> words) {
    for (u32 w : words) {
      Wr(kFifoWindow + window, w);
      window = (window + 4) % 0xFC0;
    }
  }
  void Pair(u32 tag, u32 v) { Fifo({tag, v}); }
  // A frame buffer of known bytes, drawn at `bytes` a pixel on lines of
  // 1024 pixels through the write mask.
  static constexpr u32 kPitch1024 = 6;
  void Target(u32 bytes, u32 write_mask = ~0u) {
    for (u64 i = 0; i < fb_bytes; ++i) fb[i] = static_cast<u8>(i * 7);
    Pair(kPixelSize, bytes == 4 ? 0 : bytes == 2 ? 1 : 2);
    Pair(kFBReadMode, kPitch1024);
    Pair(kFBHardwareWriteMask, write_mask);
  }
  // The same words as runs of stores into the window (as the display
  // driver's register writes come), split where the window wraps. The
  // registers are mapped once for the machine, as the driver maps them: a
  // new mapping would send the first word of the next run alone.
  void FifoRun(std::initializer_list<u32> words) { FifoRun(std::vector<u32>(words)); }
  void FifoRun(const std::vector<u32>& words) {
    if (!regs) regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
    ASSERT_NE(regs, nullptr);
    std::vector<ULONG> w(words.begin(), words.end());
    for (size_t done = 0; done < w.size();) {
      const size_t n = std::min<size_t>(w.size() - done, (0xFC0 - window) / 4);
      WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(regs + kFifoWindow + window), w.data() + done,
                                  static_cast<ULONG>(n));
      done += n;
      window = static_cast<u32>((window + 4 * n) % 0xFC0);
    }
  }
  // The words as one run of stores, or one by one.
  void Send(const std::vector<u32>& words, bool as_run) {
    if (as_run)
      FifoRun(words);
    else
      for (u32 w : words) Fifo({w});
  }
  // The frame buffer and the fragments a drawing leaves.
  using Drawn = std::pair<std::vector<u8>, u64>;
  // draw(shortcuts) with the shortcuts off, then on: both draw, and the same.
  template <class Draw>
  void ExpectFastDrawsAsPlain(Draw draw) {
    const Drawn plain = draw(false);
    ASSERT_FALSE(HasFatalFailure());
    const Drawn fast = draw(true);
    EXPECT_GT(plain.second, 0u);
    EXPECT_EQ(fast.second, plain.second);
    EXPECT_TRUE(fast.first == plain.first);
  }

  GlintBoardModel* model = nullptr;
  GlintChip* chip = nullptr;
  u8* regs = nullptr;  // the registers as FifoRun maps them
  u32 base = 0, window = 0;
  u8* fb = nullptr;
  u64 fb_bytes = 0;
};

// ---- DMA by the page ------------------------------------------------------------

// Four pages of RAM; through the Gamma's table logical page 1 is the block's
// second page, logical 2 its third, and logical 3 an invalid entry (the
// fourth page): a run that reaches logical page 3 faults on its first word.
constexpr u32 kPages = 4, kLogical = 0x1000;
constexpr u32 kRectControl = 0x535, kRectAddress = 0x536, kRectStride = 0x537, kRectTarget = 0x538,
              kOutRectControl = 0x539, kOutRectAddress = 0x53A, kOutRectStride = 0x53B, kOutAddress = 0x53C,
              kOutCount = 0x53D, kOutMaxCount = 0x542;

struct DmaCase {
  const char* name;
  u32 fifo_words;  // words waiting in the rendering chip's output FIFO first
  std::function<void(ShortcutTest&)> run;
};

struct DmaOutcome {
  std::vector<u32> ram;
  std::vector<std::pair<u32, u32>> tags;  // the rendering chip's log
  std::vector<std::tuple<u32, u32, bool>> dma, gamma;
  size_t fifo_left = 0;
  u32 errors = 0, output_words = 0;
  std::vector<std::tuple<Touch, u64, u64>> bus;
  bool operator==(const DmaOutcome&) const = default;
};

class DmaByThePage : public ShortcutTest, public ::testing::WithParamInterface<DmaCase> {
 protected:
  DmaOutcome Run(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    Load();
    DmaOutcome o;
    if (HasFatalFailure()) return o;
    auto* ram = static_cast<u32*>(M().mem.AllocContiguous(kPages * kPageSize, ~u64(0)));
    const u32 phys = HostToPhys(ram);
    for (u32 i = 0; i < kPages * kPageSize / 4; ++i) ram[i] = (i & 1) ? i : kFeedbackFirst;  // harmless pairs
    ram[1] = (phys + kPageSize) | 7;
    ram[2] = (phys + 2 * kPageSize) | 7;
    ram[3] = (phys + 3 * kPageSize) | 6;
    Wr(0xC00, phys);
    Wr(0xC08, 1);
    Wr(0xC40, Rd(0xC40) | 4);
    for (u32 i = 0; i < GetParam().fifo_words; ++i) chip->output_fifo.push_back(0xF1F0000 + i);
    chip->tag_log.Clear();
    AccountStart();
    GetParam().run(*this);
    const Account a = AccountTake();
    o.ram.assign(ram, ram + kPages * kPageSize / 4);
    for (const GlintTagLog::Entry& e : chip->tag_log.Entries()) o.tags.emplace_back(e.tag, e.value);
    for (const GlintDmaModel::Transfer& t : GlintDma(M().Glint())->transfers) o.dma.emplace_back(t.address, t.words, t.fault);
    for (const GlintGammaUnits::Transfer& t : GlintGamma(M().Glint())->transfers)
      o.gamma.emplace_back(t.address, t.words, t.fault);
    o.fifo_left = chip->output_fifo.size();
    o.errors = Rd(0x38);
    o.output_words = Rd(0xC98);
    for (const TouchRange& r : a.ranges)
      if (r.kind == Touch::kBusRead || r.kind == Touch::kBusWrite || r.kind == Touch::kPageTable)
        o.bus.emplace_back(r.kind, r.lo - phys, r.hi - phys);
    return o;
  }
};

TEST_P(DmaByThePage, MovesWhatThePlainWayMoves) {
  const DmaOutcome plain = Run(false);
  ASSERT_FALSE(HasFatalFailure());
  const DmaOutcome fast = Run(true);
  EXPECT_FALSE(plain.bus.empty());
  EXPECT_EQ(fast.dma, plain.dma);
  EXPECT_EQ(fast.gamma, plain.gamma);
  EXPECT_EQ(fast.tags.size(), plain.tags.size());
  EXPECT_TRUE(fast.tags == plain.tags);
  EXPECT_TRUE(fast.ram == plain.ram);
  EXPECT_EQ(fast.fifo_left, plain.fifo_left);
  EXPECT_EQ(fast.errors, plain.errors);
  EXPECT_EQ(fast.output_words, plain.output_words);
  EXPECT_EQ(fast.bus, plain.bus);
}

// Where the plain way stops: a case's fault falls on the first word of the
// untranslated page (or on the word that crosses a page's end).
TEST_P(DmaByThePage, FaultsWhereExpected) {
  const DmaOutcome plain = Run(false);
  ASSERT_FALSE(HasFatalFailure());
  const std::string name = GetParam().name;
  const bool faults = name.find("fault") != std::string::npos;
  bool any = false;
  for (const auto& t : plain.dma) any = any || std::get<2>(t);
  for (const auto& t : plain.gamma) any = any || std::get<2>(t);
  EXPECT_EQ(any, faults);
  EXPECT_EQ(plain.errors != 0, faults);
}

void Input(ShortcutTest& t, u32 address, u32 words) {
  t.Wr(0x28, address);
  t.Wr(0x30, words);
}
void GammaInput(ShortcutTest& t, u32 address, u32 words) {
  t.Wr(0xA980, address);
  t.Wr(0xA988, words);
}

INSTANTIATE_TEST_SUITE_P(
    Units, DmaByThePage,
    ::testing::Values(
        DmaCase{"input_two_pages", 0, [](ShortcutTest& t) { Input(t, kLogical + 0x10, 1500); }},
        DmaCase{"input_fault_third_page", 0, [](ShortcutTest& t) { Input(t, kLogical + 0xF80, 2000); }},
        DmaCase{"input_fault_word_across_page_end", 0, [](ShortcutTest& t) { Input(t, kLogical + 0xF02, 200); }},
        DmaCase{"input_fault_first_word", 0, [](ShortcutTest& t) { Input(t, 3 * kLogical, 4); }},
        DmaCase{"gamma_input_fault", 0, [](ShortcutTest& t) { GammaInput(t, kLogical + 0xFF8, 1100); }},
        DmaCase{"output_fifo_runs_dry", 300, [](ShortcutTest& t) {
                  t.Wr(0x80, kLogical + 0xE00);
                  t.Wr(0x88, 900);
                }},
        DmaCase{"output_fault_leaves_the_rest_queued", 1500, [](ShortcutTest& t) {
                  t.Wr(0x80, kLogical + 0xF00);
                  t.Wr(0x88, 1400);
                }},
        DmaCase{"gamma_output_queued_fault", 1500, [](ShortcutTest& t) {
                  t.Pair(kOutAddress, kLogical + 0xF00);
                  t.Pair(kOutCount, 2000);
                }},
        DmaCase{"gamma_output_queued_then_sent", 100, [](ShortcutTest& t) {
                  t.Pair(kFilterMode, 0x8000);  // feedback words go to the output FIFO
                  t.Pair(kOutAddress, kLogical + 0xFE0);
                  t.Pair(kOutCount, 120);
                  for (u32 v = 0; v < 30; ++v) t.Pair(kFeedbackFirst, v);
                  t.Pair(kFilterMode, 0);
                }},
        DmaCase{"gamma_output_rectangle_fault", 2000, [](ShortcutTest& t) {
                  t.Pair(kOutRectAddress, kLogical + 0x100);
                  t.Pair(kOutRectStride, 0x500);
                  t.Pair(kOutRectControl, 300 | 12u << 12);
                }},
        DmaCase{"rectangle_fault_mid_line", 0, [](ShortcutTest& t) {
                  t.Pair(kRectAddress, kLogical + 0x40);
                  t.Pair(kRectStride, 0x300);
                  t.Pair(kRectTarget, kFeedbackFirst);
                  t.Pair(kRectControl, 200 | 20u << 12 | 3u << 24);
                }},
        DmaCase{"rectangle_two_byte_elements", 0, [](ShortcutTest& t) {
                  t.Pair(kRectAddress, kLogical + 0xF00);
                  t.Pair(kRectStride, 0x120);
                  t.Pair(kRectTarget, kFeedbackFirst);
                  t.Pair(kRectControl, 99 | 6u << 12 | 1u << 24);
                }},
        DmaCase{"dump_across_a_page", 0, [](ShortcutTest& t) {
                  t.Pair(kOutAddress, kLogical + 0xC00);
                  t.Pair(kOutMaxCount, 2000);
                  t.Pair(kContextDump, 0x5FF);
                }},
        DmaCase{"dump_fault", 0, [](ShortcutTest& t) {
                  t.Pair(kOutAddress, 2 * kLogical + 0xE00);
                  t.Pair(kOutMaxCount, 2000);
                  t.Pair(kContextDump, 0x5FF);
                }},
        DmaCase{"dump_past_the_count", 0, [](ShortcutTest& t) {
                  t.Pair(kOutAddress, kLogical + 0xF00);
                  t.Pair(kOutCount, 300);
                  t.Pair(kContextDump, 0x5FF);
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- DMA command buffers as runs ----------------------------------------------------

// The words of a command buffer, built by header form.
struct Words {
  std::vector<u32> w;
  Words& Pair(u32 tag, u32 v) { return Put({tag, v}); }
  Words& Hold(u32 tag, std::initializer_list<u32> values) {
    w.push_back(static_cast<u32>(values.size() - 1) << 16 | tag);
    return Put(values);
  }
  Words& Indexed(u32 base, u32 mask, std::initializer_list<u32> values) {
    w.push_back(mask << 16 | 0x8000 | base);
    return Put(values);
  }
  Words& Put(std::initializer_list<u32> words) {
    w.insert(w.end(), words);
    return *this;
  }
};

// A buffer (laid out to end 8 words past a page end, so that its runs
// cross it), how the case starts the transfer, and where.
struct BufferCase {
  const char* name;
  std::function<Words(u32 second)> words;  // second: the bus address of the second buffer
  // 0: DMAAddress / DMACount; 1: the Gamma DMA's registers; 2: the Gamma
  // DMA's tags in the FIFO window, a hold of two counts (the transfer twice,
  // the window's decoder inside its group meanwhile) and a pair after it.
  int start = 0;
  bool at_ram_end = false;  // the buffer runs past the end of RAM: a fault
  u32 count_less = 0;       // the transfer's count this many words short of the buffer
};

struct BufferOutcome {
  std::vector<std::vector<std::tuple<u32, u32, bool>>> logs;  // every chip's, in function order
  std::vector<std::pair<u64, u64>> log_counts;                // Total, Renders
  std::vector<std::vector<u8>> core;                          // the rendering chips' core registers
  std::vector<std::vector<u32>> output;                       // their output FIFOs
  std::vector<unsigned> syncs;
  std::vector<std::tuple<u32, u32, bool, bool>> dma;
  u32 executed = 0, errors = 0, flags = 0, delta_flags = 0, command_flags = 0;
  u64 elapsed = 0;
  std::vector<u8> frame;
};

class DmaCommandRuns : public ShortcutTest,
                       public ::testing::WithParamInterface<std::tuple<const char*, BufferCase>> {
 protected:
  BufferOutcome Run(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    const auto& [file, c] = GetParam();
    Load(file);
    BufferOutcome o;
    if (HasFatalFailure()) return o;
    GlintDmaModel* dma = GlintDma(M().Glint());
    if (!dma) {
      ADD_FAILURE() << "no DMA model";
      return o;
    }
    const bool gamma = dma->gamma();
    // The buffer: from just before a page end of a block of RAM on, or up
    // to past the end of RAM (its last 64 words answer no memory).
    const MachineDesc desc = support::MachineDesc(file);
    const u32 ram_end = desc.ram_base + desc.ram_bytes;
    u32* block = static_cast<u32*>(M().mem.AllocContiguous(8 * kPageSize, ~u64(0)));
    if (!block) {
      ADD_FAILURE() << "no RAM";
      return o;
    }
    const u32 block_phys = HostToPhys(block);
    const u32 second = block_phys + 7 * kPageSize;  // a buffer of its own, for a nested transfer
    const Words nested = Words().Pair(kFBPixelOffset, 0xBEEF).Pair(kFBSourceOffset, 0xF00D).Hold(kScissorMin, {1, 2});
    std::memcpy(block + 7 * kPageSize / 4, nested.w.data(), 4 * nested.w.size());
    const std::vector<u32> words = c.words(second).w;
    const u32 bytes = 4 * static_cast<u32>(words.size());
    const u32 at = c.at_ram_end ? ram_end - bytes + 4 * 64 : block_phys + kPageSize - 4 * 8;
    const u32 fits = c.at_ram_end ? bytes - 4 * 64 : bytes;
    const u32 from = at & ~(kPageSize - 1);
    u8* host = PhysToHost(from, (at + fits - from + kPageSize - 1) & ~(kPageSize - 1));
    if (!host || (!c.at_ram_end && bytes > 6 * kPageSize)) {
      ADD_FAILURE() << "no room for the buffer";
      return o;
    }
    std::memcpy(host + (at - from), words.data(), fits);
    const u32 count = static_cast<u32>(words.size()) - c.count_less;
    for (u64 i = 0; i < fb_bytes; ++i) fb[i] = static_cast<u8>(i * 7);
    for (GlintChip* g : model->chips) g->tag_log.Clear();
    const u64 t0 = Now();
    if (c.start == 0) {
      Wr(0x28, at);
      Wr(0x30, count);
    } else if (c.start == 1) {
      Wr(0xA980, at);
      Wr(0xA988, count);
    } else {
      Fifo({kGammaDMAAddress, at, 1u << 16 | kGammaDMACount, count, count, kFBBlockColor, 0x600D});
    }
    o.elapsed = Now() - t0;
    for (GlintChip* g : model->chips) {
      std::vector<std::tuple<u32, u32, bool>> log;
      for (const GlintTagLog::Entry& e : g->tag_log.Entries()) log.emplace_back(e.tag, e.value, e.window);
      o.logs.push_back(std::move(log));
      o.log_counts.emplace_back(g->tag_log.Total(), g->tag_log.Renders());
      if (g->IsFrontEnd()) continue;
      o.core.emplace_back(g->CoreRegisterBytes(), g->CoreRegisterBytes() + 8 * 0x800);
      o.output.emplace_back(g->output_fifo.begin(), g->output_fifo.end());
      o.syncs.push_back(g->syncs);
    }
    for (const GlintDmaModel::Transfer& t : dma->transfers) o.dma.emplace_back(t.address, t.words, t.gamma, t.fault);
    o.executed = dma->words_executed;
    o.errors = Rd(0x38);
    o.flags = Rd(0x10);
    o.delta_flags = Rd(0x810);
    o.command_flags = gamma ? Rd(0xC50) : 0;
    o.frame.assign(fb, fb + fb_bytes);
    return o;
  }
};

TEST_P(DmaCommandRuns, DoWhatThePlainWayDoes) {
  const BufferOutcome plain = Run(false);
  ASSERT_FALSE(HasFatalFailure());
  const BufferOutcome fast = Run(true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(plain.executed, 0u);
  EXPECT_EQ(fast.executed, plain.executed);
  EXPECT_EQ(fast.dma, plain.dma);
  ASSERT_EQ(fast.logs.size(), plain.logs.size());
  for (size_t i = 0; i < plain.logs.size(); ++i) {
    EXPECT_EQ(fast.logs[i].size(), plain.logs[i].size()) << "chip " << i;
    EXPECT_TRUE(fast.logs[i] == plain.logs[i]) << "chip " << i;
  }
  EXPECT_EQ(fast.log_counts, plain.log_counts);
  EXPECT_TRUE(fast.core == plain.core);
  EXPECT_EQ(fast.output, plain.output);
  EXPECT_EQ(fast.syncs, plain.syncs);
  EXPECT_EQ(fast.errors, plain.errors);
  EXPECT_EQ(fast.flags, plain.flags);
  EXPECT_EQ(fast.delta_flags, plain.delta_flags);
  EXPECT_EQ(fast.command_flags, plain.command_flags);
  EXPECT_EQ(fast.elapsed, plain.elapsed);
  EXPECT_TRUE(fast.frame == plain.frame);
}

// Plain pairs with every other header form, special tags among them and
// tag bits past the eleven a header names.
Words Mixed() {
  Words w;
  for (u32 i = 0; i < 300; ++i) w.Pair(i % 3 ? kFBBlockColor : kFBPixelOffset, 0x1000 + i);
  w.Hold(kFBSourceOffset, {1, 2, 3, 4});
  w.Indexed(kStartXDom, 0x5, {X(2), X(3)});
  w.Indexed(kFBSourceOffset, 0, {});            // no values
  w.Indexed(0x7FA, 0x00C1, {11, 12, 13});         // tags past 0x7FF wrap to 0
  w.Pair(0x7800 | kFBBlockColor, 0x77);          // bits 11-14 of a pair's header
  w.Hold(0x4000 | kFBPixelOffset, {5, 6});
  w.Indexed(0x7800 | kFBSourceOffset, 0x3, {7, 8});
  for (u32 i = 0; i < 200; ++i) w.Pair(kFBBlockColor, i);
  return w;
}

// A block fill between pairs, Syncs with and without the output filter's
// words, glyph bit masks.
Words Drawing() {
  Words w;
  w.Pair(kFBReadMode, 6).Pair(kFBHardwareWriteMask, ~0u).Pair(kFBBlockColor, 0x11223344);
  w.Put({kStartXDom, X(10), kdXDom, 0, kStartXSub, X(30), kdXSub, 0, kStartY, X(3), kdY, 1u << 16, kCount, 20});
  w.Pair(kRender, 0x48);
  w.Pair(kFilterMode, kFilterSyncTag | kFilterSyncData).Pair(kSync, 0x5151);
  w.Pair(kFilterMode, 0).Pair(kSync, 0x5252);
  w.Put({kColor, 0xFF, kStartXDom, 0, kStartXSub, X(16), kStartY, X(40), kCount, 6});
  w.Pair(kRender, 0x840);
  for (u32 i = 0; i < 6; ++i) w.Pair(kBitMaskPattern, 0xF0C3A55A + i);
  w.Hold(kBitMaskPattern, {1, 2, 3});
  for (u32 i = 0; i < 300; ++i) w.Pair(kFBPixelOffset, i);
  return w;
}

// The front end's own registers amid the words: the broadcast mask (two
// chips: the words after it reach both), a Gamma's context restore and a
// transfer the words start.
Words OwnTags(u32 second) {
  Words w;
  for (u32 i = 0; i < 100; ++i) w.Pair(kFBBlockColor, i);
  w.Pair(kBroadcastMask, 3);
  for (u32 i = 0; i < 100; ++i) w.Pair(kFBPixelOffset, i);
  w.Pair(kBroadcastMask, 1);
  w.Pair(kContextRestore, 0x8);                  // 28 words of group 3
  w.w.push_back(29u << 16 | kContextData);       // 30 ContextData values: two go on
  for (u32 i = 0; i < 30; ++i) w.w.push_back(0xC0DE0000 + i);
  w.Pair(kGammaDMAAddress, second).Pair(kGammaDMACount, 7);
  for (u32 i = 0; i < 100; ++i) w.Pair(kFBSourceOffset, i);
  return w;
}

// Runs that start with plain stores: a set-up (a plain store, then edge
// and count registers) first, and a nested transfer whose buffer starts
// with two plain pairs while a glyph's walk still waits for bit-mask rows.
Words SetupFirst(u32 second) {
  Words w;
  w.Pair(kFBBlockColor, 0x5A).Pair(kStartXDom, X(4)).Pair(kStartXSub, X(20)).Pair(kCount, 3);
  w.Put({kColor, 0xFF, kStartXDom, 0, kStartXSub, X(16), kStartY, X(40), kdY, 1u << 16, kCount, 6});
  w.Pair(kRender, 0x840);
  for (u32 i = 0; i < 3; ++i) w.Pair(kBitMaskPattern, 0xF0C3A55A + i);  // three of six rows
  w.Pair(kGammaDMAAddress, second).Pair(kGammaDMACount, 7);
  for (u32 i = 0; i < 100; ++i) w.Pair(i & 1 ? kFBBlockColor : kStartXDom, i);
  return w;
}

Words Long() {
  Words w;
  for (u32 i = 0; i < 1500; ++i) w.Pair(i & 1 ? kFBBlockColor : kFBPixelOffset, i);
  w.Hold(kFBSourceOffset, {1, 2, 3, 4, 5, 6, 7, 8});  // the count ends inside it
  return w;
}

const BufferCase kBufferCases[] = {
    {"mixed", [](u32) { return Mixed(); }},
    {"drawing", [](u32) { return Drawing(); }},
    {"own_tags", OwnTags},
    {"count_ends_mid_group", [](u32) { return Long(); }, 0, false, 5},
    {"count_ends_mid_pair", [](u32) { return Long(); }, 0, false, 9},
    {"fault_at_ram_end", [](u32) { return Long(); }, 0, true},
    {"setup_first", SetupFirst},
    {"gamma_registers", OwnTags, 1},
    {"gamma_setup_first", SetupFirst, 1},
    {"gamma_tags_in_the_window", [](u32) { return Drawing(); }, 2},
    {"gamma_fault_at_ram_end", [](u32) { return Mixed(); }, 1, true},
};

std::vector<std::tuple<const char*, BufferCase>> BufferCases() {
  std::vector<std::tuple<const char*, BufferCase>> v;
  for (const char* file : {"default.json", "delta_500tx.json", "dual_500tx.json"})
    for (const BufferCase& c : kBufferCases)
      if (c.start == 0 || std::string(file) == "default.json") v.emplace_back(file, c);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Buffers, DmaCommandRuns, ::testing::ValuesIn(BufferCases()), [](const auto& info) {
  std::string file = std::get<0>(info.param);
  file = file.substr(0, file.find('.'));
  return file + "_" + std::get<1>(info.param).name;
});

// ---- Glyph walks ----------------------------------------------------------------

// Glyphs as the display driver sends them: a bit-mask walk whose count is
// far more lines than it is fed for, here at the frame buffer's end (the
// count runs past it) and across its start (a walk upwards), at each depth,
// in widths the bit-mask rows take whole and ones they do not, with and
// without a scissor that cuts the glyph.
struct GlyphCase {
  const char* name;
  u32 bytes;
  i32 width;
  i32 dy;
  i64 lines_before_end;  // the glyph's first line this far before the frame buffer's end (< 0: after its start)
  bool scissor;
  i32 lines_a_glyph = 0;  // each glyph this many lines below the one before
  // The scissor, y << 16 | x: [min, max); with per_glyph its x limit moves
  // one to the right with every glyph, as the driver cuts each glyph to
  // its own width.
  u32 scissor_min = 3, scissor_max = (5u << 16) | 40;
  bool per_glyph = false;
  u32 raster_mode = 0;  // 1: the first pixel in the bit mask's high bit
};

class GlyphWalks : public ShortcutTest, public ::testing::WithParamInterface<GlyphCase> {
 protected:
  // as_runs: each group of words as one run of stores, as the register
  // variant of the driver's text sends them. next_string: then a second
  // string in one group, its set-up (a plain store first, as the pixel
  // offset comes when the last glyph moved it) while the last glyph's walk
  // still waits, a stray bit-mask word that must find no walk, and a glyph.
  Drawn Draw(bool shortcuts, bool as_runs = false, bool next_string = false) {
    const ShortcutsSetTo set(shortcuts);
    Load();
    if (HasFatalFailure()) return {};
    const GlyphCase& c = GetParam();
    constexpr u32 kPitchCode = 6, kPitch = 1024;  // as the driver's 1024-pixel screens
    const i64 pixels = static_cast<i64>(fb_bytes / c.bytes);
    const i64 line0 = c.lines_before_end >= 0 ? pixels / kPitch - c.lines_before_end : -c.lines_before_end;
    std::memset(fb, 0, fb_bytes);
    Pair(kPixelSize, c.bytes == 4 ? 0 : c.bytes == 2 ? 1 : 2);
    Pair(kFBReadMode, kPitchCode);
    Pair(kFBHardwareWriteMask, ~0u);
    Pair(kdY, static_cast<u32>(c.dy) << 16);
    Pair(kScissorMode, c.scissor ? 1 : 0);
    if (c.scissor) Fifo({kScissorMin, c.scissor_min, kScissorMax, c.scissor_max});
    Fifo({kRasterizerMode, c.raster_mode});
    const u32 colour = c.bytes == 1 ? 0x5Au : c.bytes == 2 ? 0x7BEFu : 0x00C0FFEEu;
    const std::vector<u32> setup = {kColor, colour, kStartXDom, 0, kStartXSub, X(c.width), kStartY, X(0), kCount, 4094};
    Send(setup, as_runs);
    const u64 before = chip->raster->fragments;
    for (u32 g = 0; g < 5; ++g) {
      const i64 line = line0 + i64(c.lines_a_glyph) * g;
      std::vector<u32> words;
      if (c.per_glyph) words.insert(words.end(), {kScissorMax, c.scissor_max + g});
      words.insert(words.end(), {kFBPixelOffset, static_cast<u32>(line * kPitch + 40 * g), kRender, 0x840});
      for (u32 w = 0; w < 6; ++w) words.insert(words.end(), {kBitMaskPattern, 0xF0C3A55A * (g + 1) + w * 0x01010101u});
      Send(words, as_runs);
    }
    if (next_string) {
      std::vector<u32> words = {kFBPixelOffset, 0,     kStartXDom, 0,       kStartY,        X(0),       kCount,
                                4094,           kColor, ~colour,    kStartXSub, X(c.width), kBitMaskPattern, ~0u,
                                kFBPixelOffset, static_cast<u32>((line0 + 1) * kPitch + 7), kRender, 0x840};
      for (u32 w = 0; w < 6; ++w) words.insert(words.end(), {kBitMaskPattern, 0x3C5AA5C3u + w * 0x02020202u});
      Send(words, as_runs);
    }
    return {std::vector<u8>(fb, fb + fb_bytes), chip->raster->fragments - before};
  }
};

TEST_P(GlyphWalks, DrawWhatThePlainWayDraws) {
  ExpectFastDrawsAsPlain([this](bool shortcuts) { return Draw(shortcuts); });
}

// The same glyphs as runs of stores (the set-up while no walk waits, each
// glyph's bit-mask pairs handed to its walk at once) against the plain way
// word by word.
TEST_P(GlyphWalks, AsRunsDrawWhatThePlainWayDraws) {
  ExpectFastDrawsAsPlain([this](bool shortcuts) { return Draw(shortcuts, shortcuts); });
}

// A second string after them, its set-up in one run with its glyph while
// the last string's walk still waits (StorePairs from the set-up's first
// pair on, which must end that walk), against the plain way.
TEST_P(GlyphWalks, NextStringAsRunsDrawsWhatThePlainWayDraws) {
  ExpectFastDrawsAsPlain([this](bool shortcuts) { return Draw(shortcuts, shortcuts, true); });
}

INSTANTIATE_TEST_SUITE_P(
    Depths, GlyphWalks,
    ::testing::Values(GlyphCase{"w8_8bpp_count_past_end", 1, 8, 1, 100, false},
                      GlyphCase{"w8_16bpp_count_past_end", 2, 8, 1, 100, false},
                      GlyphCase{"w8_32bpp_count_past_end", 4, 8, 1, 100, false},
                      GlyphCase{"w16_32bpp_count_past_end", 4, 16, 1, 100, false},
                      GlyphCase{"w12_16bpp_count_past_end", 2, 12, 1, 100, false},
                      GlyphCase{"w16_16bpp_glyph_crosses_end", 2, 16, 1, 5, false},
                      GlyphCase{"w8_32bpp_glyph_crosses_end", 4, 8, 1, 3, false},
                      GlyphCase{"w24_32bpp_glyph_crosses_end", 4, 24, 1, 7, false},
                      GlyphCase{"w32_32bpp_scissored", 4, 32, 1, 100, true},
                      GlyphCase{"w8_16bpp_scissored", 2, 8, 1, 100, true},
                      GlyphCase{"w16_32bpp_upwards_across_start", 4, 16, -1, -6, false},
                      GlyphCase{"w8_16bpp_upwards_scissored", 2, 8, -1, -20, true},
                      GlyphCase{"w12_32bpp_two_lines_a_step", 4, 12, 2, 30, false},
                      // The glyphs of one string step towards the end and past it:
                      // the walk's kept first span must not outlive its lines.
                      GlyphCase{"w8_16bpp_glyphs_step_past_end", 2, 8, 1, 9, false, 3},
                      GlyphCase{"w16_32bpp_glyphs_step_past_end", 4, 16, 1, 7, false, 2},
                      GlyphCase{"w8_8bpp_glyphs_step_past_end", 1, 8, 1, 8, false, 3},
                      GlyphCase{"w8_32bpp_glyphs_step_back_in", 4, 8, 1, 1, false, -1},
                      // The first pixel in the high bit, as the driver's glyphs come.
                      GlyphCase{"w8_8bpp_msb_first", 1, 8, 1, 100, false, 0, 3, 5u << 16 | 40, false, 1},
                      GlyphCase{"w8_16bpp_msb_first", 2, 8, 1, 100, false, 0, 3, 5u << 16 | 40, false, 1},
                      GlyphCase{"w8_32bpp_msb_first_past_end", 4, 8, 1, 9, false, 3, 3, 5u << 16 | 40, false, 1},
                      // A scissor per glyph, as the clipped text path sends it: it
                      // cuts columns on either side and lines above and below.
                      GlyphCase{"w8_8bpp_scissor_per_glyph_msb_first", 1, 8, 1, 100, true, 0, 2u << 16 | 1,
                                6u << 16 | 3, true, 1},
                      GlyphCase{"w8_32bpp_scissor_per_glyph", 4, 8, 1, 100, true, 0, 0, 7u << 16 | 2, true},
                      GlyphCase{"w8_16bpp_scissor_cuts_lines_above", 2, 8, 1, 100, true, 0, 21u << 16, 40u << 16 | 8},
                      GlyphCase{"w8_8bpp_scissor_one_column", 1, 8, 1, 100, true, 0, 4, 9u << 16 | 5},
                      GlyphCase{"w8_8bpp_scissor_cuts_glyphs_past_end", 1, 8, 1, 9, true, 3, 1u << 16 | 2,
                                11u << 16 | 6, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Glyphs each under a scissor of its own, as the clipped text path sends
// them (the scissor, the pixel offset, the render, the bits, a Sync), all
// as one run of stores (after a set-up word by word) against the plain
// way word by word: a table of
// rectangles that cut the glyph on each side, on every side, to one line
// or column, not at all, or that miss its bits or the glyph, each met
// twice, at each depth and bit order, the walk within the frame buffer or
// across its end; with split, each glyph's words go as two runs, the second
// from its bit-mask word `split` on (as a FIFO wait that reads the chip
// parts them), so that a run starts within the walk.
struct CutGlyphCase {
  const char* name;
  u32 bytes;
  i32 width;  // 8: every byte of a word one line (the rows' way), else bit by bit
  u32 raster_mode;  // 1: the first pixel in the bit mask's high bit
  i64 lines_before_end;
  u32 count;  // the walk's lines (the glyph's bits feed 16 of them)
  u32 split = 0;
};

class CutGlyphs : public ShortcutTest, public ::testing::WithParamInterface<CutGlyphCase> {
 protected:
  struct Rect {
    i32 x0, y0, x1, y1;  // [x0, x1) x [y0, y1) relative to the glyph's first pixel
  };
  static constexpr Rect kRects[] = {
      {0, 0, 8, 13},    {3, 0, 8, 16},    {0, 0, 5, 16},  {0, 5, 8, 16},  {0, 0, 8, 6},   {2, 3, 6, 11},
      {1, 2, 7, 3},     {7, -2, 8, 40},   {-4, -4, 20, 40}, {9, 0, 20, 16}, {0, 16, 8, 30}, {0, -6, 8, -1},
      {4, 4, 4, 9},     {0, 1, 16, 15},   {11, 2, 14, 9}, {-3, 14, 6, 17}};

  Drawn Draw(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    Load();
    if (HasFatalFailure()) return {};
    const CutGlyphCase& c = GetParam();
    constexpr u32 kPitchCode = 6, kPitch = 1024, kLines = 16;
    const i64 line0 = static_cast<i64>(fb_bytes / c.bytes) / kPitch - c.lines_before_end;
    for (u64 i = 0; i < fb_bytes; ++i) fb[i] = static_cast<u8>(i * 5);
    Pair(kPixelSize, c.bytes == 4 ? 0 : c.bytes == 2 ? 1 : 2);
    Pair(kFBReadMode, kPitchCode);
    Pair(kFBHardwareWriteMask, ~0u);
    Pair(kdY, X(1));
    Pair(kScissorMode, 1);
    Pair(kRasterizerMode, c.raster_mode);
    Pair(kColor, c.bytes == 1 ? 0x5Au : c.bytes == 2 ? 0x7BEFu : 0x00C0FFEEu);
    Fifo({kStartXDom, 0, kStartXSub, X(c.width), kStartY, 0, kCount, c.count});
    std::vector<u32> words;
    auto xy = [](i32 x, i32 y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFF); };
    const u32 per_glyph = kLines * static_cast<u32>(c.width) / 32;
    const u64 before = chip->raster->fragments;
    // Twice, the second time in reverse order and 20 lines below: each
    // rectangle again after others.
    constexpr u32 kRectCount = std::size(kRects);
    for (u32 k = 0; k < 2 * kRectCount; ++k) {
      const u32 g = k < kRectCount ? k : 2 * kRectCount - 1 - k;
      const Rect& r = kRects[g];
      const i64 line = line0 + (k < kRectCount ? 0 : 20);
      words.insert(words.end(), {kScissorMin, xy(r.x0, r.y0), kScissorMax, xy(r.x1, r.y1), kFBPixelOffset,
                                 static_cast<u32>(line * kPitch + 40 * g), kRender, 0x840});
      for (u32 w = 0; w < per_glyph; ++w) {
        if (c.split && w == c.split) {
          Send(words, shortcuts);
          words.clear();
        }
        words.insert(words.end(), {kBitMaskPattern, 0x9E3779B9u * (g * 8 + w + 1)});
      }
      words.insert(words.end(), {kSync, 0});
    }
    Send(words, shortcuts);
    return {std::vector<u8>(fb, fb + fb_bytes), chip->raster->fragments - before};
  }
};

TEST_P(CutGlyphs, AsRunsDrawWhatThePlainWayDraws) {
  ExpectFastDrawsAsPlain([this](bool shortcuts) { return Draw(shortcuts); });
}

INSTANTIATE_TEST_SUITE_P(
    Depths, CutGlyphs,
    ::testing::Values(CutGlyphCase{"w8_8bpp", 1, 8, 0, 200, 16}, CutGlyphCase{"w8_8bpp_msb_first", 1, 8, 1, 200, 16},
                      CutGlyphCase{"w8_16bpp", 2, 8, 0, 200, 16},
                      CutGlyphCase{"w8_16bpp_msb_first", 2, 8, 1, 200, 4095},
                      CutGlyphCase{"w8_32bpp", 4, 8, 0, 200, 4095},
                      CutGlyphCase{"w8_32bpp_msb_first", 4, 8, 1, 200, 16},
                      // The walk's count far past the frame buffer's end, and the glyph across it.
                      CutGlyphCase{"w8_8bpp_count_past_end", 1, 8, 1, 30, 4095},
                      CutGlyphCase{"w8_16bpp_glyph_crosses_end", 2, 8, 0, 9, 4095},
                      CutGlyphCase{"w16_8bpp_msb_first", 1, 16, 1, 200, 16},
                      CutGlyphCase{"w16_32bpp", 4, 16, 0, 200, 4095},
                      // Runs that start within the walk: after its first word
                      // (which goes alone), before its last.
                      CutGlyphCase{"w8_8bpp_msb_first_split_after_first", 1, 8, 1, 200, 4095, 1},
                      CutGlyphCase{"w8_8bpp_split_before_last", 1, 8, 0, 200, 16, 3},
                      CutGlyphCase{"w8_16bpp_msb_first_split_after_first", 2, 8, 1, 200, 16, 1},
                      CutGlyphCase{"w8_32bpp_split_before_last", 4, 8, 0, 200, 4095, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Clipped glyphs as the register text path sends them after a string's
// set-up: each glyph its scissor, its width when it changed, its pixel
// offset, the render, its bit-mask words and a Sync; the runs of stores
// split every few pairs (the driver's free-count reads split them), so that
// a glyph after a Sync in the same run is taken whole, or in part, or not.
// The words through the window as runs with the shortcuts on and off leave
// the same frame buffer, fragments, tag logs (their entries, counts and
// captures), registers and Sync counts: also with the front end's ring
// ending among the glyphs, and with either log capturing the first entries
// (the chip's log then leaves the following and joins it again later).
struct ClippedRunCase {
  const char* name;
  u32 bytes;        // pixel depth
  u32 raster_mode;  // 1: the first pixel in the bit mask's high bit
  u32 split;        // pairs a run (0: all words in one run)
  bool sync_tag = false;  // FilterMode passes Sync tags to the output FIFO (no quiet Sync)
  u32 ring_left = 0;      // the front end's ring ends this many entries into the glyphs' words (0: not)
  u32 capture_front = 0, capture_chip = 0;  // entries each log captures from the glyphs' words on
  // FilterMode's Sync tag turned on and off between two runs (a word of its
  // own): a run then starts inside a glyph the last one left, its Syncs
  // quiet or not.
  bool filter_flips = false;
  // Every n-th glyph goes without its Sync (0: none): the next one's head
  // comes while its walk still waits.
  u32 no_sync_every = 0;
};

class ClippedGlyphRuns : public ShortcutTest, public ::testing::WithParamInterface<ClippedRunCase> {
 protected:
  struct Glyph {
    i32 x0, y0, x1, y1;  // the scissor, relative to the glyph's first pixel
    i32 width;           // 8 or 16
    u32 words;           // bit-mask words
  };
  // Within the glyph, cut on each side, outside it; widths that change and
  // stay; one bit-mask word and several; the same scissor again, then one
  // whose maximum, then whose minimum alone changes (as glyphs of a size
  // and of their neighbours' sizes give it).
  static constexpr Glyph kGlyphs[] = {
      {0, 0, 8, 16, 8, 4},  {0, 0, 6, 13, 8, 4},  {3, 0, 8, 16, 8, 1},  {0, 5, 8, 16, 16, 8}, {0, 0, 16, 6, 16, 8},
      {2, 3, 6, 11, 8, 2},  {9, 0, 20, 16, 8, 4}, {0, -6, 8, -1, 8, 3}, {-4, -4, 20, 40, 16, 2},
      {0, 0, 16, 16, 16, 8}, {11, 2, 14, 9, 16, 1}, {0, 0, 8, 3, 8, 1},  {1, 2, 7, 15, 8, 4},
      {0, 0, 5, 7, 8, 2},   {0, 0, 5, 7, 8, 2},   {0, 0, 5, 6, 8, 2},   {0, 1, 5, 6, 8, 2}};
  struct Result {
    std::vector<u8> fb;
    u64 fragments = 0;
    std::vector<GlintTagLog::Entry> log, front_log, captured, front_captured;
    u64 total = 0, front_total = 0, renders = 0, front_renders = 0;
    std::vector<u32> regs;
    unsigned syncs = 0;
    size_t output = 0;
  };

  Result Draw(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    Load();
    if (HasFatalFailure()) return {};
    const ClippedRunCase& c = GetParam();
    constexpr u32 kPitch = 1024;
    Target(c.bytes);
    Pair(kdY, X(1));
    Pair(kRasterizerMode, c.raster_mode);
    Pair(kFilterMode, c.sync_tag ? kFilterSyncTag : 0);
    std::vector<u32> words = {kStartXDom, 0, kStartY, 0, kCount, 16, kColor, 0x00C0FFEEu & PixelMask(c.bytes),
                              kScissorMode, 1};
    auto xy = [](i32 x, i32 y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFF); };
    i32 width = 0;
    u32 seed = 0x2545F491u;
    // Twice over, so that each glyph comes after others.
    for (u32 k = 0; k < 2 * std::size(kGlyphs); ++k) {
      const Glyph& g = kGlyphs[k % std::size(kGlyphs)];
      words.insert(words.end(), {kScissorMin, xy(g.x0, g.y0), kScissorMax, xy(g.x1, g.y1)});
      if (g.width != width) words.insert(words.end(), {kStartXSub, X(g.width)});
      width = g.width;
      words.insert(words.end(), {kFBPixelOffset, (100 + 20 * (k / 8)) * kPitch + 24 * (k % 8), kRender, 0x840});
      for (u32 w = 0; w < g.words; ++w) words.insert(words.end(), {kBitMaskPattern, seed = seed * 1664525u + 1013904223u});
      if (!c.no_sync_every || k % c.no_sync_every) words.insert(words.end(), {kSync, k});
    }
    words.insert(words.end(), {kScissorMode, 0});
    GlintChip* const front = FrontEnd();
    if (c.ring_left) {
      // Stores of a register nothing here reads, up to the place wanted
      // (the ring holds twice the entries a log keeps).
      constexpr u64 kRing = 2 * GlintTagLog::kLimit;
      EXPECT_TRUE(front);
      if (!front) return {};
      const u64 fill = (kRing - (front->tag_log.Total() + c.ring_left) % kRing) % kRing;
      std::vector<u32> pairs;
      for (u64 i = 0; i < fill; ++i) pairs.insert(pairs.end(), {kFBSourceOffset, static_cast<u32>(i)});
      FifoRun(pairs);
    }
    if (c.capture_front) front->tag_log.Capture(c.capture_front);
    if (c.capture_chip) chip->tag_log.Capture(c.capture_chip);
    const u64 before = chip->raster->fragments;
    const size_t step = c.split ? 2 * c.split : words.size();
    bool tags_out = c.sync_tag;
    for (size_t at = 0; at < words.size(); at += step) {
      if (c.filter_flips && at) Pair(kFilterMode, (tags_out = !tags_out) ? kFilterSyncTag : 0);
      FifoRun(std::vector<u32>(words.begin() + static_cast<std::ptrdiff_t>(at),
                               words.begin() + static_cast<std::ptrdiff_t>(std::min(at + step, words.size()))));
    }
    Result r;
    r.fb.assign(fb, fb + fb_bytes);
    r.fragments = chip->raster->fragments - before;
    r.log = chip->tag_log.Entries();
    r.captured = chip->tag_log.Captured();
    r.total = chip->tag_log.Total();
    r.renders = chip->tag_log.Renders();
    if (front) {
      r.front_log = front->tag_log.Entries();
      r.front_captured = front->tag_log.Captured();
      r.front_total = front->tag_log.Total();
      r.front_renders = front->tag_log.Renders();
    }
    for (u32 tag : {kScissorMin, kScissorMax, kStartXSub, kFBPixelOffset, kRender, kBitMaskPattern, kSync})
      r.regs.push_back(chip->Peek(CoreOffset(tag), 4));
    r.syncs = chip->syncs;
    r.output = chip->output_fifo.size();
    return r;
  }
  static u32 PixelMask(u32 bytes) { return bytes == 4 ? ~0u : (1u << (8 * bytes)) - 1; }
  static std::vector<std::tuple<u16, bool, u32>> Flat(const std::vector<GlintTagLog::Entry>& log) {
    std::vector<std::tuple<u16, bool, u32>> out;
    for (const GlintTagLog::Entry& e : log) out.emplace_back(e.tag, e.window, e.value);
    return out;
  }
};

TEST_P(ClippedGlyphRuns, AsRunsDoWhatThePlainWayDoes) {
  const Result plain = Draw(false);
  ASSERT_FALSE(HasFatalFailure());
  const Result fast = Draw(true);
  EXPECT_GT(plain.fragments, 0u);
  EXPECT_EQ(fast.fragments, plain.fragments);
  EXPECT_TRUE(fast.fb == plain.fb);
  EXPECT_EQ(Flat(fast.log), Flat(plain.log));
  EXPECT_EQ(Flat(fast.front_log), Flat(plain.front_log));
  EXPECT_EQ(Flat(fast.captured), Flat(plain.captured));
  EXPECT_EQ(Flat(fast.front_captured), Flat(plain.front_captured));
  EXPECT_EQ(plain.captured.size() + plain.front_captured.size(), GetParam().capture_front + GetParam().capture_chip);
  EXPECT_EQ(fast.total, plain.total);
  EXPECT_EQ(fast.front_total, plain.front_total);
  EXPECT_EQ(fast.renders, plain.renders);
  EXPECT_EQ(fast.front_renders, plain.front_renders);
  EXPECT_EQ(fast.regs, plain.regs);
  EXPECT_EQ(fast.syncs, plain.syncs);
  EXPECT_EQ(fast.output, plain.output);
  const u32 n = 2 * std::size(kGlyphs), every = GetParam().no_sync_every;
  EXPECT_EQ(plain.syncs, every ? n - (n + every - 1) / every : n);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ClippedGlyphRuns,
    ::testing::Values(ClippedRunCase{"8bpp_one_run", 1, 0, 0}, ClippedRunCase{"8bpp_msb_first_one_run", 1, 1, 0},
                      ClippedRunCase{"16bpp_msb_first_runs_of_3", 2, 1, 3}, ClippedRunCase{"16bpp_runs_of_7", 2, 0, 7},
                      ClippedRunCase{"32bpp_runs_of_5", 4, 0, 5}, ClippedRunCase{"32bpp_msb_first_runs_of_15", 4, 1, 15},
                      ClippedRunCase{"8bpp_runs_of_1", 1, 0, 1}, ClippedRunCase{"8bpp_msb_first_runs_of_9", 1, 1, 9},
                      ClippedRunCase{"8bpp_sync_tags_out", 1, 0, 0, true},
                      ClippedRunCase{"32bpp_sync_tags_out_runs_of_6", 4, 1, 6, true},
                      // The ring's end in the second glyph's head, at its render, among
                      // its bit-mask words, at its Sync (its words from the 16th entry on).
                      ClippedRunCase{"8bpp_ring_ends_in_a_head", 1, 0, 0, false, 17},
                      ClippedRunCase{"8bpp_ring_ends_at_a_render", 1, 1, 0, false, 18},
                      ClippedRunCase{"8bpp_ring_ends_in_bit_masks", 1, 0, 0, false, 21},
                      ClippedRunCase{"8bpp_ring_ends_at_a_sync", 1, 1, 0, false, 23},
                      ClippedRunCase{"16bpp_ring_ends_in_bit_masks_runs_of_9", 2, 0, 9, false, 21},
                      // Captures that end within a glyph, in the first run and later.
                      ClippedRunCase{"8bpp_front_captures", 1, 0, 0, false, 0, 13},
                      ClippedRunCase{"8bpp_chip_captures", 1, 0, 0, false, 0, 0, 13},
                      ClippedRunCase{"32bpp_chip_captures_runs_of_7", 4, 1, 7, false, 0, 0, 40},
                      ClippedRunCase{"16bpp_both_capture_across_the_ring_end", 2, 0, 0, false, 30, 9, 25},
                      ClippedRunCase{"8bpp_filter_flips_runs_of_3", 1, 0, 3, false, 0, 0, 0, true},
                      ClippedRunCase{"16bpp_filter_flips_runs_of_5", 2, 0, 5, false, 0, 0, 0, true},
                      ClippedRunCase{"32bpp_msb_first_filter_flips_runs_of_7", 4, 1, 7, false, 0, 0, 0, true},
                      ClippedRunCase{"8bpp_no_sync_every_3rd_runs_of_4", 1, 0, 4, false, 0, 0, 0, false, 3},
                      ClippedRunCase{"16bpp_msb_first_no_sync_every_2nd_runs_of_3", 2, 1, 3, false, 0, 0, 0, false, 2},
                      ClippedRunCase{"32bpp_no_sync_every_4th", 4, 0, 0, false, 0, 0, 0, false, 4},
                      // A run of each pair: the run after a glyph without its Sync
                      // starts at the next head while the walk still waits.
                      ClippedRunCase{"8bpp_no_sync_every_2nd_runs_of_1", 1, 0, 1, false, 0, 0, 0, false, 2},
                      ClippedRunCase{"16bpp_msb_first_no_sync_every_3rd_runs_of_2", 2, 1, 2, false, 0, 0, 0, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Strings of one glyph span as the text path sends them, clipped, then
// without the scissor, then clipped again (each string's scissor mode a
// store of its own, as the driver turns it on and off around the clipped
// glyphs), each string twice: the glyphs of a string without the scissor
// are drawn whole whatever cut the string before left, and a clipped
// string's first glyph finds its cut as the one before left it. At each
// depth and bit order, as runs of stores against the plain way.
TEST_F(ShortcutTest, StringsWithAndWithoutTheScissorDrawAsThePlainWay) {
  constexpr u32 kPitch = 1024;
  auto xy = [](i32 x, i32 y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFF); };
  // Scissor maxima (the minimum 0, 0), as glyphs of a few sizes give them.
  static constexpr std::array<std::array<i32, 2>, 5> kMax = {{{5, 7}, {5, 7}, {3, 2}, {8, 5}, {1, 16}}};
  for (const u32 bytes : {1u, 2u, 4u})
    for (const u32 raster_mode : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes, rasterizer mode " << raster_mode);
      ExpectFastDrawsAsPlain([&](bool shortcuts) -> Drawn {
        const ShortcutsSetTo set(shortcuts);
        Load();
        if (HasFatalFailure()) return {};
        Target(bytes);
        Pair(kdY, X(1));
        Pair(kRasterizerMode, raster_mode);
        FifoRun({kStartXDom, 0, kStartY, 0, kCount, 16, kColor,
                 static_cast<u32>(0x00C0FFEEu & ((1ull << (8 * bytes)) - 1)), kStartXSub, X(8)});
        const u64 before = chip->raster->fragments;
        u32 seed = 0x2545F491u, line = 40;
        for (const bool clipped : {true, true, false, false, true, true}) {
          std::vector<u32> words = {kScissorMode, clipped ? 1u : 0u};
          for (u32 g = 0; g < kMax.size(); ++g) {
            if (clipped) words.insert(words.end(), {kScissorMin, 0, kScissorMax, xy(kMax[g][0], kMax[g][1])});
            words.insert(words.end(), {kFBPixelOffset, line * kPitch + 12 * g, kRender, 0x840});
            for (u32 w = 0; w < 1 + g % 3; ++w)
              words.insert(words.end(), {kBitMaskPattern, seed = seed * 1664525u + 1013904223u});
            if (clipped) words.insert(words.end(), {kSync, 0});
          }
          FifoRun(words);
          line += 20;
        }
        return {std::vector<u8>(fb, fb + fb_bytes), chip->raster->fragments - before};
      });
    }
}

// Glyphs under one scissor rectangle whose walks change between them (the
// line step turned over and back, the width changed and back), each walk
// twice: the cut found for the rectangle on the walk before does not hold
// for the next one's. At each depth, as runs of stores against the plain
// way.
TEST_F(ShortcutTest, GlyphsOfOneScissorOnChangingWalksDrawAsThePlainWay) {
  constexpr u32 kPitch = 1024;
  struct Walk {
    i32 dy, width;
  };
  static constexpr Walk kWalks[] = {{1, 8}, {1, 8}, {-1, 8}, {-1, 8}, {1, 8}, {1, 16}, {1, 16}, {1, 8}, {1, 8}};
  for (const u32 bytes : {1u, 2u, 4u}) {
    SCOPED_TRACE(testing::Message() << bytes << " bytes");
    ExpectFastDrawsAsPlain([&](bool shortcuts) -> Drawn {
      const ShortcutsSetTo set(shortcuts);
      Load();
      if (HasFatalFailure()) return {};
      Target(bytes);
      FifoRun({kStartXDom, 0, kStartY, 0, kCount, 16, kColor, 0x5Au, kScissorMode, 1, kScissorMin, 0xFFFE0001u,
               kScissorMax, 7u << 16 | 6});
      const u64 before = chip->raster->fragments;
      u32 seed = 0x2545F491u;
      i32 dy = 0, width = 0;
      for (u32 g = 0; g < std::size(kWalks); ++g) {
        std::vector<u32> words;
        if (kWalks[g].dy != dy) words.insert(words.end(), {kdY, X(dy = kWalks[g].dy)});
        if (kWalks[g].width != width) words.insert(words.end(), {kStartXSub, X(width = kWalks[g].width)});
        words.insert(words.end(), {kFBPixelOffset, (100 + 20 * (g / 8)) * kPitch + 24 * (g % 8), kRender, 0x840});
        for (u32 w = 0; w < 3; ++w) words.insert(words.end(), {kBitMaskPattern, seed = seed * 1664525u + 1013904223u});
        words.insert(words.end(), {kSync, 0});
        FifoRun(words);
      }
      return {std::vector<u8>(fb, fb + fb_bytes), chip->raster->fragments - before};
    });
  }
}

// A glyph's cut found for one scissor rectangle, then another rectangle of
// the same slot kept there by a walk that is no kept glyph's render (a
// one-line render off the frame buffer's top, then a continue that takes
// the glyph span again under the other rectangle), then a glyph under the
// first rectangle again: it is cut as its own rectangle cuts it, not as the
// slot now holds. Also with the masked-rows knob off for the continue
// only (at 8 bpp the continue then takes the span without looking for a
// kept glyph's cut). At each depth, as runs of stores against the plain
// way.
TEST_F(ShortcutTest, AGlyphAfterItsCutsSlotWasTakenByAContinueDrawsAsThePlainWay) {
  constexpr u32 kPitch = 1024;
  auto xy = [](i32 x, i32 y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFF); };
  // Two rectangles of one slot: (8, 12) and (1, 4) from (0, 0).
  const u32 first = xy(8, 12), other = xy(1, 4);
  for (const u32 bytes : {1u, 2u, 4u})
    for (const bool knob_off : {false, true}) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes, masked rows " << (knob_off ? "off" : "as set")
                                      << " for the continue");
      ExpectFastDrawsAsPlain([&](bool shortcuts) -> Drawn {
        const ShortcutsSetTo set(shortcuts);
        Load();
        if (HasFatalFailure()) return {};
        Target(bytes);
        const bool masked = chip->raster->masked_rows;
        FifoRun({kdY, X(1), kStartXDom, 0, kStartXSub, X(8), kStartY, 0, kCount, 16, kColor, 0x5Au, kScissorMode, 1,
                 kScissorMin, 0, kScissorMax, first});
        const u64 before = chip->raster->fragments;
        u32 seed = 0x2545F491u;
        auto glyph = [&](u32 offset) {
          std::vector<u32> words = {kFBPixelOffset, offset, kRender, 0x840};
          for (u32 w = 0; w < 4; ++w)
            words.insert(words.end(), {kBitMaskPattern, seed = seed * 1664525u + 1013904223u});
          words.insert(words.end(), {kSync, 0});
          FifoRun(words);
        };
        glyph(100 * kPitch);
        glyph(100 * kPitch + 16);
        // One line above the frame buffer, under the other rectangle, then
        // the glyph span's lines again by a continue from line 0.
        FifoRun({kScissorMax, other, kStartY, X(-1), kCount, 1, kFBPixelOffset, 0, kRender, 0x840, kBitMaskPattern,
                 0xFFFFFFFFu});
        std::vector<u32> words = {kContinue, 16};
        for (u32 w = 0; w < 4; ++w) words.insert(words.end(), {kBitMaskPattern, 0xFFFFFFFFu});
        if (knob_off) chip->raster->masked_rows = false;
        FifoRun(words);
        chip->raster->masked_rows = masked;
        FifoRun({kScissorMax, first, kStartY, 0, kCount, 16});
        glyph(100 * kPitch + 32);
        glyph(100 * kPitch + 48);
        return {std::vector<u8>(fb, fb + fb_bytes), chip->raster->fragments - before};
      });
    }
}

// ---- Plain-colour lines ----------------------------------------------------------

// Lines of the line unit as the driver's line drawing sends them (a render,
// then a continue with new steps from where it stopped), at each depth,
// steep and shallow, running off either end of the frame buffer, cut by
// the scissor, in the block-fill colour's lanes, and with a logic op and
// a write mask (which the walker leaves to the general walk).
struct LineCase {
  const char* name;
  u32 bytes;
  i32 x0, y0;          // the line's first pixel (y relative to the first line of the case)
  i32 dx, dy;          // 16.16 steps
  u32 count;
  i64 lines_before_end;  // the case's first line this far before the frame buffer's end (< 0: at line -n)
  bool scissor = false;
  u32 render = 0;        // bits besides the primitive (0x8: fast fill, so the block colour's lanes)
  u32 logic_op = 0;      // LogicalOpMode
  u32 write_mask = ~0u;
};

class LineWalks : public ShortcutTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  Drawn Draw(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    Load();
    if (HasFatalFailure()) return {};
    const LineCase& c = GetParam();
    constexpr u32 kPitch = 1024;
    const i64 lines = static_cast<i64>(fb_bytes / c.bytes) / kPitch;
    const i64 line0 = c.lines_before_end >= 0 ? lines - c.lines_before_end : c.lines_before_end;
    Target(c.bytes, c.write_mask);
    Pair(kLogicalOpMode, c.logic_op);
    Pair(kFBPixelOffset, static_cast<u32>(line0 * kPitch));
    Pair(kScissorMode, c.scissor ? 1 : 0);
    if (c.scissor) Fifo({kScissorMin, (4u << 16) | 10, kScissorMax, (40u << 16) | 60});
    Fifo({kColor, c.bytes == 1 ? 0x5Au : c.bytes == 2 ? 0x7BEFu : 0x00C0FFEEu, kFBBlockColor, 0x11223344});
    const u64 before = chip->raster->fragments;
    Fifo({kStartXDom, X(c.x0) + 0x7FFF, kStartY, X(c.y0) + 0x7FFF, kdXDom, static_cast<u32>(c.dx), kdY,
          static_cast<u32>(c.dy), kCount, c.count, kRender, c.render});
    // On from the line's end with the steps mirrored, as a polyline's next segment.
    Fifo({kdXDom, static_cast<u32>(-c.dx), kdY, static_cast<u32>(c.dy), kContinueNewLine, c.count / 2});
    return {std::vector<u8>(fb, fb + fb_bytes), chip->raster->fragments - before};
  }
};

TEST_P(LineWalks, DrawWhatThePlainWayDraws) {
  ExpectFastDrawsAsPlain([this](bool shortcuts) { return Draw(shortcuts); });
}

constexpr i32 kOne = 0x10000;
INSTANTIATE_TEST_SUITE_P(
    Lines, LineWalks,
    ::testing::Values(LineCase{"diagonal_8bpp", 1, 20, 10, kOne, kOne, 200, 900},
                      LineCase{"diagonal_16bpp", 2, 20, 10, kOne, kOne, 200, 900},
                      LineCase{"diagonal_32bpp", 4, 20, 10, -kOne, kOne, 200, 900},
                      LineCase{"steep_32bpp", 4, 300, 0, kOne / 4, kOne, 97, 900},
                      LineCase{"shallow_upwards_16bpp", 2, 5, 80, kOne, -kOne / 3, 96, 900},
                      LineCase{"across_the_end_8bpp", 1, 30, 0, kOne / 2, kOne, 90, 40},
                      LineCase{"across_the_end_32bpp", 4, 30, 0, -kOne / 2, kOne, 90, 40},
                      LineCase{"across_the_start_16bpp", 2, 700, 0, kOne, kOne, 90, -30},
                      LineCase{"scissored_32bpp", 4, 0, 0, kOne, kOne / 4, 90, 900, true},
                      LineCase{"block_colour_lanes_8bpp", 1, 3, 2, kOne, kOne / 2, 77, 900, false, 0x8},
                      LineCase{"block_colour_lanes_16bpp", 2, 3, 2, kOne, kOne, 77, 900, false, 0x8},
                      LineCase{"logic_op_32bpp", 4, 3, 2, kOne, kOne, 77, 900, false, 0, 1 | 6u << 1},
                      LineCase{"write_mask_16bpp", 2, 3, 2, kOne, kOne, 77, 900, false, 0, 0, 0x00FF00FF}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Narrow fills ----------------------------------------------------------------

// Fills a few pixels wide over many lines, as the driver's narrow
// rectangles: block fills and span fills at each depth, of whole words
// and not (an odd start or width), two lines a step, upwards (the window's
// origin at the bottom), and cut by the scissor.
struct NarrowCase {
  const char* name;
  u32 bytes;
  i32 x, width;
  u32 lines;
  u32 render;  // 0x48 block fill, 0x40 | 0x8 | 0x40000 fast fill by spans
  i32 dy = 1;
  bool bottom_up = false, scissor = false;
};

class NarrowFills : public ShortcutTest, public ::testing::WithParamInterface<NarrowCase> {
 protected:
  Drawn Draw(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    Load();
    if (HasFatalFailure()) return {};
    const NarrowCase& c = GetParam();
    for (u64 i = 0; i < fb_bytes; ++i) fb[i] = static_cast<u8>(i * 13);
    Pair(kPixelSize, c.bytes == 4 ? 0 : c.bytes == 2 ? 1 : 2);
    Pair(kFBReadMode, 6 | (c.bottom_up ? kReadWindowBottomUp : 0));
    Pair(kFBHardwareWriteMask, ~0u);
    Pair(kFBPixelOffset, c.bottom_up ? 700 * 1024 : 0);
    Pair(kScissorMode, c.scissor ? 1 : 0);
    if (c.scissor) Fifo({kScissorMin, (50u << 16) | 0, kScissorMax, (300u << 16) | 1000});
    Fifo({kFBBlockColor, 0x11223344, kFastFillColor, 0x55667788, kFastFillSelect, 1});
    const u64 before = chip->raster->fragments;
    Fifo({kStartXDom, X(c.x), kdXDom, 0, kStartXSub, X(c.x + c.width), kdXSub, 0, kStartY, X(3), kdY,
          static_cast<u32>(c.dy) << 16, kCount, c.lines, kRender, c.render});
    return {std::vector<u8>(fb, fb + fb_bytes), chip->raster->fragments - before};
  }
};

TEST_P(NarrowFills, FillWhatThePlainWayFills) {
  ExpectFastDrawsAsPlain([this](bool shortcuts) { return Draw(shortcuts); });
}

constexpr u32 kBlockFill = 0x48, kSpanFill = 0x40 | 0x8 | 0x40000;
INSTANTIATE_TEST_SUITE_P(
    Widths, NarrowFills,
    ::testing::Values(NarrowCase{"w8_32bpp_block", 4, 100, 8, 600, kBlockFill},
                      NarrowCase{"w16_32bpp_span", 4, 101, 16, 300, kSpanFill},
                      NarrowCase{"w3_32bpp_block", 4, 7, 3, 500, kBlockFill},
                      NarrowCase{"w8_8bpp_block", 1, 100, 8, 600, kBlockFill},
                      NarrowCase{"w12_8bpp_span", 1, 64, 12, 200, kSpanFill},
                      NarrowCase{"w6_8bpp_odd_start", 1, 101, 6, 200, kBlockFill},
                      NarrowCase{"w2_16bpp_block", 2, 50, 2, 400, kBlockFill},
                      NarrowCase{"w6_16bpp_odd_start", 2, 51, 6, 400, kSpanFill},
                      NarrowCase{"w8_32bpp_two_lines_a_step", 4, 100, 8, 200, kBlockFill, 2},
                      NarrowCase{"w8_32bpp_upwards", 4, 100, 8, 300, kBlockFill, 1, true},
                      NarrowCase{"w4_32bpp_scissored", 4, 100, 4, 600, kSpanFill, 1, false, true},
                      NarrowCase{"w16_32bpp_wider_than_taken", 4, 0, 17, 100, kBlockFill}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Plain register reads -------------------------------------------------------

// A driver's reads of one board after some stores: core registers (plain
// ones, the LUT's ports, Sync, the front end's own, a Gamma unit's), the
// output FIFO's count and data until it runs dry, narrow reads. Each
// machine reads the same values with the shortcuts on and off, and leaves
// the same output FIFO and interrupt flags.
class PlainReads : public ShortcutTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<u32> Reads(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    Load(GetParam());
    if (HasFatalFailure()) return {};
    Pair(kFBReadMode, 0x206);
    Pair(kFBHardwareWriteMask, 0x00FFFF00);
    Pair(kColor, 0x12345678);
    Wr(0x84C0, 5);  // the LUT's index
    Wr(0x84C8, 0xA5);
    for (u32 w : {0x11u, 0x22u, 0x33u}) chip->PushOutput(w);
    struct Read {
      u32 offset;
      unsigned size;
    };
    const Read reads[] = {
        {GLINT_CORE(kFBReadMode), 4}, {GLINT_CORE(kColor), 4},      {GLINT_CORE(kFBHardwareWriteMask), 4},
        {0x84C0, 4},                  {0x84C8, 4},                  {0x84C8, 4},
        {0x8C40, 4},                  {0x9378, 4},                  {0x8DC0, 4},
        {GLINT_CORE(kColor) + 1, 1},  {GLINT_CORE(kColor), 2},      {kOutFifoWords, 4},
        {kFifoWindow, 4},             {kFifoWindow + 0x10, 4},      {kOutFifoWords, 4},
        {kFifoWindow + 0xFFC, 4},     {kFifoWindow, 4},             {kOutFifoWords, 4},
        {kFifoWindow, 2},             {0x0008, 4},                  {0x0018, 4},
        {0x0038, 4},  // the error flags: the window was read empty
    };
    std::vector<u32> got;
    for (const Read& r : reads) got.push_back(PhysRead(base + r.offset, r.size));
    got.push_back(static_cast<u32>(chip->output_fifo.size()));
    return got;
  }
  static constexpr u32 GLINT_CORE(u32 tag) { return CoreOffset(tag); }
};

TEST_P(PlainReads, ReadWhatThePlainWayReads) {
  const std::vector<u32> plain = Reads(false);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<u32> fast = Reads(true);
  ASSERT_EQ(fast.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(fast[i], plain[i]) << "read " << i;
  EXPECT_EQ(plain[0], 0x206u);
  EXPECT_EQ(plain[11], 3u);  // the output FIFO's count
}

// A Gamma with its DMA model, and a Delta over one rendering chip.
INSTANTIATE_TEST_SUITE_P(Boards, PlainReads, ::testing::Values("default.json", "delta_500tx.json"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// Every register of the register table on every chip of a board, read
// through the bus with the shortcuts on and off after the same set-up: the
// table's access kinds decide the early answers, the general decode the
// plain ones, so a row that calls a register with behaviour plain reads
// differently here. The bytes of each register are set first (bit 31 and
// a pattern of its offset, so that masked or computed answers differ from
// them), a few words wait in the output FIFO, and both halves of each
// 8-byte register are read (the count and the window's words pop or count
// the FIFO, the LUT's data moves its index).
class TableReads : public ShortcutTest, public ::testing::WithParamInterface<const char*> {
 protected:
  static u32 Pattern(u32 offset) { return 0x80000000u | (offset * 0x9E3779B1u >> 8); }
  std::vector<u32> Reads(bool shortcuts) {
    const ShortcutsSetTo set(shortcuts);
    Load(GetParam());
    if (HasFatalFailure()) return {};
    std::vector<u32> got;
    for (GlintChip* c : model->chips) {
      for (const Register& r : kControlTable) {
        if (!(r.chips & c->TableChips())) continue;
        for (u32 i = 0; i < r.count; ++i) c->Poke(r.at + 8 * i, 4, Pattern(r.at + 8 * i));
      }
      for (const Register& r : kCoreTable)
        for (u32 i = 0; i < r.count; ++i) c->Poke(CoreOffset(r.at + i), 4, Pattern(r.at + i));
      if (!c->IsFrontEnd())
        for (u32 w : {0x11u, 0x22u, 0x33u}) c->PushOutput(w);
    }
    for (GlintChip* c : model->chips) {
      const u32 at = M().Glint()->Function(c->function)->BarBase(0);
      auto read = [&](u32 offset) {
        got.push_back(PhysRead(at + offset, 4));
        got.push_back(PhysRead(at + offset + 4, 4));
      };
      for (const Register& r : kControlTable)
        if (r.chips & c->TableChips())
          for (u32 i = 0; i < r.count; ++i) read(r.at + 8 * i);
      for (const Register& r : kCoreTable)
        for (u32 i = 0; i < r.count; ++i) read(CoreOffset(r.at + i));
    }
    for (GlintChip* c : model->chips) {
      got.push_back(static_cast<u32>(c->output_fifo.size()));
      got.push_back(c->lut_index);
    }
    return got;
  }
};

TEST_P(TableReads, ReadWhatThePlainWayReads) {
  const std::vector<u32> plain = Reads(false);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<u32> fast = Reads(true);
  ASSERT_EQ(fast.size(), plain.size());
  size_t differ = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (fast[i] != plain[i] && ++differ <= 10) ADD_FAILURE() << "read " << i << ": " << fast[i] << " != " << plain[i];
  }
  EXPECT_EQ(differ, 0u);
}

// A Gamma with its DMA model over an MX, a Delta over a 500TX and over a
// PERMEDIA, two 500TX behind a Delta, a 300SX and the PERMEDIA 2 and 2V
// alone.
INSTANTIATE_TEST_SUITE_P(Boards, TableReads,
                         ::testing::Values("default.json", "delta_500tx.json", "permedia_delta.json", "dual_500tx.json",
                                           "sx300.json", "permedia2.json", "permedia2v.json"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// A hook on the front end that sees the output FIFO's count: the early
// answer skips the hook only when the hook says it passes that read on.
// Each case reads the count twice, shortcuts on and off, with the hook
// answering (or passing on) and counting its calls.
// A hook that counts the reads of one register and answers them with
// 0xC0FFEE, or leaves them to the chip.
struct CountHook : GlintChipHook {
  explicit CountHook(u32 reg, bool answers = true) : reg(reg), answers(answers) {}
  u32 reg;
  bool answers;
  int reads = 0;
  bool Read(GlintChip&, u32 offset, unsigned, u32* value) override {
    if (offset != reg) return false;
    ++reads;
    *value = 0xC0FFEE;
    return answers;
  }
  bool Write(GlintChip&, u32, unsigned, u32) override { return false; }
  u64 StableUntil(GlintChip&, u32, unsigned) override { return 0; }
};

TEST_F(ShortcutTest, OutputFifoCountAsksAHookThatDoesNotPassItOn) {
  struct Case {
    const char* name;
    bool answers, passes;
    u32 value;
    int reads_fast, reads_plain;
  };
  const Case cases[] = {
      {"answers", true, false, 0xC0FFEE, 1, 1},
      {"looks_without_answering", false, false, 2, 1, 1},
      {"passes_it_on", false, true, 2, 0, 1},
  };
  for (const Case& c : cases) {
    Load();
    if (HasFatalFailure()) return;
    GlintChip* front = FrontEnd();
    ASSERT_TRUE(front);
    for (u32 w : {0x11u, 0x22u}) chip->PushOutput(w);
    CountHook hook(kOutFifoWords, c.answers);
    hook.seen_below = 0x1000;
    if (c.passes) hook.passes_read = kOutFifoWords;
    GlintChipHook* was = std::exchange(front->hook, &hook);
    u32 got[2];
    int reads[2];
    for (int plain = 0; plain < 2; ++plain) {
      const ShortcutsSetTo set(plain == 0);
      hook.reads = 0;
      got[plain] = Rd(kOutFifoWords);
      reads[plain] = hook.reads;
    }
    front->hook = was;
    EXPECT_EQ(got[0], c.value) << c.name;
    EXPECT_EQ(got[1], c.value) << c.name;
    EXPECT_EQ(reads[0], c.reads_fast) << c.name;
    EXPECT_EQ(reads[1], c.reads_plain) << c.name;
  }
}

// A register of the front end's own that its hook looks at: each read
// asks the hook first, then gives the register's bytes when the hook
// leaves it, the same with the shortcuts on and off, on a Delta and a
// Gamma front end.
TEST_F(ShortcutTest, OwnRegisterReadsAskTheFrontEndsHookFirst) {
  for (const char* board : {"delta_500tx.json", "default.json"}) {
    for (const bool answers : {false, true}) {
      std::vector<u32> got[2];
      int reads[2];
      for (int plain = 0; plain < 2; ++plain) {
        const ShortcutsSetTo set(plain == 0);
        Load(board);
        if (HasFatalFailure()) return;
        GlintChip* front = FrontEnd();
        ASSERT_TRUE(front);
        front->Poke(kIntEnable, 4, 0x15);
        CountHook hook(kIntEnable, answers);
        hook.seen_below = 0x1000;
        GlintChipHook* was = std::exchange(front->hook, &hook);
        for (int i = 0; i < 3; ++i) got[plain].push_back(Rd(kIntEnable));
        front->hook = was;
        reads[plain] = hook.reads;
      }
      const std::string name = std::string(board) + (answers ? ", answers" : ", leaves it");
      EXPECT_EQ(got[0], std::vector<u32>(3, answers ? 0xC0FFEEu : 0x15u)) << name;
      EXPECT_EQ(got[1], got[0]) << name;
      EXPECT_EQ(reads[0], 3) << name;
      EXPECT_EQ(reads[1], 3) << name;
    }
  }
}

// The same for the FIFO window: a hook that says it acts only on reads of
// an empty output FIFO is skipped while a word waits, and asked for the
// read that finds none; any other hook is asked for every read.
TEST_F(ShortcutTest, OutputFifoWordsAskAHookThatDoesNotPassThemOn) {
  struct WindowHook : GlintChipHook {
    int reads = 0;
    bool Read(GlintChip&, u32 offset, unsigned, u32*) override {
      reads += offset >= kFifoWindow && offset < kFifoWindow + 0x1000;
      return false;
    }
    bool Write(GlintChip&, u32, unsigned, u32) override { return false; }
    u64 StableUntil(GlintChip&, u32, unsigned) override { return 0; }
  };
  struct Case {
    const char* name;
    bool passes;
    int reads_fast, reads_plain;  // the hook's calls for three reads of two words
  };
  const Case cases[] = {{"looks_at_each", false, 3, 3}, {"passes_waiting_words_on", true, 1, 3}};
  for (const Case& c : cases) {
    std::vector<u32> got[2];
    int reads[2];
    for (int plain = 0; plain < 2; ++plain) {
      const ShortcutsSetTo set(plain == 0);
      Load("delta_500tx.json");
      if (HasFatalFailure()) return;
      GlintChip* front = FrontEnd();
      ASSERT_TRUE(front);
      for (u32 w : {0x11u, 0x22u}) chip->PushOutput(w);
      WindowHook hook;
      hook.seen_reads_first = kFifoWindow;
      hook.seen_reads_end = kFifoWindow + 0x1000;
      hook.passes_window_words = c.passes;
      GlintChipHook* was = std::exchange(front->hook, &hook);
      for (u32 at : {0u, 0x40u, 0xFFCu}) got[plain].push_back(Rd(kFifoWindow + at));
      front->hook = was;
      reads[plain] = hook.reads;
    }
    EXPECT_EQ(got[0], (std::vector<u32>{0x11, 0x22, 0})) << c.name;
    EXPECT_EQ(got[1], got[0]) << c.name;
    EXPECT_EQ(reads[0], c.reads_fast) << c.name;
    EXPECT_EQ(reads[1], c.reads_plain) << c.name;
  }
}

// Reads of the window through the access functions: a read that takes a
// word from the output FIFO is no poll, even when the word equals the one
// before, so a hook's promise for the window is never asked for and the
// clock moves by the reads alone; reads of the empty FIFO that give the
// same answer are a poll again, and the promise is asked for at each. Each
// case runs with the shortcuts on and off, with a hook that passes waiting
// words on and one that looks at every read.
TEST_F(ShortcutTest, EqualWordsTakenFromTheWindowAreNoPoll) {
  struct PromisingHook : GlintChipHook {
    int promises = 0;
    bool Read(GlintChip&, u32, unsigned, u32*) override { return false; }
    bool Write(GlintChip&, u32, unsigned, u32) override { return false; }
    u64 StableUntil(GlintChip&, u32, unsigned) override {
      ++promises;
      return Now() + 1000000;
    }
  };
  constexpr u32 kWords = 6, kEmptyReads = 3;
  for (const bool passes : {false, true}) {
    for (const bool shortcuts : {false, true}) {
      const ShortcutsSetTo set(shortcuts);
      Load("delta_500tx.json");
      if (HasFatalFailure()) return;
      GlintChip* front = FrontEnd();
      ASSERT_TRUE(front);
      PHYSICAL_ADDRESS pa;
      pa.QuadPart = base;
      auto* window = reinterpret_cast<PULONG>(static_cast<u8*>(MmMapIoSpace(pa, 0x10000, MmNonCached)) + kFifoWindow);
      ASSERT_TRUE(window);
      PromisingHook hook;
      hook.seen_reads_first = kFifoWindow;
      hook.seen_reads_end = kFifoWindow + 0x1000;
      hook.passes_window_words = passes;
      GlintChipHook* was = std::exchange(front->hook, &hook);
      for (u32 i = 0; i < kWords; ++i) chip->PushOutput(0x5A5A5A5A);
      const std::string name = std::string(passes ? "passes" : "looks") + (shortcuts ? ", fast" : ", plain");
      const u64 t0 = Now();
      for (u32 i = 0; i < kWords; ++i) EXPECT_EQ(READ_REGISTER_ULONG(window), 0x5A5A5A5Au) << name;
      EXPECT_EQ(Now() - t0, kWords * kRegisterAccessNs) << name;
      EXPECT_EQ(hook.promises, 0) << name;
      EXPECT_TRUE(chip->output_fifo.empty()) << name;
      const u64 t1 = Now();
      for (u32 i = 0; i < kEmptyReads; ++i) EXPECT_EQ(READ_REGISTER_ULONG(window), 0u) << name;
      EXPECT_EQ(hook.promises, static_cast<int>(kEmptyReads) - 1) << name;  // at each repeat
      EXPECT_GT(Now() - t1, kEmptyReads * kRegisterAccessNs) << name;
      front->hook = was;
    }
  }
}

// The early answers of a front end are learnt per 8-byte register at its
// first read: a hook that sees only the low half of a register is asked
// for that half even when the first read of the register was of the high
// half (which the hook does not see, and which the early way may answer).
TEST_F(ShortcutTest, EarlyReadOfTheHighHalfKeepsTheHookOnTheLowHalf) {
  Load();
  ASSERT_FALSE(HasFatalFailure());
  GlintChip* front = FrontEnd();
  ASSERT_TRUE(front);
  const u32 reg = CoreOffset(kScissorMode);
  chip->Poke(reg, 4, 0x11);
  chip->Poke(reg + 4, 4, 0x22);
  CountHook hook(reg);
  hook.seen_also[0] = reg;
  hook.seen_below = 0;
  GlintChipHook* was = std::exchange(front->hook, &hook);
  const u32 high = Rd(reg + 4), low = Rd(reg);
  front->hook = was;
  EXPECT_EQ(high, 0x22u);
  EXPECT_EQ(low, 0xC0FFEEu);
  EXPECT_EQ(hook.reads, 1);
}

// The front end answers a forwarded register, the output FIFO, the board
// control and the line counter from the rendering chip while nothing of
// that chip looks at them: a hook put on the rendering chip after the
// front end learnt those reads takes them (the quick ways hand them to the
// general path, as the plain way does), and once it is gone the chip's own
// answer comes back. A third of a frame passes before each read (the line
// counter moves).
TEST_F(ShortcutTest, ForwardedReadsReachAHookPutOnTheRenderingChipLater) {
  const u32 scissor = CoreOffset(kScissorMode);
  constexpr u32 kLine = ~0u;  // the rendering chip's line at the read
  struct Case {
    const char* name;
    u32 offset, before, after;  // the reads without the hook
  };
  const Case cases[] = {
      {"register", scissor, 0x11, 0x11},
      {"fifo_count", kOutFifoWords, 2, 2},
      {"fifo_word", kFifoWindow, 0x22, 0x33},
      {"board_control", kBoardControl, 0x10, 0x10},  // the EEPROM's data line high
      {"line_counter", kLineNumber, kLine, kLine},
  };
  for (const Case& c : cases) {
    u32 got[2][3], line[2][3];
    int reads[2];
    for (int plain = 0; plain < 2; ++plain) {
      const ShortcutsSetTo set(plain == 0);
      Load("delta_500tx.json");
      if (HasFatalFailure()) return;
      chip->Poke(scissor, 4, 0x11);
      chip->Poke(kVLimit, 4, 806);
      for (u32 w : {0x22u, 0x33u}) chip->PushOutput(w);
      CountHook hook(c.offset);
      hook.seen_below = 0x10000;
      for (int i = 0; i < 3; ++i) {
        Advance(chip->frame_ns / 3);
        GlintChipHook* was = i == 1 ? std::exchange(chip->hook, &hook) : chip->hook;
        got[plain][i] = Rd(c.offset);
        chip->hook = was;
        line[plain][i] = chip->LineNumber();
      }
      reads[plain] = hook.reads;
    }
    for (int plain = 0; plain < 2; ++plain) {
      const char* way = plain ? "plain" : "fast";
      EXPECT_EQ(got[plain][0], c.before == kLine ? line[plain][0] : c.before) << c.name << ", " << way;
      EXPECT_EQ(got[plain][1], 0xC0FFEEu) << c.name << ", " << way;
      EXPECT_EQ(got[plain][2], c.after == kLine ? line[plain][2] : c.after) << c.name << ", " << way;
      EXPECT_EQ(reads[plain], 1) << c.name << ", " << way;
    }
    if (c.before == kLine) {
      EXPECT_NE(line[0][0], line[0][2]) << "the counter runs";
    }
  }
}

// ---- The input FIFO's space -----------------------------------------------------

// Reads of InFIFOSpace through the access functions, as the display
// driver's FIFO waits make them, with the shortcuts on and off: the same
// values, the same virtual time after each, the same hook calls and what
// they do (a Gamma's DMA polled to its end releases the words held behind
// it to the rendering chip), the same tag logs. The board's own hook takes
// the first read; then the case's hook replaces it (after the front end
// learnt the read) for the rest. With runs, each read comes right after a
// run of pairs into the window, as a pair run's flush and wait make them:
// runs of many lengths up to a window's worth, each size once ending at
// the window's end.
struct FifoSpaceCase {
  const char* name;
  const char* file;
  std::vector<std::string> knobs;
  bool hold;  // a Gamma DMA runs (polled to its end) and pairs wait behind it
  enum Hook { kBoards, kNone, kAnswers, kLooks } hook;
  bool runs = false;
};

class FifoSpaceReads : public ShortcutTest, public ::testing::WithParamInterface<FifoSpaceCase> {
 protected:
  struct Outcome {
    std::vector<u32> values;
    std::vector<u64> ns;  // after each read, from the first
    int hook_reads = 0;
    size_t held = 0, transfers = 0;
    u32 color = 0;  // the rendering chip's, once the held pairs went on
    std::vector<std::tuple<u32, u32, bool>> log;
  };
  static constexpr u32 kRunPairs[] = {1, 2, 3, 5, 8, 13, 31, 32, 33, 64, 0xFC0 / 8};
  // The run of pairs before read i (none without runs).
  void RunBefore(int i, u32* value) {
    if (!GetParam().runs) return;
    const u32 pairs = kRunPairs[i / 2];
    if (i % 2) window = 0xFC0 - 8 * pairs;  // to the window's end
    std::vector<u32> words;
    for (u32 k = 0; k < pairs; ++k) words.insert(words.end(), {k % 3 ? kColor : kFBHardwareWriteMask, (*value)++});
    FifoRun(words);
  }
  Outcome Run(bool shortcuts) {
    const FifoSpaceCase& c = GetParam();
    const ShortcutsSetTo set(shortcuts);
    Outcome out;
    Load(c.file, c.knobs);
    if (HasFatalFailure()) return out;
    GlintChip* front = FrontEnd();
    GlintChip* reader = front ? front : chip;
    GlintDmaModel* dma = GlintDma(M().Glint());
    if (c.hold) {
      auto* ram = static_cast<u32*>(M().mem.AllocContiguous(kPageSize, ~u64(0)));
      for (u32 i = 0; i < 16; i += 2) {
        ram[i] = kFBHardwareWriteMask;
        ram[i + 1] = i;
      }
      GammaInput(*this, HostToPhys(ram), 16);
      Pair(kColor, 0x5A);
      Pair(kColor, 0xA5);
    }
    auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
    auto* space = reinterpret_cast<PULONG>(regs + kInFIFOSpace);
    CountHook hook(kInFIFOSpace, c.hook == FifoSpaceCase::kAnswers);
    hook.seen_below = 0x1000;
    GlintChipHook* was = reader->hook;
    for (GlintChip* g : model->chips) g->tag_log.Clear();
    const u64 t0 = Now();
    const int reads = c.runs ? 2 * static_cast<int>(std::size(kRunPairs)) : 8;
    u32 value = 0;
    for (int i = 0; i < reads; ++i) {
      if (i == 1 && c.hook != FifoSpaceCase::kBoards)
        reader->hook = c.hook == FifoSpaceCase::kNone ? nullptr : &hook;
      RunBefore(i, &value);
      out.values.push_back(READ_REGISTER_ULONG(space));
      out.ns.push_back(Now() - t0);
    }
    reader->hook = was;
    out.hook_reads = hook.reads;
    if (front) out.held = static_cast<DeltaChip*>(front)->HeldWords();
    if (dma) out.transfers = dma->transfers.size();
    out.color = chip->Peek(CoreOffset(kColor), 4);
    for (GlintChip* g : model->chips)
      for (const GlintTagLog::Entry& e : g->tag_log.Entries()) out.log.emplace_back(e.tag, e.value, e.window);
    return out;
  }
};

TEST_P(FifoSpaceReads, ReadWhatThePlainWayReads) {
  const FifoSpaceCase& c = GetParam();
  const Outcome plain = Run(false);
  ASSERT_FALSE(HasFatalFailure());
  const Outcome fast = Run(true);
  EXPECT_EQ(fast.values, plain.values);
  EXPECT_EQ(fast.ns, plain.ns);
  EXPECT_EQ(fast.hook_reads, plain.hook_reads);
  EXPECT_EQ(fast.held, plain.held);
  EXPECT_EQ(fast.transfers, plain.transfers);
  EXPECT_EQ(fast.color, plain.color);
  EXPECT_EQ(fast.log, plain.log);
  // What the case is about, on the plain way.
  const bool stalled = std::find(c.knobs.begin(), c.knobs.end(), "dma_stall") != c.knobs.end();
  if (c.hook == FifoSpaceCase::kAnswers) {
    EXPECT_EQ(plain.values.back(), 0xC0FFEEu);
  }
  if (c.hook == FifoSpaceCase::kAnswers || c.hook == FifoSpaceCase::kLooks) {
    EXPECT_EQ(plain.hook_reads, static_cast<int>(plain.values.size()) - 1);
  }
  if (c.hold) {
    // Only the board's own hook polls the DMA to its end (a stalled one never ends).
    const bool released = !stalled && c.hook == FifoSpaceCase::kBoards;
    if (c.hook != FifoSpaceCase::kAnswers) {
      EXPECT_EQ(plain.values.front() < plain.values.back(), released) << "held words take room";
    }
    if (c.runs) {
      EXPECT_GT(plain.held, 4u) << "the runs' pairs wait as well";
    } else {
      EXPECT_EQ(plain.held, released ? 0u : 4u);
    }
    EXPECT_EQ(plain.color, released ? 0xA5u : 0u);
  }
  if (c.runs && !c.hold) {
    EXPECT_FALSE(plain.log.empty()) << "the runs' pairs reach the chips";
  }
  if (std::find(c.knobs.begin(), c.knobs.end(), "fifo=0") != c.knobs.end() && c.hook != FifoSpaceCase::kAnswers) {
    EXPECT_EQ(plain.values, std::vector<u32>(8, 0u));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FifoSpaceReads,
    ::testing::Values(
        FifoSpaceCase{"gamma_empty", "default.json", {}, false, FifoSpaceCase::kBoards},
        FifoSpaceCase{"gamma_held_behind_dma", "default.json", {"dma_polls=4"}, true, FifoSpaceCase::kBoards},
        FifoSpaceCase{"gamma_held_behind_stalled_dma", "default.json", {"dma_stall"}, true, FifoSpaceCase::kBoards},
        FifoSpaceCase{"gamma_held_hook_gone", "default.json", {"dma_polls=4"}, true, FifoSpaceCase::kNone},
        FifoSpaceCase{"gamma_held_hook_answers", "default.json", {"dma_polls=4"}, true, FifoSpaceCase::kAnswers},
        FifoSpaceCase{"gamma_held_hook_looks", "default.json", {"dma_polls=4"}, true, FifoSpaceCase::kLooks},
        FifoSpaceCase{"gamma_no_room", "default.json", {"fifo=0"}, false, FifoSpaceCase::kBoards},
        FifoSpaceCase{"dual_empty", "dual_500tx.json", {}, false, FifoSpaceCase::kBoards},
        FifoSpaceCase{"dual_no_room_hook_gone", "dual_500tx.json", {"fifo=0"}, false, FifoSpaceCase::kNone},
        FifoSpaceCase{"dual_hook_looks", "dual_500tx.json", {}, false, FifoSpaceCase::kLooks},
        FifoSpaceCase{"delta_hook_answers", "delta_500tx.json", {}, false, FifoSpaceCase::kAnswers},
        FifoSpaceCase{"permedia_delta_no_room", "permedia_delta.json", {"fifo=0"}, false, FifoSpaceCase::kBoards},
        FifoSpaceCase{"sx300_empty", "sx300.json", {}, false, FifoSpaceCase::kBoards},
        FifoSpaceCase{"sx300_no_room_hook_looks", "sx300.json", {"fifo=0"}, false, FifoSpaceCase::kLooks},
        FifoSpaceCase{"permedia2_empty", "permedia2.json", {}, false, FifoSpaceCase::kBoards},
        FifoSpaceCase{"permedia2_hook_gone", "permedia2.json", {}, false, FifoSpaceCase::kNone},
        FifoSpaceCase{"gamma_runs", "default.json", {}, false, FifoSpaceCase::kBoards, true},
        FifoSpaceCase{"gamma_runs_held_behind_stalled_dma", "default.json", {"dma_stall"}, true,
                      FifoSpaceCase::kBoards, true},
        FifoSpaceCase{"gamma_runs_hook_looks", "default.json", {}, false, FifoSpaceCase::kLooks, true},
        FifoSpaceCase{"gamma_runs_held_hook_looks", "default.json", {"dma_stall"}, true, FifoSpaceCase::kLooks, true},
        FifoSpaceCase{"delta_runs", "delta_500tx.json", {}, false, FifoSpaceCase::kBoards, true},
        FifoSpaceCase{"dual_runs", "dual_500tx.json", {}, false, FifoSpaceCase::kBoards, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Board control ----------------------------------------------------------------

// A bit-banged exchange with the 93C46 through the front end's board control
// (CS 0x08, SK 0x20, DI 0x10 out, DO 0x10 in; the DDC lines on bits 0 and 1):
// a reset with CS low, write enable, a write of word 5 and its status polls,
// a sequential read of words 5 and 6, the DDC lines toggled between. A hook
// on the rendering chip that looks at the register sees the stores made
// while it is on, and the exchange goes on through it. Each board leaves the
// same reads, EEPROM words and board-control bytes with the shortcuts on and
// off.
TEST_F(ShortcutTest, BoardControlStoresDriveTheEepromAsThePlainWayDoes) {
  constexpr u32 kCs = 0x08, kSk = 0x20, kDi = 0x10, kDo = 0x10;
  struct WriteHook : GlintChipHook {
    int writes = 0;
    bool Read(GlintChip&, u32, unsigned, u32*) override { return false; }
    bool Write(GlintChip&, u32 offset, unsigned, u32) override {
      writes += offset == kBoardControl;
      return false;
    }
    u64 StableUntil(GlintChip&, u32, unsigned) override { return 0; }
  };
  struct Outcome {
    std::vector<u32> reads;
    std::array<u16, Microwire93C46::kWords> words{};
    u32 board_control = 0, eeprom_writes = 0, eeprom_reads = 0;
    int hooked = 0, hooked_stores = 0;
  };
  for (const char* board : {"delta_500tx.json", "dual_500tx.json"}) {
    Outcome got[2];
    for (int plain = 0; plain < 2; ++plain) {
      const ShortcutsSetTo set(plain == 0);
      Load(board);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(FrontEnd() && model->microwire) << board;
      Outcome& o = got[plain];
      WriteHook hook;
      hook.seen_below = 0;
      hook.seen_also[0] = kBoardControl;
      bool hooked = false;
      int stores = 0;
      u32 ddc = 3;
      auto put = [&](u32 v) {
        Wr(kBoardControl, v | ddc);
        o.hooked_stores += hooked;
        ++stores;
      };
      auto bit = [&](bool di) {
        const u32 d = di ? kDi : 0;
        put(kCs | d);
        put(kCs | kSk | d);
        o.reads.push_back(Rd(kBoardControl));
        put(kCs | d);
      };
      auto bits = [&](u32 v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
      };
      for (int i = 0; i < 8; ++i) put(i & 1 ? kSk : 0);  // reset: clocks with CS low
      bits(0b100110000, 9);                              // write enable
      put(0);
      ddc = 1;  // SCL low between commands
      put(0);
      ddc = 3;
      bits(0b101000101, 9);  // write word 5
      // The hook on the rendering chip for the data bits.
      GlintChipHook* was = std::exchange(chip->hook, &hook);
      hooked = true;
      bits(0xBEEF, 16);
      chip->hook = was;
      hooked = false;
      put(0);  // CS falls: the write starts
      put(kCs);
      const size_t polls = o.reads.size();
      for (int i = 0; i < 12; ++i) o.reads.push_back(Rd(kBoardControl));  // busy, then ready
      EXPECT_FALSE(o.reads[polls] & kDo) << board;
      EXPECT_TRUE(o.reads.back() & kDo) << board;
      put(0);
      bits(0b110000101, 9);  // read from word 5
      bits(0, 32);
      put(0);
      o.words = model->microwire->words;
      o.board_control = model->board_control;
      o.eeprom_writes = model->microwire->writes;
      o.eeprom_reads = model->microwire->reads;
      o.hooked = hook.writes;
      EXPECT_GT(stores, 200) << board;
    }
    const char* way[] = {"fast", "plain"};
    for (int plain = 0; plain < 2; ++plain) {
      const Outcome& o = got[plain];
      EXPECT_EQ(o.words[5], 0xBEEF) << board << ", " << way[plain];
      EXPECT_EQ(o.eeprom_writes, 1u) << board << ", " << way[plain];
      EXPECT_EQ(o.hooked, o.hooked_stores) << board << ", " << way[plain];
      EXPECT_EQ(o.hooked, 48) << board << ", " << way[plain];
      // The read's last 32 bits: word 5, then word 6 as the board holds it.
      u32 read = 0;
      for (size_t i = o.reads.size() - 32; i < o.reads.size(); ++i) read = read << 1 | ((o.reads[i] & kDo) ? 1 : 0);
      EXPECT_EQ(read >> 16, 0xBEEFu) << board << ", " << way[plain];
      EXPECT_EQ(read & 0xFFFF, o.words[6]) << board << ", " << way[plain];
    }
    EXPECT_EQ(got[0].reads, got[1].reads) << board;
    EXPECT_TRUE(got[0].words == got[1].words) << board;
    EXPECT_EQ(got[0].board_control, got[1].board_control) << board;
    EXPECT_EQ(got[0].eeprom_reads, got[1].eeprom_reads) << board;
  }
}

// ---- Host-stepped pixels ---------------------------------------------------------

// A host-stepped pixel lands one pitch of the read mode in force a line:
// the pitch kept from the last pixel follows a change of the mode between
// primitives, and back again.
TEST_F(ShortcutTest, HostSteppedPixelsFollowThePitchOfTheReadMode) {
  Load();
  ASSERT_TRUE(chip->host_texture);
  std::memset(fb, 0, fb_bytes);
  Pair(kPixelSize, 0);
  Pair(kFBWriteMode, 1);
  Pair(kFBHardwareWriteMask, ~0u);
  Pair(kFBSoftwareWriteMask, ~0u);
  Pair(kDdaConstantColor, 0x44332211);
  constexpr u32 kHostStart = 0x021, kHostDraw = 0x022;
  struct Case {
    u32 read_mode, pitch;
    i32 x, y;
  };
  const Case cases[] = {{6, 1024, 3, 2}, {5, 512, 7, 3}, {6, 1024, 9, 1}, {5 | 5 << 3, 1024, 11, 2}};
  for (const Case& c : cases) {
    Pair(kFBReadMode, c.read_mode);
    Pair(kHostStart, 0);
    Pair(kHostDraw, static_cast<u32>(c.y) << 16 | static_cast<u32>(c.x));
    u32 v = 0;
    std::memcpy(&v, fb + 4 * (static_cast<u64>(c.y) * c.pitch + c.x), 4);
    EXPECT_EQ(v, 0x44112233u) << "read mode " << c.read_mode;
  }
  EXPECT_EQ(chip->host_texture->drawn, 4u);
}

// Host-stepped pixels with the pixel's set-up kept: a primitive's pixels
// under each texture colour mode and pixel conversion, the scissor, the
// write masks and a bottom-up window, with registers the set-up comes from
// changed between pixels (colour, offset, write mode, mask, depth, a
// colour followed by a pass-over before the next pixel). The words one at
// a time with the shortcuts off, then on, then as one run of stores into
// the FIFO window (whose pixel messages take the run's walk path) with them
// on and off: all leave the same memory, counts and log.
TEST_F(ShortcutTest, HostSteppedPixelsDrawWhatThePlainWayDraws) {
  constexpr u32 kHostStart = 0x021, kHostDraw = 0x022, kHostPass = 0x023, kHostDrawEnd = 0x024;
  constexpr u32 kTexelZero = 0x0C0, kTexColorMode = 0x0D0;
  struct Step {
    u32 tag, value;
  };
  auto at = [](i32 x, i32 y) { return static_cast<u32>(y) << 16 | static_cast<u32>(x & 0xFFFF); };
  const std::vector<Step> script = {
      {kPixelSize, 0},          {kFBReadMode, 6},          {kFBWriteMode, 1},        {kFBHardwareWriteMask, ~0u},
      {kFBSoftwareWriteMask, ~0u}, {kDdaConstantColor, 0x80402010}, {kTexelZero, 0xC0A08060}, {kHostStart, 0},
      {kHostDraw, at(3, 2)},    {kHostDraw, at(4, 2)},     {kHostPass, at(5, 2)},    {kHostDrawEnd, at(6, 2)},
      {kTexColorMode, 1},       {kHostDraw, at(3, 3)},     {kTexColorMode, 3},       {kHostDraw, at(4, 3)},
      {kTexColorMode, 5},       {kHostDraw, at(5, 3)},     {kDitherMode, 2 << 2},    {kHostDraw, at(6, 4)},
      {kDitherMode, 7 << 2},    {kHostDraw, at(7, 4)},     {kDitherMode, 0},
      {kTexColorMode, 0},       {kDitherMode, 1 << 2},
      {kHostDraw, at(6, 3)},    {kDitherMode, 2 << 2},     {kHostDraw, at(7, 3)},    {kDitherMode, 15 << 2},
      {kHostDraw, at(8, 3)},    {kDitherMode, 0},          {kDdaConstantColor, 0x01020304}, {kHostDraw, at(9, 3)},
      {kFBPixelOffset, 1024 * 10}, {kHostDraw, at(9, 3)},  {kFBWindowBase, 7},       {kHostDraw, at(9, 3)},
      {kFBSoftwareWriteMask, 0x00FF00FF}, {kHostDraw, at(10, 3)}, {kFBHardwareWriteMask, 0xFFFF0000},
      {kHostDraw, at(11, 3)},   {kFBWriteMode, 0},         {kHostDraw, at(12, 3)},   {kFBWriteMode, 1},
      {kScissorMin, (3u << 16) | 4}, {kScissorMax, (6u << 16) | 20}, {kScissorMode, 1}, {kHostDraw, at(3, 3)},
      {kHostDraw, at(13, 4)},   {kHostDraw, at(20, 4)},    {kHostDraw, at(13, 6)},   {kHostDraw, at(13, 2)},
      {kHostDraw, at(19, 5)},   {kScissorMode, 0},
      {kFBReadMode, 6 | kReadWindowBottomUp}, {kFBPixelOffset, 1024 * 40}, {kHostDraw, at(14, 5)},
      {kFBReadMode, 5},         {kHostDraw, at(15, 5)},    {kPixelSize, 1},          {kHostDraw, at(16, 5)},
      {kTexColorMode, 5},       {kHostDraw, at(18, 5)},    {kTexColorMode, 0},
      {kPixelSize, 2},          {kHostDraw, at(17, 5)},    {kFBPixelOffset, static_cast<u32>(-5000)},
      {kHostDraw, at(1, 1)},    {kHostDraw, at(1, 30)},    {kFBPixelOffset, 0},      {kPixelSize, 0},
      {kHostDraw, at(20, 6)},   {kDdaConstantColor, 0x11223344}, {kHostPass, at(21, 6)}, {kHostDraw, at(22, 6)},
      {kHostDrawEnd, at(23, 6)}, {kFBWindowBase, 0},      {kFBReadMode, 6},
      {kFBPixelOffset, static_cast<u32>(-2)}, {kHostDraw, at(1, 0)}, {kHostDraw, at(2, 0)},  // one pixel before the memory
  };
  struct After {
    std::vector<u8> pixels;
    std::pair<u64, u64> counts;  // drawn, passed
    std::vector<std::pair<u32, u32>> log;
  };
  auto run = [&](bool shortcuts, bool as_run) {
    const ShortcutsSetTo set(shortcuts);
    Load();
    After out;
    if (HasFatalFailure() || !chip->host_texture) return out;
    for (u64 i = 0; i < 64 * 1024 * 4; ++i) fb[i] = static_cast<u8>(i * 5);
    if (as_run) {
      // The first pair alone: the front end learns at its first store
      // which words only go on.
      Pair(script[0].tag, script[0].value);
      std::vector<ULONG> words;
      for (size_t i = 1; i < script.size(); ++i) words.insert(words.end(), {script[i].tag, script[i].value});
      auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = base}, 0x10000, MmNonCached));
      EXPECT_NE(regs, nullptr);
      if (!regs) return out;
      WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(regs + kFifoWindow + window), words.data(),
                                  static_cast<ULONG>(words.size()));
      window = (window + 4 * static_cast<u32>(words.size())) % 0xFC0;
    } else {
      for (const Step& st : script) Pair(st.tag, st.value);
    }
    // The last pixel of the memory the chip draws into, then the first past its end.
    const u64 end = M().Glint()->frame_buffer->installed();
    Fifo({kPixelSize, 0, kFBWindowBase, 0, kFBReadMode, 6, kFBWriteMode, 1});
    Fifo({kFBPixelOffset, static_cast<u32>(end / 4 - 2), kHostDraw, at(1, 0), kHostDraw, at(2, 0)});
    out.pixels.assign(fb, fb + 64 * 1024 * 4);
    out.pixels.insert(out.pixels.end(), fb + end - 64, fb + end);
    out.counts = {chip->host_texture->drawn, chip->host_texture->passed};
    for (const auto& e : chip->tag_log.Entries()) out.log.push_back({e.tag, e.value});
    return out;
  };
  const After plain = run(false, false);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(plain.counts.first, 15u);
  for (const auto& [shortcuts, as_run] : {std::pair{true, false}, std::pair{true, true}, std::pair{false, true}}) {
    SCOPED_TRACE(std::string(as_run ? "one run" : "word by word") + (shortcuts ? "" : ", shortcuts off"));
    const After fast = run(shortcuts, as_run);
    EXPECT_EQ(fast.counts, plain.counts);
    EXPECT_TRUE(fast.pixels == plain.pixels);
    EXPECT_EQ(fast.log, plain.log);
  }
}

// Host-textured pixels as the display driver sends them, each a level's base
// address and read mode and then its draw message, through the FIFO window
// as runs of stores: the chip fetches the texels itself. A table of read
// modes (linear and nearest, repeating, clamped and mixed wraps, two levels,
// a texel size it does not read, the read unit off) under replacing and
// modulating colour modes, on 4- and 2-byte pixels; within the runs a level
// that changes between pixels, S stored between two pixels (a watched
// register), a span longer than the pixels taken at once, a draw message
// inside a header of two values, pass-overs and span ends; once with the
// pixels' log entries across the end of the logs' ring. With the shortcuts
// off, on, and word by word: the same memory, counts and logs.
TEST_F(ShortcutTest, HostTexturedPixelRunsDrawWhatThePlainWayDraws) {
  constexpr u32 kHostStart = 0x021, kHostDraw = 0x022, kHostPass = 0x023, kHostDrawEnd = 0x024,
                kHostPassEnd = 0x025, kTexColorMode = 0x0D0;
  constexpr u32 kRead = 1 | 5u << 9 | 4u << 1 | 4u << 5, kLinear = 1u << 15, kLml = 1u << 17, kRs = 1u << 18,
                kRt = 1u << 20;
  auto bits = [](float v) {
    u32 w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  auto at = [](i32 x, i32 y) { return static_cast<u32>(y) << 16 | static_cast<u32>(x & 0xFFFF); };
  struct Case {
    u32 read_mode, colour_mode, pixel_size;
    bool ring_end = false;
  };
  const Case cases[] = {
      {kRead | kLinear | kRs | kRt, 5, 0, true}, {kRead | kLinear | kRs | kRt, 5, 0}, {kRead | kRs, 5, 0},           {kRead | kLinear, 5, 0},
      {kRead | kLinear | kRt, 1, 0},       {kRead | kLinear | kRs | kRt, 5, 1}, {kRead | kLml | kRs | kRt, 5, 0},
      {(kRead & ~(7u << 9)) | 4u << 9, 5, 0}, {kRead & ~1u, 5, 0},
  };
  // One primitive: spans of the driver's pixel triples.
  auto script = [&](const Case& c) {
    std::vector<u32> w = {kPixelSize, c.pixel_size, kFBReadMode, 6, kFBWriteMode, 1, kFBHardwareWriteMask, ~0u,
                          kFBSoftwareWriteMask, ~0u, kDitherMode, 0, kTexColorMode, c.colour_mode,
                          kDdaConstantColor, 0x80C04020, kInterp0 + 4, 90, kTextureBaseAddress0 + 1, 0x400 * 32};
    const float stq[9] = {0.02f, 0.011f, 0.043f, -0.3f, 0.0037f, 0.021f, 1.0f, 0.0005f, 0.002f};
    for (u32 i = 0; i < 9; ++i) w.insert(w.end(), {kSStart + i, bits(stq[i])});
    w.insert(w.end(), {kHostStart, 0});
    auto pixel = [&](u32 level, i32 x, i32 y) {
      w.insert(w.end(), {kTextureBaseAddress0, level * 32, kTextureReadMode, c.read_mode, kHostDraw, at(x, y)});
    };
    for (i32 y = 3; y < 9; ++y) {
      const i32 first = 2 + y, last = y == 5 ? first + 90 : first + 20;  // row 5 longer than a batch
      for (i32 x = first; x < last; ++x) {
        pixel(x % 7 == 0 ? 0x200 : 0x100, x, y);  // the level changes every seventh pixel
        if (y == 4 && x == first + 5) w.insert(w.end(), {kSStart, bits(0.5f)});
        if (y == 6 && x == first + 3) w.insert(w.end(), {kHostPass, at(x + 1, y)});
        if (y == 7 && x == first + 8) w.insert(w.end(), {kHostDraw | 1u << 16, at(x, y), at(x + 1, y)});
      }
      if (y == 8)
        w.insert(w.end(), {kHostDrawEnd, at(last, y)});
      else
        w.insert(w.end(), {kHostPassEnd, at(last, y)});
    }
    return w;
  };
  struct After {
    std::vector<u8> pixels;
    std::pair<u64, u64> counts;  // drawn, passed
    std::vector<std::pair<u32, u32>> log, front_log;
  };
  auto run = [&](const char* board, const Case& c, bool shortcuts, bool as_run) {
    const ShortcutsSetTo set(shortcuts);
    Load(board);
    After out;
    if (HasFatalFailure() || !chip->host_texture || !chip->fragment3d || !FrontEnd()) {
      ADD_FAILURE() << "no host texturing";
      return out;
    }
    for (u64 i = 0; i < 0x8000; ++i) chip->fragment3d->SetLocalWord(i, static_cast<u32>(i * 0x9E3779B1u));
    for (u64 i = 0; i < 64 * 1024 * 4; ++i) fb[i] = static_cast<u8>(i * 5);
    Pair(kPixelSize, 0);  // the front end learns at its first store which words only go on
    if (c.ring_end) {
      // Plain pairs up to 300 entries before a multiple of 65,536 (the end
      // of a ring of the kept entries or of twice them).
      const u64 have = FrontEnd()->tag_log.Total() % 65536;
      std::vector<u32> fill;
      for (u64 i = have; i < 65536 - 300; ++i) fill.insert(fill.end(), {kDitherMode, 0});
      Send(fill, true);
    }
    Send(script(c), as_run);
    out.pixels.assign(fb, fb + 64 * 1024 * 4);
    out.counts = {chip->host_texture->drawn, chip->host_texture->passed};
    for (const auto& e : chip->tag_log.Entries()) out.log.push_back({e.tag, e.value});
    for (const auto& e : FrontEnd()->tag_log.Entries()) out.front_log.push_back({e.tag, e.value | u32{e.window} << 31});
    return out;
  };
  for (const char* board : {"default.json", "delta_500tx.json"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << board << " read mode " << std::hex << c.read_mode << " colour mode "
                                      << c.colour_mode << " pixel size " << c.pixel_size);
      const After plain = run(board, c, false, true);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_GT(plain.counts.first, 150u);
      for (const auto& [shortcuts, as_run] : {std::pair{true, true}, std::pair{true, false}}) {
        SCOPED_TRACE(as_run ? "one run" : "word by word");
        const After fast = run(board, c, shortcuts, as_run);
        EXPECT_EQ(fast.counts, plain.counts);
        EXPECT_TRUE(fast.pixels == plain.pixels);
        EXPECT_EQ(fast.log, plain.log);
        EXPECT_EQ(fast.front_log, plain.front_log);
      }
    }
  }
}

// ---- The TX-class texel fetch ---------------------------------------------------

// The fetch with its set-up kept and levels read from host memory against
// the plain fetch, over a table of filters (nearest, linear, nearest and
// linear between levels, with level fractions past 256), wraps, level
// shapes, a level running past the end of the local buffer, a texel size
// that is not read, the read unit off, and positions from near the level
// to far outside it (past the reach of 32-bit positions, Q of 0 and
// negative) and a sliver off the level's edge. One kept set-up serves every case in turn, so each change of
// the registers must reach it.
TEST_F(ShortcutTest, TexelFetchReadsWhatThePlainFetchReads) {
  for (const char* board : {"default.json", "delta_500tx.json"}) {
    SCOPED_TRACE(board);
    Load(board);
    GlintFragment3D* f = chip->fragment3d.get();
    ASSERT_TRUE(f);
    u64 words = 1;
    while (f->HasLocal(2 * words - 1)) words *= 2;
    ASSERT_GT(words, 0x4000u);
    for (u64 i = 0; i < 0x4000; ++i) f->SetLocalWord(i, static_cast<u32>(i * 0x9E3779B1u));
    for (u64 i = words - 0x40; i < words; ++i) f->SetLocalWord(i, static_cast<u32>(i * 0x85EBCA77u));
    auto bits = [](float v) {
      u32 w;
      std::memcpy(&w, &v, 4);
      return w;
    };
    constexpr u32 kRead = 1 | 5u << 9, kLinear = 1u << 15, kNml = 1u << 16, kLml = 1u << 17, kRs = 1u << 18,
                  kRt = 1u << 20;
    struct Case {
      u32 mode;  // besides the level shape
      u32 lw, lh, base0, base1, interp;
    };
    const u32 end = static_cast<u32>(words - 0x20) * 32;  // a level that runs past the buffer's end
    const Case cases[] = {
        {kRead, 3, 3, 0x100 * 32, 0, 0},
        {kRead | kRs | kRt, 3, 3, 0x100 * 32, 0, 0},
        {kRead | kLinear, 3, 3, 0x100 * 32, 0, 0},
        {kRead | kLinear | kRs | kRt, 3, 3, 0x100 * 32, 0, 0},
        {kRead | kLinear | kRs, 6, 2, 0x200 * 32, 0, 0},
        {kRead | kLinear | kRt, 0, 0, 0x300 * 32, 0, 0},
        {kRead | kLinear | kRs | kRt, 3, 3, end, 0, 0},
        {kRead | kRs | kRt, 3, 3, end, 0, 0},
        {kRead | kNml | kRs | kRt, 3, 3, 0x100 * 32, 0x180 * 32, 77},
        {kRead | kLml | kRs | kRt, 3, 3, 0x100 * 32, 0x180 * 32, 0x1FF},
        {kRead | kLml | kLinear, 4, 1, 0x100 * 32, end, 300},
        {kRead | kNml, 0, 0, 0x100 * 32, 0x180 * 32, 128},
        {1 | 4u << 9 | kLinear, 3, 3, 0x100 * 32, 0, 0},
        {kRead & ~1u, 3, 3, 0x100 * 32, 0, 0},
    };
    struct Place {
      float s, ds, dsy, t, dt, dty, q, dq, dqy;
    };
    const Place places[] = {
        {0.01f, 0.037f, 0.11f, -0.3f, 0.029f, 0.07f, 1, 0, 0},
        {-3.7f, 0.51f, -0.2f, 5.2f, -0.33f, 0.4f, 1, 0, 0},
        {0.2f, 0.05f, 0, 0.3f, 0.01f, 0.02f, 0.5f, 0.1f, -0.2f},
        {0.5f, 0.01f, 0, 0.5f, 0.01f, 0, 0, 0, 0},
        {3.0e6f, 1.0e5f, 0, -2.5e6f, 7.0e4f, 0, 1, 0, 0},
        {-1.0e9f, 3.0e7f, 0, 4.0e9f, -1.0e8f, 0, 1, 0, 0},
        {-1.0e-20f, 0, 0, 1.0e-20f, 0, -2.0e-20f, 1, 0, 0},  // half a texel less a sliver, and more
        {1.0f, 0.25f, 0, 1.0f, 0.5f, 0, -1.5f, 0.01f, 0},
    };
    GlintTxKept kept;
    u64 reads = 0;
    for (const Case& c : cases) {
      Pair(kTextureReadMode, c.mode | c.lw << 1 | c.lh << 5);
      Pair(kTextureBaseAddress0, c.base0);
      Pair(kTextureBaseAddress0 + 1, c.base1);
      Pair(kInterp0, c.interp);
      Pair(kInterp0 + 4, c.interp);
      for (const Place& p : places) {
        const float v[9] = {p.s, p.ds, p.dsy, p.t, p.dt, p.dty, p.q, p.dq, p.dqy};
        for (u32 i = 0; i < 9; ++i) Pair(kSStart + i, bits(v[i]));
        // The last row is the next place's first: only the stores of the
        // place's registers tell the kept fetch they changed.
        for (u32 row : {1u, 2u, 0u, 1u}) {
          const GlintTxSpan span{row, 5};
          for (i32 x = 5; x < 40; ++x) {
            SCOPED_TRACE(testing::Message() << "mode " << std::hex << c.mode << std::dec << " place " << p.s
                                            << " row " << row << " x " << x);
            u32 fast = 0, plain = 0;
            bool read_fast, read_plain;
            {
              const ShortcutsSetTo set(true);
              read_fast = GlintTxFetch(*chip, x, span, &fast, &kept);
            }
            {
              const ShortcutsSetTo set(false);
              read_plain = GlintTxFetch(*chip, x, span, &plain, &kept);
            }
            ASSERT_EQ(read_fast, read_plain);
            ASSERT_EQ(fast, plain);
            reads += read_plain;
          }
        }
      }
    }
    EXPECT_GT(reads, 1000u);
  }
}

}  // namespace
