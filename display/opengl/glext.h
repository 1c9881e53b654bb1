// The OpenGL kernel side as its parts share it: the escape protocol's
// codes and request offsets, the status codes, the render context record,
// the extension record with its per-PDEV table of render-context handles,
// and the handlers of every sub-command of the escape's table.
//
// A render context is known to the client only by its handle, a number the
// table hands out: a slot index and a serial. Every sub-command that names
// a context looks the handle up first (pRenderContextFromHandle); a handle
// that is unknown, freed, made by another process or on another PDEV is
// refused before anything behind it is touched. Replies never carry a
// kernel address.
//
// Layouts are those of the 32-bit build (pointers 4 bytes), pinned below.
#pragma once
#include <cstddef>

#include "trovad.h"
#include "oglrecord.h"
#include "trovadif.h"

struct _WNDOBJ;
struct _RenderContext;

// The request offsets, the sub-commands, the status codes, the replies
// and the transports are the contract with user mode (trovadif.h).

// ---- Render context ----
#define RC_MAGIC 0x2EC2121Bu
#define RC_MAGIC_INVALID 0x2EC212ABu
// Words of the context's texture state (1-D and 2-D state, texture object
// list, host-texturing raster model), owned by the texture code.
#define RC_TEXTURE_WORDS 64u
// The creation argument of a context makes every send set this bit of the
// extension record's flag word.
#define GLEXT_FL_CREATE_ARG 0x10000u

// One scissor pair of the clip cache: x in the low 16 bits, y in the high.
typedef struct _CLIPPAIR {
  ULONG ulMin;
  ULONG ulMax;
} CLIPPAIR;
static_assert(sizeof(CLIPPAIR) == 8);

// One range of user memory locked for Gamma DMA.
typedef struct _GAMMALOCK {
  ULONG ulLogical;  // the Gamma logical address (the lock handle)
  ULONG ulUser;     // the user address
  ULONG cjSize;     // locked size in bytes
  struct _GAMMALOCK* pNext;
} GAMMALOCK;
static_assert(sizeof(GAMMALOCK) == 16);

// The routine that moves a context's command data to the chip:
// (PDEV, context, command buffer, first word, word count) -> status.
typedef LONG (*PFN_GLSENDDATA)(PDEV* ppdev, struct _RenderContext* prc, PULONG pulBuffer, ULONG ulStart,
                               ULONG cWords);

typedef struct _RenderContext {
  ULONG ulMagic;
  LONG lGlintContext;                          // saved register context (board 0)
  LONG alGlintContextBoard[TROVAD_MAX_BOARDS - 1];  // boards 1 to 15 (multi-board build)
  ULONG ulTransport;                           // RC_TRANSPORT_*
  ULONG ulDMABusAddress;                       // bus address of the DMA buffer
  ULONG ulUserMapping;                         // the DMA buffer's address in the client, 0: not mapped
  ULONG ulUserMappingIndex;                    // the pool index it was mapped with
  PFN_GLSENDDATA pfnSendData;
  PULONG pulCmdBuffer;                         // the command buffer (DMA buffer or mapped section), NULL until set
  ULONG cBufferWords;                          // its size in 32-bit words
  ULONG cSubBuffers;                           // requested, then granted
  OglWindow* pwnd;                             // bound window, or NULL
  ULONG aulClipSerial[TROVAD_MAX_BOARDS];      // WNDOBJ iUniq of the cached clip; 0 forces a refresh
  ULONG aulBlitSwapStamp[TROVAD_MAX_BOARDS];   // clip uniqueness at the previous blit swap
  ULONG cClipCapacity;
  ULONG cClip;
  CLIPPAIR* pClip;
  ULONG ulClipDrawBuffer;                      // draw buffer the clip array was built for
  ULONG bScissorEnabled;
  ULONG ulScissorMin;
  ULONG ulScissorMax;
  ULONG ulDrawBuffer;                          // RC_DRAW_FRONT / RC_DRAW_BACK (the state escapes use 0 to 3)
  ULONG ulWriteMask;
  ULONG ulAlphaBlendMode;
  HDRVOBJ hDrvObj;
  ULONG bRegistersInitialised;
  ULONG iPixelFormat;
  ULONG ulCreateArg;
  ULONG bBottomUp;
  ULONG aulFBWindowBase[TROVAD_MAX_BOARDS];
  ULONG aulLBWindowBase[TROVAD_MAX_BOARDS];
  ULONG aulWindowOrigin[TROVAD_MAX_BOARDS];
  PDEV* ppdev;
  ULONG aulTextureState[RC_TEXTURE_WORDS];     // owned by the texture code
  struct _RenderContext* prcNext;              // next context of the PDEV
  GAMMALOCK glLockSentinel;                    // the locked-memory list: empty when the head is the sentinel
  GAMMALOCK* pglLockHead;
  ULONG aulLockWords[3];
  ULONG ulMXClockMode;
  // Driver-side bookkeeping beyond the client-visible model.
  HANDLE hProcess;                             // the process that created it
  ULONG ulHandle;                              // the handle the client holds
  ULONG cLocks;                                // Gamma locks held
  // The negative back-buffer rectangles of a page-flipped window that
  // other windows cover (the drawables own them).
  ULONG ulNegClipStamp;                        // WNDOBJ iUniq the list was built for, 0: none
  RECTL rclNegClipBounds;                      // clip bounds on the board at that rebuild
  ULONG cNegCapacity;                          // entries allocated
  ULONG cNeg;                                  // entries valid
  RECTL* prclNeg;
} RenderContext;
static_assert(offsetof(RenderContext, lGlintContext) == 4 && offsetof(RenderContext, ulTransport) == 68);

// The render context's register-context id on the PDEV's board (-1: none).
// The single-board build has board 0 only.
inline LONG lRcContextId(const RenderContext* prc, const PDEV* ppdev) {
#ifdef MULTI_BOARD
  const ULONG b = ppdev ? ppdev->ulBoard : 0;
  if (b != 0 && b < TROVAD_MAX_BOARDS) return prc->alGlintContextBoard[b - 1];
#else
  (void)ppdev;
#endif
  return prc->lGlintContext;
}
static_assert(offsetof(RenderContext, pfnSendData) == 84 && offsetof(RenderContext, pwnd) == 100);
static_assert(offsetof(RenderContext, aulClipSerial) == 104 && offsetof(RenderContext, cClipCapacity) == 232);
static_assert(offsetof(RenderContext, hDrvObj) == 272 && offsetof(RenderContext, bBottomUp) == 288);
static_assert(offsetof(RenderContext, ppdev) == 484 && offsetof(RenderContext, prcNext) == 744);
static_assert(offsetof(RenderContext, ulMXClockMode) == 780 && sizeof(RenderContext) == 828);

// The window's render-context list (RCNODE): the window record holds the
// first entry itself, further entries are nodes allocated at the end.
static_assert(sizeof(RCNODE) == 8);

// ---- Handles ----
// The per-PDEV table: a handle is (serial << 8) | slot, serial never 0, so
// a freed slot's old handle never matches its next tenant.
#define GL_MAX_RENDER_CONTEXTS 64u
// Each process's share of the slots: a process that holds none may take
// any free slot; one that holds some takes another only while more than
// this many stay free, so that a new process always finds one.
#define GL_RC_FIRST_RESERVE 8u
#define GL_HANDLE_SLOT(h) ((h) & 0xFFu)
#define GL_HANDLE_SERIAL(h) ((h) >> 8)
typedef struct _RCSLOT {
  RenderContext* prc;
  HANDLE hProcess;
  ULONG ulHandle;
  ULONG ulReserved;
} RCSLOT;
static_assert(sizeof(RCSLOT) == 16);

// ---- Extension record ----
#define GLEXT_PLANES_NONE_YET 0u
#define GLEXT_PLANES_OVERLAY 1u
#define GLEXT_PLANES_NONE 2u
#define GLEXT_PLANES_ALPHA 3u
#define GLEXT_GID_SLOTS 14u
#define GLEXT_TEXTURE_WORDS 124u  // words 40 to 163

typedef VOID (*PFN_COPYBLT)(PDEV* ppdev, PVOID pv);
#define GLEXT_TM_ENABLED 0x1u   // flTexManagerState: the texture memory manager is in its normal state

typedef struct _GlintExtInfo {
  LONG l3DContext;             // 0: the 3-D register context
  LONG lBltContext;            // 1: the blit register context (300SX)
  PFN_COPYBLT pfnCopyBlt;      // 2: the blit-swap copy routine
  ULONG ulReadClipSerial;      // 3: WNDOBJ uniqueness of the read-back clip set-up
  ULONG ulFBReadMode;          // 4: default frame-buffer read mode (tag 0x150)
  ULONG ulLBReadMode;          // 5: default local-buffer read mode (tag 0x110)
  ULONG ulScreenBufferIndex;   // 6
  ULONG ulDisplayBufferWord;   // 7
  ULONG aulDisplayBufferOffset[2];  // 8, 9: pixel offsets of display buffers 0 and 1
  ULONG xDisplayBuffer1;       // 10
  ULONG yDisplayBuffer1;       // 11
  LONG lCSState;               // 12: colour-space double-buffer state
  LONG cActiveWindows;         // 13: OpenGL windows (negative in overlay plane mode)
  ULONG ulReserved14;          // 14
  ULONG ulPlaneMode;           // 15: GLEXT_PLANES_*
  ULONG flExt;                 // 16: GLEXT_FL_*
  PVOID pfnWndObjChange;       // 17: the WNDOBJ change callback
  RenderContext* prcList;      // 18
  OglWindow* pWindows;         // 19
  ULONG bLBPatched;            // 20
  ULONG bDualGlintWindowMoves; // 21
  PVOID pvScratch;             // 22: window-tracking scratch buffer
  ULONG cjScratch;             // 23
  ULONG bUseGidClipping;       // 24
  OglWindow* apwndGid[GLEXT_GID_SLOTS];  // 25 to 38: owner of GID slot + 2
  OglWindow* pwndGidLast;      // 39
  ULONG aulTexture[GLEXT_TEXTURE_WORDS];  // 40 to 163, owned by the texture code
  ULONG bTexManagerEnabled;    // 164
  ULONG aulReserved165[5];     // 165 to 169
  ULONG bCleanUp;              // 170: set while a process-end callback frees a context
  ULONG flTexManagerState;     // 171: bit 0 = enabled
  ULONG aulTexSharing[2];      // 172, 173
  PVOID pvTexBuffer;           // 174
  ULONG cjTexBuffer;           // 175
  ULONG cPfdCapacity;          // 176: the pixel-format cache
  ULONG cPfd;                  // 177
  ULONG bPfdValid;             // 178
  PVOID pPfd;                  // 179: the descriptor array
  // The render-context handles of this PDEV.
  RCSLOT aSlots[GL_MAX_RENDER_CONTEXTS];
  ULONG ulNextSerial;
  ULONG cContexts;
  ULONG ulOpenGLBroadcastMask;  // the broadcast mask OpenGL loads on a dual-GLINT board
  ULONG bEnableMark;            // set while the enable counts the pixel formats
  // The drawables' page-flip state: the client rectangle of the window
  // whose move the next screen-to-screen copy makes (valid while
  // bMovedWindow), the copy slot's translation, and why the last page-flip
  // update did or did not let a window flip (PFWHY_*).
  RECTL rclMovedWindow;
  ULONG bMovedWindow;
  POINTL ptlCopyTranslation;
  ULONG ulPageFlipWhy;
  // What the window registers the read-back loaded (with its clip serial,
  // word 3) depend on besides the clip: the WNDOBJ, its client rectangle
  // and the reading context's orientation.
  PVOID pvReadWndobj;
  RECTL rclReadClient;
  ULONG bReadBottomUp;
} GlintExtInfo;
static_assert(offsetof(GlintExtInfo, cActiveWindows) == 13 * 4 && offsetof(GlintExtInfo, prcList) == 18 * 4);
static_assert(offsetof(GlintExtInfo, bUseGidClipping) == 24 * 4 && offsetof(GlintExtInfo, aulTexture) == 40 * 4);
static_assert(offsetof(GlintExtInfo, bTexManagerEnabled) == 164 * 4 && offsetof(GlintExtInfo, bCleanUp) == 170 * 4);
static_assert(offsetof(GlintExtInfo, pPfd) == 179 * 4 && offsetof(GlintExtInfo, aSlots) == 180 * 4);
static_assert(offsetof(GlintExtInfo, ulScreenBufferIndex) == 6 * 4 &&
              offsetof(GlintExtInfo, ulDisplayBufferWord) == 7 * 4 &&
              offsetof(GlintExtInfo, aulDisplayBufferOffset) == 8 * 4);

// The local-buffer window base of the current screen buffer: the display-
// buffer word that follows word 7 by the screen-buffer index (an index past
// the display-buffer words counts as 0).
inline ULONG ulCurrentDisplayBufferWord(const GlintExtInfo* ext) {
  if (!ext) return 0;
  const ULONG i = ext->ulScreenBufferIndex <= 2 ? ext->ulScreenBufferIndex : 0;
  return (&ext->ulDisplayBufferWord)[i];
}

// ---- Handle lookup (glext.cpp) ----
// The live render context the handle names on this PDEV for the calling
// process, or NULL. With bAcceptInvalid a context marked invalid is found
// too (deletion). The handle is never dereferenced: it is an index checked
// against the table first.
RenderContext* pRenderContextFromHandleEx(PDEV* ppdev, ULONG ulHandle, BOOL bAcceptInvalid);
RenderContext* pRenderContextFromHandle(PDEV* ppdev, ULONG ulHandle);
// The same for the handle word of an OPENGL_CMD request (offset 16).
RenderContext* pRenderContextFromRequest(PDEV* ppdev, const VOID* pvIn);
// Enters a new context in the table for the calling process; FALSE when
// the table is full. Removing it makes its handle stale.
BOOL bRenderContextAddHandle(PDEV* ppdev, RenderContext* prc);
VOID vRenderContextRemoveHandle(PDEV* ppdev, RenderContext* prc);
// A request word by byte offset (the caller has checked the length).
ULONG ulRequestWord(const VOID* pvIn, ULONG ulOffset);
// The WNDOBJ of an OPENGL_CMD request, or NULL when it names none (NULL or -1).
struct _WNDOBJ* pwoFromRequest(const VOID* pvIn);

// ---- Escape interface (glescape.cpp) ----
// The escape's answer as a signed status (GlEscape returns it as ULONG).
LONG lGlEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
// The checks GlEscape makes before it touches the board, for a layer that
// spreads an OPENGL_CMD over several boards: GLS_SUCCESS when the request
// (its NULL and size rules and its sub-command's minimum input) may go on,
// else a status other than GLS_SUCCESS (GlEscape itself then decides the
// answer on the calling board).
LONG lGlEscapePrecheck(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn);
// The buffer-region hook slots of the PDEV, in order, and their calls.
#define BUFREGION_NEW 0u
#define BUFREGION_READ 1u
#define BUFREGION_DRAW 2u
#define BUFREGION_DELETE 3u
#define BUFREGION_FREE_ALL 4u
typedef LONG (*PFN_BUFREGION_NEW)(PVOID pvIn, PVOID pvOut, PDEV* ppdev);
typedef LONG (*PFN_BUFREGION)(PVOID pvIn, PDEV* ppdev);
typedef VOID (*PFN_BUFREGION_FREE_ALL)(OglWindow* pwnd);
ULONG GlDrawEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
LONG wgl_GetcPelSize(ULONG ulBitsPerPixel);
const char* szGetApplicationName(void);
// Shows the frame from the line on (through the core's display start).
VOID vSetViewableScanline(PDEV* ppdev, ULONG ulLine);

// ---- Render contexts (rendercontext.cpp) ----
LONG GlintQueryConfig(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GlintCreateContext(PVOID pvIn, ULONG ulCreateArg, SURFOBJ* pso, PVOID pvOut);
LONG GlintSetContext(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GlintSetContextGID(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG SetContext(PDEV* ppdev, RenderContext* prc, struct _WNDOBJ* pwo);
LONG GlintMapMemory(PVOID pvIn, PDEV* ppdev);
LONG GlintMapDMAMemory(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GlintUnmapDMAMemory(PVOID pvIn, PDEV* ppdev);
LONG UnmapUserDMABuffer(PDEV* ppdev, ULONG ulAddress, ULONG ulIndex);
LONG GlintShareLists(PVOID pvIn, PDEV* ppdev);
LONG FreeRenderContextResources(PDEV* ppdev, RenderContext* prc);
BOOL DrvFreeRenderContext(DRIVEROBJ* pdo);
BOOL bInvalidateRenderContext(RenderContext* prc);
LONG FreeWindowResources(OglWindow* pwnd);
// The live window record of this PDEV whose WNDOBJ this is, found in the
// PDEV's window list (the WNDOBJ is not read), or NULL.
OglWindow* pOglWindowFromWndObj(PDEV* ppdev, const struct _WNDOBJ* pwo);
ULONG MapViewOfSection(PDEV* ppdev, HANDLE hSection, ULONG cjSize);
// The miniport's other mapping requests (no caller yet): unmap a section
// view; lock a user range (its system address, 0 on failure) and unlock it.
BOOL UnmapViewOfSection(PDEV* ppdev, ULONG ulAddress, ULONG cjSize);
ULONG MapUserBuffer(PDEV* ppdev, ULONG ulAddress, ULONG cjLength, TAVO_USER_LOCK* pLock);
BOOL UnmapUserBuffer(PDEV* ppdev, TAVO_USER_LOCK* pLock);
// The context an OPENGL_CMD request names and the window of its escape,
// which must be the window the context is bound to: 1, or -11 (handle),
// -17 (no WNDOBJ), -12 (no live window, or not the context's).
LONG lRequestContextAndWindow(PDEV* ppdev, const VOID* pvIn, RenderContext** pprc, OglWindow** ppwnd);

// ---- Extension record (glext.cpp) ----
// The internal chip code of the board (GLCHIP_*), 0 when unknown.
ULONG ulGlintChipCode(PDEV* ppdev);
// The 3-D context's tag list of the board (room for 40); its count, 0 for
// a chip without one.
ULONG ulGlint3DContextTags(PDEV* ppdev, ULONG* pulTags);
// The owner key of a render context's DMA buffer.
inline ULONG ulRenderContextKey(const RenderContext* prc) {
  return static_cast<ULONG>(reinterpret_cast<uintptr_t>(prc));
}
LONG SelectDMAPartition(PDEV* ppdev, RenderContext* prc);
VOID vFreeDMAPartition(PDEV* ppdev, RenderContext* prc);
BOOL InitialiseGlintExtContext(PDEV* ppdev, LONG lId);
BOOL InitialiseGlintExtBltContext(PDEV* ppdev, LONG lId);
ULONG anyFreeDMABuffers(PDEV* ppdev);
LONG GetFreeDMABuffer(PDEV* ppdev, DMA_BUFFER_DESC* pDesc);
VOID FreeDMABuffer(PDEV* ppdev, ULONG ulKey);
DMA_BUFFER_DESC* pFindDMABuffer(PDEV* ppdev, ULONG ulKey);
BOOL bCopyGlintExtInfo(PDEV* ppdevOld, PDEV* ppdevNew);

// ---- Command submission (the submission code; stubs in glstubs.cpp) ----
LONG GlintSendData(PVOID pvIn, PDEV* ppdev);
LONG GlintSendDataTexTransient(PVOID pvIn, PDEV* ppdev);
LONG DMASendData(PDEV* ppdev, RenderContext* prc, PULONG pulBuffer, ULONG ulStart, ULONG cWords);
LONG GCFifoSendData(PDEV* ppdev, RenderContext* prc, PULONG pulBuffer, ULONG ulStart, ULONG cWords);

// ---- State escapes (the state code; stubs in glstubs.cpp) ----
LONG GlintTagData(PVOID pvIn, PDEV* ppdev, ULONG cjIn);
LONG GlintControlScissor(PVOID pvIn, PDEV* ppdev);
LONG GlintDefineScissor(PVOID pvIn, PDEV* ppdev);
LONG GlintPutPixel(PVOID pvIn, PDEV* ppdev);
LONG GlintGetPixel(PVOID pvIn, PDEV* ppdev);
LONG GlintSync(PVOID pvIn, PDEV* ppdev);
LONG GlintUserWritemask(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GlintControlFBuffer(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GlintAlphaBlendMode(PVOID pvIn, PDEV* ppdev);
LONG GlintSetLayerPalette(PVOID pvIn, PDEV* ppdev);
LONG GlintGetLayerPalette(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GlintRealizeLayerPalette(PVOID pvIn, PDEV* ppdev);

// ---- Gamma services and the MX clock (stubs in glstubs.cpp) ----
LONG GammaSelect(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GammaFeedback(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GammaDumpContext(PVOID pvIn, PDEV* ppdev);
LONG GammaLockMemoryForContext(PDEV* ppdev, RenderContext* prc, ULONG ulUser, PULONG pulHandle, PULONG pulSize,
                               BOOL bWritable);
LONG GammaUnlockMemoryForContext(PDEV* ppdev, RenderContext* prc, ULONG ulHandle);
LONG GammaSetClockSpeed(PDEV* ppdev, RenderContext* prc, ULONG ulSpeed, ULONG ulFlags);
VOID GammaInitializeLockMemoryForContext(PDEV* ppdev, RenderContext* prc);
VOID GammaUnlockAllMemoryForContext(PDEV* ppdev, RenderContext* prc);

// ---- Clip cache and window registers (the state code; stubs in glstubs.cpp) ----
LONG ManageClipMemory(RenderContext* prc, ULONG n);
LONG InitScissorRegs(PDEV* ppdev);
LONG InitPixelSizeRegs(PDEV* ppdev);
LONG UpdateFBPixelOffsetReg(PDEV* ppdev, RenderContext* prc);
LONG InitWritemask(PDEV* ppdev, RenderContext* prc);
VOID UpdateScanLineOwnership(PDEV* ppdev, ULONG ulLine);

// ---- Texture objects and memory (gltexobj.cpp, texmem.cpp; gltex.h says more) ----
LONG GLINT_InitialiseTMapState(RenderContext* prc);
VOID GLINT_ShareTMapList(RenderContext* prcFrom, RenderContext* prcTo);
VOID GLINT_RemoveTextureSharing(PDEV* ppdev, RenderContext* prc);
VOID GLINT_DeleteTMapList(PDEV* ppdev, RenderContext* prc);
BOOL InitialiseGlobalTMapState(PDEV* ppdev);
VOID DeleteGlobalTMapState(PDEV* ppdev);
BOOL bInitGlintMemoryManager(PDEV* ppdev);
BOOL bDelGlintMemoryManager(PDEV* ppdev);
// The texture memory figures of the configuration query: the largest
// texture (log2), the heaps and the transient pool in 32-bit words.
VOID vGlintTextureMemoryInfo(PDEV* ppdev, ULONG* pulMaxLog2, ULONG* pulHeapWords, ULONG* pulTransientWords);
LONG GlintCreateTmap(PVOID pvIn, PDEV* ppdev);
LONG GlintUpdateTmapParams(PVOID pvIn, PDEV* ppdev);
// 132 and 141 carry their texels inline: they get the input's length.
LONG GlintUpdateTmapData(PVOID pvIn, PDEV* ppdev, ULONG cjIn);
LONG GlintDeleteTmap(PVOID pvIn, PDEV* ppdev);
LONG GlintSetTmap(PVOID pvIn, PDEV* ppdev);
LONG GlintReadTmapData(PVOID pvIn, PDEV* ppdev, ULONG cjOut, PVOID pvOut);
LONG GlintControlTmap(PVOID pvIn, PDEV* ppdev);
LONG GlintUpdateAllTmapParams(PVOID pvIn, PDEV* ppdev);
LONG GlintUpdateTmapLBData(PVOID pvIn, PDEV* ppdev, ULONG cjIn, PVOID pvOut);
LONG GlintUpdateTmapLBDataFast(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
LONG GlintUpdateSubTmapLBDataFast(PVOID pvIn, PDEV* ppdev);
LONG GlintSendTextureData(PVOID pvIn, PDEV* ppdev);
LONG GlintSendTextureDataReloadTransient(PVOID pvIn, PDEV* ppdev);
// Makes the evicted transient levels of a texture resident again before a
// send (the texture memory manager; least behaviour in gltexstubs.cpp).
LONG ReloadTexTransient(PDEV* ppdev, RenderContext* prc, ULONG ulTexture, ULONG bAllLevels, ULONG ulReload);
LONG GlintReadPixels(PVOID pvIn, PDEV* ppdev);
LONG GlintCopyFbuffer(PVOID pvIn, PDEV* ppdev);
LONG GlintReadPixelsFast16(PVOID pvIn, PDEV* ppdev);

// ---- Pixel formats, windows, swaps and clears ----
// The layer plane of a format (pixelfmt.cpp).
LONG GlintDescribeLayerPlane(PVOID pvIn, PDEV* ppdev, PVOID pvOut);
// The exported pixel formats: the count, or formats written from ulIndex
// (cCount 1) or from the first (pixelfmt.cpp; oglwindow.h says more).
ULONG ulDefineExportedPixelFormats(PDEV* ppdev, PIXELFORMATDESCRIPTOR* ppfd, ULONG cCount, ULONG ulIndex);
// Releases a window's own GID (not the shared GID 1).
VOID vFreeWindowGID(PDEV* ppdev, OglWindow* pwnd);
// Frees every buffer region of a window, in device bitmaps and in host
// memory, whichever variant the PDEV's slots hold now (bufregion.cpp).
VOID vFreeWindowBufferRegions(OglWindow* pwnd);
// Whether the GID planes clip the window: GID clipping is on and the window
// has a GID. A window whose format leaves no room for one (GID 0) is
// clipped by its clip rectangles and copies, as with GID clipping off.
inline bool bGidClipsWindow(const GlintExtInfo* ext, const OglWindow* pwnd) {
  return ext && ext->bUseGidClipping && pwnd && pwnd->ulGID != 0;
}
// The drawables' handlers (stubs in gldrawstubs.cpp).
LONG GlintFastClear(PVOID pvIn, PDEV* ppdev);
LONG GlintDriverCopyPixels(PVOID pvIn, PDEV* ppdev);
LONG GlintLBClear(PVOID pvIn, PDEV* ppdev);
LONG GlintSwapLayerBuffers(PVOID pvIn, PDEV* ppdev);
LONG GlintHeidiPageFlip(PVOID pvIn, PDEV* ppdev);
LONG GlintAddSwapHintRect(PVOID pvIn, PDEV* ppdev);
VOID vPageFlipModeUpdate(PDEV* ppdev);
VOID WndObjChangeProc(struct _WNDOBJ* pwo, FLONG fl);
VOID vGlintCopyBltNativeExt(PDEV* ppdev, PVOID pv);
VOID vGlintCopyBltFastExt(PDEV* ppdev, PVOID pv);
// Draws the window's GID into the GID planes under its visible rectangles
// (the window tracking; least behaviour in gldrawstubs.cpp).
VOID UpdateWindowGidPlanes(PDEV* ppdev, RenderContext* prc, struct _WNDOBJ* pwo);
VOID vFreeNegBackbufferRects(PDEV* ppdev, RenderContext* prc);

// Moves the four edge values of a desktop rectangle in by what this board
// cuts off (bottom and top counted upwards); FALSE when they do not meet.
BOOL bCheckBoardIntersection(PDEV* ppdev, const RECTL* prcl, LONG* plLeft, LONG* plRight, LONG* plBottom,
                             LONG* plTop);
