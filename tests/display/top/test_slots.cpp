// Slot selection and punt flags over the chip families, on PDEVs whose
// hardware description is the library's own handle of a simulated board
// (the boards the miniport does not claim included); and the engine slots
// of the GLINT class.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "buffers_fixture.h"
#include "glint_fixture.h"
#include "hw/glint_tags.h"
#include "brush.h"
#include "ddservices.h"
#include "trovad.h"

namespace {

class Slots : public glinttest::GlintTest {
 protected:
  // Opens board 0 of a machine file and hangs its handle into a PDEV.
  void OpenBoard(const std::string& file, ULONG format = BMF_8BPP) {
    Load(file);
    ASSERT_EQ(Open(), GFX_OK) << file;
    pdev_ = std::make_unique<PDEV>();
    pdev_->pHdl = h_;
    pdev_->iBitmapFormat = format;
  }
  const SLOTDESC& Desc(const std::string& slot) {
    for (const SLOTDESC& d : gaSlotDesc)
      if (slot == d.pszName) return d;
    ADD_FAILURE() << "no slot " << slot;
    return gaSlotDesc[0];
  }
  // The name of the function in a slot entry, from the symbols of the
  // image it lies in ("" for an empty entry).
  std::string Fn(const std::string& slot, ULONG i = 0) {
    const SLOTDESC& d = Desc(slot);
    EXPECT_LT(i, d.cEntries);
    return FunctionName(pfnSlotEntry(pdev_.get(), d.ulFirst + i));
  }
  static std::string FunctionName(PFN fn) {
    if (!fn) return "";
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(fn), &info) || !info.dli_sname) return "?";
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : info.dli_sname;
    std::free(demangled);
    return name.substr(0, name.find('('));
  }
  PFN Entry(const std::string& slot, ULONG i = 0) { return pfnSlotEntry(pdev_.get(), Desc(slot).ulFirst + i); }

  std::unique_ptr<PDEV> pdev_;
};

struct FamilyCase {
  const char* machine;
  const char* rect;          // pfnRectDrawSingle
  const char* text;          // pfnTextOut (nullptr: by the processor family)
  const char* m1_to_screen;  // apfnBlitToScreen[BMF_1BPP]
  bool hardware_cursor;      // RGB526DB / RGB624DB
  bool dd_slots;             // 500TX and MX
  bool sx_from_screen;       // the screen-format screen-to-DIB entry (not PERMEDIA 2)
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.machine; }

class SlotFamilies : public Slots, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(SlotFamilies, EachChipFamilyGetsItsVariantsAndEveryBuiltSlotIsInstalled) {
  const FamilyCase& c = GetParam();
  OpenBoard(c.machine);
  pdev_->flPunt = 0x1234;
  EXPECT_TRUE(T_InitializeFunctionPointer(pdev_.get()));
  EXPECT_EQ(pdev_->flPunt, 0u);
  EXPECT_TRUE(pdev_->flFlags1 & FLAGS1_GLINT_FAMILY);
  EXPECT_EQ(Fn("pfnRectDrawSingle"), c.rect);
  // The text slot of the later chips follows the processor family.
  const std::string text = c.text ? c.text : bCpuPentiumPro(pdev_.get()) ? "bTextOutReg_GL" : "bTextOut_GL";
  EXPECT_EQ(Fn("pfnTextOut"), text);
  EXPECT_EQ(Fn("apfnBlitToScreen", BMF_1BPP), c.m1_to_screen);
  EXPECT_EQ(Fn("apfnBlitFromScreen", BMF_8BPP), c.sx_from_screen ? "bBlitSxMxSingle_SW" : "");

  // The pointer set follows device 0's RAMDAC; both sets are installed.
  const PDEV& p = *pdev_;
  if (c.hardware_cursor) {
    EXPECT_EQ(p.fn.pfnSetPointerShape, &ulSetPointerShape_RGB526);
    EXPECT_EQ(p.fn.pfnMovePointer, &vMovePointer_RGB526);
    EXPECT_EQ(p.fn.pfnEnablePointer, &vEnablePointer_RGB526);
    EXPECT_EQ(p.fn.pfnSetOverlayMode, &bSetOverlayMode_RGB526);
    EXPECT_EQ(Fn("pfnInitializePointer"), "bInitializePointer_RGB526");
  } else {
    EXPECT_EQ(p.fn.pfnSetPointerShape, &T_SetPointerShape_NOP);
    EXPECT_EQ(p.fn.pfnInitializePointer, &T_InitializePointer_NOP);
    EXPECT_EQ(p.fn.pfnSetOverlayMode, &bSetOverlayMode_NOP);
    EXPECT_EQ(Fn("pfnEnablePointer"), "T_EnablePointer_NOP");
  }
  if (c.dd_slots) {
    EXPECT_EQ(p.fn.pfnDDColorFill, &ulDDColorFillDMA_TX);
    EXPECT_EQ(p.fn.pfnDDSSCopy, &ulDDSSCopy_TXMX);
  } else {
    EXPECT_EQ(p.fn.pfnDDColorFill, nullptr);
    EXPECT_EQ(Fn("pfnDDSSCopy"), "");
  }
  EXPECT_EQ(p.fn.apfnBlitFromScreen[BMF_8BPP], c.sx_from_screen ? &bBlitSxMxSingle_SW : nullptr);

  // Every entry either holds a function or is empty; an installed entry
  // always carries its name; the entries cleared on purpose stay empty.
  for (ULONG e = 0; e < TROVAD_SLOT_ENTRIES; ++e) {
    if (PFN fn = pfnSlotEntry(pdev_.get(), e)) {
      EXPECT_NE(FunctionName(fn), "?") << e;
    }
  }
  for (const char* cleared : {"pfnEngineWait", "pfnLinesFast", "pfnBlitCleanup", "pfnStretchBlt", "pfnDDStretch"}) {
    EXPECT_EQ(Entry(cleared), nullptr) << cleared;
    EXPECT_EQ(Fn(cleared), "") << cleared;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SlotFamilies,
    ::testing::Values(
        FamilyCase{"sx300.json", "bRectDrawSingle_GL", "bTextOut_GLSX", "bBlitM1SxSingle_GL", true, false, true},
        FamilyCase{"delta_500tx.json", "bRectDrawSingle_GLTX", nullptr, "bBlitM1SxSingle_GLTX", true, true, true},
        FamilyCase{"dual_500tx.json", "bRectDrawSingle_GLTX", nullptr, "bBlitM1SxSingle_GLTX", false, true,
                   true},
        FamilyCase{"default.json", "bRectDrawSingle_GLTX", nullptr, "bBlitM1SxSingle_GLTX", true, true, true},
        FamilyCase{"permedia_delta.json", "bRectDrawSingle_GL", nullptr, "bBlitM1SxSingle_GLTX", true, false,
                   true},
        FamilyCase{"permedia2.json", "bRectDrawSingle_GL", nullptr, "bBlitM1SxSingle_GLTX", false, false,
                   false},
        FamilyCase{"permedia2v.json", "bRectDrawSingle_GL", nullptr, "bBlitM1SxSingle_GLTX", false, false,
                   false}),
    [](const ::testing::TestParamInfo<FamilyCase>& i) {
      std::string n = i.param.machine;
      return n.substr(0, n.find('.'));
    });

TEST_F(Slots, TheScreenFormatDecidesTheExtraToScreenBlits) {
  struct Case {
    ULONG format;
    const char* m4;
    const char* m8;
    const char* m16;
  };
  for (const Case& c : {Case{BMF_8BPP, "", "bBlitMxSxSingle_GL", ""},
                        Case{BMF_16BPP, "bBlitM4S16Single_GL", "bBlitM8S16Single_GL", "bBlitMxSxSingle_GL"},
                        Case{BMF_24BPP, "", "", ""},
                        Case{BMF_32BPP, "bBlitM4S32Single_GL", "bBlitM8S32Single_GL", "bBlitM16S32Single_GL"}}) {
    SCOPED_TRACE(c.format);
    OpenBoard("default.json", c.format);
    ASSERT_TRUE(T_InitializeFunctionPointer(pdev_.get()));
    EXPECT_EQ(Fn("apfnBlitToScreen", BMF_4BPP), c.m4);
    EXPECT_EQ(Fn("apfnBlitToScreen", BMF_8BPP), c.m8);
    EXPECT_EQ(Fn("apfnBlitToScreen", BMF_16BPP), c.m16);
    EXPECT_EQ(Fn("apfnBlitToScreen", c.format), "bBlitMxSxSingle_GL");
    EXPECT_EQ(Fn("apfnBlitFromScreen", c.format), "bBlitSxMxSingle_SW");
    for (ULONG f = BMF_1BPP; f <= BMF_32BPP; ++f) {
      if (f != c.format && f != BMF_1BPP && f != BMF_4BPP && f != BMF_8BPP && f != BMF_16BPP) {
        EXPECT_EQ(Fn("apfnBlitToScreen", f), "") << f;
      }
    }
    TearDown();
  }
}

TEST_F(Slots, ABoardOfNoKnownFamilyPuntsEveryDrawingCallAndReportsFalse) {
  struct Case {
    std::vector<USHORT> options;
    FLONG punt;
  };
  for (const Case& c : {Case{{}, PUNT_ALL_DRAWING}, Case{{GFX_OPT_S3_VIRGE}, 0}, Case{{GFX_OPT_S3_NEW_MMIO}, 0},
                        Case{{GFX_OPT_S3_NOT_VIRGE}, 0}}) {
    OpenBoard("default.json");
    GfxOptionClear(h_, GFX_OPT_GLINT_BOARD);
    for (USHORT o : c.options) GfxOptionSet(h_, o);
    pdev_->flPunt = 0x5A;
    EXPECT_FALSE(T_InitializeFunctionPointer(pdev_.get()));
    EXPECT_EQ(pdev_->flPunt, c.punt);
    EXPECT_FALSE(pdev_->flFlags1 & FLAGS1_GLINT_FAMILY);
    // Nothing beyond the rectangle slots is reached: the pointer slots stay
    // empty, so T_AssertModePointer installs the software set later.
    EXPECT_EQ(pdev_->fn.pfnEnablePointer, nullptr);
    EXPECT_EQ(Fn("pfnRectDrawSingle"), "");
    EXPECT_EQ(pdev_->fn.pfnFlush, nullptr);
    TearDown();
  }
}

TEST_F(Slots, AModeSetRewritesThePuntFlagsAndRefillsClearedSlots) {
  OpenBoard("default.json");
  ASSERT_TRUE(T_InitializeFunctionPointer(pdev_.get()));
  // What the punt-flags escape set does not survive the next mode set.
  pdev_->flPunt = 0xFF00FF;
  pdev_->fn.pfnSetPointerShape = nullptr;
  ASSERT_TRUE(T_InitializeFunctionPointer(pdev_.get()));
  EXPECT_EQ(pdev_->flPunt, 0u);
  EXPECT_EQ(pdev_->fn.pfnSetPointerShape, &ulSetPointerShape_RGB526);
}

VOID MarkVBlank(PDEV*) {}
BOOL MarkFifo(PDEV*, ULONG) { return TRUE; }

// The vertical-blank and FIFO groups keep the slots of an S3-family board
// and clear them on a board of no known family.
TEST_F(Slots, TheVBlankAndFifoGroupsKeepS3SlotsAndClearUnknownBoards) {
  for (const std::vector<USHORT>& options : std::vector<std::vector<USHORT>>{{GFX_OPT_S3_VIRGE}, {}}) {
    OpenBoard("default.json");
    GfxOptionClear(h_, GFX_OPT_GLINT_BOARD);
    for (USHORT o : options) GfxOptionSet(h_, o);
    pdev_->fn.pfnVBlankWait = MarkVBlank;
    pdev_->fn.pfnFifoBusy = MarkFifo;
    EXPECT_TRUE(bVBlankFunctionPointerInitialize(pdev_.get()));
    EXPECT_TRUE(bFifoFunctionPointerInitialize(pdev_.get()));
    const bool s3 = !options.empty();
    EXPECT_EQ(pdev_->fn.pfnVBlankWait, s3 ? &MarkVBlank : nullptr);
    EXPECT_EQ(pdev_->fn.pfnFifoBusy, s3 ? &MarkFifo : nullptr);
    TearDown();
  }
  OpenBoard("default.json");
  EXPECT_TRUE(bFifoFunctionPointerInitialize(pdev_.get()));
  EXPECT_EQ(pdev_->fn.pfnFifoBusy, &bFifoBusy_GL);
  EXPECT_EQ(Fn("pfnEngineBusy"), "bEngineBusy_GL");
}

TEST(TrivialAccept, OnlyARectangleWhollyInsideIsAccepted) {
  const RECTL outer{0, 0, 10, 10};
  struct Case {
    RECTL inner;
    BOOL in;
  } cases[] = {{{0, 0, 10, 10}, TRUE}, {{2, 3, 4, 5}, TRUE}, {{-1, 0, 5, 5}, FALSE}, {{0, 0, 11, 5}, FALSE},
               {{5, 5, 6, 12}, FALSE}};
  for (const Case& c : cases) EXPECT_EQ(bTrivialAcceptTest(&outer, &c.inner), c.in) << c.inner.left;
  EXPECT_FALSE(bTrivialAcceptTest(&outer, nullptr));
}

TEST_F(Slots, TheOverlayNopAcceptsOnlySwitchingOff) {
  EXPECT_TRUE(bSetOverlayMode_NOP(nullptr, FALSE, 0));
  EXPECT_FALSE(bSetOverlayMode_NOP(nullptr, TRUE, 0x55));
}

}  // namespace

// The engine slots of the GLINT class: the engine wait and the FIFO busy
// test, on a board with its chip model.
namespace {

using displaytest::Buffers;

TEST_F(Buffers, TheEngineWaitReadsAnOutstandingSyncBackBeforeItsOwn) {
  Start("sx300.json");
  hw::GlintChip* c = RenderChip();
  // A Sync an earlier step sent and never read back.
  using namespace hw::gtag;
  c->Write(CoreOffset(kFilterMode), 4, kFilterSyncTag | kFilterSyncData);
  c->Write(hw::GlintChip::kSyncRegister, 4, 0);
  pdev_->aulEngineShadow[ENGINE_SHADOW_SYNC_OUTSTANDING] = 1;
  ASSERT_EQ(c->output_fifo.size(), 2u);
  EXPECT_EQ(pdev_->fn.pfnEngineBusy, &bEngineBusy_GL);
  EXPECT_FALSE(pdev_->fn.pfnEngineBusy(pdev_));
  // Both Syncs are read: nothing is left for the next reader of the FIFO.
  EXPECT_TRUE(c->output_fifo.empty());
  EXPECT_EQ(pdev_->aulEngineShadow[ENGINE_SHADOW_SYNC_OUTSTANDING], 0u);
}

TEST_F(Buffers, TheFifoBusyTestRefreshesTheFreeCountOnlyWhenItMust) {
  Start("sx300.json");
  hw::GlintChip* c = RenderChip();
  c->fifo_space = 20;
  pdev_->ulFifoReserve = 3;
  pdev_->lFifoFree = 0;
  EXPECT_EQ(pdev_->fn.pfnFifoBusy, &bFifoBusy_GL);
  EXPECT_FALSE(bFifoBusy_GL(pdev_, 17));
  EXPECT_EQ(pdev_->lFifoFree, 17);
  EXPECT_TRUE(bFifoBusy_GL(pdev_, 18));
  // A known free count is trusted; no synchronization or an active command
  // stream means never busy.
  c->fifo_space = 0;
  pdev_->lFifoFree = 10;
  EXPECT_FALSE(bFifoBusy_GL(pdev_, 10));
  pbs_->EngineSynchronization = 0;
  EXPECT_FALSE(bFifoBusy_GL(pdev_, 100));
  pbs_->EngineSynchronization = 1;
  pdev_->GdiDma.bActive = 1;
  EXPECT_FALSE(bFifoBusy_GL(pdev_, 100));
  pdev_->GdiDma.bActive = 0;
  // The FIFO-status slot makes the next test read the chip.
  pdev_->fn.pfnFifoStatusGet(pdev_);
  EXPECT_EQ(pdev_->lFifoFree, 0);
  EXPECT_TRUE(bFifoBusy_GL(pdev_, 1));
}

}  // namespace
