// DirectDraw as a display driver meets it: the records the driver fills
// (DD_HALINFO with DDCORECAPS, the three callback tables), the surfaces the
// runtime describes to it (DDSURFACEDESC, DD_SURFACE_LOCAL and _GLOBAL),
// the data block of every callback, and the flags and result codes. The
// records have the sizes of the 32-bit NT 4.0 interface, pinned below.
// Included by winddi.h (at its end).
#pragma once
#include <cstddef>

#include "winddi.h"

// Signed, so a code with the top bit set is negative and a sign test tells failure from success.
typedef LONG HRESULT;
// A plain number, not a pointer: it holds an offset into video memory in some fields and an
// address in others, and cannot be dereferenced without a cast.
typedef ULONG FLATPTR;

// ---- Results ----
#define DDHAL_DRIVER_NOTHANDLED 0x00000000u
// A callback's DWORD return says only whether the driver dealt with the request. The outcome goes
// separately into ddRVal, so a request the driver refuses is still returned as handled, with an
// error there.
#define DDHAL_DRIVER_HANDLED 0x00000001u
#define DD_OK 0
// The literal does not fit a signed 32-bit LONG, so the cast turns it into its negative
// counterpart, here -2147467259. Without it, a comparison with an HRESULT would mix signed and
// unsigned.
#define DDERR_GENERIC static_cast<HRESULT>(0x80004005u)  // E_FAIL
#define DDERR_UNSUPPORTED static_cast<HRESULT>(0x80004001u)
#define DDERR_INVALIDPARAMS static_cast<HRESULT>(0x80070057u)
#define DDERR_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
// From here on most codes carry DirectDraw's own facility, 0x876, with the error number in the low
// word: 0x82 is 130.
#define DDERR_INVALIDOBJECT static_cast<HRESULT>(0x88760082u)
#define DDERR_INVALIDPIXELFORMAT static_cast<HRESULT>(0x88760091u)
#define DDERR_INVALIDRECT static_cast<HRESULT>(0x88760096u)
#define DDERR_NOTFOUND static_cast<HRESULT>(0x887600FFu)
#define DDERR_OUTOFVIDEOMEMORY static_cast<HRESULT>(0x8876017Cu)
#define DDERR_SURFACEBUSY static_cast<HRESULT>(0x887601AEu)
#define DDERR_VERTICALBLANKINPROGRESS static_cast<HRESULT>(0x88760219u)
// A passing state rather than a fault: the hardware is still busy with an earlier blit or flip,
// and the caller may ask again.
#define DDERR_WASSTILLDRAWING static_cast<HRESULT>(0x8876021Cu)
#define DDERR_NOTLOCKED static_cast<HRESULT>(0x88760248u)
#define DDERR_NOTFLIPPABLE static_cast<HRESULT>(0x88760246u)
#define DDERR_PRIMARYSURFACEALREADYEXISTS static_cast<HRESULT>(0x88760234u)

// ---- Capability bits ----
#define DDCAPS_BLT 0x00000040u
// These bits are combined in DDCORECAPS.dwCaps, and the same meanings apply to dwSVBCaps,
// dwVSBCaps and dwSSBCaps for copies that involve system memory.
#define DDCAPS_BLTQUEUE 0x00000080u
#define DDCAPS_BLTFOURCC 0x00000100u
#define DDCAPS_BLTSTRETCH 0x00000200u
#define DDCAPS_OVERLAY 0x00000800u
#define DDCAPS_OVERLAYCANTCLIP 0x00001000u
#define DDCAPS_OVERLAYFOURCC 0x00002000u
#define DDCAPS_OVERLAYSTRETCH 0x00004000u
#define DDCAPS_READSCANLINE 0x00020000u
#define DDCAPS_COLORKEY 0x00400000u
#define DDCAPS_NOHARDWARE 0x02000000u
#define DDCAPS_BLTCOLORFILL 0x04000000u
#define DDCAPS_CANBLTSYSMEM 0x80000000u

// Bits for dwCKeyCaps, which give detail to DDCAPS_COLORKEY. The CLRSPACE forms mean that a range
// of colours can be the key, not just a single one.
#define DDCKEYCAPS_DESTBLT 0x00000001u
#define DDCKEYCAPS_SRCBLT 0x00000200u
#define DDCKEYCAPS_SRCBLTCLRSPACE 0x00000400u
#define DDCKEYCAPS_SRCBLTCLRSPACEYUV 0x00000800u

// Bits for dwFXCaps, which give detail to DDCAPS_BLTSTRETCH. The names ending in N promise
// whole-number factors only; those without it promise arbitrary ones.
#define DDFXCAPS_BLTSHRINKX 0x00000400u
#define DDFXCAPS_BLTSHRINKY 0x00001000u
#define DDFXCAPS_BLTSHRINKYN 0x00002000u
#define DDFXCAPS_BLTSTRETCHX 0x00004000u
#define DDFXCAPS_BLTSTRETCHY 0x00010000u
#define DDFXCAPS_BLTSTRETCHYN 0x00020000u

// ---- Surface capabilities and descriptions ----
#define DDSCAPS_BACKBUFFER 0x00000004u
// Surface capabilities combine: a primary surface that can flip carries PRIMARYSURFACE, FLIP and
// COMPLEX, which is 0x200 + 0x10 + 0x08 = 0x218. Test single bits, not the whole value.
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u

// Each bit in DDSURFACEDESC.dwFlags marks a field as filled in; a field whose bit is clear must
// not be relied on. Caps, height, width and pixel format together give 0x1007.
#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_PIXELFORMAT 0x00001000u

// Bits for DDPIXELFORMAT.dwFlags. An 8-bit palettized format sets PALETTEINDEXED8 together with
// RGB, 0x60, so a test for RGB alone does not rule out a palette.
#define DDPF_FOURCC 0x00000004u
#define DDPF_PALETTEINDEXED8 0x00000020u
#define DDPF_RGB 0x00000040u

// A four-character code, first character in the low byte.
constexpr DWORD DdFourCC(char a, char b, char c, char d) {
  // Each character passes through unsigned char first, because a plain char may be signed and one
  // above 0x7F would otherwise spread ones over the higher bytes. DdFourCC('Y','U','Y','2') gives
  // 0x32595559, which lies in little-endian memory as the letters in reading order.
  return static_cast<DWORD>(static_cast<unsigned char>(a)) | static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 | static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

// ---- Callback flags ----
#define DDHAL_CB32_DESTROYDRIVER 0x00000001u
// These bits go into DD_CALLBACKS.dwFlags and tell the runtime which pointers are filled in. Bits
// 0 to 7 follow the order of the pointers from DestroyDriver to GetScanLine; MapMemory breaks the
// pattern with bit 31.
#define DDHAL_CB32_CREATESURFACE 0x00000002u
#define DDHAL_CB32_SETCOLORKEY 0x00000004u
#define DDHAL_CB32_SETMODE 0x00000008u
#define DDHAL_CB32_WAITFORVERTICALBLANK 0x00000010u
#define DDHAL_CB32_CANCREATESURFACE 0x00000020u
#define DDHAL_CB32_CREATEPALETTE 0x00000040u
#define DDHAL_CB32_GETSCANLINE 0x00000080u
#define DDHAL_CB32_MAPMEMORY 0x80000000u
// The counterpart for DD_SURFACECALLBACKS.dwFlags, with a numbering of its own: the same bit means
// another callback than in the CB32 set. Bits 0 to 11 follow the order of the pointers from
// DestroySurface to SetOverlayPosition.
#define DDHAL_SURFCB32_DESTROYSURFACE 0x00000001u
#define DDHAL_SURFCB32_FLIP 0x00000002u
#define DDHAL_SURFCB32_SETCLIPLIST 0x00000004u
#define DDHAL_SURFCB32_LOCK 0x00000008u
#define DDHAL_SURFCB32_UNLOCK 0x00000010u
#define DDHAL_SURFCB32_BLT 0x00000020u
#define DDHAL_SURFCB32_SETCOLORKEY 0x00000040u
#define DDHAL_SURFCB32_ADDATTACHEDSURFACE 0x00000080u
#define DDHAL_SURFCB32_GETBLTSTATUS 0x00000100u
#define DDHAL_SURFCB32_GETFLIPSTATUS 0x00000200u
#define DDHAL_SURFCB32_UPDATEOVERLAY 0x00000400u
#define DDHAL_SURFCB32_SETOVERLAYPOSITION 0x00000800u

// ---- Callback request flags ----
#define DDCKEY_DESTBLT 0x00000002u
// The DDCKEY bits arrive in DD_SETCOLORKEYDATA.dwFlags and say which of a surface's keys the new
// value replaces. The two for overlays stand near the end of this header.
#define DDCKEY_SRCBLT 0x00000008u
#define DDLOCK_WAIT 0x00000001u
// The two questions of GetFlipStatus: CANFLIP asks whether another flip could be taken now,
// ISFLIPDONE whether the last one has finished. The DDGBS pair asks the same of blits.
#define DDGFS_CANFLIP 0x00000001u
#define DDGFS_ISFLIPDONE 0x00000002u
#define DDGBS_CANBLT 0x00000001u
#define DDGBS_ISBLTDONE 0x00000002u
#define DDWAITVB_BLOCKBEGIN 0x00000001u
#define DDWAITVB_BLOCKBEGINEVENT 0x00000002u
#define DDWAITVB_BLOCKEND 0x00000004u
// Asks only whether the display is in vertical blank, answered through bIsInVB without waiting.
// Its low bits are those of BLOCKBEGINEVENT and BLOCKEND (2 + 4), so compare the whole value with
// it before testing single bits; otherwise a query is taken for a wait.
#define DDWAITVB_I_TESTVB 0x80000006u
#define DDBLT_ASYNC 0x00000200u
#define DDBLT_COLORFILL 0x00000400u
// KEYDEST and KEYSRC use the key stored with the surface, while the OVERRIDE forms take it from
// ddckDestColorkey or ddckSrcColorkey of the request's DDBLTFX.
#define DDBLT_KEYDEST 0x00002000u
#define DDBLT_KEYDESTOVERRIDE 0x00004000u
#define DDBLT_KEYSRC 0x00008000u
#define DDBLT_KEYSRCOVERRIDE 0x00010000u
// The raster operation then comes from bltFX.dwROP, as COLORFILL takes its colour from
// bltFX.dwFillColor.
#define DDBLT_ROP 0x00020000u
#define DDBLT_WAIT 0x01000000u

// DD_SURFACE_LOCAL.dwFlags: the surface has a pixel format of its own
// (its global's ddpfSurface); without it the surface has the display's.
#define DDRAWISURF_HASPIXELFORMAT 0x00002000u

// ---- Records ----
typedef struct _DDSCAPS {
  DWORD dwCaps;
} DDSCAPS;

// A range of pixel values with both ends included; a single-colour key has the same value in both.
// The values are in the surface's own pixel format, not fixed RGB.
typedef struct _DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY;
static_assert(sizeof(DDCOLORKEY) == 8);

// dwFlags decides which members count: dwFourCC with DDPF_FOURCC, the bit count and masks with
// DDPF_RGB. A 5:6:5 format has a bit count of 16 and the masks 0xF800, 0x07E0 and 0x001F.
typedef struct _DDPIXELFORMAT {
  DWORD dwSize;  // 32
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
} DDPIXELFORMAT;
static_assert(sizeof(DDPIXELFORMAT) == 32 && offsetof(DDPIXELFORMAT, dwRGBBitCount) == 12);

// Eight DWORDs hold 256 bits, one for each ternary raster operation code. SRCCOPY has code 0xCC =
// 204, so it is bit 12 of word 6 (6 * 32 + 12).
#define DD_ROP_SPACE 8

// The driver's capabilities by direction of copy. The first members cover video to video; then
// come three groups of equal shape, SVB for system to video, VSB for video to system and SSB for
// system to system. Each group takes 3 DWORDs and a raster operation table, 44 bytes, hence the
// offsets 172, 216, 260 and 304.
typedef struct _DDCORECAPS {
  DWORD dwSize;  // 316
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  // Alignments for overlays: where source and destination may start and what their widths must be
  // a multiple of.
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  DWORD dwRops[DD_ROP_SPACE];
  DDSCAPS ddsCaps;
  // Stretch factors are scaled by 1000, so 1000 stands for unscaled and 2000 for twice the size.
  DWORD dwMinOverlayStretch;
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwSVBCaps;
  DWORD dwSVBCKeyCaps;
  DWORD dwSVBFXCaps;
  DWORD dwSVBRops[DD_ROP_SPACE];
  DWORD dwVSBCaps;
  DWORD dwVSBCKeyCaps;
  DWORD dwVSBFXCaps;
  DWORD dwVSBRops[DD_ROP_SPACE];
  DWORD dwSSBCaps;
  DWORD dwSSBCKeyCaps;
  DWORD dwSSBFXCaps;
  DWORD dwSSBRops[DD_ROP_SPACE];
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
} DDCORECAPS;
static_assert(sizeof(DDCORECAPS) == 316);
// The total size alone would not notice two members swapped, so the start of each block is pinned
// as well.
static_assert(offsetof(DDCORECAPS, dwAlignStrideAlign) == 96 && offsetof(DDCORECAPS, dwRops) == 100 &&
              offsetof(DDCORECAPS, ddsCaps) == 132 && offsetof(DDCORECAPS, dwSVBCaps) == 172 &&
              offsetof(DDCORECAPS, dwSVBRops) == 184 && offsetof(DDCORECAPS, dwVSBCaps) == 216 &&
              offsetof(DDCORECAPS, dwVSBRops) == 228 && offsetof(DDCORECAPS, dwSSBCaps) == 260 &&
              offsetof(DDCORECAPS, dwMaxVideoPorts) == 304);

// Describes the current display mode and the primary surface: the pitch is in bytes, not pixels,
// and may exceed width times pixel size. The align members apply to surfaces placed in the rest of
// video memory.
typedef struct _VIDEOMEMORYINFO {
  FLATPTR fpPrimary;
  DWORD dwFlags;
  DWORD dwDisplayWidth;
  DWORD dwDisplayHeight;
  LONG lDisplayPitch;
  DDPIXELFORMAT ddpfDisplay;
  DWORD dwOffscreenAlign;
  DWORD dwOverlayAlign;
  DWORD dwTextureAlign;
  DWORD dwZBufferAlign;
  DWORD dwAlphaAlign;
  PVOID pvPrimary;
} VIDEOMEMORYINFO;
static_assert(sizeof(VIDEOMEMORYINFO) == 76 && offsetof(VIDEOMEMORYINFO, ddpfDisplay) == 20 &&
              offsetof(VIDEOMEMORYINFO, dwOffscreenAlign) == 52 && offsetof(VIDEOMEMORYINFO, pvPrimary) == 72);

typedef DWORD (*PDD_GETDRIVERINFO)(PVOID);

// What the driver returns about a device. The parts add up without padding: 4 + 76 + 316 + 4 + 4 =
// 404.
typedef struct _DD_HALINFO {
  DWORD dwSize;  // 404
  VIDEOMEMORYINFO vmiData;
  DDCORECAPS ddCaps;
  PDD_GETDRIVERINFO GetDriverInfo;
  DWORD dwFlags;
} DD_HALINFO;
static_assert(sizeof(DD_HALINFO) == 404 && offsetof(DD_HALINFO, vmiData) == 4 && offsetof(DD_HALINFO, ddCaps) == 80 &&
              offsetof(DD_HALINFO, GetDriverInfo) == 396);

// One heap of video memory for the runtime to place surfaces in. GDI asks for the heaps in two
// calls to DrvGetDirectDrawInfo: the first passes null lists to learn the counts, the second
// passes arrays of that length to fill.
typedef struct _VIDEOMEMORY {
  DWORD dwFlags;
  FLATPTR fpStart;
  // The last byte of a linear heap, not the one after it: 1 MB starting at 0x100000 ends at
  // 0x1FFFFF.
  FLATPTR fpEnd;
  // Names the kinds of surface that must not be placed in this heap, the reverse of what the type
  // suggests. ddsCapsAlt is the looser list used when a first search through the heaps finds no
  // room.
  DDSCAPS ddsCaps;
  DDSCAPS ddsCapsAlt;
  DWORD dwHeight;
} VIDEOMEMORY;
static_assert(sizeof(VIDEOMEMORY) == 24);

// The request for a surface in the creation callbacks. Read a member only after checking its DDSD
// bit in dwFlags.
typedef struct _DDSURFACEDESC {
  DWORD dwSize;  // 108
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // Bytes from one line to the next, signed like the other pitches here.
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  PVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
} DDSURFACEDESC;
static_assert(sizeof(DDSURFACEDESC) == 108 && offsetof(DDSURFACEDESC, lPitch) == 16 &&
              offsetof(DDSURFACEDESC, lpSurface) == 36 && offsetof(DDSURFACEDESC, ddpfPixelFormat) == 72 &&
              offsetof(DDSURFACEDESC, ddsCaps) == 104);

// The DirectDraw object of a device as the driver sees it.
typedef struct _DD_DIRECTDRAW_GLOBAL {
  // The handle the driver gave out for its own device data; the callbacks reach that data through
  // lpDD->dhpdev.
  PVOID dhpdev;
  ULONG_PTR dwReserved1;
  ULONG_PTR dwReserved2;
} DD_DIRECTDRAW_GLOBAL, *PDD_DIRECTDRAW_GLOBAL;
// Three pointer-sized members make 12 bytes only with 4-byte pointers, so a 64-bit build stops at
// these checks instead of running with shifted records.
static_assert(sizeof(DD_DIRECTDRAW_GLOBAL) == 12);

// The memory side of a surface: where it lies and what the driver keeps
// for it (dwReserved1).
typedef struct _DD_SURFACE_GLOBAL {
  DWORD dwBlockSizeY;
  DWORD dwBlockSizeX;
  FLATPTR fpVidMem;  // offset into video memory
  LONG lPitch;
  LONG yHint;
  LONG xHint;
  // A full DWORD in spite of its prefix, like wWidth; the assertion below depends on that width.
  DWORD wHeight;
  DWORD wWidth;
  ULONG_PTR dwReserved1;
  DDPIXELFORMAT ddpfSurface;
  FLATPTR fpHeapOffset;
  HANDLE hCreatorProcess;
} DD_SURFACE_GLOBAL, *PDD_SURFACE_GLOBAL;
static_assert(sizeof(DD_SURFACE_GLOBAL) == 76 && offsetof(DD_SURFACE_GLOBAL, fpVidMem) == 8 &&
              offsetof(DD_SURFACE_GLOBAL, yHint) == 16 && offsetof(DD_SURFACE_GLOBAL, wHeight) == 24 &&
              offsetof(DD_SURFACE_GLOBAL, dwReserved1) == 32 && offsetof(DD_SURFACE_GLOBAL, ddpfSurface) == 36);

// The DirectDraw object's view of a surface.
typedef struct _DD_SURFACE_LOCAL {
  // Position, pitch and size are reached through this pointer, while capabilities and colour keys
  // are in the local record itself.
  PDD_SURFACE_GLOBAL lpGbl;
  DWORD dwFlags;
  DDSCAPS ddsCaps;
  ULONG_PTR dwReserved1;
  DDCOLORKEY ddckCKSrcBlt;
  DDCOLORKEY ddckCKDestBlt;
  PVOID lpSurfMore;
  PVOID lpAttachList;
  PVOID lpAttachListFrom;
  RECTL rcOverlaySrc;
} DD_SURFACE_LOCAL, *PDD_SURFACE_LOCAL;
// The source key precedes the destination key here, the other way round from DDSURFACEDESC and
// DDBLTFX, so copy keys by name and not as a block.
static_assert(sizeof(DD_SURFACE_LOCAL) == 60 && offsetof(DD_SURFACE_LOCAL, ddsCaps) == 8 &&
              offsetof(DD_SURFACE_LOCAL, ddckCKSrcBlt) == 16 && offsetof(DD_SURFACE_LOCAL, rcOverlaySrc) == 44);

// ---- Callback data blocks ----
typedef struct _DD_CANCREATESURFACEDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  DDSURFACEDESC* lpDDSurfaceDesc;
  // Nonzero when the requested format differs from the display's; the driver then has to judge
  // ddpfPixelFormat in the description.
  DWORD bIsDifferentPixelFormat;
  HRESULT ddRVal;
  // The last member, named after the callback, belongs to the runtime; the driver answers through
  // ddRVal. Most of the blocks below have such a member.
  PVOID CanCreateSurface;
} DD_CANCREATESURFACEDATA;
static_assert(sizeof(DD_CANCREATESURFACEDATA) == 20 && offsetof(DD_CANCREATESURFACEDATA, ddRVal) == 12);

typedef struct _DD_CREATESURFACEDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  DDSURFACEDESC* lpDDSurfaceDesc;
  // An array of dwSCnt surface pointers, since one request can create a whole flipping chain, such
  // as a front buffer and its back buffers.
  PDD_SURFACE_LOCAL* lplpSList;
  DWORD dwSCnt;
  HRESULT ddRVal;
  PVOID CreateSurface;
} DD_CREATESURFACEDATA;
static_assert(sizeof(DD_CREATESURFACEDATA) == 24 && offsetof(DD_CREATESURFACEDATA, ddRVal) == 16);

typedef struct _DD_DESTROYSURFACEDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDSurface;
  HRESULT ddRVal;
  PVOID DestroySurface;
} DD_DESTROYSURFACEDATA;
static_assert(sizeof(DD_DESTROYSURFACEDATA) == 16);

// Sets a key on an existing surface; dwFlags picks which one with the DDCKEY bits, and ckNew is
// the new range.
typedef struct _DD_SETCOLORKEYDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDSurface;
  DWORD dwFlags;
  DDCOLORKEY ckNew;
  HRESULT ddRVal;
  PVOID SetColorKey;
} DD_SETCOLORKEYDATA;
static_assert(sizeof(DD_SETCOLORKEYDATA) == 28 && offsetof(DD_SETCOLORKEYDATA, ddRVal) == 20);

// One callback for both directions: with bMap set the driver maps the frame buffer into hProcess
// and stores the address in fpProcess; with it clear, fpProcess names the mapping to remove. This
// block has no trailing callback member.
typedef struct _DD_MAPMEMORYDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  BOOL bMap;
  HANDLE hProcess;
  FLATPTR fpProcess;  // the frame buffer's address in the process
  HRESULT ddRVal;
} DD_MAPMEMORYDATA;
static_assert(sizeof(DD_MAPMEMORYDATA) == 20 && offsetof(DD_MAPMEMORYDATA, fpProcess) == 12);

// lpSurfCurr is the surface on display and lpSurfTarg the one to show next.
typedef struct _DD_FLIPDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpSurfCurr;
  PDD_SURFACE_LOCAL lpSurfTarg;
  DWORD dwFlags;
  HRESULT ddRVal;
  PVOID Flip;
} DD_FLIPDATA;
static_assert(sizeof(DD_FLIPDATA) == 24 && offsetof(DD_FLIPDATA, ddRVal) == 16);

typedef struct _DD_GETFLIPSTATUSDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDSurface;
  DWORD dwFlags;
  HRESULT ddRVal;
  PVOID GetFlipStatus;
} DD_GETFLIPSTATUSDATA;
static_assert(sizeof(DD_GETFLIPSTATUSDATA) == 20);

// rArea counts only when bHasRect is nonzero; otherwise the whole surface is meant. A driver that
// returns the address itself puts it in lpSurfData. Note that dwFlags lies after the callback
// member, at offset 40, unlike in the other blocks.
typedef struct _DD_LOCKDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDSurface;
  DWORD bHasRect;
  RECTL rArea;
  PVOID lpSurfData;
  HRESULT ddRVal;
  PVOID Lock;
  DWORD dwFlags;
} DD_LOCKDATA;
static_assert(sizeof(DD_LOCKDATA) == 44 && offsetof(DD_LOCKDATA, rArea) == 12 && offsetof(DD_LOCKDATA, ddRVal) == 32 &&
              offsetof(DD_LOCKDATA, dwFlags) == 40);

typedef struct _DD_UNLOCKDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDSurface;
  HRESULT ddRVal;
  PVOID Unlock;
} DD_UNLOCKDATA;
static_assert(sizeof(DD_UNLOCKDATA) == 16);

typedef struct _DD_GETBLTSTATUSDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDSurface;
  DWORD dwFlags;
  HRESULT ddRVal;
  PVOID GetBltStatus;
} DD_GETBLTSTATUSDATA;
static_assert(sizeof(DD_GETBLTSTATUSDATA) == 20);

// There is no current line during vertical blank; the driver then reports
// DDERR_VERTICALBLANKINPROGRESS in ddRVal.
typedef struct _DD_GETSCANLINEDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  DWORD dwScanLine;
  HRESULT ddRVal;
  PVOID GetScanLine;
} DD_GETSCANLINEDATA;
static_assert(sizeof(DD_GETSCANLINEDATA) == 16);

// bIsInVB is an output, used for the I_TESTVB query; the BLOCK requests are answered by when the
// callback returns and by ddRVal.
typedef struct _DD_WAITFORVERTICALBLANKDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  DWORD dwFlags;
  DWORD bIsInVB;
  ULONG_PTR hEvent;
  HRESULT ddRVal;
  PVOID WaitForVerticalBlank;
} DD_WAITFORVERTICALBLANKDATA;
static_assert(sizeof(DD_WAITFORVERTICALBLANKDATA) == 24 && offsetof(DD_WAITFORVERTICALBLANKDATA, ddRVal) == 16);

// Extra parameters of a blit. Which members count depends on dwFlags of the surrounding
// DD_BLTDATA, so the rest may hold anything.
typedef struct _DDBLTFX {
  DWORD dwSize;  // 100
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  DWORD dwZDestConst;
  DWORD dwZSrcConstBitDepth;
  DWORD dwZSrcConst;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  DWORD dwAlphaDestConst;
  DWORD dwAlphaSrcConstBitDepth;
  DWORD dwAlphaSrcConst;
  DWORD dwFillColor;
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
} DDBLTFX;
static_assert(sizeof(DDBLTFX) == 100 && offsetof(DDBLTFX, dwFillColor) == 80 &&
              offsetof(DDBLTFX, ddckSrcColorkey) == 92);

// A colour fill has no source, so look at dwFlags before following lpDDSrcSurface. When IsClipped
// is set, prDestRects lists dwRectCnt visible pieces of the destination, and rOrigDest and
// rOrigSrc keep the unclipped rectangles, from which a stretch gets its scale.
typedef struct _DD_BLTDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDDestSurface;
  RECTL rDest;
  PDD_SURFACE_LOCAL lpDDSrcSurface;
  RECTL rSrc;
  DWORD dwFlags;
  DWORD dwROPFlags;
  DDBLTFX bltFX;
  HRESULT ddRVal;
  PVOID Blt;
  BOOL IsClipped;
  RECTL rOrigDest;
  RECTL rOrigSrc;
  DWORD dwRectCnt;
  RECTL* prDestRects;
} DD_BLTDATA;
static_assert(sizeof(DD_BLTDATA) == 204 && offsetof(DD_BLTDATA, rSrc) == 28 && offsetof(DD_BLTDATA, bltFX) == 52 &&
              offsetof(DD_BLTDATA, ddRVal) == 152);

// ---- Callback tables ----
typedef DWORD (*PDD_CANCREATESURFACE)(DD_CANCREATESURFACEDATA*);
// The callbacks share one form: a pointer to the request's block, which also carries the result,
// and a DDHAL_DRIVER code as the return value.
typedef DWORD (*PDD_CREATESURFACE)(DD_CREATESURFACEDATA*);
typedef DWORD (*PDD_WAITFORVERTICALBLANK)(DD_WAITFORVERTICALBLANKDATA*);
typedef DWORD (*PDD_GETSCANLINE)(DD_GETSCANLINEDATA*);
typedef DWORD (*PDD_MAPMEMORY)(DD_MAPMEMORYDATA*);
typedef DWORD (*PDD_SURFCB_DESTROYSURFACE)(DD_DESTROYSURFACEDATA*);
typedef DWORD (*PDD_SURFCB_FLIP)(DD_FLIPDATA*);
typedef DWORD (*PDD_SURFCB_LOCK)(DD_LOCKDATA*);
typedef DWORD (*PDD_SURFCB_UNLOCK)(DD_UNLOCKDATA*);
typedef DWORD (*PDD_SURFCB_BLT)(DD_BLTDATA*);
typedef DWORD (*PDD_SURFCB_SETCOLORKEY)(DD_SETCOLORKEYDATA*);
typedef DWORD (*PDD_SURFCB_GETBLTSTATUS)(DD_GETBLTSTATUSDATA*);
typedef DWORD (*PDD_SURFCB_GETFLIPSTATUS)(DD_GETFLIPSTATUSDATA*);
// Entries no driver of this system fills.
typedef DWORD (*PDD_UNUSED)(PVOID);

// Filled by the driver in DrvEnableDirectDraw. A pointer counts only with its DDHAL_CB32 bit set
// in dwFlags, so set both together.
typedef struct _DD_CALLBACKS {
  DWORD dwSize;  // 44
  DWORD dwFlags;
  PDD_UNUSED DestroyDriver;
  PDD_CREATESURFACE CreateSurface;
  PDD_UNUSED SetColorKey;
  PDD_UNUSED SetMode;
  PDD_WAITFORVERTICALBLANK WaitForVerticalBlank;
  PDD_CANCREATESURFACE CanCreateSurface;
  PDD_UNUSED CreatePalette;
  PDD_GETSCANLINE GetScanLine;
  PDD_MAPMEMORY MapMemory;
} DD_CALLBACKS;
static_assert(sizeof(DD_CALLBACKS) == 44 && offsetof(DD_CALLBACKS, CanCreateSurface) == 28 &&
              offsetof(DD_CALLBACKS, MapMemory) == 40);

// Callbacks that act on a surface, governed by the DDHAL_SURFCB32 bits. Two 4-byte members and 14
// pointers make 64, so even the reserved slot has to stay.
typedef struct _DD_SURFACECALLBACKS {
  DWORD dwSize;  // 64
  DWORD dwFlags;
  PDD_SURFCB_DESTROYSURFACE DestroySurface;
  PDD_SURFCB_FLIP Flip;
  PDD_UNUSED SetClipList;
  PDD_SURFCB_LOCK Lock;
  PDD_SURFCB_UNLOCK Unlock;
  PDD_SURFCB_BLT Blt;
  PDD_SURFCB_SETCOLORKEY SetColorKey;
  PDD_UNUSED AddAttachedSurface;
  PDD_SURFCB_GETBLTSTATUS GetBltStatus;
  PDD_SURFCB_GETFLIPSTATUS GetFlipStatus;
  PDD_UNUSED UpdateOverlay;
  PDD_UNUSED SetOverlayPosition;
  PDD_UNUSED Reserved;
  PDD_UNUSED SetPalette;
} DD_SURFACECALLBACKS;
static_assert(sizeof(DD_SURFACECALLBACKS) == 64 && offsetof(DD_SURFACECALLBACKS, Blt) == 28 &&
              offsetof(DD_SURFACECALLBACKS, UpdateOverlay) == 48);

typedef struct _DD_PALETTECALLBACKS {
  DWORD dwSize;  // 16
  DWORD dwFlags;
  PDD_UNUSED DestroyPalette;
  PDD_UNUSED SetEntries;
} DD_PALETTECALLBACKS;
static_assert(sizeof(DD_PALETTECALLBACKS) == 16);

// ---- DDI entry points ----
typedef BOOL (*PFN_DrvGetDirectDrawInfo)(DHPDEV dhpdev, DD_HALINFO* pHalInfo, DWORD* pdwNumHeaps,
                                         VIDEOMEMORY* pvmList, DWORD* pdwNumFourCCCodes, DWORD* pdwFourCC);
// The driver fills all three tables in this one call; the matching disable call below receives the
// same device handle.
typedef BOOL (*PFN_DrvEnableDirectDraw)(DHPDEV dhpdev, DD_CALLBACKS* pCallBacks,
                                        DD_SURFACECALLBACKS* pSurfaceCallBacks,
                                        DD_PALETTECALLBACKS* pPaletteCallBacks);
typedef VOID (*PFN_DrvDisableDirectDraw)(DHPDEV dhpdev);

// ---- Overlay requests ----
#define DDCKEY_DESTOVERLAY 0x00000004u
#define DDCKEY_SRCOVERLAY 0x00000010u
// HIDE and SHOW switch the overlay itself; the KEY bits choose colour keying as for blits, with
// the OVERRIDE forms taking the key from DDOVERLAYFX instead of the surface.
#define DDOVER_HIDE 0x00000200u
#define DDOVER_KEYDEST 0x00000400u
#define DDOVER_KEYDESTOVERRIDE 0x00000800u
#define DDOVER_KEYSRC 0x00001000u
#define DDOVER_KEYSRCOVERRIDE 0x00002000u
#define DDOVER_SHOW 0x00004000u

typedef struct _DDOVERLAYFX {
  DWORD dwSize;  // 56
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  DWORD dwAlphaDestConst;
  DWORD dwAlphaSrcConstBitDepth;
  DWORD dwAlphaSrcConst;
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
} DDOVERLAYFX;
static_assert(sizeof(DDOVERLAYFX) == 56 && offsetof(DDOVERLAYFX, dckDestColorkey) == 32);

// Here rSrc is the part of the overlay surface to show and rDest its place on the destination, so
// different sizes ask for scaling. The UpdateOverlay slot of the table has the generic PVOID
// signature, so a function taking this block needs a cast to go there.
typedef struct _DD_UPDATEOVERLAYDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDDestSurface;
  RECTL rDest;
  PDD_SURFACE_LOCAL lpDDSrcSurface;
  RECTL rSrc;
  DWORD dwFlags;
  DDOVERLAYFX overlayFX;
  HRESULT ddRVal;
  PVOID UpdateOverlay;
} DD_UPDATEOVERLAYDATA;
static_assert(sizeof(DD_UPDATEOVERLAYDATA) == 112 && offsetof(DD_UPDATEOVERLAYDATA, rSrc) == 28 &&
              offsetof(DD_UPDATEOVERLAYDATA, overlayFX) == 48 && offsetof(DD_UPDATEOVERLAYDATA, ddRVal) == 104);

// The source, which is the overlay, comes before the destination here, the reverse of
// DD_UPDATEOVERLAYDATA. Only the position changes; size and keys stay as the last update left
// them.
typedef struct _DD_SETOVERLAYPOSITIONDATA {
  PDD_DIRECTDRAW_GLOBAL lpDD;
  PDD_SURFACE_LOCAL lpDDSrcSurface;
  PDD_SURFACE_LOCAL lpDDDestSurface;
  LONG lXPos;
  LONG lYPos;
  HRESULT ddRVal;
  PVOID SetOverlayPosition;
} DD_SETOVERLAYPOSITIONDATA;
static_assert(sizeof(DD_SETOVERLAYPOSITIONDATA) == 28 && offsetof(DD_SETOVERLAYPOSITIONDATA, ddRVal) == 20);
