// Inside the DirectDraw part: the callbacks the enable installs, the
// surface records and their checks, the flip-completion tests, and the
// values the files share. The PDEV's DirectDraw state (DDSTATE, with the
// flip record and the primary's GLDDSURF) and the surface record GLDDSURF
// are declared with the PDEV (slots.h); the primary count that page
// flipping reads is the PDEV's cDdPrimary.
//
// Surface records: every surface the driver places has a GLDDSURF in its
// DD_SURFACE_GLOBAL.dwReserved1 that names the DirectDraw object and the
// process that made it; a callback naming a surface of another DirectDraw
// object, or a record that is not a live one, is refused with
// DDERR_INVALIDPARAMS. The primary has no record (dwReserved1 0, fpVidMem
// 0) and stands for itself.
#pragma once
#include "trovad.h"
#include "ddservices.h"

// ---- Values ----
#define DD_FLIP_ALIGN_BASE 4096u        // TX/MX flip alignment before the memory-control shift
#define DD_FLIP_ALIGN_PERMEDIA 8u       // PERMEDIA screen base unit in bytes
#define DD_FLIP_FIELD_MASK 0x1FFu       // TX/MX flip value: the screen-base field
#define DD_FLIP_ROW_FORM 0x80000000u    // TX/MX flip value: the row form
#define DD_FRAMES_MEASURED 12           // vertical blanks the frame-time measurement spans
#define DD_FRAME_DIVISOR 13             // and the divisor it uses (12/13 of a frame is stored)
#define DD_VIDEO_MEMORY_LIMIT 0x800000u // surfaces lie in the first 8 MB of video memory
#define DD_MAP_ROUND 0x10000u           // the frame-buffer mapping in units of 64 KB
#define DD_CANBLT_FIFO_ENTRIES 12       // free FIFO entries a blit needs
#define DD_FLIP_PENDING_BITS 0x180u     // PERMEDIA video control: flip-pending bits 7 and 8
#define DD_WIDE_MODE_TXMX 1920          // TX/MX: no surfaces in a mode this wide
// Bounded waits for the video timing: far more polls than a frame at the
// slowest mode takes (every poll is a register read on the virtual clock).
#define DD_VIDEO_WAIT_POLLS 4000000u

// Pixel-format codes (the chip's colour-format field).
#define DDFMT_8888 0x20u      // 32 bits, red high
#define DDFMT_555 0x01u
#define DDFMT_555_RH 0x21u    // 15 bits, red high
#define DDFMT_4444_RH 0x22u
#define DDFMT_332_RH 0x25u
#define DDFMT_PALETTE8 0x0Eu
#define DDFMT_565 0x40u
#define DDFMT_565_RH 0x60u
#define DDFMT_Y411 0x42u
#define DDFMT_YUV422 0x43u

// ---- Chip classes ----
inline BOOL bDdTxMxClass(const PDEV* ppdev) { return (ppdev->flChipClass & (CC_500TX | CC_MX)) != 0; }
inline BOOL bDdPermediaClass(const PDEV* ppdev) { return (ppdev->flChipClass & CC_PERMEDIA_CLASS) != 0; }
inline DDSTATE& DdStateOf(PDEV* ppdev) { return ppdev->DdState; }

// ---- Enable and capabilities (ddenable.cpp) ----
BOOL bInit_GL(PDEV* ppdev);
VOID vGetDisplayDuration_GLTX(PDEV* ppdev);
VOID vSetInfo_GL(PDEV* ppdev, DD_HALINFO* pHalInfo, DWORD* pdwNumFourCCCodes, DWORD* pdwFourCC,
                 DWORD* pdwNumHeaps);
VOID vInitPrimarySurfaceInfo_GL(PDEV* ppdev);
VOID vInitCallBacks_GL(PDEV* ppdev, DD_CALLBACKS* pcb, DD_SURFACECALLBACKS* pscb, DD_PALETTECALLBACKS* ppcb);
// The performance counter now (the engine's, on the machine's clock).
LONGLONG llDdNow(void);

// ---- Surfaces (ddsurf.cpp) ----
DWORD DdCanCreateSurface_GL(DD_CANCREATESURFACEDATA* pd);
DWORD DdCreateSurface_GLP(DD_CREATESURFACEDATA* pd);
DWORD DdDestroySurface_GL(DD_DESTROYSURFACEDATA* pd);
DWORD DdSetColorKey_GL(DD_SETCOLORKEYDATA* pd);
DWORD DdMapMemory(DD_MAPMEMORYDATA* pd);
BOOL bCheckSurfaceAvailable_GL(PDEV* ppdev, const DDPIXELFORMAT* pddpf, GLDDSURF* pSurf);
OH* pohAllocateFlipSurf_GLTX(PDEV* ppdev);
// The PDEV of a callback's DirectDraw object (NULL: none).
PDEV* pDdPdev(const DD_DIRECTDRAW_GLOBAL* lpDD);
// The record of a surface the driver placed for this DirectDraw object;
// NULL for the primary (no record) and, with *pbBad set, for a record of
// another DirectDraw object or one that is not live.
GLDDSURF* pDdSurfaceRecord(const DD_DIRECTDRAW_GLOBAL* lpDD, const DD_SURFACE_LOCAL* pLcl, BOOL* pbBad);
// Whether a surface may be named by this DirectDraw object: the primary or
// a live record of its own.
BOOL bDdSurfaceOwned(const DD_DIRECTDRAW_GLOBAL* lpDD, const DD_SURFACE_LOCAL* pLcl);
// Whether prcl (right and bottom exclusive) lies inside the surface, in
// 64-bit arithmetic; an empty or inverted rectangle does not.
BOOL bDdRectInSurface(const DD_SURFACE_GLOBAL* pGbl, const RECTL* prcl);

// ---- Flip, lock and status (ddflip.cpp) ----
DWORD DdFlip_GLTX(DD_FLIPDATA* pd);
DWORD DdFlip_GLP1(DD_FLIPDATA* pd);
DWORD DdGetFlipStatus_GLTX(DD_GETFLIPSTATUSDATA* pd);
DWORD DdGetFlipStatus_GLP1(DD_GETFLIPSTATUSDATA* pd);
DWORD DdLock_GLTX(DD_LOCKDATA* pd);
DWORD DdLock_GLP1(DD_LOCKDATA* pd);
DWORD DdGetBltStatus_GLTX(DD_GETBLTSTATUSDATA* pd);
DWORD DdGetBltStatus_GLP1(DD_GETBLTSTATUSDATA* pd);
DWORD DdGetScanLine_GL(DD_GETSCANLINEDATA* pd);
DWORD DdWaitForVerticalBlank(DD_WAITFORVERTICALBLANKDATA* pd);
// The flip-completion test of the TX/MX class for a surface offset, or
// for any surface with fp ~0: DD_OK or DDERR_WASSTILLDRAWING.
#define DD_ANY_SURFACE 0xFFFFFFFFu
HRESULT ddrvalUpdateFlipStatus_GLTX(PDEV* ppdev, FLATPTR fpVidMem);
// The PERMEDIA flip-pending test: DDERR_WASSTILLDRAWING while the chip
// still holds a screen-base change.
HRESULT ddrvalUpdateFlipStatus_GLP1(PDEV* ppdev);
BOOL bDdFlipPending_GLP1(PDEV* ppdev);
// Spins while the vertical blank is (bActive) or is not active, at most
// DD_VIDEO_WAIT_POLLS polls; FALSE when it never changed. The blank is the
// lines below the vertical-blank end: that register is read once and the
// line counter alone is polled, so the platform can pass the lines of a
// frame without a poll each.
BOOL bDdSpinVBlank(PDEV* ppdev, BOOL bActive);
// The engine-idle sequence: idle DMA or Gamma, then a Sync on every chip.
VOID vDdEngineIdle(PDEV* ppdev);
// Lock calls counted (the video escape's statistics report and clear it).
extern DWORD m_dwLockCount;

// ---- Blits (the blit files) ----
DWORD DdBlt_GLTX(DD_BLTDATA* pd);
DWORD DdBlt_GLP(DD_BLTDATA* pd);

// ---- Overlay-chip and helper routines (ddhelpers.cpp) ----
// The Blt callback of the streams-overlay chips: it handles nothing.
DWORD DdBlt_S3(DD_BLTDATA* pd);
// Colour-adjustment fixed point (values in hundredths): a value in
// ten-thousandths to hundredths, and a × b × c of three hundredths.
LONG Fix10000ToFix100(LONG l);
LONG Mul3Fix100(LONG a, LONG b, LONG c);
// Bits per pixel of each pixel-format code the surfaces accept, and the
// look-up through it (0 for a code the surfaces refuse).
struct DDTEXELSIZE {
  ULONG ulFormat;
  ULONG ulBits;
};
extern const DDTEXELSIZE TexelSizeOfFormat[10];
ULONG ulGetTexelFormatBitDepht(ULONG ulFormat);
// The overlay chips' frame time: the shortest of 8 single-frame
// measurements, plus 1, into llFramePeriod (left as it was when the video
// timing does not move).
VOID vGetDisplayDuration(PDEV* ppdev);

// ---- Blits that no callback installs (ddblt_p.cpp) ----
// The checked parts of a blit: the PDEV and the surfaces with their records
// (a surface without a record, the primary or one in system memory, has
// none).
struct BltParts {
  PDEV* ppdev;
  DD_SURFACE_GLOBAL* pDest;
  DD_SURFACE_GLOBAL* pSrc;  // NULL for a fill
  GLDDSURF* pDestSurf;
  GLDDSURF* pSrcSurf;
};
// The blit's checks (ddblt.cpp): the DirectDraw object, the surfaces it
// names and their rectangles; FALSE with ddRVal set when it is refused.
BOOL bDdBltParts(DD_BLTDATA* pd, BltParts* p);
// A hardware-description word of the rendering device, the hand-over of the
// chip to DirectDraw, and the PDEV's copies of FBPixelOffset and FBBlockColor.
ULONG ulDdHdwWord(PDEV* ppdev, ULONG ulOffset);
VOID vDdOwnerDirectDraw(PDEV* ppdev);
ULONG& ulDdShadowPixelOffset(PDEV* ppdev);
ULONG& ulDdShadowBlockColor(PDEV* ppdev);
// PERMEDIA 2 colour fill; PERMEDIA and PERMEDIA 2 screen-to-screen copies
// (keyed or stretched requests go on to the texture blits).
ULONG ulDDColorFill_P2(PDEV* ppdev, PVOID pvRequest);
ULONG ulDDSSCopy_P1(PDEV* ppdev, PVOID pvRequest);
ULONG ulDDSSCopy_P2(PDEV* ppdev, PVOID pvRequest);
// Stretches and colour-keyed copies through the PERMEDIA texture unit
// (ulDDSSTexureBlt_P1 is the older entry and forwards).
ULONG ulDDSSTexureBlt_P1(PDEV* ppdev, PVOID pvRequest);
ULONG ulDDSSTextureBlt_P1(PDEV* ppdev, PVOID pvRequest);
ULONG ulDDSSTextureBlt_P2(PDEV* ppdev, PVOID pvRequest);
// The words of one texture-mapped rectangle from the checked blit; bFilter
// asks the chip for linear filtering.
VOID vDDSTextureBltRender_P1(PDEV* ppdev, const DD_BLTDATA* pd, const BltParts& p, BOOL bFilter);
// The chroma test for the blit's source key; FALSE when the screen's layout
// cannot be keyed by the chip (the blit is then DirectDraw's).
BOOL bDDChromaStretch(PDEV* ppdev, const DD_BLTDATA* pd);
// System memory to video memory (the source is the process's memory), by
// the chip's host data on PERMEDIA 2 or by the CPU, with an optional source
// key; video memory to system memory by the CPU.
ULONG ulDDSMCopy_P2(PDEV* ppdev, PVOID pvRequest);
ULONG ulDDSMCopy_SW(PDEV* ppdev, PVOID pvRequest);
ULONG ulDDMSCopy_SW(PDEV* ppdev, PVOID pvRequest);
// The block the CPU copies share: the rows to move, the source key as the
// request overrides it (the blit's key, or the source surface's own with
// DDBLT_KEYSRC) and the colour masks the key is compared by.
struct DDCOPYBLOCK {
  const BYTE* pjSrc;  // first pixel of the source rectangle
  BYTE* pjDst;        // first pixel of the destination rectangle
  LONG lSrcDelta, lDstDelta;
  ULONG cx, cy;                // pixels and rows
  ULONG ulSrcBits, ulDstBits;  // 8, 16 or 32 (16: 5:5:5)
  BOOL bKey;
  ULONG ulKeyLow, ulKeyHigh;
  ULONG aulMask[3];  // red, green, blue of the source (0: a palette)
};
VOID vEscapeSurfaceOverride(const DD_BLTDATA* pd, const BltParts& p, DDCOPYBLOCK* pcb);
// Row helpers: copy c pixels skipping those within the key; convert c
// pixels between 5:5:5 and 8:8:8.
VOID vSrcCKeyCopy8bpp(BYTE* pjDst, const BYTE* pjSrc, ULONG c, const DDCOPYBLOCK* pcb);
VOID vSrcCKeyCopy16bpp(USHORT* pusDst, const USHORT* pusSrc, ULONG c, const DDCOPYBLOCK* pcb);
VOID vSrcCKeyCopy32bpp(ULONG* pulDst, const ULONG* pulSrc, ULONG c, const DDCOPYBLOCK* pcb);
VOID vCopy16to32bpp(ULONG* pulDst, const USHORT* pusSrc, ULONG c);
VOID vCopy32to16bpp(USHORT* pusDst, const ULONG* pulSrc, ULONG c);
// ---- Streams-overlay chips (dds3.cpp) ----
// The callbacks, the streams-processor switching and the helpers of the S3
// chips with a streams processor. No board of these drivers installs the
// callbacks or sets DDRAW_STREAMS_ACTIVE; the code reaches the streams
// registers (PDEV register base) and the CRTC (VGA ports) only when
// flOverlayCaps has OVC_STREAMS_HW.
#define OVC_STREAMS_HW 0x01u      // flOverlayCaps: streams overlay hardware
#define OVC_STREAMS_V2 0x08u      // flOverlayCaps: second-generation streams FIFO timing
#define OVC_STREAMS_CADJ 0x10u    // flOverlayCaps: colour adjustment
#define DDS3_STREAMS_SAVED 27     // streams registers saved across a mode switch
#define DDS3_POLLS 20000u         // bound of every wait for the chip or the video timing
#define DDS3_FIFO_SLOTS 16        // the 3-D chips' command FIFO
// A surface the streams chips place: the shared record, then its kind.
typedef struct _S3DDSURF {
  GLDDSURF gl;
  ULONG flKind;      // DDS3_KIND_*
  ULONG ulBytesPP;   // bytes per pixel of its format (Y211: 1)
} S3DDSURF;
static_assert(sizeof(S3DDSURF) == 40 && offsetof(S3DDSURF, flKind) == 32);
#define DDS3_KIND_OFFSCREEN 0x1u
#define DDS3_KIND_OVERLAY 0x2u
// Per board: what the streams code keeps between calls.
typedef struct _S3STREAMS {
  ULONG aulSaved[DDS3_STREAMS_SAVED];  // vSaveStreamsRegister's copy
  ULONG bSaved;
  UCHAR jCr67;                          // CR67 before streams mode
  UCHAR jHBlankStart, jHBlankEnd, jExtHorizontal;  // CRTC before the missing-pixel fix
  ULONG bPixelsFixed;
  LONG lFifoFree;                       // FIFO slots booked as free
  ULONG cFifoTimeouts;                  // FIFO waits that ran out
  // The overlay shown (fpOverlay 0 with bVisible FALSE: none).
  ULONG bVisible;
  FLATPTR fpOverlay;
  ULONG ulSrcOffset;                    // byte offset of the source rectangle in the surface
  LONG cxSrc, cySrc, cxDst, cyDst;
  LONG xDst, yDst;
} S3STREAMS;
static_assert(offsetof(S3STREAMS, bSaved) == 4 * DDS3_STREAMS_SAVED);
S3STREAMS* pS3Streams(PDEV* ppdev);
// The streams registers saved, in order.
extern const ULONG aulS3StreamsRegs[DDS3_STREAMS_SAVED];
extern DWORD m_dwFlipCount;

DWORD DdCanCreateSurface_S3(DD_CANCREATESURFACEDATA* pd);
DWORD DdCreateSurface_S3(DD_CREATESURFACEDATA* pd);
DWORD DdDestroySurface(DD_DESTROYSURFACEDATA* pd);
DWORD DdFlip_S3(DD_FLIPDATA* pd);
// The flip-completion test of the streams chips: DD_OK or DDERR_WASSTILLDRAWING.
HRESULT ddrvalUpdateFlipStatus(PDEV* ppdev, FLATPTR fpVidMem);
DWORD DdLock(DD_LOCKDATA* pd);
DWORD DdGetBltStatus(DD_GETBLTSTATUSDATA* pd);
DWORD DdGetFlipStatus(DD_GETFLIPSTATUSDATA* pd);
DWORD DdSetColorKey_S3(DD_SETCOLORKEYDATA* pd);
DWORD DdUpdateOverlay_S3D(DD_UPDATEOVERLAYDATA* pd);
DWORD DdSetOverlayPosition_S3D(DD_SETOVERLAYPOSITIONDATA* pd);
VOID vTurnOnStreamsProcessorMode(PDEV* ppdev);
VOID vTurnOffStreamsProcessorMode(PDEV* ppdev);
VOID vInitializeStreamsRegister(PDEV* ppdev);
VOID vSaveStreamsRegister(PDEV* ppdev);
VOID vRestoreStreamsRegister(PDEV* ppdev);
VOID VX_TurnToStreamsMode(PDEV* ppdev);
VOID VX_ReturnFromStreamsMode(PDEV* ppdev);
VOID vFixMissingPixels(PDEV* ppdev);
VOID vUnfixMissingPixels(PDEV* ppdev);
VOID vUpdateOverlayFilterParams(PDEV* ppdev);
ULONG ulGetTimingParam(PDEV* ppdev);
ULONG ulGetTimingParamV2DX(PDEV* ppdev);
// Sine and cosine of an angle in hundredths of a degree, in hundredths;
// a value in hundredths with its fraction dropped (toward zero).
LONG SinFix100(LONG lAngle);
LONG CosFix100(LONG lAngle);
LONG TruncFix100(LONG l);
// The colour-adjust register word of the four colour-adjustment values.
ULONG ulS3ColorAdjustWord(const LONG* plAdjust);
// DAC palette entry as 0x00RRGGBB, 8 bits per gun.
DWORD dwGetPaletteEntry(PDEV* ppdev, ULONG ulIndex);
VOID vStreamsDelay(PDEV* ppdev);
// Waits (bounded) until the FIFO has n free slots and books them; FALSE
// when it never had them (counted in cFifoTimeouts).
BOOL vFifoTestAndSub_S3D(PDEV* ppdev, LONG n);
// Whether the streams processor is on (CR67 bits 2 and 3 both set).
BOOL bDdStreamsOn(PDEV* ppdev);
// To the start of the next vertical retrace by the VGA status (bounded);
// and whether the board is of the S3 family (its timing is the VGA's).
BOOL bS3WaitRetraceStart(PDEV* ppdev);
BOOL bDdS3Family(const PDEV* ppdev);
// The colour adjustment of the video escape (ddvideo.cpp): clamps the four
// values, then sets the streams processor's word while the overlay is
// active (1); else 0.
ULONG bSetupColorAdjustment(PDEV* ppdev);
