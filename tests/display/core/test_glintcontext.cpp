// The GLINT register contexts on every chip class, from the library's
// records: a switch saves the loaded context by reading its registers back
// and loads the other one's, so each owner finds the chip as it left it
// (the dual GLINT's second chip, the lookup table and the Gamma's hidden
// context included); the default tag lists, the sync-only mode, the
// read-back of a saved value, the table's growth, refused ids and pool
// failures.
#include <array>

#include "hw/glint_gamma.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

constexpr hw::u32 TagOffset(ULONG tag) { return 0x8000 + 8 * tag; }
// Keys of two owning render contexts.
constexpr ULONG kOwnerA = 0x4F474C31, kOwnerB = 0x4F474C32;

// What a test adds to a chip's registers: a 256-entry lookup table behind
// tags 0x98 (index) and 0x99 (data, auto-incrementing), and on a Gamma a
// hidden context that a dump (tag 0x1B8 under FilterMode 0xC000) puts into
// the output FIFO as (0x1BA, word) pairs, followed by (0x1FF, value) for
// the end tag, and that a restore (tag 0x1B9, then 0x1BA words) reloads.
// Everything else goes to the hook the chip had.
class ChipFake : public hw::GlintChipHook {
 public:
  ChipFake(hw::GlintChip* chip, bool lut, bool gamma) : chip_(chip), inner_(chip->hook), lut_(lut), gamma_(gamma) {
    chip->hook = this;
  }
  ~ChipFake() override { chip_->hook = inner_; }
  ChipFake(const ChipFake&) = delete;
  ChipFake& operator=(const ChipFake&) = delete;

  bool Read(hw::GlintChip& c, hw::u32 offset, unsigned size, hw::u32* value) override {
    if (lut_ && offset == TagOffset(0x98)) return *value = index, true;
    if (lut_ && offset == TagOffset(0x99)) return *value = table[index++ & 0xFF], true;
    if (gamma_ && offset == 0xC50) {
      // Bit 1 tells the end of a dump by output DMA.
      if (!(inner_ && inner_->Sees(offset, true) && inner_->Read(c, offset, size, value))) *value = c.Peek(offset, 4);
      *value |= dump_done ? 2 : 0;
      return true;
    }
    if (gamma_ && !out.empty() && offset == 0x20) return *value = static_cast<hw::u32>(out.size()), true;
    if (gamma_ && !out.empty() && offset >= 0x2000 && offset < 0x3000) {
      *value = out.front();
      out.pop_front();
      return true;
    }
    return inner_ && inner_->Sees(offset, true) && inner_->Read(c, offset, size, value);
  }
  bool Write(hw::GlintChip& c, hw::u32 offset, unsigned size, hw::u32 value) override {
    if (lut_ && offset == TagOffset(0x98)) return index = value, true;
    if (lut_ && offset == TagOffset(0x99)) return table[index++ & 0xFF] = value, true;
    if (gamma_) {
      if (offset == TagOffset(0x180)) filter = value;  // and on to the chips
      const bool feedback = (filter & 0xC000) == 0xC000;
      if (offset == 0xC50 && (value & 2)) {
        dump_done = false;
        return true;
      }
      if (offset == TagOffset(0x53D)) dma_count = value;
      if (offset == TagOffset(0x1B8)) {
        ++dumps;
        if (feedback)
          for (hw::u32 w : hidden) out.insert(out.end(), {0x1BA, w});
        if ((filter & 0xC000) == 0x8000 && dma_view) {
          // By output DMA: at most the count less the end word.
          for (size_t i = 0; i < hidden.size() && i + 1 < dma_count; ++i) dma_view[i] = hidden[i];
          dump_done = true;
        }
        return true;
      }
      if (offset == TagOffset(0x1FF)) {
        if (feedback) out.insert(out.end(), {0x1FF, value});
        return true;
      }
      if (offset == TagOffset(0x1B9)) {
        ++restores;
        hidden.clear();
        return true;
      }
      if (offset == TagOffset(0x1BA)) {
        hidden.push_back(value);
        return true;
      }
    }
    return inner_ && inner_->Sees(offset, false) && inner_->Write(c, offset, size, value);
  }
  hw::u64 StableUntil(hw::GlintChip& c, hw::u32 offset, unsigned size) override {
    return inner_ && inner_->Sees(offset, true) ? inner_->StableUntil(c, offset, size) : 0;
  }
  bool HoldsStream(hw::GlintChip& c) override { return inner_ && inner_->HoldsStream(c); }

  std::array<hw::u32, 256> table{};
  hw::u32 index = 0;
  std::vector<hw::u32> hidden;
  std::deque<hw::u32> out;
  hw::u32 filter = 0;
  unsigned dumps = 0, restores = 0;
  hw::u32* dma_view = nullptr;  // where a dump by output DMA lands (the host's view)
  hw::u32 dma_count = 0;
  bool dump_done = false;

 private:
  hw::GlintChip* chip_;
  hw::GlintChipHook* inner_;
  bool lut_, gamma_;
};

class Contexts : public LibPdev {
 protected:
  void OpenInit(const std::string& file) {
    Open(file, {}, 8, 640, 480);
    Init();
  }
  std::vector<hw::GlintChip*> RenderChips() {
    std::vector<hw::GlintChip*> v;
    for (hw::GlintChip* c : Model()->chips)
      if (!c->IsFrontEnd()) v.push_back(c);
    return v;
  }
  hw::GlintChip* FrontEnd() {
    for (hw::GlintChip* c : Model()->chips)
      if (c->IsFrontEnd()) return c;
    return nullptr;
  }
  // The Gamma's hidden context as the chip model keeps it: the words of
  // the driver's context mask, in dump order.
  static hw::GlintGammaUnits* Units() { return hw::GlintGamma(hw::M().Glint()); }
  std::vector<hw::u32*> GammaWords() {
    std::vector<hw::u32*> v;
    hw::GlintGammaUnits* u = Units();
    if (!u) return v;
    const ULONG mask = pdev_->pGLInfo->ulGammaContext;
    for (ULONG g = 0; g < hw::GlintGammaUnits::kGroups; ++g)
      if (mask & (1u << g))
        for (ULONG k = 0; k < hw::GlintGammaUnits::kGroupWords[g]; ++k)
          v.push_back(&u->context[hw::GlintGammaUnits::GroupStart(g) + k]);
    return v;
  }
  void SetGamma(hw::u32 base) {
    hw::u32 i = 0;
    for (hw::u32* w : GammaWords()) *w = base + i++;
  }
  // Whether the Gamma holds the words SetGamma(base) left.
  bool GammaIs(hw::u32 base) {
    const std::vector<hw::u32*> v = GammaWords();
    for (size_t i = 0; i < v.size(); ++i)
      if (*v[i] != base + i) return false;
    return !v.empty();
  }
  ULONG Saved(LONG id, ULONG tag) {
    const ULONG* pairs = nullptr;
    ULONG n = 0;
    if (!bGlintContextInfo(0, id, &pairs, nullptr, &n)) return 0xDEAD;
    for (ULONG i = 0; i < n; ++i)
      if (pairs[2 * i] == tag) return pairs[2 * i + 1];
    return 0xDEAD;
  }
};

// ---- Every chip class ----

struct ClassCase {
  const char* name;
  const char* file;
  ULONG tags;     // default list as the board's set-up chip leaves it
  bool table;     // the lookup table is saved
  bool gamma;
  friend void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }
};

class ChipClassContexts : public Contexts, public ::testing::WithParamInterface<ClassCase> {};

// Registers in every default list that nothing draws with.
constexpr ULONG kProbeTags[] = {0x102, 0x151, 0x181, 0x182, 0x183};

TEST_P(ChipClassContexts, EachOwnerFindsTheChipAsItLeftIt) {
  const ClassCase& k = GetParam();
  OpenInit(k.file);
  std::vector<hw::GlintChip*> chips = RenderChips();
  ASSERT_FALSE(chips.empty());
  // The Gamma's context is its own units'; the lookup table the (first)
  // rendering chip's.
  ASSERT_EQ(Units() != nullptr, k.gamma);
  std::unique_ptr<ChipFake> lut_fake;
  if (k.table) lut_fake = std::make_unique<ChipFake>(chips[0], true, false);
  ChipFake* lut = lut_fake.get();
  if (k.gamma) {
    ASSERT_FALSE(GammaWords().empty());
    SetGamma(0x11);
  }

  const LONG id2d = pdev_->pGLInfo->l2DContext;
  const LONG a = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerA);
  const LONG b = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerB);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ULONG n = 0;
  ASSERT_TRUE(bGlintContextInfo(0, a, nullptr, nullptr, &n));
  EXPECT_EQ(n, k.tags);

  // Each owner in turn sets the probe registers (on a dual board chip 1's
  // copy of tag 0x40 apart), the lookup table and the Gamma's context.
  auto set = [&](LONG id, ULONG base) {
    vGlintSwitchContext(pdev_, id);
    ASSERT_EQ(lGlintCurrentContext(0), id);
    for (ULONG t : kProbeTags) vIFifoRegWrite_GL(pdev_, t, base + t);
    if (chips.size() > 1) {
      vIFifoRegWrite_GL(pdev_, GLTAG_BROADCAST_MASK, 2);
      vIFifoRegWrite_GL(pdev_, 0x40, base + 0x4001);
      vIFifoRegWrite_GL(pdev_, GLTAG_BROADCAST_MASK, 3);
    }
    if (lut)
      for (ULONG i = 0; i < 256; ++i) lut->table[i] = base + i;
    if (k.gamma) SetGamma(base);
  };
  auto check = [&](LONG id, ULONG base) {
    vGlintSwitchContext(pdev_, id);
    ASSERT_EQ(lGlintCurrentContext(0), id);
    for (hw::GlintChip* c : chips)
      for (ULONG t : kProbeTags) EXPECT_EQ(Core(c, t), base + t) << k.name << " tag " << std::hex << t;
    if (chips.size() > 1) {
      EXPECT_EQ(Core(chips[1], 0x40), base + 0x4001);
    }
    if (lut) {
      EXPECT_EQ(lut->table[0], base);
      EXPECT_EQ(lut->table[255], base + 255);
    }
    if (k.gamma) {
      EXPECT_TRUE(GammaIs(base)) << std::hex << base;
    }
  };
  set(a, 0x1000);
  set(b, 0x2000);
  check(a, 0x1000);
  check(b, 0x2000);
  check(a, 0x1000);
  // The 2-D context got the chip's values back as it had them.
  vGlintSwitchContext(pdev_, id2d);
  for (ULONG t : kProbeTags)
    if (Saved(id2d, t) != 0xDEAD) {
      EXPECT_EQ(Core(chips[0], t), Saved(id2d, t));
    }
  // What a context keeps is what its owner left in the chip.
  EXPECT_EQ(QueryContextTagValue(pdev_, 0x181, a), 0x1181u);
  EXPECT_EQ(QueryContextTagValue(pdev_, 0x181, b), 0x2181u);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
  vGlintFreeContext(pdev_, a);
  vGlintFreeContext(pdev_, b);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ChipClassContexts,
    ::testing::Values(ClassCase{"GLINT300SX", "sx300.json", 111, false, false},
                      ClassCase{"GLINT500TX", "delta_500tx.json", 202, false, false},
                      ClassCase{"DualGLINT500TX", "dual_500tx.json", 202, false, false},
                      ClassCase{"GammaMX", "default.json", 225, true, true},
                      ClassCase{"Permedia", "permedia_delta.json", 161, false, false},
                      ClassCase{"Permedia2", "permedia2.json", 161, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- The table and its ids ----

// Ids are slots: the table starts with 8 and grows by 8; a freed slot is
// taken again; contexts made before a growth keep their values.
TEST_F(Contexts, TableGrowsByEightSlotsAndKeepsItsContexts) {
  OpenInit("sx300.json");
  const ULONG tags[] = {0x181};
  ASSERT_EQ(pdev_->pGLInfo->l2DContext, 0);
  std::vector<LONG> ids;
  for (ULONG i = 1; i <= 16; ++i) {
    vIFifoRegWrite_GL(pdev_, 0x181, 0x500 + i);
    ids.push_back(GlintAllocateNewContext(pdev_, tags, 1, 0, 0));
    ASSERT_EQ(ids.back(), static_cast<LONG>(i));
    const ULONG slots = i < 8 ? 8 : i < 16 ? 16 : 24;
    EXPECT_EQ(boardContextTable[0]->cSlots, slots) << i;
    EXPECT_EQ(boardContextTable[0]->cWords, 2 + slots) << i;
  }
  for (ULONG i = 1; i <= 16; ++i) EXPECT_EQ(Saved(static_cast<LONG>(i), 0x181), 0x500 + i);
  vGlintFreeContext(pdev_, 3);
  EXPECT_EQ(GlintAllocateNewContext(pdev_, tags, 1, 0, 0), 3);
  for (LONG id : ids) vGlintFreeContext(pdev_, id);
}

// An id the board does not hold (never made, freed, negative, past the
// table) changes nothing: no register is written, nothing is current.
TEST_F(Contexts, UnknownIdsAreRefused) {
  OpenInit("sx300.json");
  const ULONG tags[] = {0x181};
  const LONG freed = GlintAllocateNewContext(pdev_, tags, 1, 0, 0);
  ASSERT_GE(freed, 0);
  vGlintFreeContext(pdev_, freed);
  hw::GlintChip* c = RenderChips()[0];
  const LONG current = lGlintCurrentContext(0);
  const hw::u64 writes = c->tag_log.Total();
  for (LONG id : std::initializer_list<LONG>{freed, 9999, -2, 0x7FFFFFFE, static_cast<LONG>(0x80000000u)}) {
    vGlintSwitchContext(pdev_, id);
    vGlintFreeContext(pdev_, id);
    vUpdateCtxtMXClockSelect_GL(pdev_, id, 0x20000);
    EXPECT_EQ(QueryContextTagValue(pdev_, 0x181, id), 0u) << id;
    EXPECT_EQ(lGlintCurrentContext(0), current) << id;
  }
  EXPECT_EQ(c->tag_log.Total(), writes);
  // Tag lists that name no register, or none at all, are refused.
  const ULONG bad[] = {0x181, GLINT_CORE_TAGS};
  EXPECT_LT(GlintAllocateNewContext(pdev_, bad, 2, 0, 0), 0);
  EXPECT_LT(GlintAllocateNewContext(pdev_, tags, 0, 0, 0), 0);
  EXPECT_LT(GlintAllocateNewContext(pdev_, tags, GLINT_CORE_TAGS + 1, 0, 0), 0);
}

// Every allocation of a context failing in turn: the record, the table's
// growth and the Gamma image fail the allocation and leave nothing behind;
// the lookup-table save only degrades.
TEST_F(Contexts, PoolFailuresLeaveNothingBehind) {
  OpenInit("permedia2.json");
  const ULONG tags[] = {0x181};
  hw::FaultPoint& pool = eng::Fault(eng::EngFault::Pool);
  // 1: the record; 2: the lookup table.
  for (ULONG k = 1; k <= 2; ++k) {
    const auto live = eng::PoolStatistics().live_blocks;
    pool.fail_at = {pool.calls + k};
    const LONG id = GlintAllocateNewContext(pdev_, tags, 1, 0, 0);
    pool.fail_at.clear();
    if (k == 1) {
      EXPECT_LT(id, 0);
    } else {
      ASSERT_GE(id, 0);
      vGlintSwitchContext(pdev_, id);
      ASSERT_NE(GetCurrentContext(pdev_), nullptr);
      EXPECT_EQ(GetCurrentContext(pdev_)->cTable, 0u);
      vGlintFreeContext(pdev_, id);
    }
    EXPECT_EQ(eng::PoolStatistics().live_blocks, live) << k;
  }
  // A full table that cannot grow refuses the ninth context and keeps the
  // eight.
  std::vector<LONG> ids;
  while (boardContextTable[0]->apctx[7] == nullptr) ids.push_back(GlintAllocateNewContext(pdev_, tags, 1, 0, 0));
  pool.fail_at = {pool.calls + 1};
  EXPECT_LT(GlintAllocateNewContext(pdev_, tags, 1, 0, 0), 0);
  pool.fail_at.clear();
  EXPECT_EQ(boardContextTable[0]->cSlots, 8u);
  for (LONG id : ids) EXPECT_TRUE(bGlintContextInfo(0, id, nullptr, nullptr, nullptr));
  for (LONG id : ids) vGlintFreeContext(pdev_, id);
}

// ---- The switch's modes ----

TEST_F(Contexts, UnloadSavesAndLoadFromNoneSavesNothing) {
  OpenInit("delta_500tx.json");
  hw::GlintChip* c = RenderChips()[0];
  const LONG a = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerA);
  vGlintSwitchContext(pdev_, a);
  vIFifoRegWrite_GL(pdev_, 0x181, 0x77);
  // To -1: saved, nothing loaded, the chip keeps its registers.
  vGlintSwitchContext(pdev_, -1);
  EXPECT_EQ(lGlintCurrentContext(0), -1);
  EXPECT_EQ(Saved(a, 0x181), 0x77u);
  EXPECT_EQ(Core(c, 0x181), 0x77u);
  // From -1: loaded, nothing saved anywhere.
  vIFifoRegWrite_GL(pdev_, 0x181, 0x88);
  const ULONG twod = Saved(pdev_->pGLInfo->l2DContext, 0x181);
  vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  EXPECT_EQ(Saved(a, 0x181), 0x77u);
  EXPECT_EQ(Core(c, 0x181), twod);
  // Reading a value of the loaded context saves it and leaves none loaded.
  vIFifoRegWrite_GL(pdev_, 0x181, 0x99);
  EXPECT_EQ(QueryContextTagValue(pdev_, 0x181, pdev_->pGLInfo->l2DContext), 0x99u);
  EXPECT_EQ(lGlintCurrentContext(0), -1);
  EXPECT_EQ(QueryContextTagValue(pdev_, 0x9999, a), 0u);  // a tag it does not keep
  vGlintFreeContext(pdev_, a);
}

// Sync only: the engine drained and synced, nothing saved; back to the
// same id only the sync routine runs; to another id the remembered
// context is saved first.
TEST_F(Contexts, SyncOnlyRemembersTheLoadedContext) {
  OpenInit("delta_500tx.json");
  hw::GlintChip* c = RenderChips()[0];
  const LONG a = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerA);
  const LONG b = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerB);
  vGlintSwitchContext(pdev_, a);
  vIFifoRegWrite_GL(pdev_, 0x181, 0x41);
  const unsigned syncs = c->syncs;
  vGlintSwitchContext(pdev_, GLINT_CONTEXT_SYNC_ONLY);
  EXPECT_EQ(lGlintCurrentContext(0), GLINT_CONTEXT_SYNC_ONLY);
  EXPECT_EQ(c->syncs, syncs + 1);
  EXPECT_NE(Saved(a, 0x181), 0x41u);
  EXPECT_EQ(pdev_->lFifoFree, 0);
  // Back to a: a sync and nothing else; the chip keeps what a left.
  const hw::u64 writes = c->tag_log.Total();
  vGlintSwitchContext(pdev_, a);
  EXPECT_EQ(lGlintCurrentContext(0), a);
  EXPECT_EQ(c->syncs, syncs + 2);
  EXPECT_EQ(c->tag_log.Total(), writes + 3);  // FilterMode, Sync, FilterMode
  EXPECT_EQ(Core(c, 0x181), 0x41u);
  // Sync only, then b: a is saved as it stands.
  vIFifoRegWrite_GL(pdev_, 0x181, 0x42);
  vGlintSwitchContext(pdev_, GLINT_CONTEXT_SYNC_ONLY);
  vGlintSwitchContext(pdev_, b);
  EXPECT_EQ(Saved(a, 0x181), 0x42u);
  EXPECT_EQ(lGlintCurrentContext(0), b);
  // Freeing the remembered context leaves nothing to come back to.
  vGlintSwitchContext(pdev_, GLINT_CONTEXT_SYNC_ONLY);
  vGlintFreeContext(pdev_, b);
  EXPECT_EQ(lGlintCurrentContext(0), -1);
  vGlintFreeContext(pdev_, a);
}

// The queue keeps one sub-buffer back: 3 give a queue of 2, 2 none.
TEST_F(Contexts, QueueLengthIsOneLessThanTheSubBuffers) {
  OpenInit("delta_500tx.json");
  const ULONG tags[] = {0x181};
  struct Case {
    ULONG sub_buffers;
    bool queue_offered;
    ULONG length;
  };
  for (const Case& k : {Case{3, true, 2}, Case{2, true, 0}, Case{1, true, 0}, Case{100, true, ICB_QUEUE_CAPACITY},
                        Case{3, false, 0}}) {
    if (k.queue_offered)
      pdev_->pGLInfo->flFlags |= GLI_DMA_INTERRUPTS;
    else
      pdev_->pGLInfo->flFlags &= ~GLI_DMA_INTERRUPTS;
    const LONG id = GlintAllocateNewContext(pdev_, tags, 1, k.sub_buffers, 0);
    vGlintSwitchContext(pdev_, id);
    ASSERT_NE(GetCurrentContext(pdev_), nullptr);
    EXPECT_EQ(GetCurrentContext(pdev_)->ulQueueLength, k.length) << k.sub_buffers;
    vGlintFreeContext(pdev_, id);
  }
}

// The helpers nothing calls yet: the copy of a context as pairs (with the
// dual block between BroadcastMask pairs) never passes the buffer it is
// given; the cheap switch makes an id current without a register of it.
TEST_F(Contexts, CopyIntoABufferAndTheCheapSwitch) {
  OpenInit("dual_500tx.json");
  const ULONG tags[] = {0x181, 0x182};
  const LONG a = GlintAllocateNewContext(pdev_, tags, 2, 0, kOwnerA);
  std::vector<ULONG> buf(200, 0xEEEEEEEE);
  EXPECT_EQ(pGlintCopyContextIntoBuffer(pdev_, buf.data(), 200, a), 2 * (2 + 1 + 32 + 1));
  EXPECT_EQ(buf[0], 0x181u);
  EXPECT_EQ(buf[4], static_cast<ULONG>(GLTAG_BROADCAST_MASK));
  EXPECT_EQ(buf[6], 0x40u);
  EXPECT_EQ(buf[2 * 36 - 2], static_cast<ULONG>(GLTAG_BROADCAST_MASK));
  std::fill(buf.begin(), buf.end(), 0xEEEEEEEE);
  EXPECT_EQ(pGlintCopyContextIntoBuffer(pdev_, buf.data(), 5, a), 4u);
  EXPECT_EQ(buf[4], 0xEEEEEEEEu);
  EXPECT_EQ(pGlintCopyContextIntoBuffer(pdev_, buf.data(), 200, 77), 0u);

  hw::GlintChip* c = RenderChips()[0];
  vIFifoRegWrite_GL(pdev_, 0x181, 0x66);
  const unsigned syncs = c->syncs;
  vGlintSwitchContextCheap(pdev_, a);
  EXPECT_EQ(lGlintCurrentContext(0), a);
  EXPECT_EQ(c->syncs, syncs + 1);
  EXPECT_EQ(Core(c, 0x181), 0x66u);
  EXPECT_EQ(GetCurrentContext(pdev_), pdev_->pvCurrentContext);
  vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  vGlintFreeContext(pdev_, a);
}

// The lookup table is saved on PERMEDIA 2 with every context and on MX
// with every context but the 2-D one.
struct TableCase {
  const char* file;
  ULONG twod, other;
};
class LookupTable : public Contexts, public ::testing::WithParamInterface<TableCase> {};

TEST_P(LookupTable, IsSavedWhereTheChipKeepsOne) {
  OpenInit(GetParam().file);
  const ULONG tags[] = {0x181};
  const LONG id = GlintAllocateNewContext(pdev_, tags, 1, 0, 0);
  vGlintSwitchContext(pdev_, id);
  EXPECT_EQ(GetCurrentContext(pdev_)->cTable, GetParam().other);
  vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  EXPECT_EQ(GetCurrentContext(pdev_)->cTable, GetParam().twod);
  vGlintFreeContext(pdev_, id);
}

INSTANTIATE_TEST_SUITE_P(Boards, LookupTable,
                         ::testing::Values(TableCase{"default.json", 0, 256}, TableCase{"permedia2.json", 256, 256},
                                           TableCase{"delta_500tx.json", 0, 0}));

// ---- The Gamma's context ----

// A Gamma whose dump never ends (the end tag never reaches the output
// FIFO): the allocation waits a bounded time, drops the image and still
// gives a context that switches.
class SwallowTag : public hw::GlintChipHook {
 public:
  SwallowTag(hw::GlintChip* chip, ULONG tag) : chip_(chip), inner_(chip->hook), offset_(TagOffset(tag)) {
    seen_below = 0;
    seen_also[0] = offset_;
    chip->hook = this;
  }
  ~SwallowTag() override { chip_->hook = inner_; }
  SwallowTag(const SwallowTag&) = delete;
  SwallowTag& operator=(const SwallowTag&) = delete;
  bool Read(hw::GlintChip&, hw::u32, unsigned, hw::u32*) override { return false; }
  bool Write(hw::GlintChip&, hw::u32 offset, unsigned, hw::u32) override { return offset == offset_; }
  hw::u64 StableUntil(hw::GlintChip&, hw::u32, unsigned) override { return 0; }

 private:
  hw::GlintChip* chip_;
  hw::GlintChipHook* inner_;
  hw::u32 offset_;
};

TEST_F(Contexts, GammaThatNeverAnswersCostsTheImageOnly) {
  OpenInit("default.json");
  ASSERT_NE(Units(), nullptr);
  SwallowTag no_end(RenderChips()[0], GLTAG_GAMMA_END);
  const LONG a = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerA);
  ASSERT_GE(a, 0);
  EXPECT_TRUE(bGlintWaitFailed(pdev_));
  vGlintSwitchContext(pdev_, a);
  ASSERT_NE(GetCurrentContext(pdev_), nullptr);
  EXPECT_EQ(GetCurrentContext(pdev_)->pulGammaImage, nullptr);
  EXPECT_EQ(GetCurrentContext(pdev_)->cGammaWords, 0u);
  vGlintFreeContext(pdev_, a);
}

// The dump's word count is the chip's: more words than the image holds
// are read and dropped, never stored past it; contexts without an owner
// have no image.
// The rendering chip adds data words of its own ahead of the end tag, so
// that the dump of every group (the Gamma's 997 words) comes with more.
class ExtraFeedback : public hw::GlintChipHook {
 public:
  ExtraFeedback(hw::GlintChip* chip, unsigned extra) : chip_(chip), inner_(chip->hook), extra_(extra) {
    seen_below = 0;
    seen_also[0] = TagOffset(GLTAG_GAMMA_END);
    chip->hook = this;
  }
  ~ExtraFeedback() override { chip_->hook = inner_; }
  ExtraFeedback(const ExtraFeedback&) = delete;
  ExtraFeedback& operator=(const ExtraFeedback&) = delete;
  bool Read(hw::GlintChip&, hw::u32, unsigned, hw::u32*) override { return false; }
  bool Write(hw::GlintChip& c, hw::u32, unsigned, hw::u32) override {
    if ((c.Peek(TagOffset(0x180), 4) & 0xC000) == 0xC000)
      for (unsigned i = 0; i < extra_; ++i) c.output_fifo.insert(c.output_fifo.end(), {GLTAG_GAMMA_CONTEXT_DATA, 0x5A});
    return false;  // the end tag goes on as usual
  }
  hw::u64 StableUntil(hw::GlintChip&, hw::u32, unsigned) override { return 0; }

 private:
  hw::GlintChip* chip_;
  hw::GlintChipHook* inner_;
  unsigned extra_;
};

TEST_F(Contexts, GammaImageHoldsAtMostItsWords) {
  OpenInit("default.json");
  hw::GlintGammaUnits* units = Units();
  ASSERT_NE(units, nullptr);
  pdev_->pGLInfo->ulGammaContext = 0x7FF;  // every group: more than an image holds
  units->context.fill(0x5A);
  const LONG a = [&] {
    ExtraFeedback extra(RenderChips()[0], 300);
    return GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerA);
  }();
  const LONG none = GlintAllocateNewContext(pdev_, nullptr, 0, 0, 0);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
  EXPECT_TRUE(RenderChips()[0]->output_fifo.empty());
  vGlintSwitchContext(pdev_, a);
  const GlintContext* c = GetCurrentContext(pdev_);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->pulGammaImage, nullptr);
  EXPECT_EQ(c->cGammaWords, GLINT_GAMMA_CONTEXT_MAX + 3);
  EXPECT_EQ(c->pulGammaImage[0], GLTAG_GAMMA_CONTEXT_RESTORE);
  EXPECT_EQ(c->pulGammaImage[2], ((GLINT_GAMMA_CONTEXT_MAX - 1) << 16) | GLTAG_GAMMA_CONTEXT_DATA);
  // The restore sent the image's words, the zeros of a new context, and no
  // more.
  for (ULONG i = 0; i < units->context.size(); ++i)
    ASSERT_EQ(units->context[i], i < GLINT_GAMMA_CONTEXT_MAX ? 0u : 0x5Au) << i;
  vGlintSwitchContext(pdev_, none);
  EXPECT_EQ(GetCurrentContext(pdev_)->pulGammaImage, nullptr);
  vGlintFreeContext(pdev_, a);
  vGlintFreeContext(pdev_, none);
}

// A context loaded on a Gamma board brings its MX clock mode (0: the
// default); the 2-D context keeps the one in force.
TEST_F(Contexts, LoadedContextSelectsItsMXClock) {
  OpenInit("default.json");
  ChipFake gamma(FrontEnd(), false, true);
  gamma.hidden = {1, 2};
  const LONG a = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerA);
  const LONG b = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerB);
  vUpdateCtxtMXClockSelect_GL(pdev_, a, 0x20000);
  const size_t sent = Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT);
  vGlintSwitchContext(pdev_, a);
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), sent + 1);
  EXPECT_EQ(last_word_, 0x20000u);
  vGlintSwitchContext(pdev_, b);
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), sent + 2);
  EXPECT_EQ(last_word_, 0x10000u);
  vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), sent + 2);
  vGlintFreeContext(pdev_, a);
  vGlintFreeContext(pdev_, b);
}

// ---- The client library's context ----

// Two registers, no owner, loaded at once; freed with nothing left.
TEST_F(Contexts, ClientLibraryContextKeepsItsTwoRegisters) {
  OpenInit("dual_500tx.json");
  const auto live = eng::PoolStatistics().live_blocks;
  const LONG id = lAllocateVOXARlibCtxt_GL(pdev_);
  ASSERT_GE(id, 0);
  EXPECT_EQ(lGlintCurrentContext(0), id);
  EXPECT_EQ(lAllocateVOXARlibCtxt_GL(pdev_), id);  // one per PDEV
  const ULONG* pairs = nullptr;
  ULONG n = 0;
  ASSERT_TRUE(bGlintContextInfo(0, id, &pairs, nullptr, &n));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(pairs[0], 0x260u);
  EXPECT_EQ(pairs[2], static_cast<ULONG>(GLTAG_BROADCAST_MASK));
  vGlintSwitchContext(pdev_, id);
  EXPECT_EQ(GetCurrentContext(pdev_)->ulOwner, 0u);
  EXPECT_EQ(lFreeVOXARlibCtxt_GL(pdev_), -1);
  EXPECT_EQ(pdev_->lVxrlibContext, -1);
  EXPECT_EQ(lGlintCurrentContext(0), -1);
  EXPECT_EQ(eng::PoolStatistics().live_blocks, live);
}

}  // namespace

namespace {

// ---- Over the real miniport ----

class MiniportContexts : public pdevtest::EnabledPdev {
 protected:
  ULONG LibraryKey() { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&pdev_->lVxrlibContext)); }
};

// The client library finds a DMA buffer of the pool among the memory
// bases (kind 7), held under its PDEV's key, until its context goes; with
// all eight entries in use it gets none.
TEST_F(MiniportContexts, ClientLibraryBufferIsAMemoryBaseWhileItsContextLives) {
  Boot();
  MEMBASES* mb = pdev_->pHdl->membases;
  ASSERT_NE(mb, nullptr);
  const i16 before = mb->count;
  ASSERT_LT(before, 8);
  ASSERT_GE(lAllocateVOXARlibCtxt_GL(pdev_), 0);
  ASSERT_EQ(mb->count, before + 1);
  const LONG index = T_GLintDMABuffersGetIndexOf(pdev_, LibraryKey());
  ASSERT_GE(index, 0);
  const DMA_BUFFER_DESC& d = DMABufferInfo->aDesc[index];
  const MEMBASES_ENTRY& e = mb->entry[before];
  EXPECT_EQ(e.kind, 7);
  EXPECT_EQ(e.phys, d.ulBusAddressLow);
  EXPECT_EQ(e.mapped, static_cast<u32>(reinterpret_cast<ULONG_PTR>(d.pvKernelAddress)));
  EXPECT_EQ(e.length, d.ulSize);
  EXPECT_EQ(lFreeVOXARlibCtxt_GL(pdev_), -1);
  EXPECT_EQ(mb->count, before);
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, LibraryKey()), -1);

  const i16 real = mb->count;
  mb->count = 8;
  ASSERT_GE(lAllocateVOXARlibCtxt_GL(pdev_), 0);
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, LibraryKey()), -1);
  lFreeVOXARlibCtxt_GL(pdev_);
  mb->count = real;
}

// On the default machine the Gamma's context moves through the miniport's
// line buffer: dumped into it by output DMA (then copied into the image)
// and restored from it by the Gamma's own DMA.
TEST_F(MiniportContexts, GammaContextTravelsThroughTheLineBuffer) {
  Boot(true, {}, false);
  const LINE_BUFFER_INFO& lb = pdev_->pGLInfo->LineBuffer;
  ASSERT_NE(lb.pvKernelAddress, nullptr);
  hw::GlintGammaUnits* units = hw::GlintGamma(hw::M().Glint());
  ASSERT_NE(units, nullptr);
  // The words of the driver's context mask, in dump order.
  const ULONG mask = pdev_->pGLInfo->ulGammaContext;
  std::vector<hw::u32*> words;
  for (ULONG g = 0; g < hw::GlintGammaUnits::kGroups; ++g)
    if (mask & (1u << g))
      for (ULONG k = 0; k < hw::GlintGammaUnits::kGroupWords[g]; ++k)
        words.push_back(&units->context[hw::GlintGammaUnits::GroupStart(g) + k]);
  ASSERT_FALSE(words.empty());
  ASSERT_LE(words.size(), GLINT_GAMMA_CONTEXT_MAX);
  auto set = [&](hw::u32 base) {
    for (size_t i = 0; i < words.size(); ++i) *words[i] = base + static_cast<hw::u32>(i);
  };
  auto holds = [&](hw::u32 base) {
    for (size_t i = 0; i < words.size(); ++i)
      if (*words[i] != base + i) return false;
    return true;
  };
  set(0x70000);
  const LONG a = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerA);
  const LONG b = GlintAllocateNewContext(pdev_, nullptr, 0, 0, kOwnerB);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const size_t dma_before = hw::GlintDma(hw::M().Glint())->transfers.size();
  const size_t out_before = units->transfers.size();
  vGlintSwitchContext(pdev_, a);
  set(0xA0000);
  vGlintSwitchContext(pdev_, b);
  set(0xB0000);
  vGlintSwitchContext(pdev_, a);
  EXPECT_TRUE(holds(0xA0000));
  vGlintSwitchContext(pdev_, b);
  EXPECT_TRUE(holds(0xB0000));
  // Every dump after the first load went by output DMA into the line buffer.
  ASSERT_EQ(units->transfers.size(), out_before + 3);
  for (size_t i = out_before; i < units->transfers.size(); ++i) {
    EXPECT_TRUE(units->transfers[i].output);
    EXPECT_EQ(units->transfers[i].address, lb.ulBusAddressLow);
    EXPECT_EQ(units->transfers[i].words, words.size());
    EXPECT_FALSE(units->transfers[i].fault);
  }
  // Every restore was one Gamma DMA of the image from the line buffer.
  const auto& transfers = hw::GlintDma(hw::M().Glint())->transfers;
  ASSERT_EQ(transfers.size(), dma_before + 4);
  for (size_t i = dma_before; i < transfers.size(); ++i) {
    EXPECT_TRUE(transfers[i].gamma);
    EXPECT_EQ(transfers[i].address, lb.ulBusAddressLow);
    EXPECT_EQ(transfers[i].words, words.size() + 3);
    EXPECT_FALSE(transfers[i].fault);
  }
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
  vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  vGlintFreeContext(pdev_, a);
  vGlintFreeContext(pdev_, b);
}

}  // namespace

namespace {

using pdevtest::LibPdev;

TEST_F(LibPdev, SyncOnEveryBoardSelectsEachAndComesBack) {
  Open("sx300.json");
  Init();
  pbs_->lCurrentBoard = 0;
  pdev_->ulChipOwner = OWNER_TEXTOUT;
  const unsigned before = RenderChip()->syncs;
  EXPECT_TRUE(bSyncMulti_HW(pbs_, OWNER_OPENGL));
  EXPECT_EQ(RenderChip()->syncs, before + 1);
  EXPECT_EQ(pdev_->ulChipOwner, OWNER_OPENGL);
  EXPECT_EQ(pbs_->lCurrentBoard, 0);
}

}  // namespace
