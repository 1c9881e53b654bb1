// Each buffer of the miniport's DMA pool has one owner. A buffer a process
// maps through \\.\GlintDMA is never given to another process's render
// context nor written by the display driver; a render context's buffer is
// mapped by no other process; the end of either process gives its buffers
// back. No process maps more than its share, so that another process
// always finds a buffer. Run on the default machine with the miniport and
// the display driver as the platform brings them up, and on the
// multi-board desktop of two boards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/glclient.h"
#include "driver_stack.h"
#include "engwnd.h"
#include "hw/glint_tags.h"
#include "machines.h"
#include "ntsimio.h"
#include "tavoif.h"

namespace {

constexpr uint32_t kGuard = 0x5AFEC0DE;
constexpr ULONG kReadPixels = 103;  // OPENGL_CMD sub-command: window pixels into the command buffer
constexpr ULONG kReadKindFront = 3, kReadFormatWords = 4;
constexpr uint32_t kReplyWord = 11;  // the read-back's first word in the command buffer
constexpr uint32_t kReadSide = 8;    // an 8 x 8 read-back: 64 words
constexpr ULONG kCreateTexture = 130, kLoadLevel = 141;  // a texture object; a whole level with its texels
constexpr ULONG kLevelSide = 64, kLog2Side = 6, kFormatRgba = 4;

hw::MachineDesc Default() {
  hw::MachineDesc d = support::MachineDesc("default.json");
  d.registry.push_back(support::InterruptsOn());
  return d;
}

// A process with its handle on the GlintDMA device.
struct Client {
  nt::Process* process = nullptr;
  HANDLE device = nullptr;
};

class PoolOwnersBase : public DriverStackTest<> {
 protected:
  void TearDown() override {
    for (Client& c : clients_)
      if (c.process) nt::DestroyProcess(c.process);
    clients_.clear();
    UnloadDrivers();
    hw::ResetMachine();
  }
  Client* NewClient(const std::string& name) {
    Client c;
    c.process = nt::CreateUserProcess(name);
    c.device = nt::user::CreateFile(c.process, "\\\\.\\GlintDMA");
    EXPECT_TRUE(c.device);
    clients_.push_back(c);
    return &clients_.back();
  }
  void End(Client* c) {
    nt::DestroyProcess(c->process);
    c->process = nullptr;
  }
  // The client's map of buffer `index` through the device: its view, or
  // nullptr when refused.
  static uint32_t* Map(const Client* c, ULONG index) {
    const TAVO_DMA_MAP_REQUEST in{0, index};
    TAVO_DMA_MAP_REPLY out{};
    ULONG got = 0;
    if (nt::user::DeviceIoControl(c->process, c->device, IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, &in, sizeof in, &out,
                                  sizeof out, &got) != STATUS_SUCCESS)
      return nullptr;
    return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(out.ulUserAddress));
  }
  static NTSTATUS Unmap(const Client* c, ULONG index) {
    const TAVO_DMA_MAP_REQUEST in{0, index};
    return nt::user::DeviceIoControl(c->process, c->device, IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, &in, sizeof in,
                                     nullptr, 0);
  }
  // A request of the display driver to the miniport, made in a process.
  ULONG Video(nt::Process* p, ULONG code, void* in, ULONG in_len, void* out = nullptr, ULONG out_len = 0) {
    nt::ProcessScope scope(p ? p : nt::SystemProcess());
    ULONG returned = 0;
    return VideoDeviceIoControl(h_, code, in, in_len, out, out_len, &returned);
  }
  ULONG Claim(nt::Process* p, ULONG index, ULONG what) {
    TAVO_DMA_CLAIM in{index, what};
    return Video(p, IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER, &in, sizeof in);
  }
  ULONG Release(ULONG index) {
    TAVO_DMA_CLAIM in{index, 0};
    return Video(nullptr, IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER, &in, sizeof in);
  }
  ULONG PoolCount() {
    TAVO_NUM_DMA_BUFFERS n{};
    EXPECT_EQ(Video(nullptr, IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &n, sizeof n), ULONG(NO_ERROR));
    return n.ulCount;
  }
  // Every buffer can be mapped again (one at a time, by a fresh process):
  // nothing is left owned.
  void ExpectPoolFree() {
    Client* check = NewClient("checker");
    for (ULONG i = 0; i < PoolCount(); ++i) {
      EXPECT_NE(Map(check, i), nullptr) << "buffer " << i << " stayed owned";
      Unmap(check, i);
    }
    End(check);
  }

  std::vector<Client> clients_;
};

// ---- The miniport: holds and shares ----

class PoolClaims : public PoolOwnersBase {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(Default(), &err)) << err;
    LoadDrivers();
    clients_.reserve(16);
  }
};

// One process maps a quarter of the pool at most; one that holds some
// takes another only while more than a quarter stays free; one that holds
// none takes any free buffer. The steps run in order on an 8-buffer pool.
TEST_F(PoolClaims, NoProcessTakesMoreThanItsShare) {
  ASSERT_EQ(PoolCount(), 8u);
  Client* c[5];
  for (int i = 0; i < 5; ++i) c[i] = NewClient("client " + std::to_string(i));
  struct Step {
    int client;
    ULONG index;
    bool mapped;
  } const kSteps[] = {
      {0, 0, true}, {0, 1, true}, {0, 2, false},  // two of eight each
      {1, 2, true}, {1, 3, true},                 // four left
      {2, 4, true}, {2, 5, true},                 // two left: the reserve
      {2, 6, false}, {3, 6, true},                // a holder cannot take the reserve; a newcomer can
      {3, 7, false}, {4, 7, true},                // nor the last one
  };
  for (const Step& s : kSteps)
    EXPECT_EQ(Map(c[s.client], s.index) != nullptr, s.mapped) << "client " << s.client << " buffer " << s.index;
  // Giving one back lets its holder take one again.
  EXPECT_EQ(Unmap(c[0], 0), STATUS_SUCCESS);
  EXPECT_EQ(Unmap(c[4], 7), STATUS_SUCCESS);
  EXPECT_EQ(Unmap(c[3], 6), STATUS_SUCCESS);
  EXPECT_NE(Map(c[0], 6), nullptr);
  // The end of every client gives everything back.
  for (Client* x : c) End(x);
  ExpectPoolFree();
}

// A buffer a process maps cannot be held by the driver; a buffer held for
// the driver is mapped by no process; one held for a render context only
// by the process that asked for it, and a release leaves that mapping.
TEST_F(PoolClaims, HeldBuffersAreMappedOnlyByTheirProcess) {
  Client* a = NewClient("a");
  Client* b = NewClient("b");
  ASSERT_NE(Map(a, 1), nullptr);
  EXPECT_EQ(Claim(nullptr, 1, TAVO_DMA_CLAIM_DRIVER), ULONG(ERROR_BUSY));
  EXPECT_EQ(Claim(a->process, 1, TAVO_DMA_CLAIM_CLIENT), ULONG(ERROR_BUSY));

  ASSERT_EQ(Claim(nullptr, 2, TAVO_DMA_CLAIM_DRIVER), ULONG(NO_ERROR));
  EXPECT_EQ(Map(a, 2), nullptr);
  EXPECT_EQ(Map(b, 2), nullptr);
  EXPECT_EQ(Claim(nullptr, 2, TAVO_DMA_CLAIM_DRIVER), ULONG(ERROR_BUSY));
  EXPECT_EQ(Release(2), ULONG(NO_ERROR));
  EXPECT_EQ(Release(2), ULONG(ERROR_INVALID_PARAMETER));
  ASSERT_NE(Map(b, 2), nullptr);

  ASSERT_EQ(Claim(b->process, 3, TAVO_DMA_CLAIM_CLIENT), ULONG(NO_ERROR));
  EXPECT_EQ(Map(a, 3), nullptr);
  uint32_t* own = Map(b, 3);  // its own context's buffer: beside its share
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(Release(3), ULONG(NO_ERROR));
  EXPECT_EQ(Map(a, 3), nullptr);  // still b's mapping
  EXPECT_EQ(Claim(nullptr, 3, TAVO_DMA_CLAIM_DRIVER), ULONG(ERROR_BUSY));
  EXPECT_EQ(Unmap(b, 3), STATUS_SUCCESS);
  EXPECT_NE(Map(a, 3), nullptr);

  // Bad requests.
  TAVO_DMA_CLAIM in{0, TAVO_DMA_CLAIM_DRIVER};
  EXPECT_EQ(Video(nullptr, IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER, &in, 7), ULONG(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Video(nullptr, IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER, &in, 4), ULONG(ERROR_INSUFFICIENT_BUFFER));
  for (ULONG what : {0u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(Claim(nullptr, 0, what), ULONG(ERROR_INVALID_PARAMETER)) << what;
  for (ULONG index : {8u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Claim(nullptr, index, TAVO_DMA_CLAIM_DRIVER), ULONG(ERROR_INVALID_PARAMETER)) << index;
    EXPECT_EQ(Release(index), ULONG(ERROR_INVALID_PARAMETER)) << index;
  }
  End(a);
  End(b);
  ExpectPoolFree();
  EXPECT_TRUE(nt::DriverFaults().empty());
}

// A buffer that passes to another holder holds none of the last one's
// words: from a process's map to another process's map or to a render
// context held for another process, and from the driver's own use (the
// texels and read-backs it moves for a client) to a process.
TEST_F(PoolClaims, ABufferChangingOwnerHoldsNothingOfTheLastOne) {
  TAVO_NUM_DMA_BUFFERS n{};
  ASSERT_EQ(Video(nullptr, IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &n, sizeof n), ULONG(NO_ERROR));
  std::vector<DMA_BUFFER_DESC> d(n.ulCount);
  ASSERT_EQ(Video(nullptr, IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, nullptr, 0, d.data(),
                  static_cast<ULONG>(d.size() * sizeof d[0])),
            ULONG(NO_ERROR));
  enum From { kMap, kDriver };
  enum To { kOtherMap, kOtherContext };
  struct Handoff {
    From from;
    To to;
  } const kHandoffs[] = {{kMap, kOtherMap}, {kMap, kOtherContext}, {kDriver, kOtherMap}, {kDriver, kOtherContext}};
  ULONG index = 0;
  for (const Handoff& h : kHandoffs) {
    SCOPED_TRACE(testing::Message() << "from " << h.from << " to " << h.to);
    Client* a = NewClient("first");
    Client* b = NewClient("next");
    const DMA_BUFFER_DESC& buf = d[index];
    uint32_t* before = nullptr;
    if (h.from == kMap) {
      before = Map(a, index);
      ASSERT_NE(before, nullptr);
    } else {
      ASSERT_EQ(Claim(nullptr, index, TAVO_DMA_CLAIM_DRIVER), ULONG(NO_ERROR));
      before = static_cast<uint32_t*>(buf.pvKernelAddress);
    }
    for (uint32_t i = 0; i < buf.ulSize / 4; ++i) before[i] = kGuard + i;
    if (h.from == kMap) {
      ASSERT_EQ(Unmap(a, index), STATUS_SUCCESS);
    } else {
      ASSERT_EQ(Release(index), ULONG(NO_ERROR));
    }
    if (h.to == kOtherContext) {
      ASSERT_EQ(Claim(b->process, index, TAVO_DMA_CLAIM_CLIENT), ULONG(NO_ERROR));
    }
    const uint32_t* after = Map(b, index);
    ASSERT_NE(after, nullptr);
    uint32_t left = 0;
    for (uint32_t i = 0; i < buf.ulSize / 4; ++i) left += after[i] != 0;
    EXPECT_EQ(left, 0u);
    ASSERT_EQ(Unmap(b, index), STATUS_SUCCESS);
    if (h.to == kOtherContext) {
      EXPECT_EQ(Release(index), ULONG(NO_ERROR));
    }
    End(a);
    End(b);
    ++index;
  }
  ExpectPoolFree();
}

// ---- Two processes on the desktop ----

// How a case runs: who comes first, how many buffers the attacker maps
// and how the victim maps its context's buffer; on which desktop.
struct Pairing {
  const char* name;
  bool attacker_first;
  ULONG attacker_buffers;   // how many the attacker's processes map (all they can get when 8)
  bool victim_maps_first;   // the victim maps its buffer before the attacker starts
  bool victim_by_device;    // through \\.\GlintDMA, else through the driver (151)
  bool multi_board = false; // the multi-board driver over two boards
};

class PoolOwners : public PoolOwnersBase, public ::testing::WithParamInterface<Pairing> {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    clients_.reserve(16);
    std::string err;
    if (!GetParam().multi_board) {
      ASSERT_TRUE(hw::BuildMachine(Default(), &err)) << err;
      EnableDesktop(1024, 768, 32, 75);
      return;
    }
    ASSERT_TRUE(hw::BuildMachine(support::MachineDesc("two_boards.json"), &err)) << err;
    EnableMultiDesktop(2048, 768, 32, 60);
  }
  void TearDown() override {
    victim_.reset();
    PoolOwnersBase::TearDown();
  }

  // The attacker: processes that map buffers (lowest first) until they
  // hold `want` or none is left to take, every view filled with the guard.
  struct Taken {
    ULONG index;
    uint32_t* view;
    uint32_t words;
  };
  void Attack(ULONG want) {
    const ULONG n = PoolCount();
    for (int p = 0; p < 8 && taken_.size() < want; ++p) {
      Client* c = NewClient("attacker " + std::to_string(p));
      attackers_.push_back(c);
      for (ULONG i = 0; i < n && taken_.size() < want; ++i) {
        if (IsTaken(i)) continue;
        if (uint32_t* v = Map(c, i)) {
          taken_.push_back(Taken{i, v, 0x40000 / 4});
          std::fill(v, v + 0x40000 / 4, kGuard);
        }
      }
    }
  }
  bool IsTaken(ULONG index) const {
    for (const Taken& t : taken_)
      if (t.index == index) return true;
    return false;
  }
  // Nothing was written into any attacker view.
  void ExpectGuardsIntact() {
    for (const Taken& t : taken_) {
      ULONG changed = 0;
      for (uint32_t i = 0; i < t.words; ++i) changed += t.view[i] != kGuard;
      EXPECT_EQ(changed, 0u) << "words of attacker-mapped buffer " << t.index << " written";
    }
  }

  // The victim: a window with a pixel format and a render context made
  // current on it.
  void VictimContext() {
    victim_ = std::make_unique<client::GlClient>(desk_.get(), "victim");
    window_ = eng::CreateWindow(*desk_, RECTL{100, 100, 300, 260}, {}, victim_->process());
    ASSERT_TRUE(window_);
    ASSERT_TRUE(eng::SetPixelFormat(*desk_, window_, 1));
    reply_ = victim_->CreateContext(window_);
    ASSERT_EQ(reply_.status, 1);
    ASSERT_EQ(victim_->SetContext(window_, reply_.handle).status, 1);
  }
  // The victim's view of its command buffer: its DMA buffer (through the
  // driver or the device), or its own section for the FIFO transport.
  void VictimMaps(bool by_device) {
    if (reply_.transport == client::kTransportDma) {
      buffer_ = by_device ? victim_->MapDmaBuffer(reply_.dma_index)
                          : victim_->MapDmaMemory(window_, reply_.handle, reply_.dma_index);
    } else {
      buffer_ = victim_->CreateSection(reply_.buffer_bytes);
      ASSERT_NE(buffer_.words, nullptr);
      ASSERT_EQ(victim_->MapMemory(window_, reply_.handle, buffer_.section).status, 1);
    }
    ASSERT_NE(buffer_.words, nullptr);
  }
  // Commands sent and the window read back into the victim's buffer.
  void VictimWorks() {
    client::IcdWriter w;
    w.Pair(hw::gtag::kColor, 0x00050006);
    ASSERT_TRUE(buffer_.Store(w.Build(0)));
    EXPECT_EQ(victim_->SendData(window_, reply_.handle).status, 1);
    std::fill(buffer_.words + kReplyWord, buffer_.words + kReplyWord + kReadSide * kReadSide + 1, kGuard);
    client::GlRequest r;
    r.sub = kReadPixels;
    r.handle = reply_.handle;
    r.window = window_;
    const ULONG words[] = {0, 0, kReadSide, kReadSide, kReadKindFront, kReadFormatWords, kReadFormatWords};
    r.payload.resize(sizeof words);
    std::memcpy(r.payload.data(), words, sizeof words);
    ASSERT_EQ(victim_->Command(r).status, 1);
    ULONG read = 0;
    for (uint32_t i = 0; i < kReadSide * kReadSide; ++i) read += buffer_.words[kReplyWord + i] != kGuard;
    EXPECT_EQ(read, kReadSide * kReadSide) << "the read-back lands in the victim's own buffer";
    EXPECT_EQ(buffer_.words[kReplyWord + kReadSide * kReadSide], kGuard);

    // A texture level of 4096 words: by DMA through a pool buffer the
    // driver borrows (with the DMA transport).
    client::GlRequest t;
    t.sub = kCreateTexture;
    t.handle = reply_.handle;
    t.window = window_;
    const LONG texture = victim_->Command(t).status;
    ASSERT_GT(texture, 0);
    const float side = kLevelSide;
    ULONG side_word = 0;
    std::memcpy(&side_word, &side, 4);
    std::vector<ULONG> level = {static_cast<ULONG>(texture), 2, 0, 0, kLevelSide, kLevelSide, kLevelSide, kLevelSide,
                                side_word, side_word, kLog2Side, kLog2Side, 0, kFormatRgba};
    for (ULONG i = 0; i < kLevelSide * kLevelSide; ++i) level.push_back(0x01010101u * (i & 0xFF));
    t.sub = kLoadLevel;
    t.payload.resize(4 * level.size());
    std::memcpy(t.payload.data(), level.data(), t.payload.size());
    t.cj_out = 4;
    // The driver's texture words never pass through a buffer the client
    // maps: it could change them between their writing and the transfer.
    std::fill(buffer_.words, buffer_.words + buffer_.size_words, kGuard);
    EXPECT_EQ(victim_->Command(t).status, 1);
    ULONG changed = 0;
    for (uint32_t i = 0; i < buffer_.size_words; ++i) changed += buffer_.words[i] != kGuard;
    EXPECT_EQ(changed, 0u) << "texture words went through the client's own command buffer";
  }

  std::vector<Client*> attackers_;
  std::vector<Taken> taken_;
  std::unique_ptr<client::GlClient> victim_;
  HWND window_ = nullptr;
  client::CreateContextReply reply_;
  client::CommandBuffer buffer_;
};

TEST_P(PoolOwners, NoBufferIsSharedAndTheEndOfEitherSideGivesItsBack) {
  const Pairing& c = GetParam();
  const ULONG n = PoolCount();
  ASSERT_EQ(n, 8u);
  if (c.attacker_first) Attack(c.attacker_buffers);
  VictimContext();
  ASSERT_FALSE(HasFatalFailure());
  const bool dma = reply_.transport == client::kTransportDma;
  if (c.attacker_first) {
    // Its own buffer or the FIFO transport, never one the attacker maps.
    if (dma) {
      EXPECT_FALSE(IsTaken(reply_.dma_index)) << "the victim got attacker-mapped buffer " << reply_.dma_index;
    }
    EXPECT_EQ(dma, taken_.size() < n);
  } else {
    ASSERT_TRUE(dma);
  }
  if (c.victim_maps_first) VictimMaps(c.victim_by_device);
  if (!c.attacker_first) Attack(c.attacker_buffers);
  ASSERT_FALSE(HasFatalFailure());
  if (dma) {
    EXPECT_FALSE(IsTaken(reply_.dma_index));
    // No attacker process maps the victim's buffer, whatever it holds.
    Client* fresh = NewClient("fresh attacker");
    EXPECT_EQ(Map(fresh, reply_.dma_index), nullptr);
    for (Client* a : attackers_) EXPECT_EQ(Map(a, reply_.dma_index), nullptr);
    End(fresh);
  }
  if (!c.victim_maps_first) VictimMaps(c.victim_by_device);
  ASSERT_FALSE(HasFatalFailure());
  VictimWorks();
  ExpectGuardsIntact();

  // The victim's end frees its buffer: a process holding none maps it.
  const ULONG victim_index = reply_.dma_index;
  victim_->Exit();
  if (dma) {
    Client* after = NewClient("after the victim");
    uint32_t* v = Map(after, victim_index);
    EXPECT_NE(v, nullptr);
    End(after);
  }
  // The attacker's end frees its buffers: a new victim's context gets one.
  for (Client* a : attackers_) End(a);
  taken_.clear();
  VictimContext();
  EXPECT_EQ(reply_.transport, client::kTransportDma);
  victim_->Exit();
  ExpectPoolFree();
  EXPECT_TRUE(nt::DriverFaults().empty()) << nt::DriverFaults().front().what;
}

const Pairing kPairings[] = {
    {"AttackerTakesAllFirst", true, 8, false, false},
    {"AttackerTakesHalfFirst", true, 4, false, false},
    {"AttackerTakesHalfFirstVictimMapsByDevice", true, 4, false, true},
    {"VictimFirstMapsBeforeTheAttack", false, 8, true, false},
    {"VictimFirstMapsAfterTheAttack", false, 8, false, false},
    {"VictimFirstMapsByDeviceBeforeTheAttack", false, 8, true, true},
    {"VictimFirstMapsByDeviceAfterTheAttack", false, 8, false, true},
    {"MultiBoardAttackerTakesHalfFirst", true, 4, false, false, true},
    {"MultiBoardVictimFirstMapsAfterTheAttack", false, 8, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Pairings, PoolOwners, ::testing::ValuesIn(kPairings),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
