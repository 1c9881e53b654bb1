// TROVAD's offscreen memory: the rectangle heap over a board's video memory
// (nodes, device bitmaps, reservations), the device surfaces over heap
// nodes (desktop, front, back and depth screen buffers), the shadow
// surfaces of punted calls, the screen layout around the visible screen
// (offscreen areas, pattern strip, back buffer, the client library's XGhw)
// and the CPU drawing through the aperture. Included by trovad.h.
#pragma once
#include <cstddef>

#include "ntddvdeo.h"
#include "winddi.h"

struct PDEV;
struct _DFBSURF;

// ---- Pattern cache rows (the brushes that fill them: draw2d) ----
#define PATTERN_CACHE_ROWS 256
#define PATTERN_CACHE_ON 6
#define PATTERN_ROW_EMPTY 0xFFFFFFFFu  // ulBrushUnique of a row that holds nothing
#define PATTERN_ALIGN_NONE 0xFFFFFFFFu // alignments of a row just set up

// One row of the pattern cache.
typedef struct _PatternCacheEntry {
  ULONG ulBrushUnique;      // brush whose pattern the row holds, PATTERN_ROW_EMPTY = none
  ULONG ulXAlign;           // (brush origin x + surface x) AND 7 at load time
  ULONG ulYAlign;           // the same for y
  LONG x, y;                // frame-buffer position of the row's slot
} PatternCacheEntry;
static_assert(sizeof(PatternCacheEntry) == 20);
static_assert(offsetof(PatternCacheEntry, ulXAlign) == 4 && offsetof(PatternCacheEntry, ulYAlign) == 8 &&
              offsetof(PatternCacheEntry, x) == 12 && offsetof(PatternCacheEntry, y) == 16);

// Node states.
#define OH_FREE 0
#define OH_USED 1
#define OH_PERMANENT 2
#define OH_PINNED 3
#define OH_POOLED (-1)

// pohAllocate flags.
#define FLOH_NO_EVICT 0x1
#define FLOH_PERMANENT 0x2
#define FLOH_RESERVE 0x4

// A heap node: a rectangle of the board's memory in pixels.
typedef struct _OH {
  LONG lState;
  LONG x;                   // effective left (base, or committed for permanent nodes)
  LONG y;
  LONG cx, cy;
  LONG lPixelOffset;        // effective: y * W + x
  LONG cxReserved, cyReserved;  // non-zero for a reservation
  LONG xBase;
  LONG xCommitted;
  LONG lBaseOffset, lCommittedOffset;
  PVOID pvBase, pvCommitted;
  struct _OH* pohNext;
  struct _OH* pohPrev;
  ULONG ulSizeKey;          // cx << 16 | cy
  struct _OH* pohLeft;
  struct _OH* pohUp;
  struct _OH* pohRight;
  struct _OH* pohDown;
  struct _DFBSURF* pdsurf;  // owner: the device bitmap in the node
  PVOID pvAddress;          // effective aperture address
} OH;
static_assert(sizeof(OH) == 92);
static_assert(offsetof(OH, lPixelOffset) == 20 && offsetof(OH, xBase) == 32 && offsetof(OH, pvBase) == 48 &&
              offsetof(OH, pohNext) == 56 && offsetof(OH, ulSizeKey) == 64 && offsetof(OH, pohLeft) == 68 &&
              offsetof(OH, pdsurf) == 84 && offsetof(OH, pvAddress) == 88);

// Node blocks: a link to the previous block, then the nodes.
#define OH_BLOCK_BYTES 4000
#define OH_PER_BLOCK 43
static_assert(4 + OH_PER_BLOCK * sizeof(OH) <= OH_BLOCK_BYTES && 4 + (OH_PER_BLOCK + 1) * sizeof(OH) > OH_BLOCK_BYTES);

// Surface locations.
#define DFB_IN_VIDEO_MEMORY 0
#define DFB_IN_DIB 1

// The driver's record behind every device surface (the SURFOBJ's dhsurf).
typedef struct _DFBSURF {
  ULONG ulLocation;
  LONG cx, cy;
  PDEV* ppdev;
  union {
    OH* poh;                // in video memory
    SURFOBJ* psoDib;        // held in an engine DIB
  };
  ULONG ulCountDown;        // promotion count-down
  ULONG ulUniqSeen;         // heap uniqueness at the last count-down
} DFBSURF;
static_assert(sizeof(DFBSURF) == 28);
static_assert(offsetof(DFBSURF, ppdev) == 12 && offsetof(DFBSURF, poh) == 16 && offsetof(DFBSURF, ulCountDown) == 20 &&
              offsetof(DFBSURF, ulUniqSeen) == 24);

// A device bitmap: its record, and beside it the engine's handle of the
// bitmap, so that the engine's SURFOBJ follows the pixels on every move.
typedef struct _DEVBITMAP {
  DFBSURF dsurf;  // first: the engine's dhsurf
  HSURF hsurf;
} DEVBITMAP;

// A front, back or depth screen buffer of a board.
typedef struct _ScreenBuffer {
  ULONG ulReserved;
  SURFOBJ* pso;
  DFBSURF* pdsurf;
  OH* poh;
  HSURF hsurf;
  RECTL rcl;
  LONG xOffset;
  ULONG ulKeptZero;
  RECTL rclWork;
} ScreenBuffer;
static_assert(sizeof(ScreenBuffer) == 60);
static_assert(offsetof(ScreenBuffer, hsurf) == 16 && offsetof(ScreenBuffer, rcl) == 20 &&
              offsetof(ScreenBuffer, xOffset) == 36 && offsetof(ScreenBuffer, rclWork) == 44);

// {cx and cy of the node with the largest area, largest cx, largest cy}.
typedef struct _HEAPSTATS {
  LONG cxArea, cyArea;
  LONG cxMax, cyMax;
} HEAPSTATS;

typedef struct _OFFSCREEN_HEAP {
  HEAPSTATS free;           // free and device-bitmap nodes
  HEAPSTATS reservation;    // reservation-free rectangles (read by DirectDraw)
  OH ohFree;                // sentinels of the three lists
  OH ohUsed;
  OH ohPermanent;
  OH* pohPool;
  PVOID pvBlocks;           // chain of node blocks
  ULONG ulUniq;             // changed by every free and de-commit
} OFFSCREEN_HEAP;

// An offscreen area: x, y, width, height and the area in pixels.
typedef struct _OFFSCREEN_AREA {
  LONG x, y, cx, cy;
  LONG lArea;
} OFFSCREEN_AREA;


// Blit scratch areas carved from the primary offscreen area.
#define BLIT_AREA_WHOLE 0x1
#define BLIT_AREA_HALVES 0x3
#define BLIT_AREA_THIRDS 0x4

// The PDEV's block of offscreen memory, screen buffers and layout.
typedef struct _PDEV_HEAP_BLOCK {
  OFFSCREEN_HEAP heap;
  ScreenBuffer sbBack;
  ScreenBuffer sbDepth;
  OFFSCREEN_AREA offPrimary;
  OFFSCREEN_AREA offSecondary;
  ULONG flBlitAreas;
  RECTL arclBlitArea[6];    // whole, two halves, three thirds (x, y, cx, cy)
  OH* pohPattern;           // the pattern strip
  ULONG flPatternCache;
  RECTL rclPatternSlot;
  ULONG cPatternRows;
  ULONG iPatternNext;       // the next row round-robin replacement takes
  ULONG cPatternUsable;     // rows in the rotation (0: every miss reuses the first)
  LONG lPatternLastUsed;    // unique of the monochrome brush in the stipple registers, -1: none
  ULONG iPatternFirst;      // the first rotating row
  PatternCacheEntry aPattern[PATTERN_CACHE_ROWS];
  OH* poh3D;                // the node of the PDEV's 3-D area
  ULONG aulCrtc[6];         // CR58 off/on, CR40, CR51, CR53 off/on
} PDEV_HEAP_BLOCK;

// ---- Heap ----
OH* pohAllocate(PDEV* ppdev, const POINTL* pptl, LONG cx, LONG cy, ULONG fl, LONG xOffset);
OH* pohFree(PDEV* ppdev, OH* poh);
VOID vCalculateMaximumNonPermanent(PDEV* ppdev);
BOOL bCheckForCompleteOffscreen(PDEV* ppdev);
BOOL bFreeRightAndBottomSpace(PDEV* ppdev, OH* poh, LONG cx, LONG cy, BOOL bSmall);
BOOL bOhCommit(PDEV* ppdev, OH* poh, BOOL bCommit);
BOOL bDiscardEverythingInRectangle(PDEV* ppdev, LONG x, LONG y, LONG cx, LONG cy);
BOOL bCheckForDiscardEverythingInRectangle(PDEV* ppdev, const RECTL* prcl);
BOOL bMoveDibToOffscreenDfbIfRoomEx(SURFOBJ* psoDib, PDEV* ppdev, DFBSURF* pdsurf, const POINTL* pptl, ULONG fl,
                                    LONG xOffset);
BOOL bMoveDibToOffscreenDfbIfRoom(SURFOBJ* psoDib, PDEV* ppdev, DFBSURF* pdsurf);
OH* pohMoveOffscreenDfbToDib(PDEV* ppdev, OH* poh);
BOOL bMoveAllDfbsFromOffscreenToDibs(PDEV* ppdev);
// Recomputes the reservation statistics: the widest, tallest and largest
// rectangle no reservation touches.
VOID vCalculateMaximumReserved(PDEV* ppdev);
BOOL bAssertModeOffscreenHeap(PDEV* ppdev, BOOL bEnable);
BOOL bEnableOffscreenHeap(PDEV* ppdev);
VOID vDisableOffscreenHeap(PDEV* ppdev);
BOOL bDfbCountDownUse(PDEV* ppdev, DFBSURF* pdsurf);
LONG lBytesPerPixel(const PDEV* ppdev);

// ---- Device bitmaps and surfaces ----
HBITMAP DrvCreateDeviceBitmap(DHPDEV dhpdev, SIZEL sizl, ULONG iFormat);
VOID DrvDeleteDeviceBitmap(DHSURF dhsurf);
BOOL bSurfaceCreate(HDEV hdev, FLONG flHooks, LONG lDelta, ULONG iFormat, OH* poh, PVOID pvBase, PDEV* ppdev,
                    SURFOBJ** ppso, HSURF* phsurf, DFBSURF** ppdsurf);
BOOL bSurfaceDestroy(HDEV hdev, SURFOBJ** ppso, HSURF* phsurf, DFBSURF** ppdsurf);
BOOL bSurfaceCreateBack(PDEV* ppdev);
BOOL bSurfaceDestroyBack(PDEV* ppdev);
BOOL bSurfaceCreateDepth(PDEV* ppdev);
BOOL bSurfaceDestroyDepth(PDEV* ppdev);
BOOL bScreenBufferCreate(PDEV* ppdev, ScreenBuffer* psb);
BOOL bScreenBufferCreateDepth(PDEV* ppdev, ScreenBuffer* psb);
BOOL bScreenBufferDestroy(PDEV* ppdev, ScreenBuffer* psb);
OH* pohScreenBufferAllocatePoh(PDEV* ppdev, ScreenBuffer* psb, ULONG fl);
BOOL bScreenBufferFreePoh(PDEV* ppdev, ScreenBuffer* psb);
VOID vScreenBufferClear(ScreenBuffer* psb);
RECTL* prclScreenBufferRcl2RclWork(PDEV* ppdev, ScreenBuffer* psb);
BOOL bShadowSurfaceCreate(SURFOBJ** ppsoTrgShadow, SURFOBJ** ppsoSrcShadow, HSURF* phsurfTrg, HSURF* phsurfSrc,
                          ULONG* pulSavedTypes, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclTrg,
                          RECTL* prclSrc, ULONG ulRop4);
BOOL bShadowSurfaceDestroy(SURFOBJ** ppsoTrgShadow, SURFOBJ** ppsoSrcShadow, HSURF* phsurfTrg, HSURF* phsurfSrc,
                           ULONG* pulSavedTypes, SURFOBJ* psoTrg, SURFOBJ* psoSrc, CLIPOBJ* pco, RECTL* prclTrg,
                           RECTL* prclSrc, ULONG ulRop4);
BOOL bSurfaceIsDIB(SURFOBJ* pso);

// ---- Screen layout ----
BOOL TAVO_GetAvailMultiBoardVideoModes(HANDLE h, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcModes, PVOID pvBoardState,
                                       ULONG cBoards);
BOOL CalcOffScreenSizes(PDEV* ppdev);
BOOL TAVO_PartionizeBlitOffscreen(PDEV* ppdev);
BOOL T_AssertModePattern(PDEV* ppdev, BOOL bEnable);
VOID vEnableOffscreenBitmaps(PDEV* ppdev);
BOOL bDisableOffscreenBitmaps(PDEV* ppdev, BOOL bBackBuffer);
ULONG TAVO_UnlockAndSaveStatus(PDEV* ppdev);
VOID TAVO_RestoreStatus(PDEV* ppdev, ULONG ulSaved);
BOOL bPointerAreaCalc_S3(PDEV* ppdev, RECTL* prcl);
ULONG ulCalculateFrameAddress(PDEV* ppdev, POINTL ptl);
POINTL* pptlCalculateFrameCoordinates(PDEV* ppdev, ULONG ulAddress, POINTL* pptl);
ULONG ulFindNextFlipableAddress(PDEV* ppdev, ULONG ulAddress);
BOOL TAVO_IsThereAnyMatchingVideoMode(const VIDEO_MODE_INFORMATION* pvmi, const DEVMODEW* pdm);
ULONG TAVO_CheckExistingRegistryMode(PDEV* ppdev);
extern const DEVINFO gDevInfoFrameBuffer;
BOOL TAVO_InitializePatternStuff(PDEV* ppdev);
// Marks every row of the pattern cache empty.
VOID vPatCacheInvalidate(PDEV* ppdev);
BOOL TAVO_UpdateXGhwStructure(PDEV* ppdev);
BOOL TAVO_RetrieveAndSetupLinAddCapabilities(PDEV* ppdev);
BOOL TAVO_RetrieveAndSetupMmioCapabilities(PDEV* ppdev);
BOOL bAssertModeBackBuffer(PDEV* ppdev, BOOL bEnable);
BOOL bGet3DBuffers(PDEV* ppdev, BOOL bBackBuffer, BOOL bCreate);
BOOL bCheck3DBuffers(PDEV* ppdev, BOOL* pbBack, BOOL* pbDepth, BOOL* pbArea);
ULONG ulCalcFlipRow(PDEV* ppdev, POINTL ptl);
ULONG ulFlipAlignment(PDEV* ppdev);

// ---- CPU drawing through the aperture ----
VOID T_EnableDirectFrameBufferAccess_GLint(PDEV* ppdev);
VOID T_ReenableHwAccelAccess_GLint(PDEV* ppdev);
typedef BOOL (*PFN_BLIT_SINGLE)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc,
                                PVOID pv1, PVOID pv2, ULONG ulRop4);
BOOL bBlitMxSxSingle_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                        PVOID, ULONG ulRop4);
BOOL bBlitSxMxSingle_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                        PVOID, ULONG ulRop4);
BOOL bBlitM8S32Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4);
BOOL bBlitM4S32Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4);
BOOL bBlitM8S16Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4);
BOOL bBlitM4S16Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                         PVOID, ULONG ulRop4);
BOOL bBlitM16S32Single_SW(SURFOBJ* psoTrg, SURFOBJ* psoSrc, XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, PVOID,
                          PVOID, ULONG ulRop4);
// A solid fill through the PDEV's pfnRectDrawSingle slot (the 2-D part's
// fill) in video-memory coordinates ((0, 0) is the top-left of the PDEV's
// memory rectangle), for the screen clear and the overlay fill; FALSE when
// the slot is empty or declines.
BOOL bRectDrawMemory_GL(PDEV* ppdev, RECTL* prcl, ULONG ulColor, ULONG ulRop4);
BOOL bRectDrawSingle_SW(SURFOBJ* psoTrg, RECTL* prcl, BRUSHOBJ* pbo, POINTL* pptlBrush, ULONG ulRop4);
