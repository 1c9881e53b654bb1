// The OpenGL records as the multi-board layer reaches them: views of the
// words of a render context and of a board's extension record that the
// layer reads and writes while it spreads the OpenGL work over the boards,
// and the table of the OpenGL side's entry points it calls. The OpenGL
// side fills the views, the top fills the table (the multi-board layer
// sees neither the records nor the OpenGL side's headers).
#pragma once
#include "trovad.h"

struct _RenderContext;

// A render context's words, by pointer into the record.
typedef struct _MULRCVIEW {
  ULONG* pulMagic;
  LONG* aplContextId[TROVAD_MAX_BOARDS];  // register-context id on each board (-1: none)
  ULONG* pulClipSerial;                   // TROVAD_MAX_BOARDS words (0 forces a clip refresh)
  ULONG* pulDrawBuffer;
  ULONG* pbRegistersInitialised;
  ULONG* pbBottomUp;
  ULONG* pcSubBuffers;
  OglWindow** ppwnd;
  PDEV** pppdev;
  HDRVOBJ* phDrvObj;
  ULONG ulBufferAddress;                  // the command buffer's address (0: none)
  ULONG cjBuffer;                         // and its size in bytes
} MULRCVIEW;

// A board's extension record, by pointer into the record.
typedef struct _MULEXTVIEW {
  PVOID pvExt;                 // the record itself (identity only)
  PVOID* ppfnWndObjChange;     // the WNDOBJ callback the pixel format registers
  ULONG* pulPlaneMode;
  LONG* pcActiveWindows;
  ULONG* pbCleanUp;
  ULONG ulScreenBufferIndex;
} MULEXTVIEW;

#define MULRC_MAGIC_LIVE 0x2EC2121Bu
#define MULRC_MAGIC_MARKED 0x2EC212ABu
#define MULEXT_PLANES_OVERLAY 1u

typedef struct _MULGL {
  LONG (*pfnGlEscape)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
  LONG (*pfnGlEscapePrecheck)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn);
  BOOL (*pfnSetPixelFormat)(SURFOBJ* pso, LONG iPixelFormat, HWND hwnd);
  BOOL (*pfnSwapBuffers)(SURFOBJ* pso, WNDOBJ* pwo);
  VOID (*pfnClearWindowOverlays)(PDEV* ppdev, WNDOBJ* pwo);
  // The single-board window callback.
  VOID (*pfnWndObjChangeProc)(WNDOBJ* pwo, FLONG fl);
  // The render context a handle names (board 0's table; bMarked: one
  // marked for deletion is found too), or NULL.
  struct _RenderContext* (*pfnContext)(PDEV* ppdev, ULONG ulHandle, BOOL bMarked);
  // FALSE for a NULL context.
  BOOL (*pfnContextView)(struct _RenderContext* prc, MULRCVIEW* pv);
  // Whether the context is one of the PDEV's own (its list).
  BOOL (*pfnContextListed)(PDEV* ppdev, struct _RenderContext* prc);
  // The live window record of the WNDOBJ on the desktop, or NULL.
  OglWindow* (*pfnWindow)(PDEV* ppdev, WNDOBJ* pwo);
  // FALSE when the board has no extension record.
  BOOL (*pfnExtView)(PDEV* ppdev, MULEXTVIEW* pv);
  // The command buffer's layout word (first word), read or written under
  // the fault guard of a client view; FALSE on a fault or without buffer.
  BOOL (*pfnReadLayout)(struct _RenderContext* prc, ULONG* pul);
  BOOL (*pfnWriteLayout)(struct _RenderContext* prc, ULONG ul);
  // Bytes stored at a byte offset of the command buffer (bounded by it).
  BOOL (*pfnStoreReply)(struct _RenderContext* prc, ULONG ulOffset, const VOID* pv, ULONG cb);
  // The packed frame-buffer read mode of a 16-bit colour read.
  ULONG (*pfnPackedReadMode)(PDEV* ppdev);
  LONG (*pfnInitScissorRegs)(PDEV* ppdev);
  LONG (*pfnUpdateFBPixelOffsetReg)(PDEV* ppdev, struct _RenderContext* prc);
  LONG (*pfnInitWritemask)(PDEV* ppdev, struct _RenderContext* prc);
  LONG (*pfnUpdateWindowRegisters)(PDEV* ppdev, struct _RenderContext* prc, RECTL* prclClient, ULONG bStore);
  LONG (*pfnFreeRenderContextResources)(PDEV* ppdev, struct _RenderContext* prc);
  // Downloads the texture level a 141 (bUser FALSE, texels inline) or 144
  // (bUser TRUE, texels in client memory) placed on the home board into
  // the same place on ppdevBoard, with the home board's word count; the
  // texels are read again under the request's own bounds (1, or the
  // texture code's error).
  LONG (*pfnLevelDownload)(PDEV* ppdevHome, PVOID pvIn, ULONG cjIn, BOOL bUser, PDEV* ppdevBoard);
} MULGL;
