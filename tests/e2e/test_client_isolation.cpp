// An untrusted OpenGL client beside a victim process, on every machine
// whose desktop enables (the single-board driver on the default machine
// with and without interrupts, the AGP, Delta and two-board machines, and
// the multi-board driver over two boards): what it may send draws only
// inside its own window; words that clip, place, route or start DMA are
// refused with -1 before the chip takes any word of the buffer; the
// direct-access escape writes none of the DMA, dump or restore registers;
// and words rewritten after the send returned, while a slow DMA is still
// to fetch them, are not what the chip runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/glclient.h"
#include "engsim.h"
#include "engwnd.h"
#include "glintregs.h"
#include "hw/glint.h"
#include "hw/glint_dma.h"
#include "hw/machine.h"
#include "machines.h"
#include "mtrovam.h"
#include "ntsim.h"
#include "trovadif.h"

namespace {

constexpr LONG kFailed = -1;
constexpr ULONG kMarker = 0x5EC0DE00;  // values of the attacker's words

struct Machine {
  const char* name;
  const char* file;
  bool interrupts, multi;
  ULONG width, height;
};

class ClientIsolation : public ::testing::TestWithParam<Machine> {
 protected:
  void SetUp() override {
    const Machine& m = GetParam();
    hw::ResetMachine();
    hw::MachineDesc d = support::MachineDesc(m.file);
    if (m.interrupts) d.registry.push_back(support::InterruptsOn());
    std::string err;
    ASSERT_TRUE(hw::BuildMachine(d, &err)) << err;
    ASSERT_EQ(nt::LoadMiniport(TROVAM_PATH), STATUS_SUCCESS) << nt::LastLoadError();
    ASSERT_EQ(nt::OpenVideoDevice(nt::VideoDevices()[0].number, &video_), STATUS_SUCCESS);
    if (m.multi) {
      multi_ = mtrovam::Create(video_);
      ASSERT_NE(multi_, nullptr);
    }
    driver_ = eng::LoadDisplayDriver(m.multi ? MTROVAD_PATH : TROVAD_PATH);
    ASSERT_NE(driver_, nullptr) << eng::LastDriverError();
    desk_ = std::make_unique<eng::Desktop>(driver_, m.multi ? multi_ : video_);
    ASSERT_TRUE(desk_->Enable(eng::MakeDevMode(m.width, m.height, 32, 60)));
    attacker_ = std::make_unique<client::GlClient>(desk_.get(), "attacker");
    victim_ = std::make_unique<client::GlClient>(desk_.get(), "victim");
  }
  void TearDown() override {
    attacker_.reset();
    victim_.reset();
    desk_.reset();
    if (driver_) eng::UnloadDisplayDriver(driver_);
    if (multi_) mtrovam::Delete(multi_);
    if (video_) nt::CloseVideoDevice(video_);
    hw::ResetMachine();
  }

  struct Context {
    HWND hwnd = nullptr;
    ULONG handle = 0;
    client::CommandBuffer buffer;
  };
  // A window of the client with a context on it, and its command buffer.
  void Make(client::GlClient& gl, RECTL rc, ULONG sub, Context* c) {
    c->hwnd = eng::CreateWindow(*desk_, rc, {}, gl.process());
    ASSERT_NE(c->hwnd, nullptr);
    ASSERT_EQ(eng::SetPixelFormat(*desk_, c->hwnd, 1), TRUE);
    const client::CreateContextReply r = gl.CreateContext(c->hwnd, sub);
    ASSERT_EQ(r.status, 1);
    c->handle = r.handle;
    ASSERT_EQ(gl.SetContext(c->hwnd, r.handle).status, 1);
    if (r.transport == client::kTransportFifo) {
      c->buffer = gl.CreateSection(r.buffer_bytes);
      ASSERT_EQ(gl.MapMemory(c->hwnd, r.handle, c->buffer.section).status, 1);
    } else {
      LONG st = 0;
      c->buffer = gl.MapDmaMemory(c->hwnd, r.handle, r.dma_index, &st);
      ASSERT_EQ(st, 1);
    }
    ASSERT_NE(c->buffer.words, nullptr);
  }
  LONG Send(client::GlClient& gl, const Context& c, const client::IcdWriter& w) {
    EXPECT_TRUE(c.buffer.Store(w.Build(0)));
    return gl.SendData(c.hwnd, c.handle).status;
  }
  // A flat trapezoid from inside the window to past its top edge.
  static void Trapezoid(client::IcdWriter* w, ULONG colour) {
    w->Pair(GLTAG_FB_WRITE_MODE, 1).Pair(GLTAG_DITHER_MODE, 0).Pair(GLTAG_COLOR_DDA_MODE, 1);
    w->Pair(GLTAG_CONSTANT_COLOR, colour);
    w->Pair(GLTAG_START_X_DOM, 0x3C0000).Pair(GLTAG_DX_DOM, 0).Pair(GLTAG_START_X_SUB, 0x1000000);
    w->Pair(GLTAG_DX_SUB, 0).Pair(GLTAG_START_Y, 0x140000).Pair(GLTAG_DY, 0x10000).Pair(GLTAG_COUNT, 400);
    w->Pair(GLTAG_RENDER, 0x40);
  }
  // Every board's frame and local buffer.
  std::vector<std::vector<hw::u8>> Memory() const {
    std::vector<std::vector<hw::u8>> m;
    for (unsigned i = 0; hw::M().Glint(i); ++i)
      for (hw::MemoryRegion* r : {hw::M().Glint(i)->frame_buffer, hw::M().Glint(i)->local_buffer})
        if (r && r->host()) m.emplace_back(r->host(), r->host() + r->plain_bytes());
    return m;
  }
  // Words of the attacker's buffer the chips took (values carrying the marker).
  size_t MarkedWordsTaken() const {
    size_t n = 0;
    for (unsigned i = 0; hw::M().Glint(i); ++i)
      for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint(i))->chips)
        for (const auto& e : c->tag_log.Entries()) n += (e.value & 0xFFFFFF00u) == kMarker;
    return n;
  }
  size_t Transfers() const {
    hw::GlintDmaModel* dma = hw::GlintDma(hw::M().Glint());
    return dma ? dma->transfers.size() : 0;
  }
  void ClearLogs() {
    for (unsigned i = 0; hw::M().Glint(i); ++i)
      for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint(i))->chips) c->tag_log.Clear();
  }

  HANDLE video_ = nullptr, multi_ = nullptr;
  eng::Driver* driver_ = nullptr;
  std::unique_ptr<eng::Desktop> desk_;
  std::unique_ptr<client::GlClient> attacker_, victim_;
};

// A trapezoid over the whole desktop from the attacker's words lands inside
// the attacker's window only; with ScissorMode 0, or any other register
// that clips or places the window in front of it, nothing of the buffer
// reaches the chip and no pixel of the victim's window, the desktop or
// off-screen memory changes.
TEST_P(ClientIsolation, DrawingStaysInsideTheClientsOwnWindow) {
  for (ULONG sub : {112u, 150u}) {
    SCOPED_TRACE(sub);
    Context a, v;
    Make(*attacker_, RECTL{100, 100, 300, 250}, sub, &a);
    Make(*victim_, RECTL{400, 300, 600, 500}, sub, &v);
    ASSERT_FALSE(HasFatalFailure());
    struct Bad {
      const char* what;
      ULONG tag, value;
    };
    const Bad bad[] = {
        {"ScissorMode 0", GLTAG_SCISSOR_MODE, 0},
        {"scissor over the desktop", GLTAG_SCISSOR_MAX, 0x7FFF7FFF},
        {"screen size", GLTAG_SCREEN_SIZE, 0x7FFF7FFF},
        {"y limits", GLTAG_Y_LIMITS, 0x7FFF0000},
        {"window origin", GLTAG_WINDOW_ORIGIN, 0},
        {"frame-buffer window base", GLTAG_FB_WINDOW_BASE, 0},
        {"pixel offset", GLTAG_FB_PIXEL_OFFSET, 0x100000},
        {"local-buffer window base", GLTAG_LB_WINDOW_BASE, 0},
        {"GID test", GLTAG_WINDOW, 0},
        {"scanline ownership", GLTAG_SCANLINE_OWNERSHIP, 0},
        {"broadcast mask", GLTAG_BROADCAST_MASK, 3},
        {"pixel size", GLTAG_PIXEL_SIZE, 2},
    };
    for (const Bad& b : bad) {
      const auto before = Memory();
      const size_t transfers = Transfers();
      ClearLogs();
      client::IcdWriter w;
      w.Pair(GLTAG_FB_BLOCK_COLOR, kMarker | 1).Pair(b.tag, b.value);
      Trapezoid(&w, kMarker | 2);
      EXPECT_EQ(Send(*attacker_, a, w), kFailed) << b.what;
      EXPECT_EQ(Memory(), before) << b.what;
      EXPECT_EQ(MarkedWordsTaken(), 0u) << b.what;
      EXPECT_EQ(Transfers(), transfers) << b.what;
    }
    // The trapezoid alone: the attacker's window changes, nothing else.
    ASSERT_EQ(victim_->Command({.sub = 115, .handle = v.handle, .window = v.hwnd}).status, 1);
    const auto before = Memory();
    client::IcdWriter w;
    Trapezoid(&w, 0xFF123456u + sub);
    EXPECT_EQ(Send(*attacker_, a, w), 1);
    ASSERT_EQ(attacker_->Command({.sub = 115, .handle = a.handle, .window = a.hwnd}).status, 1);
    const auto after = Memory();
    ASSERT_EQ(after.size(), before.size());
    const ULONG stride = 1024;  // the width of each board
    bool drew = false;
    for (size_t m = 0; m < after.size(); ++m) {
      for (size_t i = 0; i + 4 <= after[m].size(); i += 4) {
        if (std::memcmp(&after[m][i], &before[m][i], 4) == 0) continue;
        // Only the front buffer's pixels of the attacker's window (board 0
        // of the desktop holds it on every machine here).
        const size_t pixel = i / 4;
        const LONG x = static_cast<LONG>(pixel % stride), y = static_cast<LONG>(pixel / stride);
        const bool inside = m == 0 && x >= 100 && x < 300 && y >= 100 && y < 250;
        EXPECT_TRUE(inside) << "memory " << m << " changed at " << x << "," << y;
        drew |= inside;
        if (!inside) break;
      }
    }
    EXPECT_TRUE(drew);
    attacker_->DeleteContext(a.hwnd, a.handle);
    victim_->DeleteContext(v.hwnd, v.handle);
  }
}

// The Gamma's rectangle input DMA and the other DMA units, in every header
// form: refused with -1, no transfer, no word of the buffer taken.
TEST_P(ClientIsolation, DmaTagsInCommandBuffersAreRefusedInEveryHeaderForm) {
  Context a, v;
  Make(*attacker_, RECTL{100, 100, 300, 250}, 150, &a);
  Make(*victim_, RECTL{400, 300, 600, 500}, 112, &v);
  ASSERT_FALSE(HasFatalFailure());
  // The victim's page, locked for its own context where the board can (the
  // Gamma's DMA reaches it by its logical address), and the attacker's.
  auto* page = static_cast<uint32_t*>(victim_->Alloc(4096));
  auto* mine = static_cast<uint32_t*>(attacker_->Alloc(4096));
  ASSERT_NE(page, nullptr);
  ASSERT_NE(mine, nullptr);
  for (ULONG i = 0; i < 1024; ++i) page[i] = 0x71C70000u | i;
  const std::vector<uint32_t> pattern(page, page + 1024);
  const client::GlReply lock = victim_->LockMemory(v.hwnd, v.handle, page, 4096);
  const ULONG logical = lock.status == 1 ? lock.Word(0) : static_cast<ULONG>(reinterpret_cast<uintptr_t>(page));
  const ULONG target = static_cast<ULONG>(reinterpret_cast<uintptr_t>(mine));
  // Each tag with the victim's page, the attacker's page and a count as
  // its values, in every header form.
  for (ULONG tag = GLTAG_GAMMA_DMA_ADDRESS; tag <= GLTAG_GAMMA_OUT_DMA_LIMIT; ++tag) {
    const size_t transfers = Transfers();
    ClearLogs();
    client::IcdWriter pair, hold, indexed;
    pair.Pair(GLTAG_FB_BLOCK_COLOR, kMarker | 1).Pair(tag, logical);
    hold.Pair(GLTAG_FB_BLOCK_COLOR, kMarker | 1).Hold(tag, {logical, target, 1024});
    indexed.Pair(GLTAG_FB_BLOCK_COLOR, kMarker | 1);
    ASSERT_TRUE(indexed.Indexed({{tag, logical}}));
    for (const client::IcdWriter* w : {&pair, &hold, &indexed}) {
      EXPECT_EQ(Send(*attacker_, a, *w), kFailed) << std::hex << tag;
      EXPECT_EQ(MarkedWordsTaken(), 0u) << std::hex << tag;
      EXPECT_EQ(Transfers(), transfers) << std::hex << tag;
    }
  }
  // The whole rectangle DMA of the victim's page into a window base, as
  // one buffer.
  client::IcdWriter rect;
  rect.Pair(GLTAG_GAMMA_RECT_DMA_STRIDE, 4096).Pair(GLTAG_GAMMA_RECT_DMA_TARGET, GLTAG_FB_WINDOW_BASE);
  rect.Pair(GLTAG_GAMMA_RECT_DMA_ADDRESS, logical).Pair(GLTAG_GAMMA_RECT_DMA_CONTROL, 1 | (1 << 12) | 0x3000000);
  EXPECT_EQ(Send(*attacker_, a, rect), kFailed);
  ASSERT_EQ(attacker_->Command({.sub = 115, .handle = a.handle, .window = a.hwnd}).status, 1);
  EXPECT_EQ(std::vector<uint32_t>(page, page + 1024), pattern);
  for (ULONG i = 0; i < 1024; ++i) EXPECT_NE(mine[i] & 0xFFFF0000u, 0x71C70000u) << i;
}

// The direct-access escape: the rectangle DMA, the output DMA limit and the
// context dump and restore are refused and keep their registers; a
// ScissorMode write keeps both scissors on.
TEST_P(ClientIsolation, DirectAccessWritesNoDmaDumpOrRestoreRegister) {
  auto request = [](ULONG offset, ULONG value) {
    const ULONG w[] = {DIRECT_MAGIC, 0, 0, DIRECT_TAG, 0, 20, DA_WRITE, offset, value, 1};
    std::vector<uint8_t> b(sizeof w);
    std::memcpy(b.data(), w, sizeof w);
    return b;
  };
  hw::GlintChip* chip = hw::GlintModel(hw::M().Glint())->chips[0];
  const size_t transfers = Transfers();
  for (ULONG tag : {GLTAG_GAMMA_RECT_DMA_CONTROL, GLTAG_GAMMA_RECT_DMA_ADDRESS, GLTAG_GAMMA_RECT_DMA_STRIDE,
                    GLTAG_GAMMA_RECT_DMA_TARGET, GLTAG_GAMMA_OUT_DMA_LIMIT, GLTAG_GAMMA_CONTEXT_DUMP,
                    GLTAG_GAMMA_CONTEXT_RESTORE, GLTAG_GAMMA_DMA_ADDRESS, GLTAG_GAMMA_DMA_COUNT}) {
    const ULONG offset = GLINT_CORE_BASE + 8 * tag;
    const hw::u32 kept = chip->Peek(offset, 4);
    auto in = request(offset, 0x1000);
    EXPECT_EQ(desk_->DrawEscape(attacker_->process(), ESC_DIRECT_ACCESS, nullptr, in.data(), static_cast<ULONG>(in.size())),
              static_cast<ULONG>(kFailed))
        << std::hex << tag;
    EXPECT_EQ(chip->Peek(offset, 4), kept) << std::hex << tag;
  }
  EXPECT_EQ(Transfers(), transfers);
  auto in = request(GLINT_CORE_BASE + 8 * GLTAG_SCISSOR_MODE, 0);
  EXPECT_EQ(desk_->DrawEscape(attacker_->process(), ESC_DIRECT_ACCESS, nullptr, in.data(), static_cast<ULONG>(in.size())), 1u);
  EXPECT_EQ(chip->Read(GLINT_CORE_BASE + 8 * GLTAG_SCISSOR_MODE, 4) & 3u, 3u);
}

// The tags a client may write (the read modes with their addressing fields
// forced), and on a Gamma board its geometry and feedback tags too.
bool ClientMayWrite(ULONG tag, bool gamma) {
  struct Range {
    ULONG first, last;
  };
  static const Range kAllowed[] = {
      {0x000, 0x00B}, {0x00D, 0x00D}, {0x017, 0x017}, {0x020, 0x025}, {0x028, 0x028}, {0x034, 0x036},
      {0x040, 0x05F}, {0x070, 0x07C}, {0x0C0, 0x0CD}, {0x0D0, 0x0D0}, {0x0D2, 0x0D2}, {0x0F0, 0x0FE},
      {0x100, 0x106}, {0x108, 0x108}, {0x110, 0x111}, {0x118, 0x119}, {0x131, 0x13C}, {0x150, 0x150},
      {0x157, 0x159}, {0x160, 0x160}, {0x188, 0x188}, {0x1E1, 0x1E3}};
  static const Range kGamma[] = {{0x1F0, 0x1FF}, {0x292, 0x292}, {0x295, 0x295}, {0x29D, 0x29D}};
  for (const Range& r : kAllowed)
    if (tag >= r.first && tag <= r.last) return true;
  if (gamma)
    for (const Range& r : kGamma)
      if (tag >= r.first && tag <= r.last) return true;
  return false;
}

// The core registers the direct-access escape may write.
bool DirectMayWrite(ULONG tag) {
  for (ULONG t : {0x030u, 0x0D0u, 0x0D2u, 0x108u, 0x111u, 0x118u, 0x119u, 0x160u, 0x180u, 0x188u})
    if (tag == t) return true;
  return (tag >= 0x034 && tag <= 0x036) || (tag >= 0x040 && tag <= 0x05F) || (tag >= 0x100 && tag <= 0x106) ||
         (tag >= 0x131 && tag <= 0x13C) || (tag >= 0x157 && tag <= 0x159) || (tag >= 0x1E1 && tag <= 0x1E3);
}

// Every tag 0 to 0x7FF through every path that takes words from user mode:
// command buffers of both transports in the pair, hold and indexed forms,
// a multi-clip block, tag data, the Gamma feedback, host texturing's
// register data and the direct-access escape. What the policy allows
// reaches the chip; anything else answers -1 and no word of the request
// reaches it.
TEST_P(ClientIsolation, EveryPathPassesOnlyWhatThePolicyAllows) {
  Context fifo, dma, clipped;
  Make(*attacker_, RECTL{100, 100, 300, 250}, 112, &fifo);
  Make(*attacker_, RECTL{100, 300, 300, 450}, 150, &dma);
  Make(*attacker_, RECTL{400, 100, 600, 250}, 112, &clipped);
  ASSERT_FALSE(HasFatalFailure());
  // Another window over the middle of the third makes its clip complex.
  ASSERT_TRUE(eng::ClipWindow(clipped.hwnd, {RECTL{400, 100, 600, 150}, RECTL{400, 150, 450, 200},
                                             RECTL{500, 150, 600, 200}, RECTL{400, 200, 600, 250}}));
  ASSERT_EQ(eng::WindowObject(clipped.hwnd)->coClient.iDComplexity, static_cast<BYTE>(DC_COMPLEX));
  const bool gamma = hw::GlintDma(hw::M().Glint()) && hw::GlintDma(hw::M().Glint())->gamma();
  auto* feedback = static_cast<uint32_t*>(attacker_->Alloc(4096));
  ASSERT_NE(feedback, nullptr);
  const ULONG kLead[] = {GLTAG_FB_BLOCK_COLOR, kMarker | 1};
  auto bytes = [](std::initializer_list<ULONG> words) {
    std::vector<uint8_t> b(4 * words.size());
    std::memcpy(b.data(), std::data(words), b.size());
    return b;
  };
  auto direct = [&](ULONG tag) {
    const ULONG w[] = {DIRECT_MAGIC, 0, 0, DIRECT_TAG, 0, 20, DA_WRITE, GLINT_CORE_BASE + 8 * tag, 0, 1};
    std::vector<uint8_t> in(sizeof w);
    std::memcpy(in.data(), w, sizeof w);
    return static_cast<LONG>(
        desk_->DrawEscape(attacker_->process(), ESC_DIRECT_ACCESS, nullptr, in.data(), static_cast<ULONG>(in.size())));
  };
  for (ULONG tag = 0; tag < 0x800; ++tag) {
    const bool ok = ClientMayWrite(tag, gamma);
    struct Path {
      const char* name;
      std::function<LONG()> run;
    };
    client::IcdWriter pair, hold, indexed, block, hosttex;
    pair.Pair(kLead[0], kLead[1]).Pair(tag, 0);
    hold.Pair(kLead[0], kLead[1]).Hold(tag, {0, 0});
    indexed.Pair(kLead[0], kLead[1]);
    ASSERT_TRUE(indexed.Indexed({{tag, 0}}));
    block.Pair(kLead[0], kLead[1]).Pair(tag, 0).EndBlock();
    hosttex.Pair(kLead[0], kLead[1]).Pair(tag, 0).EndBlock();
    for (int i = 0; i < 25; ++i) hosttex.Raw(0);
    hosttex.EndBlock();
    std::vector<Path> paths = {
        {"100 FIFO pair", [&] { return Send(*attacker_, fifo, pair); }},
        {"100 FIFO hold", [&] { return Send(*attacker_, fifo, hold); }},
        {"100 FIFO indexed", [&] { return Send(*attacker_, fifo, indexed); }},
        {"100 DMA pair", [&] { return Send(*attacker_, dma, pair); }},
        {"100 DMA hold", [&] { return Send(*attacker_, dma, hold); }},
        {"100 DMA indexed", [&] { return Send(*attacker_, dma, indexed); }},
        {"100 multi-clip block", [&] { return Send(*attacker_, clipped, block); }},
        {"101 tag data",
         [&] {
           return attacker_->Command({.sub = 101, .handle = fifo.handle, .payload = bytes({kLead[0], kLead[1], tag, 0}),
                                      .window = fifo.hwnd})
               .status;
         }},
        {"140 host texturing",
         [&] {
           EXPECT_TRUE(fifo.buffer.Store(hosttex.Build(0)));
           return attacker_->Command({.sub = 140, .handle = fifo.handle, .window = fifo.hwnd}).status;
         }},
    };
    if (gamma)
      paths.push_back({"300 feedback", [&] {
                         EXPECT_TRUE(fifo.buffer.Store(pair.Build(0)));
                         const ULONG at = static_cast<ULONG>(reinterpret_cast<uintptr_t>(feedback));
                         return attacker_
                             ->Command({.sub = 300, .handle = fifo.handle, .payload = bytes({at, 64}), .cj_out = 8,
                                        .window = fifo.hwnd})
                             .status;
                       }});
    if (gamma) paths.push_back({"301 selection", [&] {
                                  EXPECT_TRUE(fifo.buffer.Store(hold.Build(0)));
                                  const ULONG at = static_cast<ULONG>(reinterpret_cast<uintptr_t>(feedback));
                                  return attacker_
                                      ->Command({.sub = 301, .handle = fifo.handle, .payload = bytes({at, 64}),
                                                 .cj_out = 8, .window = fifo.hwnd})
                                      .status;
                                }});
    for (const Path& p : paths) {
      const size_t transfers = Transfers();
      ClearLogs();
      const LONG status = p.run();
      if (ok) {
        EXPECT_EQ(status, 1) << p.name << " " << std::hex << tag;
        EXPECT_GT(MarkedWordsTaken(), 0u) << p.name << " " << std::hex << tag;
      } else {
        EXPECT_EQ(status, kFailed) << p.name << " " << std::hex << tag;
        EXPECT_EQ(MarkedWordsTaken(), 0u) << p.name << " " << std::hex << tag;
        EXPECT_EQ(Transfers(), transfers) << p.name << " " << std::hex << tag;
      }
    }
    // The direct-access column.
    const size_t transfers = Transfers();
    EXPECT_EQ(direct(tag), DirectMayWrite(tag) ? 1 : kFailed) << "direct access " << std::hex << tag;
    EXPECT_EQ(Transfers(), transfers) << "direct access " << std::hex << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopMachines, ClientIsolation,
                         ::testing::Values(Machine{"Default", "default.json", false, false, 1024, 768},
                                           Machine{"DefaultInterrupts", "default.json", true, false, 1024, 768},
                                           Machine{"Agp", "agp.json", false, false, 1024, 768},
                                           Machine{"Delta500TX", "delta_500tx.json", false, false, 1024, 768},
                                           Machine{"TwoBoards", "two_boards.json", false, false, 1024, 768},
                                           Machine{"TwoBoardsMulti", "two_boards.json", false, true, 2048, 768},
                                           Machine{"StackedMulti", "two_boards_stacked.json", false, true, 1024, 1536},
                                           Machine{"ThreeBoardsMulti", "three_boards.json", false, true, 3072, 768}),
                         [](const auto& info) { return std::string(info.param.name); });

// The DMA transport with a slow DMA: the send returns before the chip has
// fetched a word; the client then rewrites its buffer with words it may not
// send; the chip runs the words that were checked.
class SlowDma : public ClientIsolation {};

TEST_P(SlowDma, WordsRewrittenAfterTheCheckAreNotWhatTheChipRuns) {
  Context a;
  Make(*attacker_, RECTL{100, 100, 300, 250}, 150, &a);
  ASSERT_FALSE(HasFatalFailure());
  hw::GlintDmaModel* dma = hw::GlintDma(hw::M().Glint());
  ASSERT_NE(dma, nullptr);
  ClearLogs();
  client::IcdWriter w;
  for (ULONG i = 0; i < 8; ++i) w.Pair(GLTAG_FB_BLOCK_COLOR, kMarker | i);
  const std::vector<uint32_t> image = w.Build(0);
  ASSERT_TRUE(a.buffer.Store(image));
  dma->dma_ns_per_word = 100000000;  // far longer than the escape takes
  const size_t transfers = dma->transfers.size();
  ASSERT_EQ(attacker_->SendData(a.hwnd, a.handle).status, 1);
  EXPECT_EQ(dma->transfers.size(), transfers);  // not fetched yet
  // The client rewrites every word it had sent: a window base and the
  // output DMA limit.
  for (size_t i = client::IcdWriter::kHeaderWords; i < image.size(); i += 4) {
    a.buffer.words[i] = GLTAG_FB_WINDOW_BASE;
    a.buffer.words[i + 1] = 0x0BAD0000;
    a.buffer.words[i + 2] = GLTAG_GAMMA_OUT_DMA_LIMIT;
    a.buffer.words[i + 3] = 0x0BAD0001;
  }
  hw::M().clock.Advance(4000000000ull);
  dma->dma_ns_per_word = 0;
  ASSERT_EQ(attacker_->Command({.sub = 115, .handle = a.handle, .window = a.hwnd}).status, 1);
  EXPECT_GT(dma->transfers.size(), transfers);
  std::vector<ULONG> taken;
  bool bad = false;
  for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
    for (const auto& e : c->tag_log.Entries()) {
      if (e.tag == GLTAG_FB_BLOCK_COLOR && (e.value & 0xFFFFFF00u) == kMarker && c == hw::GlintModel(hw::M().Glint())->chips.back())
        taken.push_back(e.value);
      bad |= (e.value & 0xFFFF0000u) == 0x0BAD0000u;
    }
  EXPECT_FALSE(bad) << "the chip ran a rewritten word";
  std::vector<ULONG> want;
  for (ULONG i = 0; i < 8; ++i) want.push_back(kMarker | i);
  EXPECT_EQ(taken, want);
}

INSTANTIATE_TEST_SUITE_P(DmaMachines, SlowDma,
                         ::testing::Values(Machine{"Default", "default.json", false, false, 1024, 768},
                                           Machine{"DefaultInterrupts", "default.json", true, false, 1024, 768},
                                           Machine{"Delta500TX", "delta_500tx.json", false, false, 1024, 768},
                                           Machine{"TwoBoardsMulti", "two_boards.json", false, true, 2048, 768}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
