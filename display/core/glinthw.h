// GLINT engine records of TROVAD: the chip's registers (glintregs.h), the per-PDEV
// GLINT state block, the GDI command stream's record, the pending register
// list, the board status words, the driver's DMA buffer table, and the
// functions of DMA buffers and engine initialization. Included from trovad.h
// before the PDEV; the functions that get words to the chip are in
// glintstream.h.
#pragma once
#include "glintregs.h"
#include "ntddvdeo.h"
#include "tavoif.h"
#include "winddi.h"

struct PDEV;
struct _BOARDSET;

// Boards one display driver drives; every per-board array has this many rows.
#define TROVAD_MAX_BOARDS 16

// Error flags written to clear every error before a queue kick.
#define GLINT_ERROR_CLEAR_ALL 7u

#define GLTAG_OFFSET_FLAG 0x8000u       // a tag with this bit is itself a byte offset
#define GLINT_CORE_TAGS 0x6D0u          // tags 0 to 0x6CF have a core register
#define GLINT_FILTER_SYNC 0x400u        // FilterMode: Sync tags reach the output FIFO
#define GLINT_FILTER_FEEDBACK 0xC000u   // FilterMode: feedback tags and their data reach the output FIFO
#define GLINT_FILTER_FEEDBACK_DATA 0x8000u  // FilterMode: only their data (a dump by output DMA)

// The input FIFO window as a ring of dwords for tag/value pairs.
#define GLINT_FIFO_WINDOW_DWORDS 512u
// Bytes of the window the GDI command stream uses.
#define GLINT_GDI_STREAM_BYTES 0xFC0u

// Free count that means "never wait".
#define GLINT_FIFO_NO_WAIT 0x7FFFFFFF

// Every wait for the chip is bounded by this many polls; a chip that does
// not answer within them fails the wait (and its caller) instead of hanging.
#define GLINT_POLL_LIMIT 20000u

// ---- GlintBoardStatus bits ----
#define GBS_IDLE 0x02u
#define GBS_QUEUE 0x08u
#define GBS_SECOND_MASK 0x10u
#define GBS_GAMMA 0x20u

// ---- Chip owners (ulChipOwner) ----
#define OWNER_BITBLT_ENTRY 0x0u
#define OWNER_BITBLT 0x1u
#define OWNER_COPYBITS 0x2u
#define OWNER_PAINT 0x4u
#define OWNER_STROKEPATH 0x8u
#define OWNER_FILLPATH 0x10u
#define OWNER_TEXTOUT 0x20u
#define OWNER_POINTER 0x80u
#define OWNER_PALETTE 0x100u
#define OWNER_LINETO 0x800u
#define OWNER_STRETCHBLT 0x1000u
#define OWNER_DIRECTDRAW 0x4000u
#define OWNER_CPU_ACCESS 0x10000u
#define OWNER_CLIENT_LIBRARY 0x100000u
#define OWNER_RESERVED_200000 0x200000u
#define OWNER_OPENGL 0x400000u
#define OWNER_RESERVED_800000 0x800000u
#define OWNER_RESERVED_1000000 0x1000000u
#define OWNER_RESERVED_2000000 0x2000000u
#define OWNER_GDI_SIDE 0xFFFFu

// ---- flChipClass ----
#define CC_300SX 0x1u
#define CC_500TX 0x2u
#define CC_MX 0x4u
#define CC_PERMEDIA 0x100u
#define CC_PERMEDIA2 0x200u
#define CC_PERMEDIA_CLASS (CC_PERMEDIA | CC_PERMEDIA2)
#define CC_DELTA 0x10000u
#define CC_GAMMA_FIFO 0x20000u      // register writes go as pairs through the FIFO window
#define CC_DUAL 0x1000000u
#define CC_BOARD_A41 0x2000000u
#define CC_P2_RAMDAC 0x20000000u
#define CC_RGB5XX_RAMDAC 0x40000000u
#define CC_RGB640 0x80000000u

// ---- 3-D capability word bits set by the GLINT parts ----
#define CAPS3D_COPY_PENDING 0x4u     // a 2-D copy wants a sync before the next OpenGL transfer
#define CAPS3D_DMA_BUFFERS 0x10u
#define CAPS3D_DMA_QUEUE 0x20u
#define CAPS3D_VBLANK_WAIT 0x40u
#define CAPS3D_PAGE_FLIPPING 0x80u
#define CAPS3D_PFD_REDUCTION 0x100u
#define CAPS3D_GAMMA_DMA 0x1000u
#define CAPS3D_KTX_BUFFER_REGIONS 0x2000u
#define CAPS3D_KTX_SWAP_HINTS 0x4000u
#define CAPS3D_KTX_TAVO_REGIONS 0x8000u
#define CAPS3D_PFD_SWAP_LAYER 0x10000u
#define CAPS3D_EXPORT_ALPHA 0x20000u
#define CAPS3D_OVERLAY_PLANES 0x40000u
#define CAPS3D_PFD_SUPPORT_GDI 0x80000u
#define CAPS3D_PFD_COLORINDEX 0x100000u
#define CAPS3D_FAST_CLEAR_OFF 0x200000u
#define CAPS3D_PAGE_FLIP_SYNC 0x2000000u

// ---- GlintInfo flags ----
#define GLI_SET_UP 0x01u
#define GLI_HW_WRITE_MASK 0x02u
#define GLI_COLOUR_SPACE 0x04u      // colour-space double buffering (two 4-bit buffers a pixel)
#define GLI_SECOND_BUFFER 0x08u
#define GLI_DISPLAY_SELECT 0x10u
#define GLI_PERMEDIA_BACK 0x18u
#define GLI_BLOCK_FILL_LIMIT 0x20u
#define GLI_DMA_INTERRUPTS 0x80u
#define GLI_DOUBLE_BUFFER_WORD 0x100u  // a flip sends the frame-blank tag a double-buffer word
#define GLI_300SX_DEEP 0x200u
#define GLI_DOUBLE_BUFFERED 0x400u
#define GLI_DOUBLE_BUFFERED2 0x800u

// Control-register address map of GlintInfo, in order.
enum GlintCtrlIndex : ULONG {
  GCI_IN_FIFO_SPACE, GCI_OUT_FIFO_WORDS, GCI_OUT_FIFO_WORDS_1, GCI_60, GCI_80, GCI_88, GCI_A0, GCI_B8, GCI_C0,
  GCI_C8, GCI_D0, GCI_D8, GCI_E8, GCI_DMA_ADDRESS, GCI_DMA_COUNT, GCI_FIFO_WINDOW, GCI_FIFO_WINDOW2,
  GCI_FIFO_WINDOW_1, GCI_FB_MODE_SEL, GCI_FB_MODE_SEL_1, GCI_INT_FLAGS, GCI_DELTA_INT_FLAGS, GCI_3000, GCI_3070,
  GCI_3040, GCI_3058, GCI_870, GCI_C40, GCI_C48, GCI_C50, GCI_C58, GCI_GAMMA_STATUS, GCI_C98, GCI_COUNT
};
// Video and memory register addresses of GlintInfo, in order.
enum GlintVideoIndex : ULONG {
  GVI_3000, GVI_3008, GVI_3010, GVI_3018, GVI_3040, GVI_3048, GVI_VLIMIT, GVI_3028, GVI_3030, GVI_VBLANK_END,
  GVI_3050, GVI_3058, GVI_3060, GVI_LINE_COUNT, GVI_3068, GVI_3068_1, GVI_1000, GVI_1008, GVI_1800,
  GVI_INT_ENABLE, GVI_DELTA_INT_ENABLE, GVI_00, GVI_DISCONNECT, GVI_ERROR_FLAGS, GVI_838, GVI_3078,
  GVI_3078_1, GVI_40, GVI_6000, GVI_6008, GVI_5800, GVI_COUNT
};
#define GLINT_CHIP1_TAG_FIRST 0x40u
#define GLINT_CHIP1_TAGS 0x20u

// The per-PDEV GLINT state block (zero-filled at allocation).
typedef struct _GlintInfo {
  ULONG ulReadMode;
  ULONG ulWriteMode;
  ULONG ulRasterizerMode;
  ULONG aulShadow[4];            // tags 0x70, 0x90 (or 0xCE), 0x72, 0x76
  ULONG ulSyncPending;
  ULONG ulDepthShift;
  ULONG flFlags;                 // GLI_*
  PULONG apulCtrl[GCI_COUNT];
  PULONG apulCore[GLINT_CORE_TAGS];
  PULONG apulCore2[GLINT_CORE_TAGS];
  PULONG apulVideo[GVI_COUNT];
  PULONG apulChip1[GLINT_CHIP1_TAGS];
  ULONG aulDepth[4][3];          // per pixel shift 0, 1, 2 and 24 bpp
  LONG l2DContext;
  ULONG ulBlockFillSize;
  ULONG aulBlockFillBound[2];
  ULONG ulFifoDepth;
  ULONG aulBroadcastMask[2];
  ULONG ulVerticalLimit;
  ULONG ulVerticalLimitLessHeight;
  ULONG aulDisplayBufferOffset[2];
  ULONG ulDisplayBufferLineOffset;
  ULONG ulGammaContext;
  ULONG ulGammaChips;
  ULONG ulGammaChipsHalf;
  InterruptCmdBuf* pInterruptCmdBuf;
  ULONG ulQueueCapacity;
  ULONG ulHostCpuFamily;
  ULONG ulCpuIdFlag;
  ULONG ulOverlayMode;
  ULONG ulPrevOverlayMode;
  ULONG ulCurrentWriteMask;
  ULONG ulGdiWriteMask;
  ULONG flSoftimage;
  ULONG ulLBWidth;
  ULONG ulLBOffset;
  ULONG ulLBSize;
  ULONG ul3DOffset;
  ULONG ul3DSize;
  ULONG aulDeviceInfo[11];       // the miniport's GL_DEVICE_INFO layout
  LINE_BUFFER_INFO LineBuffer;
  ULONG ulFifoIndex;             // dword index into the FIFO window
  ULONG ulMXClock;
  // Kept by the context services: the 2-D tag list of this chip.
  const ULONG* pul2DTags;
  ULONG c2DTags;
} GlintInfo;

// Device record words.
#define GLDI_CHIP 3
#define GLDI_REVISION 4
#define GLDI_DELTA 5
#define GLDI_GAMMA 6
#define GLDI_LB_BYTES 8
#define GLDI_LB_WIDTH 9
#define GLDI_RAMDAC 10

// The GDI command stream (always the input FIFO window in this system).
typedef struct _GDIDMA {
  ULONG bActive;
  ULONG ulBusAddress;
  PULONG pulStart;
  PULONG pulLimit;
  PULONG pulCurrent;
} GDIDMA;

// Registers a 2-D function changed away from their GDI defaults: a count of
// words and tag/value pairs. The capacity is fixed; a function that would
// overflow it writes back what it has first (see bPendingRegAdd).
#define GLINT_PENDING_PAIRS 32u
typedef struct _GLINT_PENDING_REGS {
  ULONG cWords;
  ULONG aul[2 * GLINT_PENDING_PAIRS];
} GLINT_PENDING_REGS;

// The driver's copy of the miniport's DMA buffer table, with the miniport
// it came from: every buffer the driver takes is first claimed there (a
// process may have it mapped). A table with no miniport has none to ask.
typedef struct _DMA_BUFFER_TABLE {
  ULONG cBuffers;
  HANDLE hPool;
  DMA_BUFFER_DESC aDesc[1];  // cBuffers entries
} DMA_BUFFER_TABLE;
static_assert(offsetof(DMA_BUFFER_TABLE, aDesc) == 8);
#define DMA_DESC_IN_USE 0x1u
// Owner key of the GDI command stream of board b: "TGDI" + b.
#define GDI_DMA_KEY 0x54474449u

// One word per board, shared by every PDEV; reached through
// pulGlintBoardStatus.
extern ULONG GlintBoardStatus[TROVAD_MAX_BOARDS];
// The status word of the PDEV's board, or nullptr for a board number past
// the words kept: such a PDEV never reads or changes another board's word.
PULONG pulGlintBoardStatus(const PDEV* ppdev);
// Whether any of the bits fl is set in that word (none where there is none).
inline bool bGlintBoardStatus(const PDEV* ppdev, ULONG fl) {
  const PULONG pul = pulGlintBoardStatus(ppdev);
  return pul && (*pul & fl) != 0;
}
// Sets or clears the bits fl in that word (nothing where there is none).
inline VOID vGlintBoardStatusSet(const PDEV* ppdev, ULONG fl) {
  if (const PULONG pul = pulGlintBoardStatus(ppdev)) *pul |= fl;
}
inline VOID vGlintBoardStatusClear(const PDEV* ppdev, ULONG fl) {
  if (const PULONG pul = pulGlintBoardStatus(ppdev)) *pul &= ~fl;
}
extern DMA_BUFFER_TABLE* DMABufferInfo;

// ---- The client register policy (clientregs.cpp) ----
// Tags 0 to 0x7FF, for every chip class: whether words from user mode may
// write the tag, and what the direct-access escape may do with its core
// register. A tag the table does not name is refused.
#define GLINT_CLIENT_TAGS 0x800u
#define CLIENT_REG_REFUSED 0u
#define CLIENT_REG_ALLOWED 1u
#define CLIENT_REG_FORCED 2u   // allowed; the driver forces its addressing fields
#define DIRECT_REG_NONE 0u
#define DIRECT_REG_READ 1u
#define DIRECT_REG_WRITE 2u
#define DIRECT_REG_FORCED 4u   // a write has its clip fields forced
#define GLINT_SCISSOR_BOTH 3u  // ScissorMode: user and screen scissor on
#define GLTAG_R_START 0x0F0u   // colour DDA: first of the start and step registers
#define TEXTAG_TEXTURE_DATA 0x11Du
#define TEXTAG_TEXTURE_DOWNLOAD_OFFSET 0x11Eu  // PERMEDIA: the texture-memory address
// The values the forced fields of the two read modes take: the window's
// pitch, orientation and buffer layout.
typedef struct _CLIENT_FORCE {
  ULONG ulFBReadMode;
  ULONG ulLBReadMode;
} CLIENT_FORCE;
ULONG ulClientRegRule(ULONG flChipClass, ULONG ulTag);
ULONG ulDirectRegRule(ULONG flChipClass, ULONG ulTag);
const char* pszClientRegReason(ULONG flChipClass, ULONG ulTag);
// A client's value with the forced fields of its tag set from *pf.
ULONG ulClientRegForce(ULONG ulTag, ULONG ulValue, const CLIENT_FORCE* pf);
// A direct-access write's value with the forced fields of its tag set.
ULONG ulDirectRegForce(ULONG ulTag, ULONG ulValue);
// Whether cWords words of input-FIFO data (pairs, hold and indexed
// headers) in a kernel buffer name only tags a client may write and end on
// a packet's end; the forced fields are set in place (pf NULL: a forced
// tag is refused).
BOOL bClientWordsAllowed(ULONG flChipClass, PULONG pul, ULONG cWords, const CLIENT_FORCE* pf);

// ---- The direct-access escape ----
// Whether a request of the direct-access escape may make this access of
// `cb` bytes at `ulOffset` of the chip-0 control region: reads of the
// registers whose reads change nothing, writes of the core registers the
// client register policy's direct-access column allows; nothing else.
BOOL bDirectRegisterAllowed(PDEV* ppdev, ULONG ulOffset, ULONG cb, BOOL bWrite);
// The value an allowed write of a whole register at ulOffset stores: the
// caller's, with the fields the policy forces set.
ULONG ulDirectRegisterValue(PDEV* ppdev, ULONG ulOffset, ULONG ulValue);

// ---- DMA buffers and the GDI command stream ----
VOID T_GLintDMAInitialize(PDEV* ppdev);
ULONG T_GLintDMABuffersGetNumOf(PDEV* ppdev);
LONG T_GLintDMABuffersGetIndexOf(PDEV* ppdev, ULONG ulKey);
BOOL T_GLintDMABuffersAlloc(PDEV* ppdev, DMA_BUFFER_DESC* pDesc, ULONG ulKey);
// The same for a render context of the calling process: that process alone
// may map the buffer.
BOOL bGLintDMABuffersAllocClient(PDEV* ppdev, DMA_BUFFER_DESC* pDesc, ULONG ulKey);
BOOL T_GLintDMABuffersFree(PDEV* ppdev, ULONG ulKey);
// The miniport's hold on buffer ulIndex (TAVO_DMA_CLAIM_DRIVER or _CLIENT):
// FALSE when a process has it mapped or it is held already. Release gives
// the hold back.
BOOL bGLintDMABufferClaim(PDEV* ppdev, ULONG ulIndex, ULONG ulFor);
VOID vGLintDMABufferRelease(PDEV* ppdev, ULONG ulIndex);
BOOL bGdiDmaCreate_GL(PDEV* ppdev);
BOOL bGdiDmaDestroy_GL(PDEV* ppdev);
BOOL bCpuPentiumPro(PDEV* ppdev);
// Whether [ulBus, ulBus + 4 ulWords) lies wholly inside one of the driver's
// DMA buffers; the only transfers the driver ever queues.
BOOL bDmaRangeIsOwn(ULONG ulBus, ULONG ulWords);
// The board set's staging buffer for words checked before the chip fetches
// them: taken from the pool at the first use (NULL when none is free),
// given back by vGlintStagingRelease.
const DMA_BUFFER_DESC* pGlintStagingBuffer(PDEV* ppdev);
VOID vGlintStagingRelease(PDEV* ppdev);
// Releases the DMA buffer table when the last PDEV goes.
VOID vGlintDmaTableRelease(void);

// ---- Engine initialization ----
BOOL bInitializeGlint(PDEV* ppdev);
BOOL bGetGLintInfo(PDEV* ppdev);
VOID vInitCoreRegisters(PDEV* ppdev);
ULONG DeterminePPCode(ULONG ulWidth, ULONG* pul1, ULONG* pul2, ULONG* pul3);
// Allocates the PDEV's zero-filled GLINT state block.
BOOL bAllocateGlintInfo(PDEV* ppdev);
// (new AND mask) OR (old AND NOT mask).
ULONG T_ModifyMaskValue(ULONG ulNew, ULONG ulOld, ULONG ulMask);
// The block-fill size of the chip (the 300SX probe included).
ULONG ulAutodetectBlockFillSize(PDEV* ppdev);
// The per-depth read-mode words of the frame-buffer pitch.
VOID vDeterminePPCode(PDEV* ppdev);
VOID vDeterminePPCodeGlint(PDEV* ppdev);
VOID vDeterminePPCodePermedia(PDEV* ppdev);
BOOL bGLintInit(PDEV* ppdev);
BOOL bReadICDRegistryValues_GL(PDEV* ppdev);
VOID vInitHDLCache_GL(PDEV* ppdev);
BOOL bInitGDISettings_GL(PDEV* ppdev);
ULONG T_GLintGetBlockFillSize(PDEV* ppdev);
ULONG T_GLintGetBroadcastMask(PDEV* ppdev);
VOID vAssertModeGlint(PDEV* ppdev, BOOL bEnable);
VOID vDisableGlint(PDEV* ppdev);
BOOL bGLintTerm(PDEV* ppdev);
BOOL bGLintSetFBWrMask(PDEV* ppdev, ULONG ulMask);
// Read-mode word of the partial products of a pitch in bytes (MX: four
// terms from bit 25), codes reduced by the depth shift.
ULONG ulGlintReadModeOf(ULONG ulPitchBytes, ULONG ulShift, BOOL bMX);
// The chip class of a PDEV's board from its options and records.
ULONG flGlintChipClassOf(PDEV* ppdev);

// ---- OpenGL context services ----
// The OpenGL extension record is the OpenGL part's (display/opengl/glext.h).
typedef struct _OglWindow OGLWINDOW;

BOOL bEnableGlintExt(PDEV* ppdev);
VOID vDisableGlintExt(PDEV* ppdev);
// The MX clock mode (TAVO_MX_CLOCK_*) in force, for the render context
// whose key (the driver's own record, never a client's word) is given, or
// for none (0); TRUE when the mode is in force afterwards.
BOOL bSetMXClockSelect_GL(PDEV* ppdev, ULONG ulRenderContextKey, ULONG ulMode);
ULONG cIntersect(const RECTL* prcl, RECTL* prclArray, ULONG c);
BOOL DMASendData(PDEV* ppdev, ULONG ulBusAddress, ULONG ulWords);
ULONG GlEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
