// The GLINT model's decoded tag log as tools read a drawing call from it:
// the first words of a call kept apart from the ring however many follow,
// the render and continue tags counted, the register names, and the
// stores past the part of the FIFO window a command stream may fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hal.h"
#include "hw/glint.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "machines.h"

namespace {

using namespace hw;
using namespace hw::gtag;

class GlintLogTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetMachine(); }
  void Load(const char* file) {
    std::string error;
    ASSERT_TRUE(BuildMachine(support::MachineDesc(file), &error)) << error;
    model = GlintModel(M().Glint());
    ASSERT_TRUE(model);
    base = M().Glint()->Function(0)->BarBase(0);
    for (GlintChip* c : model->chips)
      if (!c->IsFrontEnd() && !chip) chip = c;
    ASSERT_TRUE(chip);
  }
  void Wr(u32 reg, u32 v) { PhysWrite(base + reg, 4, v); }
  // For the tests of both logs: a board's front end and its only chip,
  // their logs cleared, and the words each log should read (the chip's as
  // stores).
  struct Word {
    u32 tag, value;
    bool window;
  };
  void LoadBoth(const char* file) {
    Load(file);
    front = model->ChipAt(0);
    ASSERT_TRUE(front && front->IsFrontEnd());
    chip_base = M().Glint()->Function(chip->function)->BarBase(0);
    front->tag_log.Clear();
    chip->tag_log.Clear();
    fwant.clear();
    cwant.clear();
  }
  // A word both take, from the window or as a store.
  void Both(u32 tag, u32 v, bool window) {
    if (window)
      for (u32 w : {tag, v}) Wr(kFifoWindow, w);
    else
      Wr(CoreOffset(tag), v);
    fwant.push_back({tag, v, window});
    cwant.push_back({tag, v, false});
  }
  // A store into the chip's own registers.
  void ChipsOwn(u32 tag, u32 v) {
    PhysWrite(chip_base + CoreOffset(tag), 4, v);
    cwant.push_back({tag, v, false});
  }
  GlintChip* front = nullptr;
  u64 chip_base = 0;
  std::vector<Word> fwant, cwant;
  GlintBoardModel* model = nullptr;
  GlintChip* chip = nullptr;
  u64 base = 0;
};

TEST_F(GlintLogTest, ACaptureKeepsTheFirstWordsAndCountsTheRenders) {
  for (const char* file : {"default.json", "delta_500tx.json"}) {
    Load(file);
    GlintTagLog& log = chip->tag_log;
    log.Clear();
    log.Capture(3);
    // An indexed header of the five primitive registers (one render), a
    // continue, then more pairs than the capture keeps.
    for (u32 w : {0x00D58000u, 0u, 0x10000u, 0u, 1u, 0x40u}) Wr(kFifoWindow, w);
    for (u32 w : {kContinue, 0u, kFBBlockColor, 5u, kFBPixelOffset, 0u}) Wr(kFifoWindow + 8, w);
    EXPECT_EQ(log.Total(), 8u) << file;
    EXPECT_EQ(log.Renders(), 2u) << file;
    ASSERT_EQ(log.Captured().size(), 3u) << file;
    EXPECT_EQ(log.Captured()[0].tag, kStartXDom);
    EXPECT_EQ(log.Captured()[1].value, 0x10000u);
    EXPECT_EQ(log.Captured()[2].tag, kStartY);
    // A new capture starts empty; a capture of 0 keeps nothing.
    log.Capture(1);
    EXPECT_TRUE(log.Captured().empty());
    Wr(CoreOffset(kFBSourceOffset), 9);
    ASSERT_EQ(log.Captured().size(), 1u);
    EXPECT_EQ(log.Captured()[0].value, 9u);
    log.Capture(0);
    Wr(CoreOffset(kFBSourceOffset), 10);
    EXPECT_TRUE(log.Captured().empty());
    ResetMachine();
    chip = nullptr;
  }
}

// The front end and its only rendering chip log the words that go on once,
// in the front end's log; each log still reads as its own: the words
// either alone takes (the front end's own broadcast mask, a store into the
// chip's own registers) in their places, the chip's entries as stores, the
// counts and the newest entries kept after a clear of the other log, a
// capture and more words than a log keeps.
TEST_F(GlintLogTest, TheOnlyRenderingChipSharesTheFrontEndsEntries) {
  for (const char* file : {"default.json", "delta_500tx.json"}) {
    Load(file);
    GlintChip* front = model->ChipAt(0);
    ASSERT_TRUE(front && front->IsFrontEnd());
    const u64 chip_base = M().Glint()->Function(chip->function)->BarBase(0);
    GlintTagLog& fl = front->tag_log;
    GlintTagLog& cl = chip->tag_log;
    fl.Clear();
    cl.Clear();
    Wr(CoreOffset(kFBBlockColor), 1);                     // both
    for (u32 w : {kFBPixelOffset, 2u, kRender, 0x48u}) Wr(kFifoWindow, w);  // both, from the window
    // The counts of the shared words so far, read while the chip's log
    // follows (the entries below show that the reads changed nothing).
    EXPECT_EQ(cl.Total(), 3u) << file;
    EXPECT_EQ(cl.Renders(), 1u) << file;
    EXPECT_EQ(fl.Total(), 3u) << file;
    Wr(CoreOffset(kBroadcastMask), 1);                    // the front end's own
    PhysWrite(chip_base + CoreOffset(kFBSourceOffset), 4, 3);  // the chip's own
    Wr(CoreOffset(kFBBlockColor), 4);                     // both
    const auto f = fl.Entries();
    const auto c = cl.Entries();
    ASSERT_EQ(f.size(), 5u) << file;
    ASSERT_EQ(c.size(), 5u) << file;
    const u32 ftags[] = {kFBBlockColor, kFBPixelOffset, kRender, kBroadcastMask, kFBBlockColor};
    const u32 ctags[] = {kFBBlockColor, kFBPixelOffset, kRender, kFBSourceOffset, kFBBlockColor};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(f[i].tag, ftags[i]) << file << " " << i;
      EXPECT_EQ(c[i].tag, ctags[i]) << file << " " << i;
      EXPECT_FALSE(c[i].window) << i;
    }
    EXPECT_TRUE(f[1].window);
    EXPECT_EQ(c[4].value, 4u);
    EXPECT_EQ(fl.Renders(), 1u);
    EXPECT_EQ(cl.Renders(), 1u);
    // A clear of the front end's log keeps the chip's; a capture on the
    // chip keeps its words apart from the next one on.
    Wr(CoreOffset(kFBPixelOffset), 5);
    fl.Clear();
    EXPECT_EQ(cl.Total(), 6u);
    cl.Capture(2);
    Wr(CoreOffset(kFBPixelOffset), 6);
    Wr(CoreOffset(kFBPixelOffset), 7);
    Wr(CoreOffset(kFBPixelOffset), 8);
    ASSERT_EQ(cl.Captured().size(), 2u);
    EXPECT_EQ(cl.Captured()[1].value, 7u);
    EXPECT_EQ(fl.Total(), 3u);
    EXPECT_EQ(cl.Total(), 9u);
    // More shared words than a log keeps: both keep the newest.
    cl.Capture(0);
    const u32 more = GlintTagLog::kLimit + 5;
    for (u32 i = 0; i < more; ++i) Wr(CoreOffset(kFBPixelOffset), 100 + i);
    for (GlintTagLog* l : {&fl, &cl}) {
      const auto e = l->Entries();
      ASSERT_EQ(e.size(), GlintTagLog::kLimit);
      EXPECT_EQ(e.front().value, 100 + more - GlintTagLog::kLimit);
      EXPECT_EQ(e.back().value, 100 + more - 1);
    }
    EXPECT_EQ(fl.Dropped(), 3u + more - GlintTagLog::kLimit);
    EXPECT_EQ(cl.Dropped(), 9u + more - GlintTagLog::kLimit);
    ResetMachine();
    chip = nullptr;
  }
}

// Syncs (stored and from the window) go on as shared words; a chip's own
// words every few shared ones (a following ended soon after it started,
// then paused) and a long run after: each log reads every word it took in
// order, the chip's as stores.
TEST_F(GlintLogTest, SyncsAndShortFollowingsReadAsEachLogsOwnWords) {
  for (const char* file : {"default.json", "delta_500tx.json"}) {
    LoadBoth(file);
    if (HasFatalFailure()) return;
    GlintTagLog& fl = front->tag_log;
    GlintTagLog& cl = chip->tag_log;
    const u32 syncs = chip->syncs;
    for (u32 i = 0; i < 60; ++i) {
      Both(kFBBlockColor, i, i & 1);
      Both(kSync, i, i & 2);
      Both(kFBPixelOffset, i, false);
      ChipsOwn(kFBSourceOffset, i);
    }
    for (u32 i = 0; i < 600; ++i) Both(i % 3 ? kFBBlockColor : kSync, 1000 + i, i & 4);
    EXPECT_EQ(chip->syncs - syncs, 60u + 200u) << file;
    for (auto [log, want] : {std::pair{&fl, &fwant}, std::pair{&cl, &cwant}}) {
      const auto e = log->Entries();
      ASSERT_EQ(e.size(), want->size()) << file;
      EXPECT_EQ(log->Total(), want->size());
      for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].tag, (*want)[i].tag) << file << " " << i;
        EXPECT_EQ(e[i].value, (*want)[i].value) << file << " " << i;
        EXPECT_EQ(e[i].window, (*want)[i].window) << file << " " << i;
      }
    }
    ResetMachine();
    chip = nullptr;
  }
}

// The front end's own words amid the shared ones (its broadcast mask, from
// the window and as stores) leave gaps in the chip's following of the
// front end's log: each log reads every word it took in order and counts
// them, read while the following goes on and after, across more words than
// a log keeps, with runs of own words longer than a following bridges, the
// chip's own stores and words the chip takes through a hook of its own.
TEST_F(GlintLogTest, TheFrontEndsOwnWordsAreGapsInTheChipsFollowing) {
  struct Quiet : GlintChipHook {
    Quiet() { seen_below = 0; }
    bool Read(GlintChip&, u32, unsigned, u32*) override { return false; }
    bool Write(GlintChip&, u32, unsigned, u32) override { return false; }
    u64 StableUntil(GlintChip&, u32, unsigned) override { return 0; }
  };
  for (const char* file : {"default.json", "delta_500tx.json"}) {
    LoadBoth(file);
    if (HasFatalFailure()) return;
    GlintTagLog& fl = front->tag_log;
    GlintTagLog& cl = chip->tag_log;
    auto own = [&](bool window) {
      if (window)
        for (u32 w : {kBroadcastMask, 1u}) Wr(kFifoWindow, w);
      else
        Wr(CoreOffset(kBroadcastMask), 1);
      fwant.push_back({kBroadcastMask, 1, window});
    };
    auto renders = [](const std::vector<Word>& want) {
      u64 n = 0;
      for (const Word& w : want) n += w.tag - kRender <= kContinue - kRender;
      return n;
    };
    auto expect = [&](const char* when) {
      for (auto [log, want] : {std::pair{&fl, &fwant}, std::pair{&cl, &cwant}}) {
        EXPECT_EQ(log->Total(), want->size()) << file << " " << when;
        EXPECT_EQ(log->Renders(), renders(*want)) << file << " " << when;
      }
    };
    // A following longer than the logs keep, with more gaps than it
    // remembers at once.
    constexpr u32 kWords = 2 * GlintTagLog::kLimit;
    for (u32 n = 0; n < kWords; ++n) {
      Both(n % 5 ? kFBBlockColor : kFBPixelOffset, n, n & 1);
      if (n % 20 == 0) own(n & 8);
      if (n % 1000 == 999) Both(kRender, 0x48, n & 4);
      if (n == kWords - 1000)
        for (u32 k = 0; k < 12; ++k) own(k & 1);
      if (n == 500) ChipsOwn(kFBSourceOffset, n);
      if (n == kWords / 2) expect("midway");
    }
    // Words the chip takes through its hook: each front-end entry a gap
    // that ends the following.
    Quiet hook;
    chip->hook = &hook;
    Both(kRender, 0x48, false);
    Both(kFBBlockColor, 1, true);
    chip->hook = nullptr;
    for (u32 n = 0; n < 500; ++n) {
      Both(kFBBlockColor, n, false);
      if (n % 50 == 0) own(true);
    }
    expect("at the end");
    for (auto [log, want] : {std::pair{&fl, &fwant}, std::pair{&cl, &cwant}}) {
      const auto e = log->Entries();
      ASSERT_EQ(e.size(), GlintTagLog::kLimit) << file;
      EXPECT_EQ(log->Dropped(), want->size() - GlintTagLog::kLimit) << file;
      const size_t skip = want->size() - e.size();
      size_t wrong = 0;
      for (size_t i = 0; i < e.size(); ++i) {
        const Word& w = (*want)[skip + i];
        if (e[i].tag != w.tag || e[i].value != w.value || e[i].window != w.window) {
          if (++wrong < 5) ADD_FAILURE() << file << " entry " << i << ": tag " << e[i].tag << " value " << e[i].value;
        }
      }
      EXPECT_EQ(wrong, 0u) << file;
    }
    expect("after the reads");
    ResetMachine();
    chip = nullptr;
  }
}

// A host blit's run of colours that the walk takes at once, logged where
// the ring wraps: both logs read the colours in order after the words
// before them.
TEST_F(GlintLogTest, AColourRunAcrossTheRingsEndIsLoggedInOrder) {
  Load("default.json");
  GlintTagLog& fl = model->ChipAt(0)->tag_log;
  GlintTagLog& cl = chip->tag_log;
  fl.Clear();
  cl.Clear();
  constexpr u32 kBefore = GlintTagLog::kLimit - 20, kRun = 51;
  for (u32 i = 0; i < kBefore; ++i) Wr(CoreOffset(kFBSourceOffset), i);
  // A 8 x 8 walk at 8 bpp that waits for host colours.
  const std::pair<u32, u32> setup[] = {{kPixelSize, 2},       {kFBReadMode, 2},  {kFBHardwareWriteMask, ~0u},
                                       {kLogicalOpMode, 0},   {kFBPixelOffset, 0}, {kStartXDom, 0},
                                       {kStartXSub, 8u << 16}, {kdXDom, 0},      {kdXSub, 0},
                                       {kStartY, 0},          {kdY, 1u << 16},   {kCount, 8},
                                       {kRender, kRenderSyncOnHostData | (1u << kRenderPrimitiveShift)}};
  for (auto [tag, v] : setup) Wr(CoreOffset(tag), v);
  ULONG colours[kRun];
  for (u32 i = 0; i < kRun; ++i) colours[i] = 0x40 + i;
  auto* regs = static_cast<u8*>(MmMapIoSpace(PHYSICAL_ADDRESS{.QuadPart = static_cast<LONGLONG>(base)}, 0x10000,
                                             MmNonCached));
  ASSERT_NE(regs, nullptr);
  WRITE_REGISTER_STREAM_ULONG(reinterpret_cast<PULONG>(regs + CoreOffset(kColor)), colours, kRun);
  MmUnmapIoSpace(regs, 0x10000);
  const u64 total = kBefore + std::size(setup) + kRun;
  for (GlintTagLog* l : {&cl, &fl}) {
    ASSERT_EQ(l->Total(), total);
    const auto e = l->Entries();
    ASSERT_EQ(e.size(), GlintTagLog::kLimit);
    for (u32 i = 0; i < kRun; ++i) {
      const auto& w = e[e.size() - kRun + i];
      EXPECT_EQ(w.tag, kColor) << i;
      EXPECT_EQ(w.value, 0x40 + i) << i;
    }
    EXPECT_EQ(e[e.size() - kRun - 1].tag, kRender);
  }
}

TEST_F(GlintLogTest, NamesAndStoresPastTheStreamsPartOfTheWindow) {
  struct Name {
    u32 tag;
    const char* name;
  } names[] = {{kRender, "Render"},          {kContinue, "Continue"},     {kBitMaskPattern, "BitMaskPattern"},
               {kColor, "Color"},            {kFBBlockColor, "FBBlockColor"}, {kAreaStipplePattern0 + 7, "AreaStipplePattern7"},
               {kScissorMax, "ScissorMaxXY"}, {kSync, "Sync"}};
  for (const Name& n : names) EXPECT_STREQ(GlintTagName(n.tag), n.name);
  EXPECT_EQ(GlintTagName(0x026), nullptr);
  Load("default.json");
  // Counted by the chip whose window takes the store (a front end's own).
  auto overruns = [&] {
    u64 n = 0;
    for (const GlintChip* c : model->chips) n += c->fifo_window_overruns;
    return n;
  };
  Wr(kFifoWindow + GlintChip::kFifoWindowUsable - 4, kFBSourceOffset);
  EXPECT_EQ(overruns(), 0u);
  Wr(kFifoWindow + GlintChip::kFifoWindowUsable, 3);  // the value still arrives
  Wr(kFifoWindowEnd - 4, kFBSourceOffset);
  EXPECT_EQ(overruns(), 2u);
  EXPECT_EQ(chip->Peek(CoreOffset(kFBSourceOffset), 4), 3u);
}

}  // namespace

namespace {

// The logs count their words in two 32-bit halves: a step past the low
// half's end carries, and the count reads back as the 64-bit number.
TEST(Count64Test, StepsCarryIntoTheHighHalf) {
  const struct {
    hw::u64 from, after;
  } cases[] = {{0, 1}, {0xFFFFFFFEull, 0xFFFFFFFFull}, {0xFFFFFFFFull, 0x100000000ull},
               {0x1FFFFFFFFull, 0x200000000ull}, {~0ull, 0}};
  for (const auto& c : cases) {
    hw::Count64 n;
    n = c.from;
    n.Step();
    EXPECT_EQ(hw::u64(n), c.after) << c.from;
    n += 0xFFFFFFFFull;
    EXPECT_EQ(hw::u64(n), c.after + 0xFFFFFFFFull) << c.from;
  }
}

}  // namespace
