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

// The OpenGL window record, as far as the page-flip support reads it.
typedef struct _OglWindow {
  PDEV* ppdev;
  ULONG ulSurface;
  ULONG ulFlipState;        // 1 or 2
  ULONG flFlip;             // bit 0: keep the frame
  ULONG ulBackShown;
  ULONG ulDoubleWrite;
  ULONG ulExtendedFlip;
  VOID (*pfnStrategy)(struct _OglWindow*);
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
} LAYERSERVICES;

// The entry of ppdev's table (NULL: no table or an empty entry).
#define LAYER_SERVICE(ppdev, name) ((ppdev)->pServices ? (ppdev)->pServices->name : nullptr)

// The top's table, installed in a PDEV it builds (defined in display/top).
VOID vInstallLayerServices(PDEV* ppdev);
