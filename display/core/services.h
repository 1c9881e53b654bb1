// The services of the layers above that the core calls: the OpenGL
// drawables' back and depth buffer use, the page-flip and double-write
// controls and the buffer-region extension, and the DirectDraw escape. The
// core names none of their functions: it calls through the PDEV's table,
// which the top fills when it builds the PDEV (vInstallLayerServices). An
// empty table or entry means no layer serves the call: no buffer in use,
// the extension not offered, page flipping refused, the escape not served.
// Included by trovad.h.
#pragma once
#include "winddi.h"

struct PDEV;

struct _RenderContext;
struct _WNDOBJ;

// One entry of a window's render-context list.
typedef struct _RCNODE {
  struct _RenderContext* prc;
  struct _RCNODE* pNext;
} RCNODE;

#define OGLWINDOW_MAGIC 0x2BF0EFA0u
#define OGLWINDOW_MAGIC_ORPHAN 0x2BF0EF0Bu

// The OpenGL window record: what the page-flip support reads, then what
// the render contexts read.
typedef struct _OglWindow {
  PDEV* ppdev;
  ULONG ulSurface;
  ULONG ulFlipState;        // 1 or 2
  ULONG flFlip;             // bit 0: keep the frame
  ULONG ulBackShown;
  ULONG ulDoubleWrite;
  ULONG ulExtendedFlip;
  VOID (*pfnStrategy)(struct _OglWindow*);
  ULONG ulMagic;            // OGLWINDOW_MAGIC while live
  struct _WNDOBJ* pwo;
  ULONG ulDBMode;           // 0 single, 1 blit, 2 page flip, 4 colour space
  ULONG aulBufOffset[2];
  ULONG bVBlankSwap;
  ULONG ulScissorMin;       // full-window scissor
  ULONG ulScissorMax;
  RCNODE rcFirst;           // first entry of the render-context list
  ULONG iPixelFormat;
  ULONG ulGID;
  ULONG cSwapHints;
  RECTL* prclSwapHints;
  struct _OglWindow* pwndNext;
  ULONG aulClipId[16];      // per board, the clip identity last loaded; 0 forces a reload
  ULONG bGidShared;         // overlaps another window and shares GID 1 with it
  ULONG bWaitRetrace;       // the next send waits for the retrace a page flip asked for
} OglWindow;

typedef struct _LAYERSERVICES {
  BOOL (*pfnBackBufferUsed)(PDEV* ppdev);
  BOOL (*pfnZBufferUsed)(PDEV* ppdev);
  BOOL (*pfnInitKTXExtension)(PDEV* ppdev);
  BOOL (*pfnCopyNonClientScreenBuffer)(PDEV* ppdev, ULONG ulSurface, ULONG ul);
  BOOL (*pfnEnableDoubleWrite)(PDEV* ppdev, OglWindow* pwnd);
  VOID (*pfnDisableDoubleWrite)(PDEV* ppdev, OglWindow* pwnd);
  BOOL (*pfnEnablePageflipMode)(OglWindow* pwnd);
  VOID (*pfnDisablePageflipMode)(OglWindow* pwnd);
  BOOL (*pfnExchangeBuffers)(PDEV* ppdev, ULONG ul);
  BOOL (*pfnUpdateNegBackbufferRects)(PDEV* ppdev, OglWindow* pwnd, RECTL* prcl, ULONG c);
  // The strategy a window gets when its page flip is switched on or off.
  VOID (*pfnVerifyBlitDB)(OglWindow* pwnd);
  // A direct-access request the core did not serve (0: not served).
  ULONG (*pfnDdEscape)(PDEV* ppdev, PVOID pvRequest);
} LAYERSERVICES;

// The entry of ppdev's table (NULL: no table or an empty entry).
#define LAYER_SERVICE(ppdev, name) ((ppdev)->pServices ? (ppdev)->pServices->name : nullptr)

// The top's table, installed in a PDEV it builds (defined in display/top).
VOID vInstallLayerServices(PDEV* ppdev);
