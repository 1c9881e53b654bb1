// Command submission: the command-buffer header and its range, the block-
// length table, the words a client may not send, and the words the chip
// receives through each transport a board offers: the input FIFO on every
// chip class (the boards the miniport does not claim from the library's
// records), and DMA through the miniport's pool, queued for the interrupt
// routine, queued in the Gamma's own FIFO or started directly. A complex
// clip replays the per-clip blocks once per cached rectangle with the
// scissor loaded before each.
#include <cstring>
#include <vector>

#include "glsubmit.h"
#include "ntsim.h"
#include "ntsimio.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

constexpr ULONG kKey = 0x4F474C32;
constexpr ULONG kDataTag = GLTAG_FB_BLOCK_COLOR;  // a register that only holds its value

// Words of pairs (kDataTag, first + i).
std::vector<ULONG> Pairs(ULONG n, ULONG first) {
  std::vector<ULONG> w;
  for (ULONG i = 0; i < n; ++i) {
    w.push_back(kDataTag);
    w.push_back(first + i);
  }
  return w;
}

// A command buffer of `size` words whose header describes `words` at
// `start` in the given layout.
std::vector<ULONG> Buffer(ULONG size, ULONG layout, ULONG start, const std::vector<ULONG>& words) {
  std::vector<ULONG> b(size, 0);
  b[0] = layout;
  const ULONG at = layout == 2 ? 6 : 1;
  b[at + 3] = static_cast<ULONG>(words.size());
  b[at + 4] = start;
  std::copy(words.begin(), words.end(), b.begin() + start);
  return b;
}

// The values of kDataTag a chip took, in order, from entry `from` of its log.
std::vector<ULONG> Taken(hw::GlintChip* c, size_t from = 0) {
  std::vector<ULONG> v;
  const auto e = c->tag_log.Entries();
  for (size_t i = from; i < e.size(); ++i)
    if (e[i].tag == kDataTag) v.push_back(e[i].value);
  return v;
}

// ---- The header ----

struct RangeCase {
  const char* name;
  ULONG size, layout, words4, words5, words9, words10;
  LONG status;
  ULONG count, start;
};

TEST(IcdHeader, RangeComesFromTheLayoutsWordsAndLiesInsideTheBuffer) {
  const RangeCase cases[] = {
      {"layout 0", 32, 0, 10, 6, 0, 0, 1, 10, 6},
      {"layout 1", 32, 1, 10, 6, 0, 0, 1, 10, 6},
      {"layout 3", 32, 3, 10, 6, 0, 0, 1, 10, 6},
      {"layout 2 takes words 9 and 10", 32, 2, 99, 99, 4, 20, 1, 4, 20},
      {"layout 4", 32, 4, 10, 6, 0, 0, -1, 0, 0},
      {"end at the buffer's end", 32, 0, 26, 6, 0, 0, 1, 26, 6},
      {"one word past it", 32, 0, 27, 6, 0, 0, -1, 0, 0},
      {"count that wraps", 32, 0, 0xFFFFFFFC, 6, 0, 0, -1, 0, 0},
      {"start past the end", 32, 0, 0, 33, 0, 0, -1, 0, 0},
      {"buffer shorter than its header", 5, 0, 0, 5, 0, 0, -1, 0, 0},
      {"layout 2 in ten words", 10, 2, 0, 0, 0, 0, -1, 0, 0},
  };
  for (const RangeCase& c : cases) {
    std::vector<ULONG> b(c.size < 11 ? 11 : c.size, 0);
    b[0] = c.layout;
    b[4] = c.words4;
    b[5] = c.words5;
    if (b.size() > 10) {
      b[9] = c.words9;
      b[10] = c.words10;
    }
    ICD_RANGE r{};
    EXPECT_EQ(lIcdReadRange(b.data(), c.size, FALSE, &r), c.status) << c.name;
    if (c.status == 1) {
      EXPECT_EQ(r.cWords, c.count) << c.name;
      EXPECT_EQ(r.ulStart, c.start) << c.name;
    }
  }
}

struct WordsCase {
  const char* name;
  std::vector<ULONG> words;
  bool allowed;
};

TEST(IcdHeader, ClientWordsThatSteerDmaOrLeaveTheWindowAreRefused) {
  const WordsCase cases[] = {
      {"pairs", {kDataTag, 1, GLTAG_COLOR, 2}, true},
      {"scissor", {kDataTag, 1, GLTAG_SCISSOR_MIN, 2}, false},
      {"hold header", {(2u << 16) | kDataTag, 1, 2, 3}, true},
      {"indexed header", {ulGlIndexedHeader(0x150, 0x0301), 1, 2, 3}, true},
      {"indexed header with offsets", {ulGlIndexedHeader(0x150, 0x0206), 1, 2, 3}, false},
      {"indexed header without values", {ulGlIndexedHeader(0x150, 0)}, true},
      {"Gamma DMA address", {kDataTag, 1, GLTAG_GAMMA_DMA_ADDRESS, 0x1000}, false},
      {"Gamma DMA count held", {(1u << 16) | GLTAG_GAMMA_DMA_COUNT, 1, 2}, false},
      {"output DMA target by index", {ulGlIndexedHeader(0x530, 0x1000), 0x1000}, false},
      {"Gamma DMA address by index", {ulGlIndexedHeader(0x530, 0x0001), 0x1000}, false},
      {"broadcast mask", {GLTAG_BROADCAST_MASK, 3}, false},
      {"frame-buffer window base", {GLTAG_FB_WINDOW_BASE, 0}, false},
      {"local-buffer window base", {GLTAG_LB_WINDOW_BASE, 0}, false},
      {"lookup table", {GLTAG_LUT_DATA, 0}, false},
      {"tag with high bits", {0x7800u | GLTAG_GAMMA_DMA_ADDRESS, 0}, false},
      {"pair cut short", {kDataTag, 1, kDataTag}, false},
      {"hold header longer than the data", {(5u << 16) | kDataTag, 1, 2}, false},
      {"indexed header longer than the data", {ulGlIndexedHeader(0x150, 0x7), 1, 2}, false},
  };
  for (const WordsCase& c : cases) {
    std::vector<ULONG> copy = c.words;
    EXPECT_EQ(bIcdClientWordsAllowed(nullptr, nullptr, copy.data(), static_cast<ULONG>(copy.size())) != 0, c.allowed)
        << c.name;
  }
}

struct BlocksCase {
  const char* name;
  ULONG blocks, marker, table;
  std::vector<USHORT> lengths;
  LONG status;
};

TEST(IcdHeader, BlockTableIsBoundedByTheBufferAndAddsUpToTheCount) {
  // 35 words: 5 pairs, 10 pairs, a hold header with 4 values.
  std::vector<ULONG> words = Pairs(5, 0x10);
  for (ULONG w : Pairs(10, 0x20)) words.push_back(w);
  for (ULONG w : std::initializer_list<ULONG>{(3u << 16) | kDataTag, 0x30, 0x31, 0x32, 0x33}) words.push_back(w);
  const BlocksCase cases[] = {
      {"whole", 3, 888, 60, {10, 20, 5}, 1},
      {"first marker 999", 3, 999, 60, {10, 20, 5}, 1},
      {"first marker 777", 3, 777, 60, {10, 20, 5}, -30},
      {"a word short", 3, 888, 60, {10, 20, 4}, -31},
      {"more blocks than words", 36, 888, 40, {}, -31},
      {"table past the buffer", 3, 888, 63, {10, 20, 5}, -31},
      {"table index that wraps", 3, 888, 0xFFFFFFFF, {10, 20, 5}, -31},
      {"a block cutting a pair", 3, 888, 60, {11, 19, 5}, -1},
  };
  for (const BlocksCase& c : cases) {
    std::vector<ULONG> b = Buffer(64, 0, 11, words);
    b[1] = c.blocks;
    b[2] = c.marker;
    b[3] = c.table;
    // Lengths only where the buffer holds them (the case past its end
    // leaves them out).
    for (size_t i = 0; i < c.lengths.size() && static_cast<ULONGLONG>(c.table) + (i + 2) / 2 <= 64; ++i)
      reinterpret_cast<USHORT*>(&b[c.table])[i] = c.lengths[i];
    RenderContext rc{};
    rc.ulTransport = RC_TRANSPORT_DMA;
    rc.pulCmdBuffer = b.data();
    rc.cBufferWords = 64;
    ICD_SEND s;
    ASSERT_EQ(lIcdTakeRange(nullptr, &rc, &s), 1) << c.name;
    EXPECT_EQ(lIcdTakeBlocks(nullptr, &rc, &s), c.status) << c.name;
    vIcdReleaseRange(&s);
  }
}

// ---- The input FIFO on every chip class ----

class FifoTransport : public pdevtest::LibPdev, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LibPdev::SetUp();
    Open(GetParam(), {"fifo=8"});
    Init();
    pdev_->ulGlintWaitFailures = 0;
    rc_.ulTransport = RC_TRANSPORT_FIFO;
    rc_.pfnSendData = GCFifoSendData;
    // The command buffer is a view in the client's memory.
    process_ = nt::CreateUserProcess("client");
    scope_ = std::make_unique<nt::ProcessScope>(process_);
    view_ = static_cast<PULONG>(nt::UserAlloc(process_, 4 * 4096));
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    scope_.reset();
    nt::DestroyProcess(process_);
    LibPdev::TearDown();
  }
  RenderContext rc_{};
  nt::Process* process_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
  PULONG view_ = nullptr;
};

TEST_P(FifoTransport, EveryLayoutReachesTheChipInChunksInsideTheWindow) {
  for (ULONG layout : {0u, 1u, 2u, 3u}) {
    // More words than the window holds, in every header form.
    std::vector<ULONG> words = Pairs(1500, layout << 16);
    for (ULONG w : std::initializer_list<ULONG>{(2u << 16) | kDataTag, 0xA0, 0xA1, 0xA2,
                                                ulGlIndexedHeader(kDataTag & 0x7F0u, 1u << (kDataTag & 0xF)), 0xA3})
      words.push_back(w);
    const std::vector<ULONG> buf = Buffer(4096, layout, 16, words);
    std::memcpy(view_, buf.data(), 4 * buf.size());
    ICD_SEND s;
    rc_.pulCmdBuffer = view_;
    rc_.cBufferWords = static_cast<ULONG>(buf.size());
    ASSERT_EQ(lIcdTakeRange(pdev_, &rc_, &s), 1);
    const size_t from = RenderChip()->tag_log.Entries().size();
    const hw::u64 overruns = Model()->chips[0]->fifo_window_overruns;
    EXPECT_EQ(GCFifoSendData(pdev_, &rc_, s.pulWords, s.ulBase, s.r.cWords), 1);
    vIcdReleaseRange(&s);
    std::vector<ULONG> want;
    for (ULONG i = 0; i < 1500; ++i) want.push_back((layout << 16) + i);
    for (ULONG v : {0xA0u, 0xA1u, 0xA2u, 0xA3u}) want.push_back(v);
    EXPECT_EQ(Taken(RenderChip(), from), want) << "layout " << layout;
    EXPECT_EQ(Model()->chips[0]->fifo_window_overruns, overruns);
    EXPECT_FALSE(bGlintWaitFailed(pdev_));
  }
}

TEST_P(FifoTransport, PerClipBlocksAreReplayedUnderEachRectanglesScissor) {
  // Blocks of 10, 20 and 5 words marked 888, 999, 888 on three rectangles.
  std::vector<ULONG> words = Pairs(5, 0x10);
  for (ULONG w : Pairs(10, 0x20)) words.push_back(w);
  for (ULONG w : std::initializer_list<ULONG>{(3u << 16) | kDataTag, 0x30, 0x31, 0x32, 0x33}) words.push_back(w);
  const USHORT lengths[] = {10, 20, 5};
  CLIPPAIR clip[3] = {{0x00050004, 0x00200010}, {0x00300020, 0x00400030}, {0x01000100, 0x01100120}};
  rc_.pClip = clip;
  rc_.cClip = 3;
  rc_.cClipCapacity = 3;
  const size_t from = RenderChip()->tag_log.Entries().size();
  ASSERT_EQ(MultiClipRectSendData(&rc_, words.data(), 3, ICB_MARKER_ONCE, lengths, 0,
                                  static_cast<ULONG>(words.size()), pdev_),
            1);
  const bool sx = pdev_->flChipClass & CC_300SX;
  std::vector<std::pair<ULONG, ULONG>> want;
  for (ULONG i = 0; i < 5; ++i) want.push_back({kDataTag, 0x10 + i});
  for (const CLIPPAIR& r : clip) {
    want.push_back({GLTAG_SCISSOR_MIN, r.ulMin});
    want.push_back({GLTAG_SCISSOR_MAX, r.ulMax});
    if (!sx) {
      want.push_back({GLTAG_Y_LIMITS, (r.ulMax & 0xFFFF0000u) | (r.ulMin >> 16)});
      want.push_back({GLTAG_X_LIMITS, (r.ulMax << 16) | (r.ulMin & 0xFFFF)});
    }
    for (ULONG i = 0; i < 10; ++i) want.push_back({kDataTag, 0x20 + i});
  }
  for (ULONG i = 0; i < 4; ++i) want.push_back({kDataTag, 0x30 + i});
  std::vector<std::pair<ULONG, ULONG>> got;
  const auto e = RenderChip()->tag_log.Entries();
  for (size_t i = from; i < e.size(); ++i)
    if (e[i].tag == kDataTag || e[i].tag == GLTAG_SCISSOR_MIN || e[i].tag == GLTAG_SCISSOR_MAX ||
        e[i].tag == GLTAG_Y_LIMITS || e[i].tag == GLTAG_X_LIMITS)
      got.push_back({e[i].tag, e[i].value});
  EXPECT_EQ(got, want);
  // A 999 block with no rectangle sends nothing; lengths that do not add
  // up send nothing at all.
  rc_.cClip = 0;
  const size_t before = Taken(RenderChip()).size();
  EXPECT_EQ(MultiClipRectSendData(&rc_, words.data(), 3, ICB_MARKER_ONCE, lengths, 0,
                                  static_cast<ULONG>(words.size()), pdev_),
            1);
  EXPECT_EQ(Taken(RenderChip()).size(), before + 5 + 4);
  const USHORT short_lengths[] = {10, 20, 4};
  EXPECT_EQ(MultiClipRectSendData(&rc_, words.data(), 3, ICB_MARKER_ONCE, short_lengths, 0,
                                  static_cast<ULONG>(words.size()), pdev_),
            -31);
  EXPECT_EQ(MultiClipRectSendData(&rc_, words.data(), 3, 777, lengths, 0, static_cast<ULONG>(words.size()), pdev_),
            -30);
  EXPECT_EQ(Taken(RenderChip()).size(), before + 5 + 4);
}

INSTANTIATE_TEST_SUITE_P(Chips, FifoTransport,
                         ::testing::Values("sx300.json", "delta_500tx.json", "dual_500tx.json", "permedia2.json",
                                           "default.json"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// A chip that never makes room fails the send after a bounded wait; with
// engine synchronization off the whole range is one chunk.
TEST_F(LibPdev, FifoTransportWaitsBoundedAndSkipsWaitsWithoutSynchronization) {
  Open("delta_500tx.json");
  Init();
  for (hw::GlintChip* c : Model()->chips) c->fifo_space = 0;
  pdev_->ulGlintWaitFailures = 0;
  std::vector<ULONG> words = Pairs(8, 0x40);
  pdev_->lFifoFree = 0;
  EXPECT_EQ(lIcdFifoWrite(pdev_, words.data(), static_cast<ULONG>(words.size())), -1);
  EXPECT_TRUE(bGlintWaitFailed(pdev_));
  pbs_->EngineSynchronization = 0;
  const size_t from = RenderChip()->tag_log.Entries().size();
  EXPECT_EQ(lIcdFifoWrite(pdev_, words.data(), static_cast<ULONG>(words.size())), 1);
  EXPECT_EQ(Taken(RenderChip(), from).size(), 8u);
}

// ---- DMA through the miniport's pool ----

class DmaTransport : public pdevtest::EnabledPdev {
 protected:
  static hw::GlintDmaModel* Dma() { return hw::GlintDma(hw::M().Glint()); }
  static hw::GlintChip* Render() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  // A render context over a DMA buffer of the pool, its register context
  // loaded with a queue of `ring` entries (0: none).
  void Context(ULONG ring) {
    ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &desc_, kKey));
    rc_.ulTransport = RC_TRANSPORT_DMA;
    rc_.ulDMABusAddress = desc_.ulBusAddressLow;
    rc_.pulCmdBuffer = static_cast<PULONG>(desc_.pvKernelAddress);
    rc_.cBufferWords = desc_.ulSize / 4;
    rc_.pfnSendData = DMASendData;
    const ULONG tags[] = {GLTAG_STATISTIC_MODE};  // not the data tag: a load would write it
    rc_.lGlintContext = GlintAllocateNewContext(pdev_, tags, 1, ring, OWNER_OPENGL);
    ASSERT_GE(rc_.lGlintContext, 0);
    vGlintSwitchContext(pdev_, rc_.lGlintContext);
  }
  // Sends the buffer's described range as the send escape does.
  LONG Send() {
    ICD_SEND s;
    LONG status = lIcdTakeRange(pdev_, &rc_, &s);
    if (status == 1 && !bIcdClientWordsAllowed(pdev_, &rc_, s.pulWords + s.ulBase, s.r.cWords)) status = -1;
    if (status == 1) status = rc_.pfnSendData(pdev_, &rc_, s.pulWords, s.ulBase, s.r.cWords);
    vIcdReleaseRange(&s);
    return status;
  }
  DMA_BUFFER_DESC desc_{};
  RenderContext rc_{};
};

struct DmaCase {
  const char* name;
  bool interrupts, gamma;
  ULONG ring;
};

class DmaTransports : public DmaTransport, public ::testing::WithParamInterface<DmaCase> {};

TEST_P(DmaTransports, EveryLayoutIsFetchedFromTheBufferAtItsRange) {
  const DmaCase& c = GetParam();
  Boot(c.interrupts, {}, !c.gamma);
  Context(c.ring);
  EXPECT_EQ((GlintBoardStatus[0] & GBS_QUEUE) != 0, c.ring != 0);
  for (ULONG layout : {0u, 1u, 2u, 3u}) {
    const ULONG start = 16 + 64 * layout;
    const std::vector<ULONG> words = Pairs(12, 0x100 * (layout + 1));
    const std::vector<ULONG> b = Buffer(rc_.cBufferWords, layout, start, words);
    std::memcpy(rc_.pulCmdBuffer, b.data(), 4 * (start + words.size()));
    const size_t transfers = Dma()->transfers.size();
    const size_t from = Render()->tag_log.Entries().size();
    ASSERT_EQ(Send(), 1) << layout;
    bGLintDmaWaitComplete(pdev_);
    ASSERT_EQ(Dma()->transfers.size(), transfers + 1) << layout;
    // Fetched from the driver's staging buffer, which no process maps, not
    // from the buffer the client keeps mapped.
    const DMA_BUFFER_DESC* staging = pGlintStagingBuffer(pdev_);
    ASSERT_NE(staging, nullptr);
    EXPECT_NE(staging->ulBusAddressLow, desc_.ulBusAddressLow);
    EXPECT_EQ(Dma()->transfers.back().address, staging->ulBusAddressLow);
    EXPECT_EQ(Dma()->transfers.back().words, words.size());
    EXPECT_EQ(Dma()->transfers.back().gamma, c.gamma);
    std::vector<ULONG> want;
    for (ULONG i = 0; i < 12; ++i) want.push_back(0x100 * (layout + 1) + i);
    EXPECT_EQ(Taken(Render(), from), want) << layout;
  }
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

INSTANTIATE_TEST_SUITE_P(Boards, DmaTransports,
                         ::testing::Values(DmaCase{"InterruptQueue", true, false, 3},
                                           DmaCase{"Direct", false, false, 0},
                                           DmaCase{"GammaQueue", true, true, 4},
                                           DmaCase{"GammaDirect", true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// DMA tags in the client's data are refused before the chip fetches
// anything.
TEST_F(DmaTransport, DmaTagsInClientDataAreNeverFetched) {
  Boot(true, {}, false);
  Context(4);
  std::vector<ULONG> words = Pairs(4, 0x500);
  words.push_back(GLTAG_GAMMA_DMA_ADDRESS);
  words.push_back(0x1000);
  words.push_back(GLTAG_GAMMA_DMA_COUNT);
  words.push_back(64);
  const std::vector<ULONG> b = Buffer(rc_.cBufferWords, 0, 16, words);
  std::memcpy(rc_.pulCmdBuffer, b.data(), 4 * (16 + words.size()));
  const size_t transfers = Dma()->transfers.size();
  EXPECT_EQ(Send(), -1);
  EXPECT_EQ(Dma()->transfers.size(), transfers);
}

// A range the context's buffer does not hold is refused by the producer.
TEST_F(DmaTransport, RangeOutsideTheContextsBufferIsRefused) {
  Boot(false);
  Context(0);
  const size_t transfers = Dma()->transfers.size();
  EXPECT_EQ(DMASendData(pdev_, &rc_, rc_.pulCmdBuffer, rc_.cBufferWords - 2, 4), -1);
  EXPECT_EQ(DMASendData(pdev_, &rc_, rc_.pulCmdBuffer, 0xFFFFFFF0u, 4), -1);
  EXPECT_EQ(Dma()->transfers.size(), transfers);
}

// A 2-D copy left pending is synchronized before the next transfer.
TEST_F(DmaTransport, PendingCopyIsSynchronizedFirst) {
  Boot(false);
  Context(0);
  pdev_->ul3DCaps |= CAPS3D_COPY_PENDING;
  const unsigned syncs = Render()->syncs;
  const std::vector<ULONG> words = Pairs(2, 0x600);
  std::memcpy(rc_.pulCmdBuffer + 16, words.data(), 4 * words.size());
  EXPECT_EQ(DMASendData(pdev_, &rc_, rc_.pulCmdBuffer, 16, 4), 1);
  EXPECT_FALSE(pdev_->ul3DCaps & CAPS3D_COPY_PENDING);
  EXPECT_GT(Render()->syncs, syncs);
}

}  // namespace

namespace {

// ---- The send escape ----

// A render context of a client process on its window, with a FIFO-
// transport command buffer in the client's memory, as the escape finds it.
class SendEscape : public LibPdev {
 protected:
  void SetUp() override {
    LibPdev::SetUp();
    Open("default.json");
    Init();
    ASSERT_TRUE(bEnableGlintExt(pdev_));
    process_ = nt::CreateUserProcess("client");
    scope_ = std::make_unique<nt::ProcessScope>(process_);
    buffer_ = static_cast<PULONG>(nt::UserAlloc(process_, 4 * kWords));
    ASSERT_NE(buffer_, nullptr);
    wo_.coClient.iUniq = 5;
    wo_.coClient.iDComplexity = DC_TRIVIAL;
    wo_.rclClient = RECTL{10, 10, 110, 110};
    other_wo_ = wo_;
    wnd_.ulMagic = OGLWINDOW_MAGIC;
    wnd_.pwo = &wo_;
    wnd_.ppdev = pdev_;
    rc_.ulMagic = RC_MAGIC;
    rc_.ppdev = pdev_;  // as the context's creation sets it; the clip cache works from it
    rc_.ulTransport = RC_TRANSPORT_FIFO;
    rc_.pfnSendData = GCFifoSendData;
    rc_.pulCmdBuffer = buffer_;
    rc_.cBufferWords = kWords;
    rc_.pwnd = &wnd_;
    rc_.ulDrawBuffer = RC_DRAW_FRONT;
    const ULONG tags[] = {GLTAG_STATISTIC_MODE};  // not the data tag: a load would write it
    rc_.lGlintContext = GlintAllocateNewContext(pdev_, tags, 1, 0, OWNER_OPENGL);
    ASSERT_GE(rc_.lGlintContext, 0);
    ASSERT_TRUE(bRenderContextAddHandle(pdev_, &rc_));
  }
  void TearDown() override {
    vRenderContextRemoveHandle(pdev_, &rc_);
    scope_.reset();
    nt::DestroyProcess(process_);
    LibPdev::TearDown();
  }
  // A complex clip of the given rectangles, already the cache of the
  // window's present clip (the engine never built this hand-made clip).
  void ComplexClip(CLIPPAIR* clip, ULONG n) {
    rc_.pClip = clip;
    rc_.cClip = rc_.cClipCapacity = n;
    wo_.coClient.iDComplexity = DC_COMPLEX;
    rc_.aulClipSerial[0] = wo_.coClient.iUniq;
    rc_.ulClipDrawBuffer = rc_.ulDrawBuffer;
  }
  // The request of sub-command `code` for the context on window pwo.
  std::vector<ULONG> Request(ULONG handle, const WNDOBJ* pwo, ULONG code = GLINT_CMD_SEND_DATA) {
    return {code, 0, static_cast<ULONG>(reinterpret_cast<uintptr_t>(pwo)), 0, handle, 0, 0, 0};
  }
  LONG Send(const std::vector<ULONG>& words, ULONG layout = 0, ULONG start = 16) {
    const std::vector<ULONG> b = Buffer(kWords, layout, start, words);
    std::memcpy(buffer_, b.data(), 4 * kWords);
    std::vector<ULONG> rq = Request(rc_.ulHandle, &wo_);
    return GlintSendData(rq.data(), pdev_);
  }
  static constexpr ULONG kWords = 256;
  nt::Process* process_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
  PULONG buffer_ = nullptr;
  WNDOBJ wo_{}, other_wo_{};
  OglWindow wnd_{};
  RenderContext rc_{};
};

TEST_F(SendEscape, EveryLayoutIsSentWithTheContextLoadedAndItsClipCurrent) {
  vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  rc_.ulCreateArg = 1;
  for (ULONG layout : {0u, 1u, 2u, 3u}) {
    const size_t from = RenderChip()->tag_log.Entries().size();
    ASSERT_EQ(Send(Pairs(6, 0x100 * layout), layout), 1) << layout;
    std::vector<ULONG> want;
    for (ULONG i = 0; i < 6; ++i) want.push_back(0x100 * layout + i);
    EXPECT_EQ(Taken(RenderChip(), from), want) << layout;
  }
  EXPECT_EQ(lGlintCurrentContext(0), rc_.lGlintContext);
  EXPECT_EQ(rc_.aulClipSerial[0], 5u);
  EXPECT_EQ(rc_.ulClipDrawBuffer, RC_DRAW_FRONT);
  EXPECT_TRUE(pdev_->pGlintExt->flExt & GLEXT_FL_CREATE_ARG);
}

struct RefusedSend {
  const char* name;
  LONG status;
};

TEST_F(SendEscape, BadHandlesWindowsAndBuffersAreRefusedBeforeAnythingIsSent) {
  const std::vector<ULONG> words = Pairs(4, 0x200);
  const std::vector<ULONG> b = Buffer(kWords, 0, 16, words);
  std::memcpy(buffer_, b.data(), 4 * kWords);
  const size_t from = RenderChip()->tag_log.Entries().size();
  auto send = [&](std::vector<ULONG> rq) { return GlintSendData(rq.data(), pdev_); };
  EXPECT_EQ(send(Request(0, &wo_)), GLS_BAD_CONTEXT);
  EXPECT_EQ(send(Request(rc_.ulHandle ^ 0x100, &wo_)), GLS_BAD_CONTEXT);  // a stale serial
  EXPECT_EQ(send(Request(static_cast<ULONG>(reinterpret_cast<uintptr_t>(&rc_)), &wo_)), GLS_BAD_CONTEXT);
  {
    nt::Process* other = nt::CreateUserProcess("other");
    {
      nt::ProcessScope in(other);
      EXPECT_EQ(send(Request(rc_.ulHandle, &wo_)), GLS_BAD_CONTEXT);
    }
    nt::DestroyProcess(other);
  }
  EXPECT_EQ(send(Request(rc_.ulHandle, nullptr)), GLS_NO_WNDOBJ);
  EXPECT_EQ(send(Request(rc_.ulHandle, reinterpret_cast<const WNDOBJ*>(uintptr_t{0xFFFFFFFF}))), GLS_NO_WNDOBJ);
  EXPECT_EQ(send(Request(rc_.ulHandle, &other_wo_)), GLS_BAD_WINDOW);  // not the context's window
  wnd_.ulMagic = 0;
  EXPECT_EQ(send(Request(rc_.ulHandle, &wo_)), GLS_BAD_WINDOW);
  wnd_.ulMagic = OGLWINDOW_MAGIC;
  rc_.pulCmdBuffer = nullptr;
  EXPECT_EQ(send(Request(rc_.ulHandle, &wo_)), GLS_FAILED);
  rc_.pulCmdBuffer = buffer_;
  buffer_[0] = 4;  // no such layout
  EXPECT_EQ(send(Request(rc_.ulHandle, &wo_)), GLS_FAILED);
  buffer_[0] = 0;
  buffer_[4] = kWords - 15;  // one word past the buffer
  EXPECT_EQ(send(Request(rc_.ulHandle, &wo_)), GLS_FAILED);
  buffer_[4] = 8;
  buffer_[17] = 0;
  buffer_[16] = GLTAG_GAMMA_DMA_ADDRESS;  // a DMA tag in the client's data
  EXPECT_EQ(send(Request(rc_.ulHandle, &wo_)), GLS_FAILED);
  buffer_[16] = kDataTag;
  // A view the client took away after writing it.
  ASSERT_TRUE(nt::UserDecommit(process_, buffer_, 4096));
  EXPECT_EQ(send(Request(rc_.ulHandle, &wo_)), GLS_FAILED);
  EXPECT_TRUE(Taken(RenderChip(), from).empty());
}

TEST_F(SendEscape, ComplexClipSendsPerClipBlocksOncePerRectangle) {
  // Blocks are replayed where the clip is not left to the GID planes (which
  // a Gamma board uses by default): with GID clipping off, and with it on
  // for a window without a GID (its format leaves the planes no room).
  struct Case {
    ULONG gid_clipping, gid;
  };
  CLIPPAIR clip[2] = {{0x00100010, 0x00200020}, {0x00300030, 0x00400040}};
  for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << "GID clipping " << c.gid_clipping << ", GID " << c.gid);
    pdev_->pGlintExt->bUseGidClipping = c.gid_clipping;
    wnd_.ulGID = c.gid;
    ComplexClip(clip, 2);
    // Blocks of 4 words (888) and 6 words (999); the table after the range.
    std::vector<ULONG> words = Pairs(2, 0x10);
    for (ULONG w : Pairs(3, 0x20)) words.push_back(w);
    std::vector<ULONG> b = Buffer(kWords, 0, 16, words);
    b[1] = 2;
    b[2] = ICB_MARKER_ONCE;
    b[3] = 40;
    b[40] = 4 | (6u << 16);
    std::memcpy(buffer_, b.data(), 4 * kWords);
    std::vector<ULONG> rq = Request(rc_.ulHandle, &wo_);
    const size_t from = RenderChip()->tag_log.Entries().size();
    ASSERT_EQ(GlintSendData(rq.data(), pdev_), 1);
    EXPECT_EQ(Taken(RenderChip(), from), (std::vector<ULONG>{0x10, 0x11, 0x20, 0x21, 0x22, 0x20, 0x21, 0x22}));
    buffer_[2] = 777;
    EXPECT_EQ(GlintSendData(rq.data(), pdev_), GLS_BAD_BLOCK_MARKER);
    buffer_[2] = ICB_MARKER_ONCE;
    buffer_[40] = 4 | (5u << 16);
    EXPECT_EQ(GlintSendData(rq.data(), pdev_), GLS_BAD_BLOCK_LENGTHS);
    buffer_[40] = 4 | (6u << 16);
    buffer_[3] = kWords;  // the table past the buffer
    EXPECT_EQ(GlintSendData(rq.data(), pdev_), GLS_BAD_BLOCK_LENGTHS);
    EXPECT_EQ(Taken(RenderChip(), from).size(), 8u);
    // No GID planes were drawn for the window.
    EXPECT_EQ(pdev_->pGlintExt->pwndGidLast, nullptr);
  }
}

// With GID clipping the window's GID planes are drawn for its clip. No
// client word turns the chip's GID test on, so a complex clip sends the
// whole range once under each visible rectangle's scissor (block markers
// or not), then loads the window's GID scissor again; a rectangle clip
// sends it once.
TEST_F(SendEscape, GidClippingSendsTheWholeRangeUnderEachVisibleRectangle) {
  pdev_->pGlintExt->bUseGidClipping = 1;
  wnd_.ulGID = 1;
  wnd_.ulGidScissorMin = 0x00010002;
  wnd_.ulGidScissorMax = 0x00500060;
  CLIPPAIR clip[2] = {{0x00100010, 0x00200020}, {0x00300030, 0x00400040}};
  ComplexClip(clip, 2);
  size_t from = RenderChip()->tag_log.Entries().size();
  ASSERT_EQ(Send(Pairs(3, 0x40)), 1);
  std::vector<std::pair<ULONG, ULONG>> want;
  for (const CLIPPAIR& r : clip) {
    want.push_back({GLTAG_SCISSOR_MIN, r.ulMin});
    want.push_back({GLTAG_SCISSOR_MAX, r.ulMax});
    for (ULONG i = 0; i < 3; ++i) want.push_back({kDataTag, 0x40 + i});
  }
  want.push_back({GLTAG_SCISSOR_MIN, wnd_.ulGidScissorMin});
  want.push_back({GLTAG_SCISSOR_MAX, wnd_.ulGidScissorMax});
  std::vector<std::pair<ULONG, ULONG>> got;
  const auto e = RenderChip()->tag_log.Entries();
  for (size_t i = from; i < e.size(); ++i)
    if (e[i].tag == kDataTag || e[i].tag == GLTAG_SCISSOR_MIN || e[i].tag == GLTAG_SCISSOR_MAX)
      got.push_back({e[i].tag, e[i].value});
  EXPECT_EQ(got, want);
  EXPECT_EQ(wnd_.aulClipId[0], 5u);
  EXPECT_EQ(pdev_->pGlintExt->pwndGidLast, &wnd_);
  // A rectangle clip: once.
  wo_.coClient.iDComplexity = DC_RECT;
  from = RenderChip()->tag_log.Entries().size();
  ASSERT_EQ(Send(Pairs(3, 0x50)), 1);
  EXPECT_EQ(Taken(RenderChip(), from), (std::vector<ULONG>{0x50, 0x51, 0x52}));
  rc_.pClip = nullptr;
  rc_.cClip = rc_.cClipCapacity = 0;
}

// A page-flip swap leaves the window waiting for the retrace: the next send
// waits for it (bounded) and clears the flag.
TEST_F(SendEscape, SendAfterAFlipWaitsForTheRetrace) {
  wnd_.bWaitRetrace = 1;
  T_GLintCtrlRegWrite(pdev_, GLINT_INT_FLAGS, GLINT_INT_RETRACE);
  ASSERT_EQ(Send(Pairs(2, 0x30)), 1);
  EXPECT_EQ(wnd_.bWaitRetrace, 0u);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

}  // namespace
