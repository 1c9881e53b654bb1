// Texture objects and texture memory as the OpenGL kernel side shares
// them: the texture object record (TMap) with its twelve mip levels, the
// per-target state of a render context, the download state and the
// per-chip procedure tables, the per-PDEV table of texture handles, and the
// texture memory manager's records and calls.
//
// A created texture is known to the client only by its handle, a number
// the PDEV's texture table hands out (slot index and serial, never 0, 1 or
// -1). Every sub-command that names a texture resolves it through
// GLINT_FindTexture first: 0 and 1 name the context's two default objects,
// any other value must be a live entry of the table made by the calling
// process; the shared-list head is never in the table. A texture is shared
// only among the contexts of its owner process on its PDEV.
//
// The reply of the read sub-command carries the TMap byte for byte, with
// every pointer field blanked. Layouts are those of the 32-bit build. The
// targets, parameters, formats, pools, status codes and the reply's
// offsets a client sees are the contract with user mode (trovadif.h).
#pragma once
#include <cstddef>

#include "glext.h"

struct _TMap;
struct _MipLevel;

// ---- Codes ----
#define TMAP_MAGIC_DEAD 0xDEADu
#define TMAP_NO_BLOCK (-3)         // level holds no texture memory
#define TEX_RENDERER_NONE 0xABCDEFu

// ---- Records ----
// Host-side texel extractor of the texture renderer: the texel of a level
// at (row, column), 0xAARRGGBB.
typedef ULONG (*PFN_TEXEL_EXTRACT)(const struct _MipLevel* pLevel, LONG lRow, LONG lColumn);
// Texel writer and new-pixel callbacks of the texture renderer.
typedef VOID (*PFN_TEXEL_WRITE)(PVOID pv);
typedef VOID (*PFN_TEX_NEW_PIXEL)(PVOID pv);

typedef struct _MipLevel {
  ULONG ulWidth;          // 0: width, border included
  ULONG ulHeight;         // 1: height, border included
  ULONG ulWidthNoBorder;  // 2: a power of two
  ULONG ulHeightNoBorder; // 3
  ULONG ulWidthFloat;     // 4: word 2 as a 32-bit float
  ULONG ulHeightFloat;    // 5
  ULONG ulWidthLog2;      // 6
  ULONG ulHeightLog2;     // 7
  ULONG ulBorder;         // 8: 0 or 1
  ULONG ulFormat;         // 9: TEX_FMT_*
  PULONG pulHost;         // 10: host copy of the texels, or NULL
  ULONG cBlockWords;      // 11: words of texture memory reserved for it, 0 when none
  LONG lBlock;            // 12: block of AllocGlintMemory, or TMAP_NO_BLOCK
  ULONG ulPool;           // 13: TEX_POOL_*
  ULONG ulAddress;        // 14: board address (words), 0 when none
  ULONG cHostWords;       // 15: size of the host copy in words
  ULONG ulReadMode;       // 16: TX class: texture read-mode word
  ULONG ulPPCode;         // 17: PERMEDIA class: partial products; TX transient: download window
} MipLevel;
static_assert(sizeof(MipLevel) == 72 && offsetof(MipLevel, pulHost) == 40 && offsetof(MipLevel, lBlock) == 48);
static_assert(offsetof(MipLevel, ulPPCode) == 68);

#define TMAP_PARAM_WORDS 6u
#define TMAP_FIXED_WORDS 9u
typedef struct _TMap {
  ULONG ulMagic;                      // 0: TMAP_MAGIC while alive
  struct _TMap* pNext;                // 4
  struct _TMap* pPrev;                // 8
  ULONG ulName;                       // 12: 0 or 1 for the defaults, else its handle
  RenderContext* prcOwner;            // 16
  MipLevel aLevel[TMAP_LEVELS];       // 20
  ULONG ulDimension;                  // 884: 1 or 2
  ULONG ulHighestLevel;               // 888: at most TMAP_MAX_LEVEL
  PFN_TEXEL_EXTRACT pfnExtract;       // 892
  PFN_TEXEL_WRITE pfnWrite;           // 896
  ULONG ulSecondSet;                  // 900
  ULONG aulParams[TMAP_PARAM_WORDS];  // 904: wrap S, wrap T, min, mag, border colour, read-mode wrap bits
  ULONG aulFixed[TMAP_FIXED_WORDS];   // 928: the texture renderer's fixed-point format
  LONG lShareCount;                   // 964
} TMap;
static_assert(sizeof(TMap) == 968 && offsetof(TMap, aLevel) == 20 && offsetof(TMap, ulDimension) == 884);
static_assert(offsetof(TMap, pfnExtract) == 892 && offsetof(TMap, aulParams) == 904);
static_assert(offsetof(TMap, aulFixed) == 928 && offsetof(TMap, lShareCount) == 964);
// The read's reply is this record (trovadif.h names its words).
static_assert(sizeof(TMap) == TMAP_REPLY_BYTES && offsetof(TMap, ulName) == TMAP_REPLY_NAME);
static_assert(offsetof(TMap, aLevel) == TMAP_REPLY_LEVEL0 && sizeof(MipLevel) == TMAP_REPLY_LEVEL_BYTES);
static_assert(offsetof(TMap, ulDimension) == TMAP_REPLY_DIMENSION &&
              offsetof(TMap, ulHighestLevel) == TMAP_REPLY_HIGHEST_LEVEL);
static_assert(offsetof(MipLevel, ulWidth) == MIPLEVEL_REPLY_WIDTH && offsetof(MipLevel, ulHeight) == MIPLEVEL_REPLY_HEIGHT);
static_assert(offsetof(MipLevel, ulWidthNoBorder) == MIPLEVEL_REPLY_WIDTH_NO_BORDER &&
              offsetof(MipLevel, ulHeightNoBorder) == MIPLEVEL_REPLY_HEIGHT_NO_BORDER);
static_assert(offsetof(MipLevel, ulFormat) == MIPLEVEL_REPLY_FORMAT &&
              offsetof(MipLevel, cBlockWords) == MIPLEVEL_REPLY_BLOCK_WORDS);
static_assert(offsetof(MipLevel, ulPool) == MIPLEVEL_REPLY_POOL && offsetof(MipLevel, ulAddress) == MIPLEVEL_REPLY_ADDRESS);
static_assert(offsetof(TMap, pNext) == TMAP_REPLY_NEXT && offsetof(TMap, pPrev) == TMAP_REPLY_PREV &&
              offsetof(TMap, prcOwner) == TMAP_REPLY_OWNER && offsetof(TMap, pfnExtract) == TMAP_REPLY_EXTRACT);

#define TEXTARGET_SAMPLING_WORDS 13u
typedef struct _TexTargetState {
  MipLevel* pLevel0;         // 0: level 0 of the bound TMap
  ULONG ulWrapS;             // 1
  ULONG ulWrapT;             // 2
  ULONG ulMinFilter;         // 3
  ULONG ulMagFilter;         // 4
  ULONG ulBorderColor;       // 5: 0xAARRGGBB
  ULONG ulReadModeWrap;      // 6: TX class read-mode wrap bits
  ULONG ulRenderer;          // 7: TextureFilter value last written, TEX_RENDERER_NONE
  ULONG aulSampling[TEXTARGET_SAMPLING_WORDS];  // 8 to 20: LOD threshold and sampling slots
} TexTargetState;
static_assert(sizeof(TexTargetState) == 84 && offsetof(TexTargetState, aulSampling) == 32);

// The texture state of a render context, kept in its aulTextureState words.
typedef struct _RcTexState {
  TexTargetState aTarget[2];      // one-dimensional, two-dimensional
  TexTargetState* pCurrent;       // the target last bound
  TMap* pDefaults;                // its own list: default 0 -> default 1
  ULONG ulDimension;              // current target's dimension (2 at creation)
  ULONG bEnabled;                 // texturing on (sub-command 138)
  PFN_TEX_NEW_PIXEL pfnNewPixel;  // the texture renderer's new-pixel callbacks
  PFN_TEX_NEW_PIXEL pfnNewPixelI;
} RcTexState;
static_assert(sizeof(RcTexState) <= sizeof(RenderContext::aulTextureState));
inline RcTexState* pRcTex(RenderContext* prc) { return reinterpret_cast<RcTexState*>(prc->aulTextureState); }

typedef struct _TexSharePair {
  RenderContext* prcLower;
  RenderContext* prcHigher;
  struct _TexSharePair* pPrev;
  struct _TexSharePair* pNext;
} TexSharePair;
static_assert(sizeof(TexSharePair) == 16);

struct _TexDownloadState;
typedef LONG (*PFN_TEX_DOWNLOAD)(struct _TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
typedef LONG (*PFN_TEX_UPDATE)(struct _TexDownloadState* ps, ULONG cWords, ULONG cAlloc);
typedef LONG (*PFN_TEX_RELOAD)(struct _TexDownloadState* ps, MipLevel* pLevel);
#define TEX_KIND_SUBIMAGE 0u
#define TEX_KIND_LEVEL 1u
#define TEX_KIND_RELOAD 2u  // PickTextureProcs' source kind; the state then holds kind 1, reload 1

typedef struct _TexDownloadState {
  ULONG ulKind;               // TEX_KIND_SUBIMAGE or TEX_KIND_LEVEL
  PDEV* ppdev;
  ULONG ulWidth;              // of the level, or of the sub-image
  ULONG ulHeight;
  ULONG ulFormat;
  RenderContext* prc;
  TMap* ptm;
  ULONG ulHandle;
  ULONG ulHighestLevel;
  ULONG ulDimension;
  ULONG ulLevel;
  ULONG aulLevelWords[7];     // MipLevel words 2 to 8
  const VOID* pvData;         // the texels (payload, user copy or host copy)
  ULONG ulX;                  // sub-image offsets
  ULONG ulY;
  ULONG ulReloadWord;         // passed through by the sub-image sub-command
  ULONG bAllLevels;
  ULONG bDMA;
  ULONG ulBitsPerTexel;
  ULONG ulLog2BitsPerTexel;
  ULONG bReload;
  ULONG bBypass;              // PERMEDIA 2 bypass DMA
  MipLevel* pLevel;           // the target level
  PFN_TEX_DOWNLOAD pfnDownload;
  PFN_TEX_UPDATE pfnUpdate;
  PFN_TEX_RELOAD pfnReload;
} TexDownloadState;

// The per-chip procedure tables: seven slots each.
#define TEXSLOT_DOWNLOAD 0u
#define TEXSLOT_DMA_DOWNLOAD 1u
#define TEXSLOT_SUB_DOWNLOAD 2u
#define TEXSLOT_SUB_DMA_DOWNLOAD 3u
#define TEXSLOT_RELOAD 4u
#define TEXSLOT_UPDATE 5u
#define TEXSLOT_SUB_UPDATE 6u
typedef struct _TexFuncTable {
  PFN_TEX_DOWNLOAD pfnDownload;
  PFN_TEX_DOWNLOAD pfnDmaDownload;
  PFN_TEX_DOWNLOAD pfnSubDownload;
  PFN_TEX_DOWNLOAD pfnSubDmaDownload;
  PFN_TEX_RELOAD pfnReload;
  PFN_TEX_UPDATE pfnUpdate;
  PFN_TEX_UPDATE pfnSubUpdate;
} TexFuncTable;
extern TexFuncTable permediaTexFuncTable;
extern TexFuncTable glintTexFuncTable;
extern TexFuncTable* chipTexFuncTable;

// ---- Texture memory manager records ----
typedef struct _TexBlock {
  ULONG bInUse;
  ULONG ulStart;
  ULONG ulSize;
  ULONG ulEnd;
} TexBlock;
typedef struct _TexHeap {
  TexBlock* pUsed;
  ULONG cUsedCapacity;
  ULONG cUsed;
  TexBlock* pFree;
  ULONG cFreeCapacity;
  ULONG cFree;
  ULONG ulBase;
  ULONG ulSize;
} TexHeap;
static_assert(sizeof(TexHeap) == 32);
#define TEXHEAP_USED_STEP 200u
#define TEXHEAP_FREE_STEP 100u
// Heap codes.
#define TEXHEAP_ZERO (-4)
#define TEXHEAP_NO_ROOM (-5)
#define TEXHEAP_USED_FULL (-7)
#define TEXHEAP_FREE_FULL (-8)
#define TEXHEAP_BAD_BLOCK (-9)
#define TEXHEAP_BAD_POOL (-2)

typedef struct _TransientEntry {
  ULONG bInUse;
  LONG lBlock;        // block in the transient pool; TEXHEAP_NO_ROOM while evicted
  ULONG bEvicted;
  TMap* ptm;
  ULONG ulLevel;
  ULONG ulClass;      // 0 to 24
  LONG lLruPrev;
  LONG lLruNext;
} TransientEntry;
static_assert(sizeof(TransientEntry) == 32);
#define TEX_TRANSIENT_STEP 200u
#define TEX_LRU_BUCKETS 25u
typedef struct _LruBucket {
  LONG lHead;         // most recently used entry, -1 when empty
  ULONG ulClassSize;  // 2^i words
  ULONG cEntries;
} LruBucket;

// Bits of the extension record's flTexManagerState (bit 0 is GLEXT_TM_ENABLED).
#define TEXMGR_FL_TRANSIENT 0x1u
#define TEXMGR_FL_TRANSIENT_ONLY 0x2u
#define TEXMGR_FL_SMART_CACHE 0x4u

// The per-PDEV texture handle table.
#define GL_MAX_TEXTURES 1024u
// Each process's share, as for render contexts: past its first texture a
// process takes another only while more than this many slots stay free.
#define GL_TEX_FIRST_RESERVE 128u
#define GL_TEX_HANDLE_SLOT(h) ((h) & 0x3FFu)
#define GL_TEX_HANDLE_SERIAL(h) ((h) >> 10)
#define GL_TEX_SERIAL_MAX 0x1FFFFFu  // handles stay below 2^31 (never a negative status)
typedef struct _TEXSLOT {
  TMap* ptm;
  HANDLE hProcess;
  ULONG ulHandle;
  PDEV* ppdev;
} TEXSLOT;
static_assert(sizeof(TEXSLOT) == 16);
typedef struct _TexHandleTable {
  TEXSLOT aSlots[GL_MAX_TEXTURES];
  ULONG ulNextSerial;
  ULONG cTextures;
} TexHandleTable;

// The texture words of the extension record (words 40 to 163): manager and
// shared texture state.
typedef struct _TexExtState {
  TexHeap hpPrimary;
  TexHeap hpAlternate;
  TexHeap hpTransient;
  TransientEntry* pEntries;
  ULONG cEntriesInUse;
  ULONG cEntriesCapacity;
  LruBucket aBuckets[TEX_LRU_BUCKETS];
  ULONG ulMaxLog2;            // largest texture side, log2
  ULONG bLruOff;
  ULONG bP2BypassDma;
  ULONG bP2BypassPatch;
  ULONG bTrueColour16;
  ULONG bAlternateBanks;
  // Shared texture state.
  TMap* ptmHead;              // dummy head of the shared list, never a handle
  ULONG ulNameCounter;
  ULONG cShared;
  ULONG cPairs;
  TexSharePair* pPairs;
  TexHandleTable* pHandles;
} TexExtState;
static_assert(sizeof(TexExtState) <= sizeof(GlintExtInfo::aulTexture));
inline TexExtState* pTexExt(GlintExtInfo* ext) { return reinterpret_cast<TexExtState*>(ext->aulTexture); }

// Globals shared by all boards: the smart-cache resume point (safe as one
// word because more than one board switches the transient pool off) and
// the copy of OpenGL.DisableTexturePatching.
extern LONG lastTransientVictim;
extern ULONG DisableTexturePatching;

// ---- Texture objects (gltexobj.cpp) ----
// The TMap a handle names for the render context (0 and 1: its defaults;
// otherwise a live texture of the caller's process on this PDEV), or NULL.
// The handle is checked against the table before anything is dereferenced.
TMap* GLINT_FindTexture(RenderContext* prc, ULONG ulHandle);
// Fills a download state from a request payload (kinds TEX_KIND_LEVEL,
// TEX_KIND_SUBIMAGE) or a MipLevel (TEX_KIND_RELOAD; the caller has set
// the context) and picks the chip's procedures: 1, or 0 without a source.
LONG PickTextureProcs(PDEV* ppdev, const VOID* pvSource, ULONG ulKind, TexDownloadState* ps, const VOID* pvData);
VOID GLINT_FreeTMapLevels(PDEV* ppdev, MipLevel* pLevel0);
LONG GLINT_CreateTMap(RenderContext* prc);
LONG GLINT_UpdateTMapParams(PDEV* ppdev, RenderContext* prc, ULONG target, ULONG name, ULONG value);
LONG GLINT_UpdateTMapData(PDEV* ppdev, RenderContext* prc, PVOID pvIn, ULONG cjIn);
LONG GLINT_DeleteTMap(PDEV* ppdev, RenderContext* prc, ULONG handle);
LONG GLINT_SelectCurrentTMap(PDEV* ppdev, RenderContext* prc, ULONG ulHandle);
VOID GLINT_InitialiseMipMapState(TMap* ptm);
// Bits per texel of a format with the PDEV's 16-bit true-colour rule.
ULONG ulTexBitsPerTexel(PDEV* ppdev, ULONG ulFormat);
// The byte length of a client image (the probe length): exact, no wrap
// (the dimensions are validated first); 0 for a format it does not know.
ULONG GLINT_TexImageBytes(PDEV* ppdev, ULONG ulWidth, ULONG ulHeight, ULONG ulFormat, ULONG bTrueColour16);
// Chip classes of the texture code.
BOOL bTexTXClass(PDEV* ppdev);
BOOL bTexPermediaClass(PDEV* ppdev);
// The number of live created textures of the PDEV (for the tools).
ULONG cTexturesLive(PDEV* ppdev);

// ---- Texture memory manager (texmem.cpp) ----
// Heap calls on one heap record (no platform needed but the pool calls).
BOOL bTexHeapCreate(TexHeap* php, ULONG ulBase, ULONG ulSize);
VOID vTexHeapDestroy(TexHeap* php);
LONG lTexHeapAlloc(TexHeap* php, ULONG ulSize);
LONG lTexHeapFree(TexHeap* php, LONG lBlock);
LONG AllocGlintMemory(PDEV* ppdev, ULONG ulSize, PULONG pulPool, TMap* ptm, ULONG ulLevel);
LONG FreeGlintMemory(PDEV* ppdev, LONG lBlock, ULONG ulPool);
ULONG getTextureLBAddress(PDEV* ppdev, LONG lBlock, ULONG ulPool);
LONG ReleaseTransientMemory(PDEV* ppdev, LONG lEntry, ULONG ulSize);
// Reference pyramid of side 2^k in words, by chip class.
ULONG ulTexReferencePyramid(BOOL bTX, ULONG k);
// Forgets the placement of every surviving created texture (before a
// rebuild of the manager): every level back to no block, pool 0.
VOID vTexDropPlacements(PDEV* ppdev);

// ---- Downloads (texdl_p2.cpp, texdl_tx.cpp) ----
LONG FX_UpdateTmapData(TexDownloadState* ps, ULONG cWords, ULONG cAlloc);
LONG FX_UpdateSubTmapData(TexDownloadState* ps, ULONG cWords, ULONG cAlloc);
LONG FX_ReloadTextureDownload(TexDownloadState* ps, MipLevel* pLevel);
LONG FX_DownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
LONG FX_DmaDownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
LONG FXUploadTextureRaw(PDEV* ppdev, RenderContext* prc, MipLevel* pLevel);
// Words to a texture-memory address through the download registers (no
// caller in the driver).
LONG FXDownloadTextureRaw(PDEV* ppdev, ULONG ulAddress, ULONG cWords, const ULONG* pulWords);
// count copies of a value from a texture-memory start word, and a colour
// packed into a pixel word of the screen's format (no caller in the driver).
VOID clearLBMemory(PDEV* ppdev, ULONG ulStart, ULONG cWords, ULONG ulValue);
ULONG packRGBInDword(PDEV* ppdev, ULONG r, ULONG g, ULONG b);
LONG TX_UpdateTmapData(TexDownloadState* ps, ULONG cWords, ULONG cAlloc);
LONG TX_UpdateSubTmapData(TexDownloadState* ps, ULONG cWords, ULONG cAlloc);
LONG TX_ReloadTextureDownload(TexDownloadState* ps, MipLevel* pLevel);
LONG TX_DownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
LONG TX_DmaDownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
// A whole level fed to TextureData by the Gamma's rectangle DMA: 1, or -1
// when it cannot be used (the caller falls back to the buffered DMA).
LONG GammaDmaDownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
LONG TX_DownloadSubTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
LONG TX_DmaDownloadSubTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData);
VOID TX_SetupState(TexDownloadState* ps, MipLevel* pLevel, PULONG pulOut);
VOID TXUpdateTextureReadMode(PDEV* ppdev, TexTargetState* pts);
LONG SetTextureBaseAddress(PDEV* ppdev, RenderContext* prc, TMap* ptm);

// ---- The texture renderer's hooks (host texturing; least behaviour in gltexstubs.cpp) ----
VOID GLINT_SelectTMapFuncs(RenderContext* prc, TexTargetState* pts, ULONG ulTarget);
ULONG __glGlintExtractNULLTexel(const MipLevel* pLevel, LONG lRow, LONG lColumn);
ULONG __glGlintExtractTexel(const MipLevel* pLevel, LONG lRow, LONG lColumn);
ULONG __glGlintExtractTexelB(const MipLevel* pLevel, LONG lRow, LONG lColumn);
ULONG __glGlintExtractTexelFast(const MipLevel* pLevel, LONG lRow, LONG lColumn);
VOID GLINT_TexNewPixelCallback(PVOID pv);
VOID GLINT_TexNewPixelCallbackI(PVOID pv);
