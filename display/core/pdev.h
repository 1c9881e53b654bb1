// The display driver's board set and per-board PDEV, and the records and
// words they hold. The engine sees only board 0's PDEV.
#pragma once
#include <initializer_list>

#include "gfxlib.h"
#include "guiext.h"
#include "ntddvdeo.h"
#include "tavoif.h"
#include "winddi.h"
#include "glinthw.h"
#include "slots.h"
// Offscreen heap, screen buffers, screen layout and CPU drawing.
#include "heap.h"


// Per board: the register context loaded in the chip and the one whose
// Gamma context the Gamma holds (-1: none); each PDEV points at its
// board's entries.
extern LONG boardCurrentContext[TROVAD_MAX_BOARDS];
extern LONG boardCurrentGammaContext[TROVAD_MAX_BOARDS];
#define TROVAD_HATCHES 6

// Pool tag of every allocation of the driver: the letters "Dwin".
extern ULONG ulAllocTag;
extern BOOL bGlobalGetModesIsRunning;

struct PDEV;
// The OpenGL extension record (the OpenGL part's).
struct _GlintExtInfo;
typedef struct _GlintExtInfo GlintExtInfo;

// One board record of the desktop layout (9 words).
typedef struct _BOARD_RECORD {
  ULONG ulBitsPerPixel;
  ULONG ulFrequency;
  ULONG ulWidth;
  ULONG ulHeight;
  LONG x;
  LONG y;
  LONG cx;
  LONG cy;
  ULONG ulReserved;
} BOARD_RECORD;
static_assert(sizeof(BOARD_RECORD) == 36);

typedef struct _BOARDSET {
  LONG lCurrentBoard;          // -1 at creation: the first selection is always sent
  ULONG ulBoardCount;          // 1..16
  ULONG ulBoardsBuilt;
  ULONG ulVerticalLayout;     // boards stacked (VerticalScreenOrder), multi-board desktops
  ULONG ulReserved4;
  ULONG EnableDeviceBitmaps;
  ULONG EngineSynchronization;
  ULONG PCIDisconnect;
  ULONG ulClientLibraryLoaded;
  ULONG ulGdiMirroring;
  ULONG ulMirroringGuard;
  ULONG ulForceGdiBroadcast;
  ULONG ulDisplayUniqueness;
  PDEV* ppdev[TROVAD_MAX_BOARDS];
  HANDLE hDriver[TROVAD_MAX_BOARDS];
  HDEV hdev;
  SURFOBJ* psoPrimary;
  HSURF hsurfPrimary;
  PVOID pdsurfPrimary;
  ULONG aulBackBuffer[3];
  ULONG ulClientLibraryLoads;  // client-library loads this desktop made and has not undone
  DMA_BUFFER_DESC dmaLine;     // PERMEDIA 2 line-DMA buffer, held under the board set's owner key
} BOARDSET;

// The memory description handed to the client library.
typedef struct _DISP_MEMORY_INFO {
  ULONG ulSize;  // 24
  ULONG ulFrameBufferPhys;
  PVOID pvFrameBuffer;
  ULONG ulFrameBufferLength;
  ULONG ulRegisterPhys;
  PVOID pvRegisters;
} DISP_MEMORY_INFO;
static_assert(sizeof(DISP_MEMORY_INFO) == 24 && offsetof(DISP_MEMORY_INFO, pvRegisters) == 20);

// Capability words.
#define LINADDR_CAPS_VGA_WINDOW_ONLY 0x1u
#define LINADDR_CAPS_LINEAR 0x6u
#define CAPS3D_PRESENT 0x1u
#define CAPS3D_REV01 0x2u

// Enable states.
#define PDEV_ENABLED 1
#define PDEV_DISABLED 2

// Hook flags of the device surfaces.
#define TROVAD_HOOKS (HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH | HOOK_FILLPATH | \
                      HOOK_LINETO | HOOK_COPYBITS)
static_assert(TROVAD_HOOKS == 0x57B);

struct PDEV {
  LONG xOrigin, yOrigin;
  ScreenBuffer sbFront;
  ScreenBuffer* psbCurrent;
  ULONG bSurfaceEnabled;
  ULONG ulChipOwner;
  PVOID pvIoBase;                 // 0: ports are addressed by number
  PVOID pvFrameBufferMapping;
  PVOID pvFrameBuffer;
  PVOID pvBroadcast;
  PVOID pvRegisterMapping;
  PVOID pvRegisters;
  PVOID pvCtrlRegs0;
  PVOID pvCtrlRegs1;
  PVOID pvRegisterBase;
  PVOID pvRegisterChip1;          // the second rendering chip's register base, NULL: none
  PVOID pvFrontEndMapping, pvFrontEnd;
  PVOID pvExtraMapping, pvExtra;
  PVOID pvSecondMapping, pvSecond;
  BOARDSET* pbs;
  ULONG ulEnableState;
  ULONG ulBoard;
  RECTL rclDesktop;
  RECTL rclMemory;
  LONG lDelta;
  ULONG ulBitsPerPixel;
  ULONG iBitmapFormat;
  LONG lPixelShift;
  FLONG flPunt;
  FLONG flFlags1;
  FLONG flFlags2;
  HPALETTE hpalDefault;
  PALETTEENTRY* pPal;             // 256 entries at 8 bpp
  FLONG flHooks;
  ULONG ulHorzSize, ulVertSize;
  ULONG ulRedMask, ulGreenMask, ulBlueMask;
  ULONG ulRedBits, ulGreenBits, ulBlueBits;
  ULONG cPatterns;
  HBITMAP ahbmPat[TROVAD_HATCHES];
  CLIPOBJ* pcoScreen;
  CLIPOBJ* pcoScreen2;
  CLIPOBJ* pcoMemory;
  ULONG ulBrushUnique;
  VIDEO_MODE_INFORMATION vmi;
  ULONG GLINT_CAPS;
  ULONG flColorMaskUnion;
  HDL* pHdl;                      // the hardware-description copy
  ULONG ulMmioCaps;
  ULONG ulLinAddrCaps;
  ULONG ulFifoCaps;
  ULONG ul3DCaps;
  ULONG ulSpareCaps;
  USHORT usCleared;
  DISP_MEMORY_INFO dmi;
  LONG xCursor, yCursor;
  // ---- GLINT engine access, DMA buffers and engine initialization ----
  LONG lFifoFree;                 // input-FIFO entries known free (GLINT_FIFO_NO_WAIT: never wait)
  ULONG ulFifoReserve;            // entries kept free for the chip (3 with PCI disconnect)
  ULONG aulEngineShadow[5];       // ENGINE_SHADOW_*
  GDIDMA GdiDma;
  GLINT_PENDING_REGS PendingRegs;
  GlintExtInfo* pGlintExt;        // the OpenGL extension record
  GlintInfo* pGLInfo;
  PVOID pvCurrentContext;         // the loaded register context of this board
  PLONG plCurrentContext;         // this board's entry of boardCurrentContext
  PLONG plCurrentGammaContext;    // this board's entry of boardCurrentGammaContext
  PLONG plSyncOnlyContext;        // this board's entry of boardSyncOnlyContext
  LONG lVxrlibContext;            // the client library's register context, -1: none
  ULONG flChipClass;
  RECTL rcl3D;                    // video memory for OpenGL buffers behind the local buffer
  ULONG ulDoubleWrite;
  ULONG ulBppScale;               // 0x1000000 / bytes per pixel on board 0xA41
  ULONG ulExtendedPageFlip;
  ULONG ul2DSavedValues[2];       // tags 0x159 and 0x152 of the GDI state
  ULONG ulGlintWaitFailures;      // waits that ran out of polls (a stuck chip)

  // ---- Function slots, punt flags, pointer, DirectDraw state, display buffers ----
  FNSLOTS fn;                                     // chosen by T_InitializeFunctionPointer
  const struct _LAYERSERVICES* pServices;         // the layers above, as the top installed them
  LONG xPointerHot, yPointerHot;                  // hot spot of the current shape
  PVOID pvPointerCache;                           // shape cache: never made on these RAMDACs
  PVOID pvPointerNode;                            // cursor heap node: none on these boards
  DDSTATE DdState;
  ULONG cDdPrimary;                               // DirectDraw primary surfaces (no page flip while any)
  ULONG ulDisplayBuffer;                          // display buffer scanned out (0 or 1)
  ULONG ulColorSpaceBuffer;                       // colour-space half asked for (0 or 1)
  ULONG ulOverlayKey;                             // overlay key in bits 24-31
  ULONG ulOverlayFlag;                            // 1 while the overlay planes are on
  ScreenBuffer* psbCurrentBack;                   // the back buffer of page flipping
  // ---- Client graphics library: its records and calls ----
  XGhw xghw;                      // filled by the mode and layout code, read by the library
  LONG lDisplayStartLine;         // the display-start escape's line offset
  PULONG pulBoardStatus;          // this board's GlintBoardStatus word
  ULONG cDmaBuffers;              // buffers of the DMA buffer table at set-up
  // ---- Offscreen heap, screen buffers and screen layout ----
  PDEV_HEAP_BLOCK hb;
};

// The PDEV a surface of this driver belongs to (none for no surface).
inline PDEV* ppdevFromSurface(const SURFOBJ* pso) { return pso ? static_cast<PDEV*>(pso->dhpdev) : nullptr; }
// The same for a surface the driver made (one with a device surface): an
// engine bitmap the engine made has none.
inline PDEV* ppdevFromDeviceSurface(const SURFOBJ* pso) { return pso && pso->dhsurf ? ppdevFromSurface(pso) : nullptr; }

// Engine shadow words.
#define ENGINE_SHADOW_SYNC_OUTSTANDING 2
