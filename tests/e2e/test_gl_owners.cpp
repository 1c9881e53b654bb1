// OpenGL windows and tables have owners, end to end on every machine whose
// desktop enables OpenGL (single-board and multi-board drivers): a window
// belongs to the process that set its pixel format, and every escape that
// names it from another process is refused with -12 and changes nothing of
// the owner's (board memory, layer palette, page-flip state, bindings);
// render-context slots and texture objects are shared out so that one
// process cannot take them all, and its end gives its share back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/glclient.h"
#include "driver_stack.h"
#include "engsim.h"
#include "engwnd.h"
#include "hw/board.h"
#include "hw/machine.h"
#include "machines.h"
#include "mtrovam.h"
#include "ntsim.h"

namespace {

// The sub-commands the cases send (the contract's codes).
constexpr ULONG kSendData = GLINT_CMD_SEND_DATA, kTagData = GLINT_CMD_TAG_DATA, kReadPixels = GLINT_CMD_READ_PIXELS,
                kFastClear = GLINT_CMD_FAST_CLEAR, kSetContext = GLINT_CMD_SET_CONTEXT,
                kCreateContext = GLINT_CMD_CREATE_CONTEXT, kAlphaBlend = GLINT_CMD_ALPHA_BLEND_MODE,
                kSetPalette = GLINT_CMD_SET_LAYER_PALETTE, kGetPalette = GLINT_CMD_GET_LAYER_PALETTE,
                kRealizePalette = GLINT_CMD_REALIZE_LAYER_PALETTE, kSwapLayers = GLINT_CMD_SWAP_LAYER_BUFFERS,
                kLBClear = GLINT_CMD_LB_CLEAR, kPageFlip = GLINT_CMD_HEIDI_PAGE_FLIP,
                kCreateTexture = GLINT_CMD_CREATE_TMAP, kDeleteTexture = GLINT_CMD_DELETE_TMAP,
                kSetTexture = GLINT_CMD_SET_TMAP, kReadTexture = GLINT_CMD_READ_TMAP_DATA,
                kSwapHint = GLINT_CMD_ADD_SWAP_HINT_RECT, kSetContextGid = GLINT_CMD_SET_CONTEXT_GID,
                kNewRegion = GLINT_CMD_NEW_BUFFER_REGION, kDrawRegion = GLINT_CMD_DRAW_BUFFER_REGION;
constexpr LONG kBadWindow = GLS_BAD_WINDOW;
constexpr ULONG kPageFlipQuery = GL_PAGEFLIP_QUERY, kPageFlipLeave = GL_PAGEFLIP_LEAVE;
constexpr ULONG kReadDepth = GL_READ_KIND_DEPTH, kReadWords = 3;
constexpr ULONG kDoubleBuffered = 2;  // the second format: double-buffered RGBA
constexpr ULONG kTextureRecordBytes = TMAP_REPLY_BYTES;
constexpr LONG kNoSuchTexture = GLS_TEX_NO_TEXTURE, kNoTextureToRead = GLS_TEX_READ_NONE;

struct Desk {
  const char* name;
  const char* file;
  bool multi;       // the multi-board driver over every board
  bool interrupts;  // the interrupt-driven DMA queue on
  ULONG width, height;
  RECTL victim;     // the victim's window (across the boards' edge on two)
};

std::vector<uint8_t> Words(const std::vector<ULONG>& words) {
  std::vector<uint8_t> b(4 * words.size());
  if (!words.empty()) std::memcpy(b.data(), words.data(), b.size());
  return b;
}

class GlOwners : public DriverStackTest<::testing::TestWithParam<Desk>> {
 protected:
  void SetUp() override {
    hw::ResetMachine();
    hw::MachineDesc d = support::MachineDesc(GetParam().file);
    if (GetParam().interrupts) d.registry.push_back(support::InterruptsOn());
    ASSERT_TRUE(support::Build(d));
    if (!GetParam().multi) {
      EnableDesktop(GetParam().width, GetParam().height, 32, 60);
      return;
    }
    EnableMultiDesktop(GetParam().width, GetParam().height, 32, 60);
  }
  void TearDown() override {
    victim_.reset();
    attacker_.reset();
    UnloadDrivers();
    for (const auto& f : nt::DriverFaults()) ADD_FAILURE() << f.what << " (code " << std::hex << f.code << ")";
    hw::ResetMachine();
  }

  // A process with a window of the double-buffered format at the
  // rectangle, and a context made on it and bound to it.
  struct Party {
    std::unique_ptr<client::GlClient> gl;
    HWND hwnd = nullptr;
    ULONG handle = 0;
  };
  void Make(Party* p, const char* name, const RECTL& client) {
    p->gl = std::make_unique<client::GlClient>(desk_.get(), name);
    p->hwnd = eng::CreateWindow(*desk_, client, {}, p->gl->process());
    ASSERT_NE(p->hwnd, nullptr);
    // The engine asks in the window's own process.
    ASSERT_TRUE(eng::SetPixelFormat(*desk_, p->hwnd, kDoubleBuffered));
    const client::CreateContextReply r = p->gl->CreateContext(p->hwnd);
    ASSERT_EQ(r.status, 1);
    p->handle = r.handle;
    ASSERT_EQ(p->gl->SetContext(p->hwnd, p->handle).status, 1);
  }
  void Parties() {
    victim_ = std::make_unique<Party>();
    Make(victim_.get(), "victim", GetParam().victim);
    attacker_ = std::make_unique<Party>();
    Make(attacker_.get(), "attacker", RECTL{40, 400, 240, 560});
  }

  static client::GlRequest Req(ULONG sub, ULONG handle, const std::vector<ULONG>& payload, ULONG cj_out,
                               HWND window) {
    client::GlRequest r;
    r.sub = sub;
    r.handle = handle;
    r.payload = Words(payload);
    r.cj_out = cj_out;
    r.window = window;
    return r;
  }

  // Everything of the boards' memories: frame and local buffers, in order.
  template <class F>
  static void EachMemory(F f) {
    for (unsigned i = 0; hw::GlintBoard* b = hw::M().Glint(i); ++i)
      for (const hw::MemoryRegion* m : {b->frame_buffer, b->local_buffer})
        if (m && m->host()) f(m->host(), m->plain_bytes());
  }
  static std::vector<uint8_t> Memories() {
    std::vector<uint8_t> all;
    EachMemory([&](const uint8_t* p, uint32_t n) { all.insert(all.end(), p, p + n); });
    return all;
  }
  static bool SameMemories(const std::vector<uint8_t>& was) {
    size_t at = 0;
    bool same = true;
    EachMemory([&](const uint8_t* p, uint32_t n) {
      same = same && at + n <= was.size() && std::memcmp(was.data() + at, p, n) == 0;
      at += n;
    });
    return same && at == was.size();
  }

  // What the owner sees of its window: its layer palette's first four
  // entries, its page-flip state, and its context's binding.
  struct Seen {
    std::vector<uint8_t> palette;
    LONG page_flip = 0;
    LONG bound = 0;
    ULONG db_mode = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen Look() {
    Party& v = *victim_;
    Seen s;
    const client::GlReply p = v.gl->Command(Req(kGetPalette, 0, {0, 4}, 16, v.hwnd));
    EXPECT_EQ(p.status, 1);
    s.palette = p.out;
    s.page_flip = v.gl->Command(Req(kPageFlip, 0, {kPageFlipQuery}, 0, v.hwnd)).status;
    const client::GlReply b = v.gl->SetContext(v.hwnd, v.handle);
    s.bound = b.status;
    s.db_mode = b.Word(0);
    return s;
  }

  HANDLE multi_ = nullptr;
  std::unique_ptr<Party> victim_, attacker_;
};

// Every sub-command that names a window, sent by the attacker on the
// victim's window (with the attacker's own context where one is taken):
// -12, nothing of the boards' memories changed, no reply, and the victim
// sees its palette, page-flip state and binding as before. The owner's own
// requests then pass the window check.
TEST_P(GlOwners, AnotherProcesssWindowIsRefusedAndLeftAsItWas) {
  Parties();
  Party& v = *victim_;
  Party& a = *attacker_;
  ASSERT_EQ(v.gl->Command(Req(kSetPalette, 0, {0, 4, 0x11, 0x22, 0x33, 0x44}, 0, v.hwnd)).status, 1);
  // The attacker's own window works for it.
  ASSERT_EQ(a.gl->Command(Req(kSetPalette, 0, {0, 4, 0xB0, 0xB1, 0xB2, 0xB3}, 0, a.hwnd)).status, 1);
  const Seen before = Look();
  ASSERT_EQ(before.palette, Words({0x11, 0x22, 0x33, 0x44}));

  // owner: the owner's answer to the same request with its own context, or
  // kPasses where it hangs on the board and the request's other words (any
  // answer but the window's and the context's refusals). An extension the
  // desktop does not offer answers 0 to both before any window is looked at.
  constexpr LONG kPasses = -1000;
  struct Case {
    const char* name;
    ULONG sub;
    bool context;  // the sender's own context at offset 16
    std::vector<ULONG> payload;
    ULONG cj_out;
    LONG owner;
    bool extension;
  };
  const std::vector<Case> cases = {
      {"create context", kCreateContext, false, {}, 24, 1, false},
      {"bind", kSetContext, true, {}, 4, 1, false},
      {"bind with GID", kSetContextGid, true, {}, 8, 1, false},
      {"set layer palette", kSetPalette, false, {0, 4, 0xBAD0, 0xBAD1, 0xBAD2, 0xBAD3}, 0, 1, false},
      {"get layer palette", kGetPalette, false, {0, 4}, 16, 1, false},
      {"realize layer palette", kRealizePalette, false, {0}, 0, kPasses, false},
      {"swap layer buffers", kSwapLayers, false, {}, 0, kPasses, false},
      {"leave page flip", kPageFlip, false, {kPageFlipLeave}, 0, kPasses, false},
      {"swap hint", kSwapHint, false, {0, 16, 16}, 0, kPasses, true},
      {"new buffer region", kNewRegion, false, {0, 0}, 4, kPasses, true},
      {"depth clear", kLBClear, true, {0x1234, 0xFFFFFFFF, 0, 0, 0, 0, 0}, 0, 1, false},
      {"depth read", kReadPixels, true, {0, 0, 4, 4, kReadDepth, kReadWords, 0}, 0, kPasses, false},
      {"fast clear", kFastClear, true, {0, 0, 0, 0, 0}, 0, kPasses, false},
      {"alpha blend", kAlphaBlend, true, {0x55}, 0, 1, false},
      {"tag data", kTagData, true, {0x102, 0x55}, 0, 1, false},
      {"send data", kSendData, true, {}, 0, kPasses, false},
  };
  std::vector<uint8_t> memories = Memories();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client::GlRequest r = Req(c.sub, c.context ? a.handle : 0, {}, c.cj_out, v.hwnd);
    r.payload = Words(c.payload);
    const client::GlReply got = a.gl->Command(r);
    EXPECT_EQ(got.out, std::vector<uint8_t>(c.cj_out, 0));
    EXPECT_TRUE(SameMemories(memories)) << "the boards' memories changed";
    EXPECT_EQ(Look(), before);
    client::GlRequest own = r;
    if (c.context) own.handle = v.handle;
    const LONG owner = v.gl->Command(own).status;
    if (c.extension && owner == 0) {
      EXPECT_EQ(got.status, 0);  // not offered on this desktop
    } else {
      EXPECT_EQ(got.status, kBadWindow);
    }
    if (c.owner != kPasses) {
      EXPECT_EQ(owner, c.owner);
    } else {
      EXPECT_NE(owner, kBadWindow);
      EXPECT_NE(owner, -11);
      EXPECT_NE(owner, -17);
    }
    // The owner's own request may draw; the next case starts from there.
    memories = Memories();
    if (c.sub == kSetPalette) {
      ASSERT_EQ(v.gl->Command(Req(kSetPalette, 0, {0, 4, 0x11, 0x22, 0x33, 0x44}, 0, v.hwnd)).status, 1);
    }
    if (c.sub == kSetContext || c.sub == kSetContextGid || c.sub == kCreateContext || c.sub == kPageFlip) {
      ASSERT_EQ(Look(), before);
    }
  }
  // The attacker's context and window are still its own.
  EXPECT_EQ(a.gl->SetContext(a.hwnd, a.handle).status, 1);
  const client::GlReply mine = a.gl->Command(Req(kGetPalette, 0, {0, 4}, 16, a.hwnd));
  EXPECT_EQ(mine.out, Words({0xB0, 0xB1, 0xB2, 0xB3}));
}

// Every sub-command of the protocol, with room for any payload and reply,
// from the attacker on the victim's window: -12 before any handler runs,
// except where the desktop does not offer the extension (swap hints and
// buffer regions on the multi-board desktop: 0). Nothing of the victim's
// changed afterwards.
TEST_P(GlOwners, EverySubCommandOnAnotherProcesssWindowIsRefused) {
  Parties();
  Party& v = *victim_;
  Party& a = *attacker_;
  ASSERT_EQ(v.gl->Command(Req(kSetPalette, 0, {0, 4, 0x11, 0x22, 0x33, 0x44}, 0, v.hwnd)).status, 1);
  const Seen before = Look();
  const std::vector<uint8_t> memories = Memories();
  constexpr ULONG kRoom = 1024;
  for (const client::GlSubCommand& sc : client::GlSubCommands()) {
    SCOPED_TRACE(sc.name);
    client::GlRequest r = Req(sc.code, a.handle, {}, kRoom, v.hwnd);
    r.payload.assign(200, 0);
    const client::GlReply got = a.gl->Command(r);
    const bool offered = !GetParam().multi || (sc.code != kSwapHint && (sc.code < kNewRegion || sc.code > kDrawRegion));
    EXPECT_EQ(got.status, offered ? kBadWindow : 0);
    EXPECT_EQ(got.out, std::vector<uint8_t>(kRoom, 0));
  }
  EXPECT_TRUE(SameMemories(memories)) << "the boards' memories changed";
  EXPECT_EQ(Look(), before);
  EXPECT_EQ(a.gl->SetContext(a.hwnd, a.handle).status, 1);
}

// One process takes all the render contexts and textures it can: it gets
// its share, the rest of the table, not every slot (a process that holds
// some takes another only while more than 8 of the 64 context slots, 128
// of the 1,024 texture slots stay free), and the next slot answers the
// table's refusal (-14 for a context, no handle for a texture). A new
// process still makes a context and a texture; the greedy one's end gives
// its slots back.
TEST_P(GlOwners, OneProcessTakesItsShareOfContextsAndTexturesNotAll) {
  constexpr ULONG kContextShare = 64 - 8, kTextureShare = 1024 - 128;
  auto grab_contexts = [&](Party& p) {
    ULONG n = 0;
    for (;;) {
      const client::CreateContextReply r = p.gl->CreateContext(p.hwnd);
      if (r.status != 1) {
        EXPECT_EQ(r.status, -14);
        return n;
      }
      if (++n > 64) return n;
    }
  };
  auto grab_textures = [&](Party& p) {
    ULONG n = 0;
    for (;;) {
      const LONG h = p.gl->Command(Req(kCreateTexture, p.handle, {}, 0, p.hwnd)).status;
      if (h <= 0) {
        EXPECT_EQ(h, 0);
        return n;
      }
      if (++n > 1024) return n;
    }
  };
  Party greedy;
  Make(&greedy, "greedy", RECTL{40, 400, 240, 560});
  // Its first context is made; it takes more up to its share.
  EXPECT_EQ(1 + grab_contexts(greedy), kContextShare);
  EXPECT_EQ(grab_textures(greedy), kTextureShare);

  Party late;
  Make(&late, "late", GetParam().victim);
  const LONG texture = late.gl->Command(Req(kCreateTexture, late.handle, {}, 0, late.hwnd)).status;
  EXPECT_GT(texture, 0);

  greedy.gl->Exit();
  // Its slots are back: the late process now takes its own full share.
  EXPECT_EQ(1 + grab_contexts(late), kContextShare);
  EXPECT_EQ(1 + grab_textures(late), kTextureShare);
}

// A texture is its process's: another process's context names it in vain
// (bind, read back, delete), and the owner still reads it back.
TEST_P(GlOwners, AnotherProcesssTextureHandleResolvesToNothing) {
  Parties();
  Party& v = *victim_;
  Party& a = *attacker_;
  const LONG texture = v.gl->Command(Req(kCreateTexture, v.handle, {}, 0, v.hwnd)).status;
  ASSERT_GT(texture, 0);
  const ULONG t = static_cast<ULONG>(texture);
  EXPECT_EQ(a.gl->Command(Req(kSetTexture, a.handle, {t}, 0, a.hwnd)).status, kNoSuchTexture);
  const client::GlReply read = a.gl->Command(Req(kReadTexture, a.handle, {t}, kTextureRecordBytes, a.hwnd));
  EXPECT_EQ(read.status, kNoTextureToRead);
  EXPECT_EQ(read.out, std::vector<uint8_t>(kTextureRecordBytes, 0));
  EXPECT_EQ(a.gl->Command(Req(kDeleteTexture, a.handle, {t}, 0, a.hwnd)).status, kNoSuchTexture);
  const client::GlReply own = v.gl->Command(Req(kReadTexture, v.handle, {t}, kTextureRecordBytes, v.hwnd));
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.Word(3), t);  // the record's name: its handle
}

// The owner's end frees its windows and all that hangs on them: the engine
// deletes the windows it owned, the contexts go with their driver objects,
// and the driver holds no pool block more than before; the other process's
// window and context stay.
TEST_P(GlOwners, TheOwnersEndFreesItsWindowsAndWhatHangsOnThem) {
  const uint32_t blocks = eng::PoolStatistics().live_blocks;
  const size_t objects = eng::DriverObjectCount();
  const size_t windows = eng::LiveWindowObjects();
  Parties();
  Party& v = *victim_;
  Party& a = *attacker_;
  for (int i = 0; i < 3; ++i) ASSERT_GT(v.gl->Command(Req(kCreateTexture, v.handle, {}, 0, v.hwnd)).status, 0);
  ASSERT_EQ(v.gl->Command(Req(kSetPalette, 0, {0, 4, 1, 2, 3, 4}, 0, v.hwnd)).status, 1);
  v.gl->Command(Req(kSwapHint, 0, {0, 16, 16}, 0, v.hwnd));
  v.gl->Command(Req(kNewRegion, 0, {0, 0}, 4, v.hwnd));
  ASSERT_EQ(v.gl->CreateContext(v.hwnd).status, 1);
  EXPECT_EQ(eng::LiveWindowObjects(), windows + 2);
  v.gl->Exit();
  EXPECT_EQ(eng::LiveWindowObjects(), windows + 1);
  EXPECT_EQ(eng::DriverObjectCount(), objects + 1);
  EXPECT_EQ(a.gl->SetContext(a.hwnd, a.handle).status, 1);
  a.gl->Exit();
  EXPECT_EQ(eng::LiveWindowObjects(), windows);
  EXPECT_EQ(eng::DriverObjectCount(), objects);
  EXPECT_EQ(eng::PoolStatistics().live_blocks, blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, GlOwners,
    ::testing::Values(Desk{"default", "default.json", false, false, 1024, 768, {100, 100, 340, 300}},
                      Desk{"default_interrupts", "default.json", false, true, 1024, 768, {100, 100, 340, 300}},
                      Desk{"agp", "agp.json", false, false, 1024, 768, {100, 100, 340, 300}},
                      Desk{"delta_500tx", "delta_500tx.json", false, false, 1024, 768, {100, 100, 340, 300}},
                      Desk{"two_boards", "two_boards.json", false, false, 1024, 768, {100, 100, 340, 300}},
                      Desk{"multi_two_boards", "two_boards.json", true, false, 2048, 768, {904, 100, 1144, 300}},
                      Desk{"multi_two_boards_stacked", "two_boards_stacked.json", true, false, 1024, 1536,
                           {100, 650, 340, 890}},
                      Desk{"multi_three_boards", "three_boards.json", true, false, 3072, 768, {1928, 100, 2168, 300}}),
    [](const ::testing::TestParamInfo<Desk>& i) { return std::string(i.param.name); });

}  // namespace
