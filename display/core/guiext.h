// The records the client graphics library reads (the GuiExt block in the
// hardware-description copy, the extended hardware description XGhw and
// the callbacks handed to the library), and the functions that build them.
// Included from trovad.h; the offsets are binding for the library.
#pragma once
#include "winddi.h"

struct PDEV;
struct HDL;

// GuiExt: 128 bytes in EXT slot 6 of the copy.
#define GUIEXT_MAGIC 0x49554724u    // "$GUI"
#define GUIEXT_VERSION 0x112234u    // the high byte is 0 in every block the driver accepts
#define GUIEXT_SIZE 128u
#define GUIEXT_EXT_SLOT 6u
#define GUIEXT_FLAGS_BUILD 0x7u     // cleared at every build
#define GUIEXT_FLAG_PALETTE 0x4u    // the palette has changed
#define GUIEXT_NO_OFFSCREEN 0xF0000100u      // offscreen memory is not lent to the library
#define GUIEXT_NO_OFFSCREEN_POS 0xF0000200u

// The callbacks are called by the library with the copy as an opaque
// pointer of its own interface, and are typed so.
typedef ULONG (*PFN_GUIEXT)(PVOID pCopy);

typedef struct _GuiExt {
  ULONG ulMagic;
  ULONG ulVersion;
  USHORT usSize;
  USHORT usZero;
  BYTE ajLibrary[32];  // the library's own bytes
  ULONG flFlags;
  ULONG ulBoard;
  USHORT usBackLeft, usBackTop, usBackRight, usBackBottom;  // right and bottom inclusive
  SHORT sBackMinusScreenLeft;
  SHORT sScreenMinusBackBottom;
  USHORT ausDoubleHeight[2];
  PFN_GUIEXT pfnGetBoard;
  PFN_GUIEXT pfnReleaseBoard;
  PFN_GUIEXT pfnAllocOffscreen;
  PFN_GUIEXT pfnFreeOffscreen;
  PFN_GUIEXT pfnGetOffscreenPos;
  ULONG aulZero[10];
} GuiExt;
static_assert(sizeof(GuiExt) == GUIEXT_SIZE && offsetof(GuiExt, flFlags) == 44 && offsetof(GuiExt, ulBoard) == 48 &&
              offsetof(GuiExt, usBackLeft) == 52 && offsetof(GuiExt, sBackMinusScreenLeft) == 60 &&
              offsetof(GuiExt, sScreenMinusBackBottom) == 62 && offsetof(GuiExt, ausDoubleHeight) == 64 &&
              offsetof(GuiExt, pfnGetBoard) == 68 && offsetof(GuiExt, pfnGetOffscreenPos) == 84 &&
              offsetof(GuiExt, aulZero) == 88);

// XGhw: 56 bytes in the PDEV, handed out by TavoGetGHW; the mode and
// layout code fills it.
typedef struct _XGhw {
  BYTE jKind;               // 3
  BYTE jZero;
  USHORT usBoardCode;
  ULONG ulZero;
  USHORT usZero8;
  USHORT usOne10;
  USHORT usOne12;
  USHORT usStride;          // bytes
  USHORT usMemoryWidth;     // pixels
  USHORT usMemoryHeight;
  USHORT usZero20;
  USHORT usOffscreenLines;  // memory height minus screen height
  USHORT usScreenWidth;
  USHORT usScreenHeight;
  USHORT usScreenWidthMm;
  USHORT usScreenHeightMm;
  ULONG ulColors;
  USHORT usBitsPerPixel;    // rounded up to a multiple of 8
  USHORT usDacCode;
  USHORT usColorBits;
  USHORT usClockCode;
  USHORT usFrequency;
  USHORT usPad46;
  PVOID pvCtrlRegs0;
  PVOID prclBackWork;       // four LONGs
} XGhw;
static_assert(sizeof(XGhw) == 56 && offsetof(XGhw, usBoardCode) == 2 && offsetof(XGhw, usStride) == 14 &&
              offsetof(XGhw, usOffscreenLines) == 22 && offsetof(XGhw, ulColors) == 32 &&
              offsetof(XGhw, usDacCode) == 38 && offsetof(XGhw, usFrequency) == 44 &&
              offsetof(XGhw, pvCtrlRegs0) == 48 && offsetof(XGhw, prclBackWork) == 52);

// The 32-byte record handed to the library after a load: {0, 2, TavoFlush,
// 2, TavoGetMem, 2, TavoGetGHW, 3}.
typedef ULONG (*PFN_TAVO_FLUSH)(SURFOBJ* pso);
typedef PVOID (*PFN_TAVO_GET)(SURFOBJ* pso);
typedef struct _VxrlibInfoRecord {
  ULONG ulZero;
  ULONG ulKindFlush;
  PFN_TAVO_FLUSH pfnTavoFlush;
  ULONG ulKindMem;
  PFN_TAVO_GET pfnTavoGetMem;
  ULONG ulKindGhw;
  PFN_TAVO_GET pfnTavoGetGHW;
  ULONG ulEnd;
} VxrlibInfoRecord;
static_assert(sizeof(VxrlibInfoRecord) == 32 && offsetof(VxrlibInfoRecord, pfnTavoFlush) == 8 &&
              offsetof(VxrlibInfoRecord, pfnTavoGetMem) == 16 && offsetof(VxrlibInfoRecord, pfnTavoGetGHW) == 24);

// Byte offsets of the HDW words where the library finds the driver's own
// mapping of the control registers.
#define HDW_CLIENT_CTRL_REGS 0x80u
#define HDW_CLIENT_REG_BASE 0x84u

BOOL TAVO_CreateGuiExt(HDL* pCopy, const RECTL* prclBoard, const RECTL* prclScreen, const RECTL* prclBack,
                       ULONG ulBoard);
BOOL TAVO_SetPaletteChangedFlagInGuiExt(HDL* pCopy);
ULONG TAVO_GetBoard(PVOID pCopy);
ULONG TAVO_ReleaseBoard(PVOID pCopy);
ULONG TAVO_AllocOffscreen(PVOID pCopy);
ULONG TAVO_FreeOffscreen(PVOID pCopy);
ULONG TAVO_GetOffscreenPos(PVOID pCopy);
ULONG TavoFlush(SURFOBJ* pso);
PVOID TavoGetMem(SURFOBJ* pso);
PVOID TavoGetGHW(SURFOBJ* pso);
VOID vFillVxrlibInfoRecord(VxrlibInfoRecord* pInfo);
// The client library's records of a board at surface enable, once the back
// buffer is placed: the GuiExt block with the PDEV's desktop, memory and
// back-buffer rectangles and, with 3-D capability, the control-register
// words of the HDW record.
BOOL bEnableClientLibraryRecords(PDEV* ppdev);

// Bookkeeping of the copy (hdl.cpp): the allocated size of a block the
// miniport sent (0 for an empty slot or a block of the driver's own), and
// the release of such a block, after which the refresh leaves the slot alone.
ULONG ulHdlBlockSize(HDL* pCopy, ULONG ulKind, ULONG ulIndex);
VOID vHdlReleaseBlock(HDL* pCopy, ULONG ulKind, ULONG ulIndex);

