// The graphics engine's interface to a display driver: the records that
// cross (DEVMODEW, GDIINFO, DEVINFO, SURFOBJ, PALOBJ, XLATEOBJ, CLIPOBJ,
// BRUSHOBJ, DRVENABLEDATA), the DDI function indices, the hook, format and
// capability constants, and the Eng services a display driver calls.
// Our own declarations, 32-bit layouts; only what the drivers use.
#pragma once
#include "ntbase.h"

typedef PVOID HANDLE;
typedef unsigned char BYTE, *PBYTE;
typedef ULONG FLONG;
typedef ULONG DWORD;
typedef LONG LDECI4;
typedef char* LPSTR;
typedef WCHAR* LPWSTR;

// Engine handles and driver handles (opaque to the other side).
struct HDEV__;
typedef HDEV__* HDEV;
struct HSURF__;
typedef HSURF__* HSURF;
typedef HSURF HBITMAP;
struct HPALETTE__;
typedef HPALETTE__* HPALETTE;
struct HSEMAPHORE__;
typedef HSEMAPHORE__* HSEMAPHORE;
typedef PVOID DHPDEV;
typedef PVOID DHSURF;

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

typedef struct _SIZEL {
  LONG cx;
  LONG cy;
} SIZEL, *PSIZEL;

typedef struct _RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECTL, *PRECTL;
static_assert(sizeof(POINTL) == 8 && sizeof(SIZEL) == 8 && sizeof(RECTL) == 16);

// ---- DEVMODEW -------------------------------------------------------------------

#define CCHDEVICENAME 32
#define CCHFORMNAME 32

typedef struct _DEVMODEW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  USHORT dmSpecVersion;
  USHORT dmDriverVersion;
  USHORT dmSize;
  USHORT dmDriverExtra;
  ULONG dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  USHORT dmLogPixels;
  ULONG dmBitsPerPel;
  ULONG dmPelsWidth;
  ULONG dmPelsHeight;
  ULONG dmDisplayFlags;
  ULONG dmDisplayFrequency;
  ULONG dmICMMethod;
  ULONG dmICMIntent;
  ULONG dmMediaType;
  ULONG dmDitherType;
  ULONG dmReserved1;
  ULONG dmReserved2;
  ULONG dmPanningWidth;
  ULONG dmPanningHeight;
} DEVMODEW, *PDEVMODEW;
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSize) == 68 && offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmFormName) == 102 && offsetof(DEVMODEW, dmLogPixels) == 166);
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168 && offsetof(DEVMODEW, dmPelsWidth) == 172);
static_assert(offsetof(DEVMODEW, dmDisplayFlags) == 180 && offsetof(DEVMODEW, dmDisplayFrequency) == 184);
static_assert(offsetof(DEVMODEW, dmPanningHeight) == 216);

#define DM_SPECVERSION 0x0400
#define DM_LOGPIXELS 0x00020000
#define DM_BITSPERPEL 0x00040000
#define DM_PELSWIDTH 0x00080000
#define DM_PELSHEIGHT 0x00100000
#define DM_DISPLAYFLAGS 0x00200000
#define DM_DISPLAYFREQUENCY 0x00400000
#define DM_INTERLACED 0x00000002  // dmDisplayFlags

// ---- GDIINFO --------------------------------------------------------------------

typedef struct _CIECHROMA {
  LDECI4 x;
  LDECI4 y;
  LDECI4 Y;
} CIECHROMA;

typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LDECI4 RedGamma;
  LDECI4 GreenGamma;
  LDECI4 BlueGamma;
  LDECI4 MagentaInCyanDye;
  LDECI4 YellowInCyanDye;
  LDECI4 CyanInMagentaDye;
  LDECI4 YellowInMagentaDye;
  LDECI4 CyanInYellowDye;
  LDECI4 MagentaInYellowDye;
} COLORINFO;
static_assert(sizeof(COLORINFO) == 120);

typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
} GDIINFO, *PGDIINFO;
static_assert(sizeof(GDIINFO) == 0x108);
static_assert(offsetof(GDIINFO, ulAspectX) == 64 && offsetof(GDIINFO, ptlPhysOffset) == 88);
static_assert(offsetof(GDIINFO, ulNumPalReg) == 104 && offsetof(GDIINFO, ciDevice) == 108);
static_assert(offsetof(GDIINFO, ulHTOutputFormat) == 240 && offsetof(GDIINFO, ulPanningVertRes) == 260);

#define GDI_DRIVER_VERSION 0x4000
#define DT_RASDISPLAY 1
#define HT_FORMAT_8BPP 3
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_24BPP 6
#define HT_FORMAT_32BPP 7
#define HT_PATSIZE_4x4_M 3
#define PRIMARY_ORDER_CBA 5
#define HT_FLAG_ADDITIVE_PRIMS 0x04
#define RC_BITBLT 0x0001
#define RC_BANDING 0x0002
#define RC_SCALING 0x0004
#define RC_BITMAP64 0x0008
#define RC_GDI20_OUTPUT 0x0010
#define RC_GDI20_STATE 0x0020
#define RC_SAVEBITMAP 0x0040
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_BIGFONT 0x0400
#define RC_STRETCHBLT 0x0800
#define RC_FLOODFILL 0x1000
#define RC_STRETCHDIB 0x2000
#define RC_OP_DX_OUTPUT 0x4000
#define RC_DEVBITS 0x8000
#define TC_RA_ABLE 0x00002000

// ---- DEVINFO --------------------------------------------------------------------

#define LF_FACESIZE 32

typedef struct _LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW;
static_assert(sizeof(LOGFONTW) == 92 && offsetof(LOGFONTW, lfFaceName) == 28);

typedef struct _DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
} DEVINFO, *PDEVINFO;
static_assert(sizeof(DEVINFO) == 0x128);
static_assert(offsetof(DEVINFO, cFonts) == 280 && offsetof(DEVINFO, iDitherFormat) == 284);
static_assert(offsetof(DEVINFO, hpalDefault) == 292);

#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000

#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define ANSI_CHARSET 0
#define OUT_DEFAULT_PRECIS 0
#define CLIP_STROKE_PRECIS 2
#define PROOF_QUALITY 2
#define FW_NORMAL 400
#define FW_BOLD 700

// ---- Surfaces -------------------------------------------------------------------

#define BMF_1BPP 1
#define BMF_4BPP 2
#define BMF_8BPP 3
#define BMF_16BPP 4
#define BMF_24BPP 5
#define BMF_32BPP 6

#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004

#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

typedef struct _SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;
static_assert(sizeof(SURFOBJ) == 52);
static_assert(offsetof(SURFOBJ, sizlBitmap) == 16 && offsetof(SURFOBJ, pvScan0) == 32);
static_assert(offsetof(SURFOBJ, lDelta) == 36 && offsetof(SURFOBJ, iUniq) == 40 && offsetof(SURFOBJ, iType) == 48);

// Hook flags of EngAssociateSurface.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_FLAGS 0x0000DDFF

// ---- Clipping, colour translation, palettes and brushes -----------------------

#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3
#define TC_RECTANGLES 0
#define OC_BANK_CLIP 1

typedef struct _CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;
static_assert(sizeof(CLIPOBJ) == 24 && offsetof(CLIPOBJ, iDComplexity) == 20);

#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004

#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008

typedef struct _XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;
static_assert(sizeof(XLATEOBJ) == 20 && offsetof(XLATEOBJ, pulXlate) == 16);

typedef struct _PALOBJ {
  ULONG ulReserved;
} PALOBJ, *PPALOBJ;

typedef struct _BRUSHOBJ {
  ULONG iSolidColor;
  PVOID pvRbrush;
} BRUSHOBJ, *PBRUSHOBJ;
static_assert(sizeof(BRUSHOBJ) == 8);

typedef struct _PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY;
static_assert(sizeof(PALETTEENTRY) == 4);

// DrvDitherColor
#define DM_DEFAULT 0x00000001
#define DM_MONOCHROME 0x00000002
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

// DrvSetPointerShape
#define SPS_ERROR 0
#define SPS_DECLINE 1
#define SPS_ACCEPT_NOEXCLUDE 2
#define SPS_ACCEPT_EXCLUDE 3
#define SPS_CHANGE 0x00000001
#define SPS_ASYNCCHANGE 0x00000002
#define SPS_ANIMATESTART 0x00000004
#define SPS_ANIMATEUPDATE 0x00000008

#define HS_DDI_MAX 6

// Escapes
#define QUERYESCSUPPORT 8
// An OpenGL client request (the input starts with an OPENGLCMD), and the
// query of the client driver's name.
#define OPENGL_CMD 0x1100u
#define OPENGL_GETINFO 0x1101u

// Results of EngDeviceIoControl and errors for EngSetLastError
#define NO_ERROR 0L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_COMMAND 22L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L

// ---- Driver entry ----------------------------------------------------------------

// The generic entry-point type of the DDI table (cast to the signature).
typedef void (*PFN)(void);

typedef struct _DRVFN {
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;
static_assert(sizeof(DRVFN) == 8);

typedef struct _DRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;
static_assert(sizeof(DRVENABLEDATA) == 12);

#define DDI_DRIVER_VERSION 0x00020000
#define ENGINE_VERSION 0x00020000

// DDI function indices.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvCreateDeviceBitmap 10L
#define INDEX_DrvDeleteDeviceBitmap 11L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvDitherColor 13L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvSetPalette 22L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvDrawEscape 25L
#define INDEX_DrvSetPointerShape 29L
#define INDEX_DrvMovePointer 30L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSynchronize 38L
#define INDEX_DrvGetModes 41L
#define INDEX_DrvSetPixelFormat 54L
#define INDEX_DrvDescribePixelFormat 55L
#define INDEX_DrvSwapBuffers 56L
#define INDEX_DrvGetDirectDrawInfo 59L
#define INDEX_DrvEnableDirectDraw 60L
#define INDEX_DrvDisableDirectDraw 61L
#define INDEX_LAST 89L

// Signatures of the entry points the engine calls.
typedef BOOL (*PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
typedef DHPDEV (*PFN_DrvEnablePDEV)(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns,
                                    ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                                    LPWSTR pwszDeviceName, HANDLE hDriver);
typedef VOID (*PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef VOID (*PFN_DrvDisablePDEV)(DHPDEV dhpdev);
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef VOID (*PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL (*PFN_DrvAssertMode)(DHPDEV dhpdev, BOOL bEnable);
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
typedef ULONG (*PFN_DrvGetModes)(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm);
typedef HBITMAP (*PFN_DrvCreateDeviceBitmap)(DHPDEV dhpdev, SIZEL sizl, ULONG iFormat);
typedef VOID (*PFN_DrvDeleteDeviceBitmap)(DHSURF dhsurf);
typedef BOOL (*PFN_DrvSetPalette)(DHPDEV dhpdev, PALOBJ* ppalo, FLONG fl, ULONG iStart, ULONG cColors);
typedef ULONG (*PFN_DrvDitherColor)(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
typedef VOID (*PFN_DrvMovePointer)(SURFOBJ* pso, LONG x, LONG y, RECTL* prcl);
typedef ULONG (*PFN_DrvSetPointerShape)(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, XLATEOBJ* pxlo, LONG xHot,
                                        LONG yHot, LONG x, LONG y, RECTL* prcl, FLONG fl);
typedef ULONG (*PFN_DrvEscape)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
typedef ULONG (*PFN_DrvDrawEscape)(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
typedef BOOL (*PFN_DrvCopyBits)(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                                POINTL* pptlSrc);

// ---- Eng services -----------------------------------------------------------------

#define FL_ZERO_MEMORY 0x00000001

PLAT_API PVOID EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag);
PLAT_API VOID EngFreeMem(PVOID Mem);
PLAT_API VOID EngSetLastError(ULONG iError);
// A counter of the machine's clock and its ticks per second.
PLAT_API VOID EngQueryPerformanceCounter(LONGLONG* pPerformanceCount);
PLAT_API VOID EngQueryPerformanceFrequency(LONGLONG* pFrequency);
PLAT_API ULONG EngGetLastError(void);

// Sends a device request to the miniport behind hDevice (the handle the
// engine passed to DrvEnablePDEV). Returns 0 or the request's error; the
// bytes returned are stored in *pBytesReturned.
PLAT_API DWORD EngDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, PVOID lpInBuffer, DWORD nInBufferSize,
                                  PVOID lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned);

PLAT_API HSEMAPHORE EngCreateSemaphore(void);
PLAT_API VOID EngAcquireSemaphore(HSEMAPHORE hsem);
PLAT_API VOID EngReleaseSemaphore(HSEMAPHORE hsem);
PLAT_API VOID EngDeleteSemaphore(HSEMAPHORE hsem);

PLAT_API HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
PLAT_API HBITMAP EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
// A DIB; lWidth is the stride in bytes (0: the engine chooses, 4-byte
// aligned); pvBits NULL: the engine allocates the bits.
PLAT_API HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
PLAT_API BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
PLAT_API SURFOBJ* EngLockSurface(HSURF hsurf);
PLAT_API VOID EngUnlockSurface(SURFOBJ* pso);
PLAT_API BOOL EngDeleteSurface(HSURF hsurf);
PLAT_API BOOL EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor);

PLAT_API HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                   FLONG flBlue);
PLAT_API BOOL EngDeletePalette(HPALETTE hpal);
PLAT_API ULONG PALOBJ_cGetColors(PALOBJ* ppalo, ULONG iStart, ULONG cColors, ULONG* pulColors);

PLAT_API CLIPOBJ* EngCreateClip(void);
PLAT_API VOID EngDeleteClip(CLIPOBJ* pco);

typedef struct _ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
} ENUMRECTS;
static_assert(sizeof(ENUMRECTS) == 20);
#define CT_RECTANGLES 0
#define CD_ANY 4
// Starts an enumeration of the clip rectangles; the count, or 0xFFFFFFFF
// when it is not known.
PLAT_API ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit);
// Fills an ENUMRECTS of cj bytes with the next rectangles; TRUE while more
// remain.
PLAT_API BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul);

// The engine's software copy between bitmap surfaces (STYPE_BITMAP or a
// device surface the driver presents as one): same format, or through a
// translation table from 4 or 8 bpp.
PLAT_API BOOL EngCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          POINTL* pptlSrc);

// Probes of user memory of the calling process, for addresses a client
// passes inside a request. Each raises NtKernelException (ntio.h) with
// STATUS_DATATYPE_MISALIGNMENT when the address is not a multiple of
// Alignment (1, 2, 4 or 8), and with STATUS_ACCESS_VIOLATION when a byte of
// the range is not user memory of the process (unmapped, kernel memory, or
// any address when the caller is no user process); ReadAndWrite also
// refuses read-only pages. A length of 0 is never refused.
PLAT_API VOID EngProbeForRead(PVOID Address, SIZE_T Length, ULONG Alignment);
PLAT_API VOID EngProbeForReadAndWrite(PVOID Address, SIZE_T Length, ULONG Alignment);
// Reads and writes of user memory of the calling process under the fault
// guard: FALSE, with nothing copied, when the range is not wholly user
// memory of the process (or, for a write, a page is read-only), so a view
// that went away after the probe refuses the request instead of faulting.
PLAT_API BOOL EngCopyFromUser(PVOID pvKernel, const VOID* pvUser, SIZE_T cj);
PLAT_API BOOL EngCopyToUser(PVOID pvUser, const VOID* pvKernel, SIZE_T cj);

// Driver objects: a driver's per-process resource. The engine calls the
// clean-up callback in the owning process when it ends (or before the
// PDEV is disabled); EngDeleteDriverObj deletes one earlier, with or
// without the callback. EngGetProcessHandle names the calling process.
struct HDRVOBJ__;
typedef HDRVOBJ__* HDRVOBJ;
struct _DRIVEROBJ;
typedef BOOL (*FREEOBJPROC)(struct _DRIVEROBJ* pDriverObj);
typedef struct _DRIVEROBJ {
  PVOID pvObj;
  FREEOBJPROC pFreeProc;
  HDEV hdev;
  DHPDEV dhpdev;
} DRIVEROBJ;
static_assert(sizeof(DRIVEROBJ) == 16 && offsetof(DRIVEROBJ, hdev) == 8 && offsetof(DRIVEROBJ, dhpdev) == 12);
PLAT_API HDRVOBJ EngCreateDriverObj(PVOID pvObj, FREEOBJPROC pFreeObjProc, HDEV hdev);
PLAT_API BOOL EngDeleteDriverObj(HDRVOBJ hdo, BOOL bCallBack, BOOL bLocked);
PLAT_API DRIVEROBJ* EngLockDriverObj(HDRVOBJ hdo);
PLAT_API BOOL EngUnlockDriverObj(HDRVOBJ hdo);
PLAT_API HANDLE EngGetProcessHandle(void);

// ---- OpenGL windows and pixel formats ----------------------------------------------
//
// A window with an OpenGL pixel format: the engine's WNDOBJ, made by
// EngCreateWnd in DrvSetPixelFormat, tells the driver of every change of
// the window through the change callback. Within a batch of changes the
// callback hears, per window, WOC_RGN_CLIENT_DELTA (coClient then holds the
// part that became visible), WOC_RGN_CLIENT (coClient the visible part of
// the client area, rclClient the client rectangle), WOC_RGN_SURFACE_DELTA,
// and at the end of the batch one WOC_CHANGED (pwo NULL); each only for the
// WO_ flags the window was created with. coClient.iUniq changes with every
// change of the region. WOC_DELETE comes once, when the window is
// destroyed; the WNDOBJ is gone when the callback returns.
struct HWND__;
typedef HWND__* HWND;

typedef struct _WNDOBJ {
  CLIPOBJ coClient;
  PVOID pvConsumer;
  RECTL rclClient;
  SURFOBJ* psoOwner;
} WNDOBJ, *PWNDOBJ;
static_assert(sizeof(WNDOBJ) == 48 && offsetof(WNDOBJ, pvConsumer) == 24 && offsetof(WNDOBJ, rclClient) == 28 &&
              offsetof(WNDOBJ, psoOwner) == 44);

typedef VOID (*WNDOBJCHANGEPROC)(WNDOBJ* pwo, FLONG fl);

#define WO_RGN_CLIENT_DELTA 0x01
#define WO_RGN_CLIENT 0x02
#define WO_RGN_SURFACE_DELTA 0x04
#define WO_RGN_SURFACE 0x08
#define WO_RGN_UPDATE_ALL 0x10
#define WO_RGN_WINDOW 0x20

#define WOC_RGN_CLIENT_DELTA 0x01
#define WOC_RGN_CLIENT 0x02
#define WOC_RGN_SURFACE_DELTA 0x04
#define WOC_RGN_SURFACE 0x08
#define WOC_CHANGED 0x10
#define WOC_DELETE 0x20

// NULL when the window is unknown or the engine is out of memory; (WNDOBJ*)-1
// when the window already has a WNDOBJ of another driver or format.
PLAT_API WNDOBJ* EngCreateWnd(SURFOBJ* pso, HWND hwnd, WNDOBJCHANGEPROC pfn, FLONG fl, int iPixelFormat);
PLAT_API VOID WNDOBJ_vSetConsumer(WNDOBJ* pwo, PVOID pvConsumer);
// The visible rectangles of the window's client area (the delta during
// WOC_RGN_CLIENT_DELTA), as CLIPOBJ_cEnumStart / CLIPOBJ_bEnum.
PLAT_API ULONG WNDOBJ_cEnumStart(WNDOBJ* pwo, ULONG iType, ULONG iDirection, ULONG cLimit);
PLAT_API BOOL WNDOBJ_bEnum(WNDOBJ* pwo, ULONG cj, ULONG* pul);

// The header the engine puts at the start of an OPENGL_CMD input: the
// client writes ulSubEsc and fl, the engine fills pwo with the WNDOBJ of
// the window the client named (NULL when that window has none, -1 when the
// request names no window) and pxo with NULL. An input shorter than the
// header gets the fields that fit.
typedef struct _OPENGLCMD {
  ULONG ulSubEsc;
  FLONG fl;
  WNDOBJ* pwo;
  XLATEOBJ* pxo;
} OPENGLCMD, *POPENGLCMD;
static_assert(sizeof(OPENGLCMD) == 16 && offsetof(OPENGLCMD, pwo) == 8 && offsetof(OPENGLCMD, pxo) == 12);

// The 40-byte pixel format record of DrvDescribePixelFormat.
typedef struct tagPIXELFORMATDESCRIPTOR {
  USHORT nSize;
  USHORT nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
} PIXELFORMATDESCRIPTOR, *PPIXELFORMATDESCRIPTOR;
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40 && offsetof(PIXELFORMATDESCRIPTOR, dwFlags) == 4 &&
              offsetof(PIXELFORMATDESCRIPTOR, iPixelType) == 8 && offsetof(PIXELFORMATDESCRIPTOR, cAlphaBits) == 16 &&
              offsetof(PIXELFORMATDESCRIPTOR, cAccumBits) == 18 && offsetof(PIXELFORMATDESCRIPTOR, cDepthBits) == 23 &&
              offsetof(PIXELFORMATDESCRIPTOR, cStencilBits) == 24 && offsetof(PIXELFORMATDESCRIPTOR, bReserved) == 27 &&
              offsetof(PIXELFORMATDESCRIPTOR, dwLayerMask) == 28 && offsetof(PIXELFORMATDESCRIPTOR, dwDamageMask) == 36);

#define PFD_TYPE_RGBA 0
#define PFD_TYPE_COLORINDEX 1
#define PFD_MAIN_PLANE 0
#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_STEREO 0x00000002
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_DRAW_TO_BITMAP 0x00000008
#define PFD_SUPPORT_GDI 0x00000010
#define PFD_SUPPORT_OPENGL 0x00000020
#define PFD_GENERIC_FORMAT 0x00000040
#define PFD_NEED_PALETTE 0x00000080
#define PFD_NEED_SYSTEM_PALETTE 0x00000100
#define PFD_SWAP_EXCHANGE 0x00000200
#define PFD_SWAP_COPY 0x00000400
#define PFD_SWAP_LAYER_BUFFERS 0x00000800

// The 32-byte layer plane record (an overlay or underlay plane of a format).
typedef struct tagLAYERPLANEDESCRIPTOR {
  USHORT nSize;
  USHORT nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerPlane;
  BYTE bReserved;
  ULONG crTransparent;
} LAYERPLANEDESCRIPTOR, *PLAYERPLANEDESCRIPTOR;
static_assert(sizeof(LAYERPLANEDESCRIPTOR) == 32 && offsetof(LAYERPLANEDESCRIPTOR, iPixelType) == 8 &&
              offsetof(LAYERPLANEDESCRIPTOR, cDepthBits) == 23 && offsetof(LAYERPLANEDESCRIPTOR, iLayerPlane) == 26 &&
              offsetof(LAYERPLANEDESCRIPTOR, crTransparent) == 28);

#define LPD_DOUBLEBUFFER 0x00000001
#define LPD_STEREO 0x00000002
#define LPD_SUPPORT_GDI 0x00000010
#define LPD_SUPPORT_OPENGL 0x00000020
#define LPD_SHARE_DEPTH 0x00000040
#define LPD_SHARE_STENCIL 0x00000080
#define LPD_SHARE_ACCUM 0x00000100
#define LPD_SWAP_EXCHANGE 0x00000200
#define LPD_SWAP_COPY 0x00000400
#define LPD_TRANSPARENT 0x00001000
#define LPD_TYPE_RGBA 0
#define LPD_TYPE_COLORINDEX 1

typedef LONG (*PFN_DrvDescribePixelFormat)(DHPDEV dhpdev, LONG iPixelFormat, ULONG cjpfd,
                                           PIXELFORMATDESCRIPTOR* ppfd);
typedef BOOL (*PFN_DrvSetPixelFormat)(SURFOBJ* pso, LONG iPixelFormat, HWND hwnd);
typedef BOOL (*PFN_DrvSwapBuffers)(SURFOBJ* pso, WNDOBJ* pwo);

// Kernel images loaded by name for the display driver (the client graphics
// library). The name is a file name in the platform's image directory.
PLAT_API HANDLE EngLoadImage(LPWSTR pwszDriver);
PLAT_API PVOID EngFindImageProcAddress(HANDLE hModule, LPSTR lpProcName);
PLAT_API VOID EngUnloadImage(HANDLE hModule);

// ---- Drawing: objects, enumerations, entry points and the engine's software drawing ----
//
// The engine's drawing objects as a display driver sees them (NT 4.0 32-bit
// layouts), the drawing entry points' signatures and the Eng drawing
// services. The rules the engine's software drawing follows are written at
// the head of the stand-in's drawing code (platform/eng/draw.h).

typedef LONG FIX;  // 28.4 fixed point
typedef ULONG HGLYPH;
typedef ULONG ROP4;
typedef ULONG MIX;
typedef LONG FLOAT_LONG;  // kernel mode: style lengths and states are integers

typedef struct _POINTFIX {
  FIX x;
  FIX y;
} POINTFIX, *PPOINTFIX;
typedef struct _RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
} RECTFX, *PRECTFX;
static_assert(sizeof(POINTFIX) == 8 && sizeof(RECTFX) == 16);

// Clip enumeration directions (CD_ANY is above).
#define CD_RIGHTDOWN 0
#define CD_LEFTDOWN 1
#define CD_LEFTWARDS 1
#define CD_RIGHTUP 2
#define CD_UPWARDS 2
#define CD_LEFTUP 3

// Binary raster operations (mix bytes): the low byte of a MIX is the
// foreground operation, the high byte the background one.
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

// Stretch modes.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4

// Fill modes.
#define FP_ALTERNATEMODE 1
#define FP_WINDINGMODE 2

// XLATEOBJ_cGetPalette
#define XO_SRCPALETTE 1
#define XO_DESTPALETTE 2

typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

typedef struct _COLORADJUSTMENT {
  USHORT caSize;
  USHORT caFlags;
  USHORT caIlluminantIndex;
  USHORT caRedGamma;
  USHORT caGreenGamma;
  USHORT caBlueGamma;
  USHORT caReferenceBlack;
  USHORT caReferenceWhite;
  SHORT caContrast;
  SHORT caBrightness;
  SHORT caColorfulness;
  SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT;
static_assert(sizeof(COLORADJUSTMENT) == 24);

// ---- Paths ----

#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002

#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010

typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;  // here: the number of edges, the closing edge of every subpath included
} PATHOBJ, *PPATHOBJ;
static_assert(sizeof(PATHOBJ) == 8);

typedef struct _PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;
static_assert(sizeof(PATHDATA) == 12 && offsetof(PATHDATA, pptfx) == 8);

typedef struct _RUN {
  LONG iStart;
  LONG iStop;
} RUN, *PRUN;

typedef struct _CLIPLINE {
  POINTFIX ptfxA;
  POINTFIX ptfxB;
  LONG lStyleState;
  ULONG c;
  RUN arun[1];
} CLIPLINE, *PCLIPLINE;
static_assert(sizeof(RUN) == 8 && sizeof(CLIPLINE) == 32);
static_assert(offsetof(CLIPLINE, lStyleState) == 16 && offsetof(CLIPLINE, c) == 20 && offsetof(CLIPLINE, arun) == 24);

// ---- Line attributes ----

#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008

#define JOIN_ROUND 0
#define JOIN_BEVEL 1
#define JOIN_MITER 2
#define ENDCAP_ROUND 0
#define ENDCAP_SQUARE 1
#define ENDCAP_BUTT 2

typedef struct _LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  ULONG eMiterLimit;  // a float's bits
  ULONG cstyle;
  FLOAT_LONG* pstyle;
  FLOAT_LONG elStyleState;  // high word: whole style units, low word: the fraction in pixels
} LINEATTRS, *PLINEATTRS;
static_assert(sizeof(LINEATTRS) == 32 && offsetof(LINEATTRS, cstyle) == 20 && offsetof(LINEATTRS, elStyleState) == 28);

// ---- Text ----

typedef struct _GLYPHBITS {
  POINTL ptlOrigin;  // offset of the bitmap's top left from the character origin
  SIZEL sizlBitmap;
  BYTE aj[1];  // rows of (cx + 7) / 8 bytes, first pixel in the high bit, no row padding
} GLYPHBITS, *PGLYPHBITS;
static_assert(offsetof(GLYPHBITS, aj) == 16);

typedef union _GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF;

typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;  // the character origin on the target
} GLYPHPOS, *PGLYPHPOS;
static_assert(sizeof(GLYPHPOS) == 16 && offsetof(GLYPHPOS, ptl) == 8);

typedef struct _POINTQF {
  LONGLONG x;
  LONGLONG y;
} POINTQF;

typedef struct _GLYPHDATA {
  GLYPHDEF gdf;
  HGLYPH hg;
  FIX fxD;
  FIX fxA;
  FIX fxAB;
  FIX fxInkTop;
  FIX fxInkBottom;
  RECTL rclInk;
  POINTQF ptqD;
} GLYPHDATA, *PGLYPHDATA;
static_assert(offsetof(GLYPHDATA, rclInk) == 28 && offsetof(GLYPHDATA, ptqD) == 48 && sizeof(GLYPHDATA) == 64);

#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040

typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;  // the fixed advance, 0 for proportional placement
  RECTL rclBkGround;
  GLYPHPOS* pgp;  // NULL: the positions come through STROBJ_bEnum
  LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;
static_assert(sizeof(STROBJ) == 36 && offsetof(STROBJ, rclBkGround) == 12 && offsetof(STROBJ, pgp) == 28);

#define FO_TYPE_RASTER 0x00000001
#define FO_TYPE_DEVICE 0x00000002
#define FO_TYPE_TRUETYPE 0x00000004
#define FO_GLYPHBITS 1
#define FO_PATHOBJ 2

typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG iTTUniq;
  ULONG iFile;
  SIZEL sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;
static_assert(sizeof(FONTOBJ) == 44 && offsetof(FONTOBJ, pvConsumer) == 36);

// ---- Drawing entry points of a display driver ----

typedef BOOL (*PFN_DrvBitBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                              RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                              ROP4 rop4);
typedef BOOL (*PFN_DrvStretchBlt)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                  COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                                  POINTL* pptlMask, ULONG iMode);
typedef BOOL (*PFN_DrvPaint)(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
typedef BOOL (*PFN_DrvTextOut)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                               RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
typedef BOOL (*PFN_DrvStrokePath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                                  POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
typedef BOOL (*PFN_DrvFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                                FLONG flOptions);
typedef BOOL (*PFN_DrvLineTo)(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                              RECTL* prclBounds, MIX mix);
typedef BOOL (*PFN_DrvRealizeBrush)(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                                    XLATEOBJ* pxlo, ULONG iHatch);

// ---- Object services ----

// The driver's realization of a brush: memory of cj bytes owned by the
// brush (NULL for 0 or more than 64 KB). BRUSHOBJ_pvGetRbrush realizes the
// brush through the target driver's DrvRealizeBrush on first use and keeps
// the result; NULL for a solid brush or when the driver declines.
PLAT_API PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj);
PLAT_API PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo);

// A colour through the translation (trivial: unchanged; a table: the entry,
// 0 for an index beyond the table); the table itself (NULL when there is
// none); the colours of the source or destination palette.
PLAT_API ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);
PLAT_API ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo);
PLAT_API ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal);

// Path enumeration: one subpath per call; TRUE while more follow.
PLAT_API VOID PATHOBJ_vEnumStart(PATHOBJ* ppo);
PLAT_API BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd);
PLAT_API VOID PATHOBJ_vGetBounds(PATHOBJ* ppo, RECTFX* prectfx);
// The path's lines cut by a clip region into runs of the pixels the
// engine's cosmetic line rule draws, with the style state at each line's
// start. The CLIPLINE buffer of cb bytes holds (cb - 24) / 8 runs; a line
// with more runs comes back again with the rest.
PLAT_API VOID PATHOBJ_vEnumStartClipLines(PATHOBJ* ppo, CLIPOBJ* pco, SURFOBJ* pso, LINEATTRS* pla);
PLAT_API BOOL PATHOBJ_bEnumClipLines(PATHOBJ* ppo, ULONG cb, CLIPLINE* pcl);

PLAT_API VOID STROBJ_vEnumStart(STROBJ* pstro);
PLAT_API BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, GLYPHPOS** ppgpos);

// FO_GLYPHBITS of one glyph: the count of glyphs delivered (1 or 0).
PLAT_API ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph);

// ---- The engine's software drawing on bitmap surfaces ----

PLAT_API BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4);
PLAT_API BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode);
PLAT_API BOOL EngPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
PLAT_API BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
PLAT_API BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
PLAT_API BOOL EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                          FLONG flOptions);
PLAT_API BOOL EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                        RECTL* prclBounds, MIX mix);

// DirectDraw: the records the display driver fills, the callbacks it
// answers and their data blocks.
#include "ddrawint.h"
