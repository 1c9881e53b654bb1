// The Gamma services: the collection of output-FIFO words (feedback,
// selection and context dumps read with the processor), the context dump
// into a command buffer, user memory locked for Gamma DMA per render
// context with its bounds, and the MX clock select.
#include <algorithm>
#include <cstring>
#include <vector>

#include "glsubmit.h"
#include "hw/glint_gamma.h"
#include "ntsim.h"
#include "ntsimio.h"
#include "pdev_builder.h"

namespace {

using pdevtest::LibPdev;

// Output-FIFO pairs as the chip would produce them.
void Produce(hw::GlintChip* c, std::initializer_list<std::pair<ULONG, ULONG>> pairs) {
  for (const auto& p : pairs) {
    c->output_fifo.push_back(p.first);
    c->output_fifo.push_back(p.second);
  }
}
void ProduceData(hw::GlintChip* c, ULONG n, ULONG first) {
  for (ULONG i = 0; i < n; ++i) Produce(c, {{GLTAG_FEEDBACK_DATA_FIRST + (i % 15), first + i}});
}

class Collection : public LibPdev {
 protected:
  void SetUp() override {
    LibPdev::SetUp();
    Open("default.json");
    Init();
    pdev_->ulGlintWaitFailures = 0;
  }
};

struct CollectCase {
  const char* name;
  ULONG produced, wanted;
  bool other_tags;
  ULONG stored;
  bool dropped;
};

TEST_F(Collection, DataWordsAreStoredUpToTheBufferAndTheRestCountedAsDropped) {
  const CollectCase cases[] = {
      {"fewer than wanted", 7, 10, false, 7, false},
      {"more than wanted", 12, 10, false, 10, true},
      {"exactly wanted", 10, 10, false, 10, false},
      {"other tags are skipped", 5, 10, true, 5, false},
      {"nothing wanted still drains", 3, 0, false, 0, true},
  };
  for (const CollectCase& c : cases) {
    if (c.other_tags) Produce(RenderChip(), {{GLTAG_SYNC, 0}, {0x100, 5}});
    ProduceData(RenderChip(), c.produced, 0x40);
    Produce(RenderChip(), {{GLTAG_GAMMA_END, 0}});
    std::vector<ULONG> buf(16, 0xDEAD);
    ULONG result = 0;
    EXPECT_TRUE(MimicFeedbackDMA(pdev_, buf.data(), c.wanted, &result)) << c.name;
    EXPECT_EQ(result & 0x7FFFFFFFu, c.stored) << c.name;
    EXPECT_EQ((result >> 31) != 0, c.dropped) << c.name;
    for (ULONG i = 0; i < c.stored; ++i) EXPECT_EQ(buf[i], 0x40 + i) << c.name;
    EXPECT_EQ(buf[c.stored], 0xDEADu) << c.name;
    EXPECT_TRUE(RenderChip()->output_fifo.empty()) << c.name;
  }
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

// Data that never lets the end tag through fails the collection after a
// bounded wait and leaves the output FIFO empty and FilterMode cleared.
TEST_F(Collection, MissingEndTagFailsBoundedAndDrains) {
  ProduceData(RenderChip(), 3, 1);
  std::vector<ULONG> buf(8);
  ULONG result = 0;
  EXPECT_FALSE(MimicFeedbackDMA(pdev_, buf.data(), 8, &result));
  EXPECT_EQ(result, 3u);
  EXPECT_TRUE(bGlintWaitFailed(pdev_));
  EXPECT_TRUE(RenderChip()->output_fifo.empty());
  EXPECT_EQ(Core(RenderChip(), GLTAG_FILTER_MODE), 0u);
}

// ---- The dump and feedback on a render context ----

class GammaContext : public Collection {
 protected:
  void SetUp() override {
    Collection::SetUp();
    process_ = nt::CreateUserProcess("client");
    scope_ = std::make_unique<nt::ProcessScope>(process_);
    const ULONG tags[] = {GLTAG_FB_BLOCK_COLOR};
    rc_.lGlintContext = GlintAllocateNewContext(pdev_, tags, 1, 0, OWNER_OPENGL);
    ASSERT_GE(rc_.lGlintContext, 0);
    rc_.ulTransport = RC_TRANSPORT_FIFO;
    rc_.pfnSendData = GCFifoSendData;
  }
  void TearDown() override {
    scope_.reset();
    nt::DestroyProcess(process_);
    Collection::TearDown();
  }
  // A section-like user buffer of n words as the context's command buffer.
  PULONG UserBuffer(ULONG n) {
    auto* p = static_cast<PULONG>(nt::UserAlloc(process_, 4 * n));
    EXPECT_NE(p, nullptr);
    rc_.pulCmdBuffer = p;
    rc_.cBufferWords = n;
    return p;
  }
  nt::Process* process_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
  RenderContext rc_{};
};

struct DumpCase {
  const char* name;
  ULONG size, layout, mask;
  LONG status;
};

TEST_F(GammaContext, DumpGoesAfterTheHeaderOfABufferThatHoldsIt) {
  const DumpCase cases[] = {
      {"mask 8 after a layout-3 header", 34, 3, 8, 28},
      {"mask 8, a word short", 33, 3, 8, -29},
      {"mask 8 after a layout-0 header", 39, 0, 8, 28},
      {"layout 0 in 33 words", 33, 0, 8, -29},
      {"mask 0xC0", 43, 2, 0xC0, 32},
      {"another mask", 64, 0, 4, -24},
  };
  // Context words the dump shows: groups 3 (mask 8), 6 and 7 (mask 0xC0).
  // They are the render context's own, so they are set while its register
  // context (and with it its Gamma context) is loaded.
  hw::GlintGammaUnits* units = hw::GlintGamma(hw::M().Glint());
  ASSERT_NE(units, nullptr);
  vGlintSwitchContext(pdev_, rc_.lGlintContext);
  std::vector<ULONG> context;
  for (ULONG g : {3u, 6u, 7u})
    for (ULONG i = 0; i < hw::GlintGammaUnits::kGroupWords[g]; ++i) {
      units->context[hw::GlintGammaUnits::GroupStart(g) + i] = 0x900 + static_cast<ULONG>(context.size());
      context.push_back(0x900 + static_cast<ULONG>(context.size()));
    }
  for (const DumpCase& c : cases) {
    PULONG buf = UserBuffer(c.size);
    std::memset(buf, 0, 4 * c.size);
    buf[0] = c.layout;
    const ULONG words = c.mask == 8 ? 28 : 32;
    const ULONG first = c.mask == 8 ? 0 : 28;
    EXPECT_EQ(lGammaDumpContext(pdev_, &rc_, c.mask), c.status) << c.name;
    const ULONG at = c.layout == 3 ? 6 : 11;
    if (c.status > 0) {
      for (ULONG i = 0; i < words; ++i) ASSERT_EQ(buf[at + i], context[first + i]) << c.name;
      for (ULONG i = at + words; i < c.size; ++i) ASSERT_EQ(buf[i], 0u) << c.name;
      EXPECT_EQ(Core(RenderChip(), GLTAG_FILTER_MODE), 0u);
      EXPECT_TRUE(RenderChip()->output_fifo.empty()) << c.name;
    } else {
      for (ULONG i = 1; i < c.size; ++i) ASSERT_EQ(buf[i], 0u) << c.name;
    }
  }
}

TEST_F(GammaContext, FeedbackIntoAnUnwritableBufferAnswersMinus23WithAnEmptyReply) {
  PULONG buf = UserBuffer(64);
  buf[0] = 0;
  ULONG reply[2] = {7, 7};
  const auto ro = reinterpret_cast<ULONG>(nt::UserAlloc(process_, 4096, true));
  const ULONG unmapped = 0x1000;
  for (ULONG user : {ro, unmapped, static_cast<ULONG>(reinterpret_cast<uintptr_t>(&reply[0])), ro + 2}) {
    reply[0] = reply[1] = 7;
    EXPECT_EQ(GammaFeedbackSelect(pdev_, &rc_, user, 8, reply), -23);
    EXPECT_EQ(reply[0], 0u);
    EXPECT_EQ(reply[1], 0u);
  }
  // A count whose byte size wraps never reaches the probe's short range.
  const auto rw = reinterpret_cast<ULONG>(nt::UserAlloc(process_, 4096));
  EXPECT_EQ(GammaFeedbackSelect(pdev_, &rc_, rw, 0x40000001u, reply), -23);
}

TEST_F(LibPdev, FeedbackAndDumpNeedAGamma) {
  Open("delta_500tx.json");
  Init();
  RenderContext rc{};
  std::vector<ULONG> buf(64, 0);
  rc.pulCmdBuffer = buf.data();
  rc.cBufferWords = 64;
  rc.ulTransport = RC_TRANSPORT_DMA;
  ULONG reply[2] = {};
  EXPECT_EQ(GammaFeedbackSelect(pdev_, &rc, 0, 0, reply), -1);
  EXPECT_EQ(lGammaDumpContext(pdev_, &rc, 8), -1);
  EXPECT_EQ(GammaSetClockSpeed(pdev_, &rc, 0, 0), 0);
}

// ---- Locked memory ----

// The miniport's side as a responder: every lock it is asked for succeeds
// with a new logical address, and it keeps what is locked.
class GammaLocks : public LibPdev {
 protected:
  void SetUp() override {
    LibPdev::SetUp();
    Open("default.json");
    Init();
    process_ = nt::CreateUserProcess("client");
    scope_ = std::make_unique<nt::ProcessScope>(process_);
    miniport_ = eng::CreateResponderDevice([this](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                                                  ULONG* returned) -> ULONG {
      if (code == IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY && in_len >= 12 && out_len >= 8) {
        TAVO_GAMMA_LOCK_REQUEST r;
        std::memcpy(&r, in, sizeof r);
        writable_ = writable_ && r.ulWritable;
        const TAVO_GAMMA_LOCK_REPLY reply{next_ += 0x1000, r.ulSize};
        std::memcpy(out, &reply, sizeof reply);
        held_.push_back(reply.ulLogical);
        *returned = 8;
        return NO_ERROR;
      }
      if (code == IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY && in_len >= 4) {
        ULONG logical;
        std::memcpy(&logical, in, 4);
        const auto it = std::find(held_.begin(), held_.end(), logical);
        if (it == held_.end()) return ERROR_INVALID_PARAMETER;
        held_.erase(it);
        *returned = 0;
        return NO_ERROR;
      }
      return ERROR_INVALID_FUNCTION;
    });
    pbs_->hDriver[0] = miniport_;
    GammaInitializeLockMemoryForContext(pdev_, &rc_);
  }
  void TearDown() override {
    GammaUnlockAllMemoryForContext(pdev_, &rc_);
    scope_.reset();
    nt::DestroyProcess(process_);
    if (pbs_) pbs_->hDriver[0] = dev_;
    eng::DeleteResponderDevice(miniport_);
    LibPdev::TearDown();
  }
  ULONG User(ULONG bytes, bool read_only = false) {
    return static_cast<ULONG>(reinterpret_cast<uintptr_t>(nt::UserAlloc(process_, bytes, read_only)));
  }
  LONG Lock(ULONG address, ULONG size, ULONG* handle = nullptr) {
    ULONG h = 0, s = size;
    const LONG r = GammaLockMemoryForContext(pdev_, &rc_, address, &h, &s, TRUE);
    if (handle) *handle = h;
    return r;
  }
  nt::Process* process_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
  HANDLE miniport_ = nullptr;
  std::vector<ULONG> held_;
  ULONG next_ = 0x100000;
  bool writable_ = true;
  RenderContext rc_{};
};

TEST_F(GammaLocks, LocksAreTheClientsOwnMemoryBoundedInSizeAndCount) {
  ULONG kernel_word = 0;
  struct {
    const char* name;
    ULONG address, size;
  } refused[] = {
      {"kernel memory", static_cast<ULONG>(reinterpret_cast<uintptr_t>(&kernel_word)), 4},
      {"unmapped", 0x1000, 4096},
      {"read-only", User(4096, true), 4096},
      {"empty", User(4096), 0},
      {"too large", User(4096), 64u << 20},
      {"wrapping", 0xFFFFF000u, 0x2000},
  };
  for (const auto& c : refused) EXPECT_EQ(Lock(c.address, c.size), 0) << c.name;
  EXPECT_TRUE(held_.empty());  // none of them reached the miniport
  // Sixteen locks per context, then no more.
  std::vector<ULONG> handles;
  for (int i = 0; i < 16; ++i) {
    ULONG h = 0;
    ASSERT_EQ(Lock(User(4096), 4096, &h), 1) << i;
    EXPECT_NE(h, 0u);
    handles.push_back(h);
  }
  EXPECT_EQ(Lock(User(4096), 4096), 0);
  EXPECT_EQ(held_.size(), 16u);
  EXPECT_TRUE(writable_);  // the Gamma may write what it was given
  // A handle the context does not hold unlocks nothing.
  EXPECT_EQ(GammaUnlockMemoryForContext(pdev_, &rc_, 0x12345000u), 0);
  EXPECT_EQ(GammaUnlockMemoryForContext(pdev_, &rc_, handles[3]), 1);
  EXPECT_EQ(GammaUnlockMemoryForContext(pdev_, &rc_, handles[3]), 0);
  EXPECT_EQ(held_.size(), 15u);
  // Releasing the context unlocks and frees the rest.
  GammaUnlockAllMemoryForContext(pdev_, &rc_);
  EXPECT_TRUE(held_.empty());
  EXPECT_EQ(rc_.pglLockHead, &rc_.glLockSentinel);
  EXPECT_EQ(rc_.cLocks, 0u);
}

// ---- MX clock ----

// A clock request the miniport refuses is not taken as in force: the next
// request for the same mode asks again.
TEST_F(LibPdev, FailedClockRequestIsNotRecordedAsDone) {
  Open("default.json");
  Init();
  HANDLE refusing = eng::CreateResponderDevice(
      [](ULONG, const void*, ULONG, void*, ULONG, ULONG*) -> ULONG { return ERROR_INVALID_FUNCTION; });
  HANDLE good = pbs_->hDriver[0];
  pbs_->hDriver[0] = refusing;
  EXPECT_FALSE(bSetMXClockSelect_GL(pdev_, 0, TAVO_MX_CLOCK_SECOND));
  EXPECT_EQ(pdev_->pGLInfo->ulMXClock, TAVO_MX_CLOCK_FIRST);
  pbs_->hDriver[0] = good;
  EXPECT_TRUE(bSetMXClockSelect_GL(pdev_, 0, TAVO_MX_CLOCK_SECOND));
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 1u);
  eng::DeleteResponderDevice(refusing);
  // A mode that is none still synchronizes the engine.
  const unsigned syncs = RenderChip()->syncs;
  EXPECT_FALSE(bSetMXClockSelect_GL(pdev_, 0, 0x30000));
  EXPECT_GT(RenderChip()->syncs, syncs);
}

TEST_F(LibPdev, ClockRequestRecordsTheModeInTheContextAsked) {
  Open("default.json");
  Init();
  RenderContext rc{};
  const ULONG tags[] = {GLTAG_FB_BLOCK_COLOR};
  rc.lGlintContext = GlintAllocateNewContext(pdev_, tags, 1, 0, OWNER_OPENGL);
  ASSERT_GE(rc.lGlintContext, 0);
  EXPECT_TRUE(bSetMXClockSelect_GL(pdev_, ulRenderContextKey(&rc), TAVO_MX_CLOCK_SECOND));
  EXPECT_EQ(rc.ulMXClockMode, TAVO_MX_CLOCK_SECOND);
  EXPECT_EQ(lGlintCurrentContext(0), rc.lGlintContext);
  EXPECT_EQ(GammaSetClockSpeed(pdev_, &rc, 0, 0), 1);
  // Its register context keeps the mode: another context brings the
  // default clock back, loading this one again brings its own.
  const LONG other = GlintAllocateNewContext(pdev_, tags, 1, 0, OWNER_OPENGL);
  ASSERT_GE(other, 0);
  vGlintSwitchContext(pdev_, other);
  EXPECT_EQ(pdev_->pGLInfo->ulMXClock, TAVO_MX_CLOCK_FIRST);
  vGlintSwitchContext(pdev_, rc.lGlintContext);
  EXPECT_EQ(pdev_->pGLInfo->ulMXClock, TAVO_MX_CLOCK_SECOND);
  EXPECT_EQ(last_word_, TAVO_MX_CLOCK_SECOND);
  vGlintFreeContext(pdev_, other);
}

}  // namespace

namespace {

// ---- Feedback and dumps on the chip ----

// Command data that makes the chip return n feedback data words.
std::vector<ULONG> FeedbackWords(ULONG n) {
  std::vector<ULONG> w;
  for (ULONG i = 0; i < n; ++i) {
    w.push_back(GLTAG_FEEDBACK_DATA_FIRST + (i % 15));
    w.push_back(0x500 + i);
  }
  return w;
}

struct FeedbackCase {
  const char* name;
  ULONG produced, wanted, stored, overflow;
};
constexpr FeedbackCase kFeedbackCases[] = {
    {"fits", 7, 10, 7, 0},
    {"overflows", 12, 10, 10, 1},
    {"nothing wanted", 3, 0, 0, 1},
    {"nothing produced", 0, 10, 0, 0},
};

class FeedbackFifo : public GammaContext {};

TEST_F(FeedbackFifo, ReplyCountsWhatWasStoredAndWhetherMoreCame) {
  PULONG cmd = UserBuffer(512);
  auto* out = static_cast<PULONG>(nt::UserAlloc(process_, 64));
  for (const FeedbackCase& c : kFeedbackCases) {
    const std::vector<ULONG> w = FeedbackWords(c.produced);
    std::memset(cmd, 0, 4 * 512);
    cmd[4] = static_cast<ULONG>(w.size());
    cmd[5] = 16;
    std::copy(w.begin(), w.end(), cmd + 16);
    std::memset(out, 0xEE, 64);
    ULONG reply[2] = {9, 9};
    ASSERT_EQ(GammaFeedbackSelect(pdev_, &rc_, static_cast<ULONG>(reinterpret_cast<uintptr_t>(out)), c.wanted, reply),
              1)
        << c.name;
    EXPECT_EQ(reply[0], c.stored) << c.name;
    EXPECT_EQ(reply[1], c.overflow) << c.name;
    for (ULONG i = 0; i < c.stored; ++i) EXPECT_EQ(out[i], 0x500 + i) << c.name;
    if (c.stored < 16) {
      EXPECT_EQ(out[c.stored], 0xEEEEEEEEu) << c.name;
    }
    EXPECT_EQ(RenderChip()->output_fifo.size(), 0u) << c.name;
    EXPECT_EQ(Core(RenderChip(), GLTAG_FILTER_MODE), 0u) << c.name;
  }
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

// Command data that would switch the filter off, keeping the end tag from
// coming back, names a register the driver owns: the request fails before
// the chip takes a word and leaves it clean.
TEST_F(FeedbackFifo, DataThatSwallowsTheEndTagFailsBounded) {
  PULONG cmd = UserBuffer(64);
  const std::vector<ULONG> w = {GLTAG_FILTER_MODE, 0, GLTAG_FEEDBACK_DATA_FIRST, 1};
  cmd[4] = static_cast<ULONG>(w.size());
  cmd[5] = 16;
  std::copy(w.begin(), w.end(), cmd + 16);
  auto* out = static_cast<PULONG>(nt::UserAlloc(process_, 64));
  ULONG reply[2] = {};
  const size_t logged = RenderChip()->tag_log.Entries().size();
  EXPECT_EQ(GammaFeedbackSelect(pdev_, &rc_, static_cast<ULONG>(reinterpret_cast<uintptr_t>(out)), 8, reply), -1);
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
  EXPECT_EQ(RenderChip()->tag_log.Entries().size(), logged);
  EXPECT_EQ(RenderChip()->output_fifo.size(), 0u);
  EXPECT_EQ(Core(RenderChip(), GLTAG_FILTER_MODE), 0u);
}

// On a DMA transport the Gamma writes the dump into the DMA buffer itself.
class GammaDma : public pdevtest::EnabledPdev {
 protected:
  void SetUp() override {
    EnabledPdev::SetUp();
    Boot(true, {}, false);
    ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &desc_, 0x4F474C33));
    rc_.ulTransport = RC_TRANSPORT_DMA;
    rc_.ulDMABusAddress = desc_.ulBusAddressLow;
    rc_.pulCmdBuffer = static_cast<PULONG>(desc_.pvKernelAddress);
    rc_.cBufferWords = desc_.ulSize / 4;
    rc_.pfnSendData = DMASendData;
    const ULONG tags[] = {GLTAG_STATISTIC_MODE};
    rc_.lGlintContext = GlintAllocateNewContext(pdev_, tags, 1, 4, OWNER_OPENGL);
    ASSERT_GE(rc_.lGlintContext, 0);
    process_ = nt::CreateUserProcess("client");
    scope_ = std::make_unique<nt::ProcessScope>(process_);
  }
  void TearDown() override {
    scope_.reset();
    nt::DestroyProcess(process_);
    EnabledPdev::TearDown();
  }
  static hw::GlintChip* Render() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  DMA_BUFFER_DESC desc_{};
  RenderContext rc_{};
  nt::Process* process_ = nullptr;
  std::unique_ptr<nt::ProcessScope> scope_;
};

TEST_F(GammaDma, DumpByOutputDmaLandsAfterTheHeader) {
  hw::GlintGammaUnits* units = hw::GlintGamma(hw::M().Glint());
  ASSERT_NE(units, nullptr);
  // The render context's own Gamma context: set while it is loaded.
  vGlintSwitchContext(pdev_, rc_.lGlintContext);
  for (ULONG i = 0; i < 28; ++i) units->context[hw::GlintGammaUnits::GroupStart(3) + i] = 0x8800 + i;
  PULONG buf = rc_.pulCmdBuffer;
  std::memset(buf, 0, 4 * 64);
  buf[0] = 3;
  ASSERT_EQ(lGammaDumpContext(pdev_, &rc_, 8), 28);
  for (ULONG i = 0; i < 28; ++i) EXPECT_EQ(buf[6 + i], 0x8800 + i) << i;
  EXPECT_EQ(buf[34], 0u);
}

TEST_F(GammaDma, FeedbackOfAQueuedTransferIsCollectedAfterIt) {
  vGlintSwitchContext(pdev_, rc_.lGlintContext);
  ASSERT_TRUE(GlintBoardStatus[0] & GBS_QUEUE);
  auto* out = static_cast<PULONG>(nt::UserAlloc(process_, 64));
  for (const FeedbackCase& c : kFeedbackCases) {
    const std::vector<ULONG> w = FeedbackWords(c.produced);
    PULONG buf = rc_.pulCmdBuffer;
    std::memset(buf, 0, 4 * 64);
    buf[4] = static_cast<ULONG>(w.size());
    buf[5] = 16;
    std::copy(w.begin(), w.end(), buf + 16);
    ULONG reply[2] = {9, 9};
    ASSERT_EQ(GammaFeedbackSelect(pdev_, &rc_, static_cast<ULONG>(reinterpret_cast<uintptr_t>(out)), c.wanted, reply),
              1)
        << c.name;
    EXPECT_EQ(reply[0], c.stored) << c.name;
    EXPECT_EQ(reply[1], c.overflow) << c.name;
    for (ULONG i = 0; i < c.stored; ++i) EXPECT_EQ(out[i], 0x500 + i) << c.name;
    EXPECT_EQ(Render()->output_fifo.size(), 0u) << c.name;
  }
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

}  // namespace

namespace {

using pdevtest::LibPdev;

TEST_F(LibPdev, MxClockSelectAsksTheMiniportOnlyForAChange) {
  Open("default.json");
  Init();
  const GlintInfo* gli = pdev_->pGLInfo;
  EXPECT_EQ(gli->ulMXClock, 0x10000u);
  EXPECT_TRUE(bSetMXClockSelect_GL(pdev_, 0, 0x10000));  // the mode the board has
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 0u);
  EXPECT_TRUE(bSetMXClockSelect_GL(pdev_, 0, 0x20000));
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 1u);
  EXPECT_EQ(last_word_, 0x20000u);
  EXPECT_EQ(gli->ulMXClock, 0x20000u);
  EXPECT_FALSE(bSetMXClockSelect_GL(pdev_, 0, 0x30000));  // not a clock mode
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 1u);
}

TEST_F(LibPdev, MxClockSelectIsForTheMxOnly) {
  Open("sx300.json");
  Init();
  EXPECT_FALSE(bSetMXClockSelect_GL(pdev_, 0, 0x20000));
  EXPECT_EQ(Sent(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT), 0u);
}

}  // namespace
