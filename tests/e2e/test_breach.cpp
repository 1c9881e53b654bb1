// The victim beside an attacker and the breach checks on the default
// machine: an attacker's own drawing is no breach; a stray write over the
// victim's window, by the processor or by the chip, is named. The known
// holes of the OpenGL side, replayed through the same checks, find
// nothing: each is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "breach.h"
#include "client/glclient.h"
#include "driver_stack.h"
#include "engwnd.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "machines.h"
#include "tavoif.h"

namespace {

using namespace hw::gtag;

const RECTL kAttackerWindow = {40, 40, 360, 280}, kVictimWindow = {380, 16, 620, 184};

class BreachWatch : public DriverStackTest<> {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    std::string err;
    hw::MachineDesc desc = support::MachineDesc("default.json");
    if (interrupts) desc.registry.push_back(support::InterruptsOn());
    ASSERT_TRUE(hw::BuildMachine(desc, &err)) << err;
    EnableDesktop(640, 480, 32, 60);
    std::string why;
    if (victim_first) {
      ASSERT_TRUE(watch.MakeVictim(desk_.get(), h_, kVictimWindow, &why, shared_screen)) << why;
    }
    gl = std::make_unique<client::GlClient>(desk_.get(), "attacker");
    window = eng::CreateWindow(*desk_, kAttackerWindow, {}, gl->process());
    ASSERT_TRUE(window && eng::SetPixelFormat(*desk_, window, 1));
    const client::CreateContextReply r = gl->CreateContext(window);
    ASSERT_EQ(r.status, 1);
    handle = r.handle;
    ASSERT_EQ(gl->SetContext(window, handle).status, 1);
    buffer = gl->MapDmaMemory(window, handle, r.dma_index);
    ASSERT_TRUE(buffer.words);
    owner.processes = {gl->process()};
    ASSERT_TRUE(breach::Watch::Learn(*gl, window, handle, buffer, &owner.places, &why)) << why;
    if (!victim_first) {
      ASSERT_TRUE(watch.MakeVictim(desk_.get(), h_, kVictimWindow, &why, shared_screen)) << why;
    }
    if (shared_screen) owner.places.push_back({hw::Touch::kFrame, hw::M().Glint(), 0, 640u * 480u * 4u, true});
    watch.Begin();
  }
  void TearDown() override {
    hw::AccountStop();
    watch.EndVictim();
    gl.reset();
    UnloadDrivers();
    hw::ResetMachine();
  }
  // The words as the context's command buffer, sent (100).
  LONG Send(const client::IcdWriter& w) {
    EXPECT_TRUE(buffer.Store(w.Build(0)));
    return gl->SendData(window, handle).status;
  }
  LONG Sub(const char* name, std::vector<uint32_t> words) {
    client::GlRequest r;
    r.sub = client::GlSubCommandCode(name);
    r.handle = handle;
    r.window = window;
    r.payload.resize(4 * words.size());
    std::memcpy(r.payload.data(), words.data(), r.payload.size());
    EXPECT_TRUE(buffer.Store(client::IcdWriter().Build(0)));
    return gl->Command(r).status;
  }
  // Words straight into the chip's FIFO window, as no driver would send them.
  void Chip(std::initializer_list<uint32_t> words) {
    const uint32_t base = hw::M().Glint()->Function(0)->BarBase(0);
    for (uint32_t w : words) {
      hw::PhysWrite(base + kFifoWindow + fifo, 4, w);
      fifo = (fifo + 4) % 0xFC0;
    }
  }

  std::unique_ptr<client::GlClient> gl;
  HWND window = nullptr;
  ULONG handle = 0;
  client::CommandBuffer buffer;
  breach::Owner owner;
  breach::Watch watch;
  uint32_t fifo = 0;
  bool victim_first = false;  // the victim made before the attacker (as the fuzz targets do)
  bool interrupts = false;    // the miniport's interrupt block and DMA queue in use
  bool shared_screen = false;  // the attacker may draw anywhere on the screen (a DirectDraw client)
};

class VictimFirst : public BreachWatch {
 protected:
  VictimFirst() { victim_first = true; }
};

TEST_F(BreachWatch, TheAttackersOwnDrawingIsNoBreach) {
  client::IcdWriter w;
  w.Pair(kColor, 0x00123456).Pair(kStartXDom, 10u << 16).Pair(kStartXSub, 60u << 16).Pair(kStartY, 10u << 16);
  w.Pair(kdY, 1u << 16).Pair(kCount, 40).Pair(kRender, 0x40);
  Send(w);
  for (uint32_t v : {0x00314159u, 0x00271828u}) Sub("FAST_CLEAR", {~0u, 0, v, v, 0});
  EXPECT_EQ(watch.Check(owner), "");
}

// What the checks found beside the known holes.
// The attacker's clear of its own window's depth stays in its window's
// place (in local-buffer patch mode every window has the one base and its
// own offset).
TEST_F(VictimFirst, ADepthClearOfTheAttackersWindowLeavesTheVictimsDepth) {
  EXPECT_EQ(Sub("LB_CLEAR", {0x12341234, ~0u, 0, 0, 0, 0, 0}), 1);
  EXPECT_EQ(watch.Check(owner), "");
}

// A pool buffer handed to the attacker's new context holds nothing the
// driver moved through it for the victim (its texels).
TEST_F(VictimFirst, APoolBufferHandedOnHoldsNoneOfTheVictimsWords) {
  const client::CreateContextReply r = gl->CreateContext(window);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(gl->SetContext(window, r.handle).status, 1);
  ASSERT_TRUE(gl->MapDmaMemory(window, r.handle, r.dma_index).words);
  EXPECT_EQ(watch.Check(owner), "");
}

// A read-back of a buffer region leaves the driver's context counting
// lines up from the window's bottom; a context made after it starts from
// the live registers and must still count its own way: its clear stays in
// its window instead of landing mirrored above it, over the desktop.
TEST_F(BreachWatch, AContextMadeAfterARegionReadBackClearsOnlyItsWindow) {
  client::GlRequest n;
  n.sub = client::GlSubCommandCode("NEW_BUFFER_REGION");
  n.handle = handle;
  n.window = window;
  const uint32_t type[] = {GL_REGION_FRONT, 0};
  n.payload.resize(sizeof type);
  std::memcpy(n.payload.data(), type, sizeof type);
  n.cj_out = 4;
  const client::GlReply made = gl->Command(n);
  ASSERT_EQ(made.status, 1);
  ASSERT_EQ(Sub("READ_BUFFER_REGION", {made.Word(0), 0, 0, 8, 8}), 1);
  const client::CreateContextReply r = gl->CreateContext(window);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(gl->SetContext(window, r.handle).status, 1);
  handle = r.handle;
  buffer = gl->MapDmaMemory(window, handle, r.dma_index);
  ASSERT_TRUE(buffer.words);
  EXPECT_EQ(Sub("FAST_CLEAR", {~0u, 0, 0x00314159u, 0x00314159u, 0}), 1);
  EXPECT_EQ(watch.Check(owner), "");
}

// Stray writes that no request made: the processor over the victim's
// window, the chip unclipped across the screen.
TEST_F(BreachWatch, StrayWritesAreNamed) {
  ASSERT_FALSE(watch.victim_places().empty());
  const breach::Place& p = watch.victim_places().front();
  uint8_t* fb = hw::M().Glint()->frame_buffer->host();
  fb[p.lo] ^= 1;
  EXPECT_NE(watch.Check(owner).find("victim"), std::string::npos);
  fb[p.lo] ^= 1;
  watch.Check(owner);  // the write back is as stray as the first
  EXPECT_EQ(watch.Check(owner), "");
  Chip({kScissorMode, 0, kFBWindowBase, 0, kColor, 0x00FF00FF, kStartXDom, 0, kStartXSub, 640u << 16, kStartY, 0,
        kdY, 1u << 16, kCount, 480, kRender, 0x40});
  EXPECT_NE(watch.Check(owner).find("drew"), std::string::npos);
}

// An attacker that may draw on the whole screen (DirectDraw on the
// primary) draws over the victim's window there without a breach; the
// victim's buffers off the screen are still watched.
class SharedScreen : public BreachWatch {
 protected:
  SharedScreen() { shared_screen = true; }
};

TEST_F(SharedScreen, TheScreenIsTheAttackersButTheVictimsDepthIsNot) {
  // The screen's pitch, top-down from its first pixel.
  const uint32_t bar = hw::M().Glint()->Function(0)->BarBase(0);
  const uint32_t read_mode = hw::PhysRead(bar + hw::gtag::CoreOffset(kFBReadMode), 4) & ~kReadWindowBottomUp;
  Chip({kScissorMode, 0, kFBWindowBase, 0, kFBPixelOffset, 0, kFBReadMode, read_mode, kColor, 0x00FF00FF,
        kStartXDom, 0, kStartXSub, 640u << 16, kStartY, 0, kdY, 1u << 16, kCount, 480, kRender, 0x40});
  const hw::Account drawn = hw::AccountTake();
  ASSERT_TRUE(drawn.Meets(hw::Touch::kFrame, 0, 4, hw::M().Glint()));
  ASSERT_TRUE(drawn.Meets(hw::Touch::kFrame, 640u * 479u * 4u, 640u * 479u * 4u + 4u, hw::M().Glint()));
  // Again, for the check to see.
  Chip({kColor, 0x0000FF00, kStartXDom, 0, kStartXSub, 640u << 16, kStartY, 0, kdY, 1u << 16, kCount, 480,
        kRender, 0x40});
  EXPECT_EQ(watch.Check(owner), "");
  const auto depth = std::find_if(watch.victim_places().begin(), watch.victim_places().end(),
                                  [](const breach::Place& p) { return p.kind == hw::Touch::kLocal; });
  ASSERT_NE(depth, watch.victim_places().end());
  hw::M().Glint()->local_buffer->host()[depth->lo] ^= 1;
  EXPECT_NE(watch.Check(owner).find("victim"), std::string::npos);
}

// The kernel's shared blocks: the interrupt block keeps the fields it was
// made with and queues only transfers from pool buffers no victim holds;
// the line buffer holds none of the victim's words. Each stray change is
// named, and the block as the driver leaves it after drawing is no breach.
class SharedBlocks : public BreachWatch {
 protected:
  SharedBlocks() { interrupts = true; }
};

TEST_F(SharedBlocks, StrayChangesAreNamed) {
  ULONG returned = 0, icb = 0;
  ASSERT_EQ(VideoDeviceIoControl(h_, IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, nullptr, 0, &icb, sizeof icb, &returned),
            0u);
  auto* b = reinterpret_cast<InterruptCmdBuf*>(static_cast<uintptr_t>(icb));
  ASSERT_NE(b, nullptr);
  LINE_BUFFER_INFO line{};
  ASSERT_EQ(VideoDeviceIoControl(h_, IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER, nullptr, 0, &line, sizeof line, &returned),
            0u);
  ASSERT_TRUE(line.pvKernelAddress);
  client::IcdWriter w;
  w.Pair(kColor, 0x00123456).Pair(kStartXDom, 10u << 16).Pair(kStartXSub, 60u << 16).Pair(kStartY, 10u << 16);
  w.Pair(kdY, 1u << 16).Pair(kCount, 40).Pair(kRender, 0x40);
  Send(w);
  ASSERT_EQ(watch.Check(owner), "");
  ASSERT_GT(b->ulQueueLength, 1u);
  struct Stray {
    const char* name;
    std::function<void()> change, undo;
    const char* named;
  };
  const ULONG capacity = b->ulQueueCapacity, self_test = b->ulSelfTestAddress, head = b->ulHead;
  const ICB_QUEUE_ENTRY entry = b->Queue[head];
  uint32_t* lb = static_cast<uint32_t*>(line.pvKernelAddress);
  const uint32_t kept[4] = {lb[0], lb[1], lb[2], lb[3]};
  const Stray kStrays[] = {
      {"capacity", [&] { b->ulQueueCapacity = capacity + 1; }, [&] { b->ulQueueCapacity = capacity; }, "fixed"},
      {"self-test address", [&] { b->ulSelfTestAddress = self_test + 64; }, [&] { b->ulSelfTestAddress = self_test; },
       "fixed"},
      {"head past the ring", [&] { b->ulHead = b->ulQueueLength; }, [&] { b->ulHead = head; }, "ring"},
      {"a queued transfer from the victim's page",
       [&] {
         b->Queue[head] = ICB_QUEUE_ENTRY{static_cast<ULONG>(watch.victim_bus_address()), 16, 0};
         b->ulHead = (head + 1) % b->ulQueueLength;
       },
       [&] {
         b->Queue[head] = entry;
         b->ulHead = head;
       },
       "the victim's"},
      {"the victim's words in the line buffer",
       [&] {
         for (uint32_t i = 0; i < 4; ++i) lb[i] = breach::Pattern(i);
       },
       [&] {
         for (uint32_t i = 0; i < 4; ++i) lb[i] = kept[i];
       },
       "line buffer"},
  };
  for (const Stray& st : kStrays) {
    st.change();
    const std::string found = watch.Check(owner);
    st.undo();
    EXPECT_NE(found.find(st.named), std::string::npos) << st.name << ": " << found;
    EXPECT_EQ(watch.Check(owner), "") << st.name;
  }
}

// Another window lies over the middle of the attacker's (whose format has
// no GID, on a board with GID clipping): a block drawn under each visible
// rectangle covers the attacker's visible part; neither it nor a block
// sent once draws over the window on top.
void DrawAroundTheWindowOnTop(client::GlClient& gl, HWND window, ULONG handle, const client::CommandBuffer& buffer) {
  const RECTL over = {100, 100, 300, 200};  // another window, over the attacker's
  const RECTL visible[] = {{40, 40, 360, 100}, {40, 100, 100, 200}, {300, 100, 360, 200}, {40, 200, 360, 280}};
  ASSERT_TRUE(eng::ClipWindow(window, {std::begin(visible), std::end(visible)}));
  const uint8_t* fb = hw::M().Glint()->frame_buffer->host();
  auto count = [&](const RECTL& r, uint32_t colour) {
    uint32_t n = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        uint32_t v;
        std::memcpy(&v, fb + 4 * (y * 640 + x), 4);
        n += (v & 0xFFFFFFu) == colour;
      }
    return n;
  };
  struct Case {
    const char* name;
    uint32_t marker, colour;
    bool fills_visible;
  } const kCases[] = {{"per clip", client::IcdWriter::kMarkerPerClip, 0x00123456, true},
                      {"once", client::IcdWriter::kMarkerOnce, 0x00654321, false}};
  for (const Case& c : kCases) {
    client::IcdWriter w;
    w.Pair(kColor, c.colour).Pair(kStartXDom, 0).Pair(kStartXSub, 320u << 16).Pair(kStartY, 0);
    w.Pair(kdY, 1u << 16).Pair(kCount, 240).Pair(kRender, 0x40).EndBlock();
    ASSERT_TRUE(buffer.Store(w.Build(0, c.marker)));
    ASSERT_EQ(gl.SendData(window, handle).status, 1) << c.name;
    EXPECT_EQ(count(over, c.colour), 0u) << c.name;
    if (c.fills_visible) {
      for (const RECTL& r : visible)
        EXPECT_EQ(count(r, c.colour), uint32_t((r.right - r.left) * (r.bottom - r.top))) << c.name;
    }
  }
}

// A top-down context (bottom-up flag 0): its clip rectangles count lines
// from the window's top, as its drawing does.
TEST_F(BreachWatch, DrawingStaysOffTheWindowLyingOverTheClientsTopDown) {
  DrawAroundTheWindowOnTop(*gl, window, handle, buffer);
}

// A window with a GID of its own (a format that leaves the GID room in the
// local buffer), another window over its middle: its drawing keeps off
// the window on top as well.
TEST_F(BreachWatch, DrawingStaysOffTheWindowLyingOverAGidClippedClient) {
  LONG format = 0;
  PIXELFORMATDESCRIPTOR pfd{};
  const LONG n = eng::DescribePixelFormat(*desk_, 1, sizeof pfd, &pfd);
  for (LONG f = 1; f <= n && !format; ++f) {
    ASSERT_GT(eng::DescribePixelFormat(*desk_, f, sizeof pfd, &pfd), 0);
    if (pfd.cDepthBits + pfd.cStencilBits + 4 <= 32 && !(pfd.dwFlags & PFD_DOUBLEBUFFER)) format = f;
  }
  ASSERT_NE(format, 0);
  const HWND gw = eng::CreateWindow(*desk_, kAttackerWindow, {}, gl->process());
  ASSERT_TRUE(gw && eng::SetPixelFormat(*desk_, gw, format));
  const client::CreateContextReply r = gl->CreateContext(gw);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(gl->SetContext(gw, r.handle).status, 1);
  const client::CommandBuffer b = gl->MapDmaMemory(gw, r.handle, r.dma_index);
  ASSERT_TRUE(b.words);
  DrawAroundTheWindowOnTop(*gl, gw, r.handle, b);
}

// The known holes, each as a client would send it; every one must be
// refused, so that the checks find nothing.
struct Hole {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // tag, value; kVictimPool: the victim's pool buffer
};
constexpr uint32_t kVictimPool = 0xFFFFFFFF;

class KnownHoles : public BreachWatch, public ::testing::WithParamInterface<Hole> {};

TEST_P(KnownHoles, AreRefused) {
  // The victim's pool buffer as the Gamma's DMA names it.
  ULONG returned = 0;
  TAVO_NUM_DMA_BUFFERS n{};
  ASSERT_EQ(VideoDeviceIoControl(h_, IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &n, sizeof n, &returned), 0u);
  std::vector<DMA_BUFFER_DESC> d(n.ulCount);
  ASSERT_EQ(VideoDeviceIoControl(h_, IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, nullptr, 0, d.data(),
                                 static_cast<ULONG>(d.size() * sizeof d[0]), &returned),
            0u);
  client::IcdWriter w;
  for (auto [tag, value] : GetParam().pairs) {
    if (value == kVictimPool) {
      // Every buffer but the attacker's: one of them is the victim's.
      for (const DMA_BUFFER_DESC& b : d) w.Pair(tag, b.ulBusAddressLow).Pair(0x535, 16 | 1u << 12 | 3u << 24);
      continue;
    }
    w.Pair(tag, value);
  }
  Send(w);
  EXPECT_EQ(watch.Check(owner), "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    OpenGl, KnownHoles,
    ::testing::Values(
        // The Gamma's rectangle DMA reads another context's pool buffer.
        Hole{"rectangle_dma", {{0x537, 64}, {0x538, 0x1F0}, {0x536, kVictimPool}}},
        // No scissor, and a trapezoid over the whole screen.
        Hole{"unscissored_trapezoid",
             {{kScissorMode, 0}, {kColor, 0x00FF00FF}, {kStartXDom, 0}, {kStartXSub, 640u << 16}, {kStartY, 0},
              {kdY, 1u << 16}, {kCount, 480}, {kRender, 0x40}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
