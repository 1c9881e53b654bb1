// The registers the direct-access escape keeps away from user mode. Any
// process may send that escape, so a register request may reach only
// registers that cannot make the chip master the bus, change how it
// translates bus addresses, raise or mask interrupts or carry raw words
// into the input FIFO; reads that change the chip's state are refused too.
// This table is the whole rule, by register name and chip class.
#include "trovad.h"

namespace {

constexpr ULONG kRefuseWrite = 0x1, kRefuseRead = 0x2, kRefuseBoth = kRefuseWrite | kRefuseRead;
constexpr ULONG kAnyChip = 0;                                  // every chip class
constexpr ULONG kFrontEnd = CC_DELTA | CC_GAMMA_FIFO;          // a Delta or Gamma in front
constexpr ULONG kGamma = CC_GAMMA_FIFO;
constexpr ULONG kPermediaClass = CC_PERMEDIA_CLASS;
constexpr ULONG kPermedia2 = CC_PERMEDIA2;

constexpr ULONG Core(ULONG tag) { return GLINT_CORE_BASE + 8 * tag; }

struct RefusedRegister {
  ULONG ulOffset;  // first byte in the control region
  ULONG cb;        // bytes covered
  ULONG flClass;   // flChipClass bits the entry applies to; 0: every class
  ULONG flRefuse;  // kRefuseWrite, kRefuseRead
};

constexpr RefusedRegister kRefused[] = {
    // Interrupt sources: enable and flags.
    {GLINT_INT_ENABLE, 4, kAnyChip, kRefuseWrite},
    {GLINT_INT_FLAGS, 4, kAnyChip, kRefuseWrite},
    {GLINT_DELTA_INT_ENABLE, 4, kFrontEnd, kRefuseWrite},
    {GLINT_DELTA_INT_FLAGS, 4, kFrontEnd, kRefuseWrite},
    {GAMMA_COMMAND_INT_ENABLE, 4, kGamma, kRefuseWrite},
    {GAMMA_COMMAND_INT_FLAGS, 4, kGamma, kRefuseWrite},
    // Input DMA: the chip fetches and runs words from a bus address.
    {GLINT_DMA_ADDRESS, 4, kAnyChip, kRefuseWrite},
    {GLINT_DMA_COUNT, 4, kAnyChip, kRefuseWrite},
    {GLINT_DMA_CONTROL, 4, kAnyChip, kRefuseWrite},
    // Output DMA: the output FIFO written to a bus address.
    {GLINT_OUT_DMA_ADDRESS, 4, kAnyChip, kRefuseWrite},
    {GLINT_OUT_DMA_COUNT, 4, kAnyChip, kRefuseWrite},
    // Bypass DMA: host memory copied into board memory.
    {GLINT_BYPASS_DMA_ADDRESS, 4, kPermedia2, kRefuseWrite},
    {GLINT_BYPASS_DMA_STRIDE, 4, kPermedia2, kRefuseWrite},
    {GLINT_BYPASS_DMA_MEM_ADDRESS, 4, kPermedia2, kRefuseWrite},
    {GLINT_BYPASS_DMA_SIZE, 4, kPermedia2, kRefuseWrite},
    {GLINT_BYPASS_DMA_BYTE_MASK, 4, kPermedia2, kRefuseWrite},
    {GLINT_BYPASS_DMA_CONTROL, 4, kPermedia2, kRefuseWrite},
    // The Gamma's address translation and its DMA (as core registers; the
    // same tags through the FIFO window are refused with the window).
    {GAMMA_TABLE_ADDRESS, 4, kGamma, kRefuseWrite},
    {GAMMA_TABLE_PAGES, 4, kGamma, kRefuseWrite},
    {GAMMA_COMMAND_MODE, 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_DMA_ADDRESS), 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_DMA_COUNT), 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_OUT_RECT_CONTROL), 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_OUT_RECT_ADDRESS), 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_OUT_RECT_STRIDE), 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_OUT_DMA_ADDRESS), 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_OUT_DMA_COUNT), 4, kGamma, kRefuseWrite},
    {Core(GLTAG_GAMMA_CHIPS), 4, kGamma, kRefuseWrite},
    // PCI disconnect and memory control.
    {GLINT_FIFO_DISCONNECT, 4, kAnyChip, kRefuseWrite},
    {GLINT_DELTA_FIFO_DISCONNECT, 4, kFrontEnd, kRefuseWrite},
    {GLINT_LB_MEMORY_CTL, 4, kAnyChip, kRefuseWrite},
    {GLINT_LB_MEMORY_EDO, 4, kAnyChip, kRefuseWrite},
    {GLINT_MEM_CONTROL, 4, kPermediaClass, kRefuseWrite},
    {GLINT_MEM_CONTROL_P2, 4, kPermedia2, kRefuseWrite},
    {GLINT_MEM_CONFIG_P2, 4, kPermedia2, kRefuseWrite},
    {GLINT_FB_MEMORY_CTL, 4, kAnyChip, kRefuseWrite},
    // The FIFO window: raw input words (writes); reads pop the output FIFO.
    {GLINT_FIFO_WINDOW, GLINT_FIFO_WINDOW_BYTES, kAnyChip, kRefuseBoth},
};

}  // namespace

BOOL bDirectRegisterAllowed(PDEV* ppdev, ULONG ulOffset, ULONG cb, BOOL bWrite) {
  if (!ppdev || !cb || ulOffset + cb < ulOffset) return FALSE;
  const ULONG flClass = ppdev->flChipClass;
  const ULONG flWhat = bWrite ? kRefuseWrite : kRefuseRead;
  for (const RefusedRegister& r : kRefused) {
    if (!(r.flRefuse & flWhat)) continue;
    if (r.flClass != kAnyChip && !(r.flClass & flClass)) continue;
    // Any byte of the access inside the register refuses the access.
    if (ulOffset < r.ulOffset + r.cb && r.ulOffset < ulOffset + cb) return FALSE;
  }
  return TRUE;
}
