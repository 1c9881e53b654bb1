// The services of the layers above that the core calls: the OpenGL
// drawables' back and depth buffer use, the page-flip and double-write
// controls and the buffer-region extension, and the DirectDraw escape. The
// core names none of their functions: it calls through the PDEV's table,
// which the top fills when it builds the PDEV (vInstallLayerServices). An
// empty table or entry means no layer serves the call: no buffer in use,
// the extension not offered, page flipping refused, the escape not served.
// Included by trovad.h.
#pragma once
#include "glinthw.h"
#include "trovadif.h"
#include "winddi.h"

struct PDEV;

// The request the DirectDraw escape is given is the core's copy of what the
// caller sent: a buffer of DIRECT_ACCESS_REQUEST_MAX bytes (trovadif.h)
// whose first word (the request's size) is at most that.

// The driver's side of one window with an OpenGL pixel format: made by
// DrvSetPixelFormat, reached from the engine's WNDOBJ through its consumer
// pointer, freed when the engine deletes the window. The page-flip support
// of the core reads and writes the double-buffer fields.
#define OGLWINDOW_MAGIC 0x2BF0EFA0u
#define OGLWINDOW_MAGIC_ORPHAN 0x2BF0EF0Bu  // the extension record went away

// Double-buffer modes (ulDBMode).
#define OGLDB_SINGLE 0u
#define OGLDB_BLIT 1u
#define OGLDB_PAGEFLIP 2u
#define OGLDB_COLOURSPACE 4u

// flWindow bits.
#define OGLWND_FORCE_SYNC_FLIP 0x2u  // full engine synchronization before every page flip
#define OGLWND_FAST_CLEAR 0x4u       // fast clears allowed

struct _RenderContext;

// One entry of a window's render-context list; the first lives in the
// window record itself.
typedef struct _RCNODE {
  struct _RenderContext* prc;
  struct _RCNODE* pNext;
} RCNODE;

typedef struct _OglWindow {
  ULONG ulMagic;
  PDEV* ppdev;
  SURFOBJ* pso;
  HWND hwnd;
  WNDOBJ* pwo;
  ULONG ulDBMode;
  ULONG aulBufOffset[2];  // front, back
  ULONG bBackShown;
  ULONG bWaitRetrace;
  ULONG flPending;  // bit 0: copy the non-client screen at the next flip; bit 1: client size changed
  ULONG bDoubleWriteAtSwap;
  LONG lTopBorder;
  ULONG ulScissorMin;
  ULONG ulScissorMax;  // client width in the low 16 bits, height in the high 16 bits
  RECTL rclClientOld;
  RECTL rclClient;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  RCNODE rcFirst;
  ULONG iPixelFormat;
  USHORT cLayerPalette;
  ULONG aulLayerPalette[256];
  ULONG bClipped;
  ULONG bVisible;
  ULONG bDoubleWrite;
  struct _OglWindow* pwndNext;
  ULONG aulClipId[TROVAD_MAX_BOARDS];
  ULONG ulGID;
  ULONG bGidShared;
  ULONG ulGidScissorMin;
  ULONG ulGidScissorMax;
  ULONG bClipBackBuffer;
  ULONG bOverlap;
  ULONG bVBlankSwap;
  ULONG cSwapHints;
  ULONG cSwapHintsMax;
  RECTL* prclSwapHints;
  VOID (*pfnVerifyDB)(PDEV* ppdev, struct _OglWindow* pwnd);
  PVOID pBufRegionsDev;
  PVOID pBufRegionsHost;
  ULONG bRegionReset;
  ULONG flWindow;
  ULONG ulLBFormat;
  // The process that set the window's pixel format: the only one whose
  // escapes may name the window.
  HANDLE hProcess;
} OglWindow;
static_assert(offsetof(OglWindow, ulDBMode) == 20 && offsetof(OglWindow, rclClient) == 76 &&
              offsetof(OglWindow, iDComplexity) == 108 && offsetof(OglWindow, rcFirst) == 112 &&
              offsetof(OglWindow, aulLayerPalette) == 128 && offsetof(OglWindow, pwndNext) == 1164 &&
              offsetof(OglWindow, ulLBFormat) == 1292 && offsetof(OglWindow, hProcess) == 1296 &&
              sizeof(OglWindow) == 1300);

typedef struct _LAYERSERVICES {
  BOOL (*pfnBackBufferUsed)(PDEV* ppdev);
  BOOL (*pfnZBufferUsed)(PDEV* ppdev);
  BOOL (*pfnInitKTXExtension)(PDEV* ppdev);
  BOOL (*pfnCopyNonClientScreenBuffer)(PDEV* ppdev, WNDOBJ* pwo, ULONG ul);
  BOOL (*pfnEnableDoubleWrite)(PDEV* ppdev, OglWindow* pwnd);
  VOID (*pfnDisableDoubleWrite)(PDEV* ppdev, OglWindow* pwnd);
  BOOL (*pfnEnablePageflipMode)(OglWindow* pwnd);
  VOID (*pfnDisablePageflipMode)(OglWindow* pwnd);
  BOOL (*pfnExchangeBuffers)(PDEV* ppdev, ULONG ul);
  BOOL (*pfnUpdateNegBackbufferRects)(PDEV* ppdev, OglWindow* pwnd, RECTL* prcl, ULONG c);
  // The strategy a window gets when its page flip is switched on or off.
  VOID (*pfnVerifyBlitDB)(PDEV* ppdev, OglWindow* pwnd);
  // The register-context switcher's calls into the OpenGL side: the MX
  // clock mode of a context being loaded (Gamma boards), the double-write
  // state of a context (boards that can double-write; empty: never on),
  // and the page-flip review after the client library's context comes or
  // goes (empty: nothing to review).
  BOOL (*pfnSetMXClockSelect)(PDEV* ppdev, ULONG ulMode);
  BOOL (*pfnGetDoubleWrite)(PDEV* ppdev, LONG lContext);
  VOID (*pfnSetDoubleWrite)(PDEV* ppdev, ULONG ulOn, LONG lContext);
  VOID (*pfnPageFlipModeUpdate)(PDEV* ppdev);
  // A direct-access request the core did not serve (0: not served).
  ULONG (*pfnDdEscape)(PDEV* ppdev, PVOID pvRequest);
  // The drawing entry points the GDI mirroring replays (OpenGL's face, drawables.h).
  const struct _SWBCREPLAY* pReplay;
  // DirectDraw came or went: the exported pixel-format list is built
  // again at the next query.
  VOID (*pfnPixelFormatsChanged)(PDEV* ppdev);
} LAYERSERVICES;

// The entry of ppdev's table (NULL: no table or an empty entry).
#define LAYER_SERVICE(ppdev, name) ((ppdev)->pServices ? (ppdev)->pServices->name : nullptr)

// The top's table, installed in a PDEV it builds (defined in display/top).
VOID vInstallLayerServices(PDEV* ppdev);
