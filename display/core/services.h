// The services of the layers above that the core calls: the OpenGL
// drawables' back and depth buffer use, the buffer-region extension, the
// register-context switcher's calls into OpenGL, the drawing entry points
// the GDI mirroring replays, and the DirectDraw escape. The core names none
// of their functions: it calls through the PDEV's table, which the top
// fills when it builds the PDEV (vInstallLayerServices). An empty table or
// entry means no layer serves the call: no buffer in use, the extension
// not offered, the escape not served.
// Included by trovad.h.
#pragma once
#include "glinthw.h"
#include "trovadif.h"
#include "winddi.h"

struct PDEV;

// The request the DirectDraw escape is given is the core's copy of what the
// caller sent: a buffer of DIRECT_ACCESS_REQUEST_MAX bytes (trovadif.h)
// whose first word (the request's size) is at most that.

// An OpenGL window's record (OpenGL's face): the core holds only pointers.
struct _OglWindow;
typedef struct _OglWindow OglWindow;

typedef struct _LAYERSERVICES {
  BOOL (*pfnBackBufferUsed)(PDEV* ppdev);
  BOOL (*pfnZBufferUsed)(PDEV* ppdev);
  BOOL (*pfnInitKTXExtension)(PDEV* ppdev);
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
