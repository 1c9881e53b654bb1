// The OpenGL window record as the layers beside OpenGL read it: the
// multi-board layer walks its render contexts, the top detaches its PDEV.
#pragma once
#include "services.h"

// The driver's side of one window with an OpenGL pixel format: made by
// DrvSetPixelFormat, reached from the engine's WNDOBJ through its consumer
// pointer, freed when the engine deletes the window.
#define OGLWINDOW_MAGIC 0x2BF0EFA0u
#define OGLWINDOW_MAGIC_ORPHAN 0x2BF0EF0Bu  // the extension record went away
// Its double-buffer mode (ulDBMode) is one of the contract's OGLDB_*
// (trovadif.h): the creation and bind replies carry it.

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
