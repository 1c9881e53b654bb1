// Texture objects: the TMap records of a board (one shared list with a
// dummy head, two defaults per render context), their handles, sharing,
// the texture sub-commands and the choice of the chip's download
// procedures.
//
// Every value a request carries is checked before it is used: handles
// against the PDEV's texture table and the caller's process; level numbers
// 0 to 11; level sizes powers of two up to the board's largest side, with
// their logs, floats and border consistent; sub-images inside their level;
// inline texels not shorter than the level needs; user texels copied in
// once under the fault guard before anything changes.
#include <cmath>
#include <cstring>

#include "glintstream.h"
#include "glsubmit.h"
#include "glmulti.h"
#include "gltex.h"

namespace {

// Pool tag passed with the allocations made here: texture records, host copies, share pairs, the
// handle table and temporary texel copies.
constexpr ULONG kTag = 0x6F6D7854;  // "TxMo"
// Byte offset just past the format word at 72 of a level request. Inline texels begin here; in the
// user-memory form the same place holds the client address instead.
constexpr ULONG kPayloadTexels = 76;

// Returns NULL for a missing PDEV as well as for one without its extension record, so callers need
// to test only the one result.
TexExtState* Tex(PDEV* ppdev) { return ppdev && ppdev->pGlintExt ? pTexExt(ppdev->pGlintExt) : nullptr; }
ULONG Word(const VOID* pv, ULONG off) { return ulRequestWord(pv, off); }

// The context checks of every handler: the caller's live context with a
// PDEV that has the extension record.
RenderContext* Context(PDEV* ppdev, const VOID* pvIn) {
  // The magic is tested before the context's own PDEV is followed, and that PDEV must have its
  // extension record because the texture code reaches the shared list, the heaps and the handle
  // table through it.
  RenderContext* prc = pRenderContextFromRequest(ppdev, pvIn);
  if (!prc || prc->ulMagic != RC_MAGIC || !prc->ppdev || !prc->ppdev->pGlintExt) return nullptr;
  return prc;
}

// Makes a zeroed record that is not yet in any list or in the handle table; linking it is the
// caller's part. Its dimension stays 0 until a level is stored, so GLINT_SelectCurrentTMap refuses
// it until then. The NULL-texel extractor stands in while there is no image.
TMap* NewTMap(RenderContext* prc, ULONG ulName) {
  auto* p = static_cast<TMap*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(TMap), kTag));
  if (!p) return nullptr;
  p->ulMagic = TMAP_MAGIC;
  p->pfnExtract = __glGlintExtractNULLTexel;
  p->ulName = ulName;
  p->prcOwner = prc;
  // Zeroed memory would leave lBlock at 0, which the freeing code takes for a real block, so each
  // level has to be set to TMAP_NO_BLOCK.
  GLINT_InitialiseMipMapState(p);
  return p;
}

// Frees the record alone. The caller must already have released its levels, unlinked it and
// cleared its slot, since none of that can be found from the record afterwards.
VOID FreeTMapRecord(TMap* p) {
  p->ulMagic = TMAP_MAGIC_DEAD;
  p->prcOwner = nullptr;
  EngFreeMem(p);
}

// Counts the pairs the context appears in, not its distinct partners: two contexts paired twice
// give each of them a count of 2.
LONG ShareCount(TexExtState* t, RenderContext* prc) {
  LONG n = 0;
  for (TexSharePair* q = t->pPairs; q; q = q->pNext)
    if (q->prcLower == prc || q->prcHigher == prc) ++n;
  return n;
}

// Refreshes the cached counts after the pair list has changed. The walk starts behind the dummy
// head, and textures without an owner keep the count they had.
VOID RecountShares(TexExtState* t) {
  if (!t->ptmHead) return;
  for (TMap* p = t->ptmHead->pNext; p; p = p->pNext)
    if (p->prcOwner) p->lShareCount = ShareCount(t, p->prcOwner);
}

// The low 10 bits choose the slot, so the index cannot leave the 1024 entries; the full handle is
// then compared to reject stale ones. For example, serial 3 in slot 5 is handle 3077. Once that
// slot is reused with serial 4 it holds 4101, and 3077 no longer matches.
TEXSLOT* SlotOf(TexExtState* t, ULONG ulHandle) {
  if (!t || !t->pHandles) return nullptr;
  TEXSLOT& s = t->pHandles->aSlots[GL_TEX_HANDLE_SLOT(ulHandle)];
  return s.ptm && s.ulHandle == ulHandle ? &s : nullptr;
}

// Rebinds every target of every context of the PDEV bound to ptm to its
// context's default of the same dimension.
VOID Unbind(PDEV* ppdev, TMap* ptm) {
  // A target points into the TMap itself, so this has to run before the record is freed. Every
  // context on the PDEV is searched because other contexts of the owner's process can have the
  // texture bound too.
  for (RenderContext* rc = ppdev->pGlintExt->prcList; rc; rc = rc->prcNext) {
    RcTexState* s = pRcTex(rc);
    for (ULONG d = 0; d < 2; ++d) {
      TexTargetState& ts = s->aTarget[d];
      if (ts.pLevel0 != &ptm->aLevel[0]) continue;
      // The default list is ordered by dimension: the first entry serves the 1-D target and its
      // successor the 2-D one. A context whose defaults are already gone gets a NULL level
      // pointer.
      TMap* def = s->pDefaults;
      if (def && d == 1) def = def->pNext;
      ts.pLevel0 = def ? &def->aLevel[0] : nullptr;
    }
  }
}

// Unlinks and frees a created TMap (levels freed when bLevels).
VOID DestroyCreated(PDEV* ppdev, TMap* p, bool bLevels) {
  // The order matters: targets let go first, then the levels return their memory, then the record
  // leaves the list and the table, and it is freed last because the slot is looked up through its
  // ulName. Only for created textures; the defaults belong to no slot and are not counted in
  // cShared.
  TexExtState* t = Tex(ppdev);
  Unbind(ppdev, p);
  if (bLevels) GLINT_FreeTMapLevels(ppdev, &p->aLevel[0]);
  if (p->pPrev) p->pPrev->pNext = p->pNext;
  if (p->pNext) p->pNext->pPrev = p->pPrev;
  if (TEXSLOT* s = SlotOf(t, p->ulName)) {
    *s = TEXSLOT{};
    if (t->pHandles->cTextures) --t->pHandles->cTextures;
  }
  if (t->cShared) --t->cShared;
  // This counter only gates creation, which needs it to be at least 2. Handles come from the
  // table's ulNextSerial, which is not reset here, so emptying the list does not bring old handles
  // back.
  if (!t->cShared) t->ulNameCounter = 2;
  FreeTMapRecord(p);
}

// Rounds down: 16 gives 4, 24 also gives 4, and both 0 and 1 give 0. LevelWordsOk therefore tests
// for a nonzero power of two before it relies on the result.
ULONG Log2(ULONG v) {
  ULONG n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// Applied to whole-level requests. A sub-image request carries no format of its own and takes the
// one stored in its level.
bool KnownFormat(PDEV* ppdev, ULONG f) {
  switch (f) {
    case TEX_FMT_LUMINANCE:
    case TEX_FMT_LUMINANCE_ALPHA:
    case TEX_FMT_RGB:
    case TEX_FMT_RGBA:
    case TEX_FMT_CI4:
    case TEX_FMT_CI8:
      return true;
    case TEX_FMT_CI1:
    case TEX_FMT_CI2:
      // The PERMEDIA class downloads define no pixel size for them.
      return !bTexPermediaClass(ppdev);
    default:
      return false;
  }
}

// A limit of 0 means none has been set, and then the largest level number serves as the log2 of
// the largest side.
ULONG MaxLog2(PDEV* ppdev) {
  const TexExtState* t = Tex(ppdev);
  return t && t->ulMaxLog2 ? t->ulMaxLog2 : TMAP_MAX_LEVEL;
}

// The level words of a whole-level request (width, height, words 2 to 8,
// format) checked: a power-of-two size up to the board's largest side, its
// log, float and border consistent; a 1-D level one texel high.
bool LevelWordsOk(PDEV* ppdev, ULONG ulDim, ULONG ulLevel, ULONG ulHighest, ULONG w, ULONG h, const ULONG* pw,
                  ULONG fmt) {
  if ((ulDim != 1 && ulDim != 2) || ulLevel > TMAP_MAX_LEVEL || ulHighest > TMAP_MAX_LEVEL) return false;
  // The seven words follow MipLevel words 2 to 8: pw[0] and pw[1] are the sizes without border,
  // pw[2] and pw[3] their float bits, pw[4] and pw[5] their logs, pw[6] the border. A 64-texel
  // width with border 1 must arrive as w = 66, pw[0] = 64, pw[2] = the bits of 64.0f and pw[4] =
  // 6.
  const ULONG w2 = pw[0], h2 = pw[1], border = pw[6];
  // v & (v - 1) is zero for a power of two but also for 0, hence the separate zero tests. Limiting
  // the border to 1 keeps the later 2 * border sums small.
  if (border > 1 || !w2 || !h2 || (w2 & (w2 - 1)) || (h2 & (h2 - 1))) return false;
  const ULONG lw = Log2(w2), lh = Log2(h2), lim = MaxLog2(ppdev);
  if (lw > lim || lh > lim || pw[4] != lw || pw[5] != lh) return false;
  float fw, fh;
  // The floats arrive as raw words, so their bits are copied rather than converted. They must
  // equal the integer sizes exactly, which powers of two in this range allow.
  std::memcpy(&fw, &pw[2], 4);
  std::memcpy(&fh, &pw[3], 4);
  if (!std::isfinite(fw) || !std::isfinite(fh) || fw != static_cast<float>(w2) || fh != static_cast<float>(h2))
    return false;
  if (w != w2 + 2 * border) return false;
  // The border of a 1-D level widens only its width: the height stays 1 in both forms even when
  // the border is 1.
  if (ulDim == 1 ? (h != 1 || h2 != 1) : h != h2 + 2 * border) return false;
  return KnownFormat(ppdev, fmt);
}

// The count and allocation of a level or sub-image of n texels (words of
// texture memory).
VOID Sizes(PDEV* ppdev, ULONG ulDim, ULONG w, ULONG h, ULONG fmt, ULONG* pcCount, ULONG* pcAlloc) {
  // The count is the number of words to transfer and the allocation the number to reserve; they
  // can differ on the PERMEDIA class. A chip in neither class gets an allocation of 0.
  const TexExtState* t = Tex(ppdev);
  const ULONG n = w * h;  // at most (2^14 + 2)^2: no wrap
  ULONG count = n, alloc = 0;
  if (bTexTXClass(ppdev)) {
    // Texels are packed across the whole image and rounded up once at the end, not row by row. A
    // 10 by 3 CI4 image has 30 texels and takes (30 + 7) / 8 = 4 words.
    switch (fmt) {
      case TEX_FMT_LUMINANCE: count = (n + 3) / 4; break;
      case TEX_FMT_LUMINANCE_ALPHA: count = (n + 1) / 2; break;
      case TEX_FMT_RGB:
      case TEX_FMT_RGBA: count = t && t->bTrueColour16 ? (n + 1) / 2 : n; break;
      case TEX_FMT_CI1: count = (n + 31) / 32; break;
      case TEX_FMT_CI2: count = (n + 15) / 16; break;
      case TEX_FMT_CI4: count = (n + 7) / 8; break;
      case TEX_FMT_CI8: count = (n + 3) / 4; break;
      default: break;
    }
    alloc = count;
  } else if (bTexPermediaClass(ppdev)) {
    // Two-dimensional images, and on PERMEDIA 2 one-dimensional ones as well, reserve at least 32
    // texels on each side. An 8 by 8 CI8 level transfers 64 / 4 = 16 words but reserves 32 * 32 /
    // 4 = 256.
    if (ulDim == 2 || ulGlintChipCode(ppdev) == GLCHIP_PERMEDIA2)
      alloc = (w > 32 ? w : 32) * (h > 32 ? h : 32);
    else
      alloc = w > 2 ? w : 2;
    if (fmt == TEX_FMT_LUMINANCE || fmt == TEX_FMT_CI8) {
      count = (count + 3) / 4;
      alloc = (alloc + 3) / 4;
    } else if (fmt == TEX_FMT_CI4) {
      count = (count + 7) / 8;
      alloc = (alloc + 7) / 8;
    }
  }
  *pcCount = count;
  *pcAlloc = alloc;
}

// A kernel copy of texels: ulBytes from the source (user memory under the
// fault guard when bUser), zero-padded to cMinWords words. NULL on a fault
// (*pbFault) or when memory runs out.
PULONG CopyTexels(const VOID* pvSrc, ULONG ulBytes, ULONG cMinWords, bool bUser, bool* pbFault) {
  *pbFault = false;
  // The extra word covers a trailing partial word and keeps the size above zero: 10 bytes take 3
  // words. The minimum lets a download read its full word count even if the image's bytes are
  // fewer. GLINT_TexImageBytes answers at most 0x7FFFFFFF, so the rounded size still fits in 32
  // bits.
  const ULONGLONG words = ulBytes / 4ull + 1 > cMinWords ? ulBytes / 4ull + 1 : cMinWords;
  auto* p = static_cast<PULONG>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(4 * words), kTag));
  if (!p) return nullptr;
  if (bUser) {
    // The copy is released here on a fault and the flag set, so the caller can tell a bad user
    // address from a shortage of memory. On success the caller owns the buffer.
    if (!bIcdReadUser(p, pvSrc, ulBytes)) {
      EngFreeMem(p);
      *pbFault = true;
      return nullptr;
    }
  } else {
    std::memcpy(p, pvSrc, ulBytes);
  }
  return p;
}

// Brings the bound texture and the renderer hooks into line with the target's words. Callers
// change those words first and then call this.
VOID ApplyTargetParams(PDEV* ppdev, RenderContext* prc, TexTargetState* ts, ULONG ulTarget) {
  if (bTexTXClass(ppdev)) TXUpdateTextureReadMode(ppdev, ts);
  if (ts->pLevel0) {
    // pLevel0 always points at aLevel[0] of a record, so stepping back by that member's offset
    // recovers the TMap. A pointer to another level would give a wrong record.
    TMap* bound = reinterpret_cast<TMap*>(reinterpret_cast<BYTE*>(ts->pLevel0) - offsetof(TMap, aLevel));
    // Copies the six words from ulWrapS through ulReadModeWrap in one go, so that run of
    // TexTargetState must keep the order of aulParams.
    std::memcpy(bound->aulParams, &ts->ulWrapS, sizeof bound->aulParams);
  }
  GLINT_SelectTMapFuncs(prc, ts, ulTarget);
}

// Unless the bound level 0 is RGBA the alpha is forced opaque: 0x00102030 becomes 0xFF102030. The
// choice is made when the colour is set, against the texture bound at that moment.
ULONG BorderColour(const TexTargetState* ts, ULONG v) {
  const bool rgba = ts->pLevel0 && ts->pLevel0->ulFormat == TEX_FMT_RGBA;
  return rgba ? v : (v | 0xFF000000u);
}

// Places and downloads a level or sub-image: the state filled, the update
// procedure's result; the reply word gets the level's address.
LONG UpdateTmapLBData(TexDownloadState* st, PVOID pvOut) {
  // A whole level rewrites its record and gives up its old placement before the update procedure
  // runs, while a sub-image leaves the record as it is. The arguments must be checked beforehand:
  // ulLevel indexes the levels here without a test.
  PDEV* ppdev = st->ppdev;
  RenderContext* prc = st->prc;
  if (!prc || prc->ulMagic != RC_MAGIC || !ppdev->pGlintExt) return GLS_TEX_BAD_CONTEXT;
  TMap* ptm = st->ptm;
  if (!ptm) return GLS_TEX_NO_TEXTURE;
  if (!st->pfnUpdate) return GLS_TEX_NO_MEMORY;  // no texture unit
  MipLevel* ml = &ptm->aLevel[st->ulLevel];
  ULONG w = st->ulWidth, h = st->ulHeight;
  if (st->ulKind == TEX_KIND_LEVEL) {
    ptm->ulDimension = st->ulDimension;
    ptm->ulHighestLevel = st->ulHighestLevel;
    ml->ulWidth = w;
    ml->ulHeight = h;
    // Fills MipLevel words 2 to 8, from ulWidthNoBorder through ulBorder, so the order of those
    // fields must match the request's words.
    std::memcpy(&ml->ulWidthNoBorder, st->aulLevelWords, sizeof st->aulLevelWords);
    ml->ulFormat = st->ulFormat;
    // The old block goes back first, because the new size may differ and the update procedure
    // should find the level without one. If the pool is rejected, the placement fields are kept as
    // they were.
    if (ml->lBlock != TMAP_NO_BLOCK && FreeGlintMemory(ppdev, ml->lBlock, ml->ulPool) != TEXHEAP_BAD_POOL) {
      ml->lBlock = TMAP_NO_BLOCK;
      ml->ulAddress = 0;
      ml->cBlockWords = 0;
    }
    // There is one extractor for the whole texture, so the border of the level stored last decides
    // it.
    ptm->pfnExtract = ml->ulBorder ? __glGlintExtractTexelB : __glGlintExtractTexel;
  }
  ULONG count = 0, alloc = 0;
  Sizes(ppdev, ptm->ulDimension, w, h, st->ulFormat, &count, &alloc);
  const LONG r = st->ulKind == TEX_KIND_SUBIMAGE ? st->pfnUpdate(st, count, alloc) : st->pfnUpdate(st, count, alloc);
  // The address is reported whatever the procedure answered, so the client must look at the status
  // first. The early returns above leave the reply untouched.
  if (pvOut) std::memcpy(pvOut, &ml->ulAddress, 4);
  return r;
}

}  // namespace

// ---- Chip classes and sizes ----

BOOL bTexTXClass(PDEV* ppdev) {
  // Only the low byte of the chip code is compared, so higher bits do not affect the class.
  const ULONG c = ulGlintChipCode(ppdev) & 0xFF;
  return c == GLCHIP_500TX || c == GLCHIP_MX;
}
BOOL bTexPermediaClass(PDEV* ppdev) {
  const ULONG c = ulGlintChipCode(ppdev) & 0xFF;
  return c == GLCHIP_PERMEDIA || c == GLCHIP_PERMEDIA2;
}

ULONG ulTexBitsPerTexel(PDEV* ppdev, ULONG ulFormat) {
  const TexExtState* t = Tex(ppdev);
  switch (ulFormat) {
    case TEX_FMT_LUMINANCE: return 8;
    case TEX_FMT_LUMINANCE_ALPHA: return 16;
    case TEX_FMT_RGB:
    case TEX_FMT_RGBA: return t && t->bTrueColour16 ? 16 : 32;
    case TEX_FMT_CI1: return 1;
    case TEX_FMT_CI2: return 2;
    case TEX_FMT_CI4: return 4;
    case TEX_FMT_CI8: return 8;
    default: return 32;
  }
}

// Gives the bytes a client must supply, which differ from the texture memory that Sizes counts. A
// format without its own case is sized by the default row.
ULONG GLINT_TexImageBytes(PDEV* ppdev, ULONG ulWidth, ULONG ulHeight, ULONG ulFormat, ULONG bTrueColour16) {
  // On this chip a 2-D CI4 image is supplied padded to at least 32 by 32: an 8 by 8 level is
  // counted as 16 bytes * 32 rows = 512. A level one texel high is not padded.
  if ((ulGlintChipCode(ppdev) & 0xFF) == GLCHIP_PERMEDIA && ulFormat == TEX_FMT_CI4 && ulHeight > 1) {
    if (ulWidth < 32) ulWidth = 32;
    if (ulHeight < 32) ulHeight = 32;
  }
  // The row and the product are 64 bits wide, so an oversized image is recognized instead of
  // wrapping to a small length.
  ULONGLONG row;
  switch (ulFormat) {
    case TEX_FMT_LUMINANCE:
    case TEX_FMT_CI8: row = ulWidth; break;
    case TEX_FMT_LUMINANCE_ALPHA: row = (bTexPermediaClass(ppdev) ? 4ull : 2ull) * ulWidth; break;
    // Narrow colour-index rows still take whole bytes.
    case TEX_FMT_CI1: row = (ulWidth + 7) / 8; break;
    case TEX_FMT_CI2: row = (ulWidth + 3) / 4; break;
    case TEX_FMT_CI4: row = (ulWidth + 1) / 2; break;
    default: row = (bTexTXClass(ppdev) && bTrueColour16 ? 2ull : 4ull) * ulWidth; break;
  }
  const ULONGLONG n = row * ulHeight;
  if (n > 0x7FFFFFFFull) return 0;
  // An empty image answers 1, which keeps 0 free to mean a length that cannot be used.
  return n ? static_cast<ULONG>(n) : 1;
}

// ---- Shared state ----

BOOL InitialiseGlobalTMapState(PDEV* ppdev) {
  // Leaves either both the handle table and the list head in place or neither; GLINT_CreateTMap
  // refuses to work without both.
  TexExtState* t = Tex(ppdev);
  if (!t) return FALSE;
  t->pHandles = static_cast<TexHandleTable*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(TexHandleTable), kTag));
  if (!t->pHandles) return FALSE;
  // Serials start at 1, so the smallest handle is 1 << 10 = 1024 and cannot be confused with the
  // default names 0 and 1.
  t->pHandles->ulNextSerial = 1;
  // The head has no owner and no slot, so a handle cannot reach it. It gives each created texture
  // a predecessor, and unlinking needs no special case for the first one.
  t->ptmHead = NewTMap(nullptr, 0);
  if (!t->ptmHead) {
    EngFreeMem(t->pHandles);
    t->pHandles = nullptr;
    return FALSE;
  }
  t->ulNameCounter = 2;
  t->cShared = 0;
  return TRUE;
}

VOID DeleteGlobalTMapState(PDEV* ppdev) {
  // Releases the records directly, without rebinding any target, so no context may use a created
  // texture after this. The head, the pairs and the table go last, and the pointers are cleared so
  // that later calls find nothing.
  TexExtState* t = Tex(ppdev);
  if (!t) return;
  if (t->ptmHead) {
    for (TMap* p = t->ptmHead->pNext; p;) {
      TMap* next = p->pNext;
      GLINT_FreeTMapLevels(ppdev, &p->aLevel[0]);
      FreeTMapRecord(p);
      p = next;
    }
    FreeTMapRecord(t->ptmHead);
  }
  t->ptmHead = nullptr;
  t->cShared = 0;
  for (TexSharePair* q = t->pPairs; q;) {
    TexSharePair* next = q->pNext;
    EngFreeMem(q);
    q = next;
  }
  t->pPairs = nullptr;
  t->cPairs = 0;
  if (t->pHandles) EngFreeMem(t->pHandles);
  t->pHandles = nullptr;
}

ULONG cTexturesLive(PDEV* ppdev) {
  const TexExtState* t = Tex(ppdev);
  return t && t->pHandles ? t->pHandles->cTextures : 0;
}

VOID GLINT_InitialiseMipMapState(TMap* ptm) {
  for (MipLevel& l : ptm->aLevel) {
    l.lBlock = TMAP_NO_BLOCK;
    l.ulPool = TEX_POOL_NONE;
    l.ulAddress = 0;
  }
}

VOID GLINT_FreeTMapLevels(PDEV* ppdev, MipLevel* pLevel0) {
  if (!pLevel0) return;
  // The 300SX returns no blocks to the texture memory manager, but its levels can still hold host
  // copies, which are freed below on every chip.
  const bool unit = ulGlintChipCode(ppdev) != GLCHIP_300SX;
  // Walks all levels from the pointer as an array, so the caller must pass level 0 of a record.
  // Cleared fields make a second call harmless to levels already released.
  for (ULONG i = 0; i < TMAP_LEVELS; ++i) {
    MipLevel& l = pLevel0[i];
    if (unit && l.lBlock != TMAP_NO_BLOCK && FreeGlintMemory(ppdev, l.lBlock, l.ulPool) != TEXHEAP_BAD_POOL) {
      l.lBlock = TMAP_NO_BLOCK;
      l.ulPool = TEX_POOL_NONE;
      l.cBlockWords = 0;
    }
    l.ulAddress = 0;
    if (l.pulHost) EngFreeMem(l.pulHost);
    l.pulHost = nullptr;
    l.cHostWords = 0;
  }
}

TMap* GLINT_FindTexture(RenderContext* prc, ULONG ulHandle) {
  if (!prc || !prc->ppdev) return nullptr;
  // 0 and 1 are looked up in the context's own list, so the same number names a different texture
  // in each context. The name is compared too, in case the list is not in its expected order.
  if (ulHandle == 0 || ulHandle == 1) {
    TMap* p = pRcTex(prc)->pDefaults;
    if (p && ulHandle == 1) p = p->pNext;
    return p && p->ulMagic == TMAP_MAGIC && p->ulName == ulHandle ? p : nullptr;
  }
  TEXSLOT* s = SlotOf(Tex(prc->ppdev), ulHandle);
  // Access depends on the process and the PDEV, not on the owner or the share pairs: any context
  // of the same process on this board can use the texture.
  if (!s || s->hProcess != prc->hProcess || s->ppdev != prc->ppdev) return nullptr;
  return s->ptm->ulMagic == TMAP_MAGIC ? s->ptm : nullptr;
}

// Answers the new handle, or 0 on failure. The texture starts without a dimension, levels or
// memory; those come with the first level request.
LONG GLINT_CreateTMap(RenderContext* prc) {
  PDEV* ppdev = prc ? prc->ppdev : nullptr;
  TexExtState* t = Tex(ppdev);
  if (!t || !t->ptmHead || t->ptmHead->ulMagic != TMAP_MAGIC || t->ulNameCounter < 2 || !t->pHandles) return 0;
  TexHandleTable* ht = t->pHandles;
  // The process's share: past its first texture, only while more than the
  // reserve stays free.
  ULONG slot = GL_MAX_TEXTURES, cMine = 0, cFree = 0;
  for (ULONG i = 0; i < GL_MAX_TEXTURES; ++i) {
    const TEXSLOT& s = ht->aSlots[i];
    if (!s.ptm) {
      // The post-increment keeps the first free slot while still counting the rest, since the
      // share rule below needs the total.
      if (!cFree++) slot = i;
    } else if (s.hProcess == prc->hProcess) {
      ++cMine;
    }
  }
  // A process without a texture may take any free slot, even a reserved one. One process alone
  // stops at 1024 - 128 = 896 textures, leaving 128 slots for the first textures of others.
  if (slot == GL_MAX_TEXTURES || (cMine && cFree <= GL_TEX_FIRST_RESERVE)) return 0;
  TMap* p = NewTMap(prc, 0);
  if (!p) return 0;
  const ULONG serial = ht->ulNextSerial;
  // After the largest serial it returns to 1, not 0, because serial 0 in slots 0 and 1 would yield
  // the default names. The largest handle, 0x1FFFFF << 10 | 0x3FF, is 0x7FFFFFFF and stays
  // positive as a LONG.
  ht->ulNextSerial = serial >= GL_TEX_SERIAL_MAX ? 1 : serial + 1;
  const ULONG handle = serial << 10 | slot;
  ht->aSlots[slot] = TEXSLOT{p, prc->hProcess, handle, ppdev};
  ++ht->cTextures;
  p->ulName = handle;
  // New textures go directly behind the dummy head, so the list runs from newest to oldest.
  p->pPrev = t->ptmHead;
  p->pNext = t->ptmHead->pNext;
  if (p->pNext) p->pNext->pPrev = p;
  t->ptmHead->pNext = p;
  p->lShareCount = ShareCount(t, prc);
  ++t->ulNameCounter;
  ++t->cShared;
  return static_cast<LONG>(handle);
}

// Builds the two defaults and points each target at its own. If memory runs out the state stays
// zeroed, with no half-built default list for the cleanup to meet.
LONG GLINT_InitialiseTMapState(RenderContext* prc) {
  RcTexState* s = pRcTex(prc);
  std::memset(s, 0, sizeof *s);
  TMap* a = NewTMap(prc, 0);
  if (!a) return GLS_TEX_NO_TMAP_MEMORY;
  TMap* b = NewTMap(prc, 1);
  if (!b) {
    FreeTMapRecord(a);
    return GLS_TEX_NO_TMAP_MEMORY;
  }
  a->pNext = b;
  b->pPrev = a;
  s->pDefaults = a;
  TMap* def[2] = {a, b};
  for (ULONG d = 0; d < 2; ++d) {
    TexTargetState& ts = s->aTarget[d];
    ts.pLevel0 = &def[d]->aLevel[0];
    ts.ulWrapS = ts.ulWrapT = TEX_WRAP_REPEAT;
    ts.ulMinFilter = TEX_FILTER_NEAREST_MIPMAP_LINEAR;
    ts.ulMagFilter = TEX_FILTER_LINEAR;
    ts.ulRenderer = TEX_RENDERER_NONE;
    GLINT_SelectTMapFuncs(prc, &ts, d ? TEX_TARGET_2D : TEX_TARGET_1D);
  }
  // The context's PDEV is set after this; the read-mode wrap bits follow
  // the defaults (repeat, repeat) on every class.
  for (TexTargetState& ts : s->aTarget) ts.ulReadModeWrap = 0x40000u | 0x100000u;
  s->pCurrent = &s->aTarget[1];
  s->ulDimension = 2;
  s->bEnabled = 1;
  s->pfnNewPixel = GLINT_TexNewPixelCallback;
  s->pfnNewPixelI = GLINT_TexNewPixelCallbackI;
  return GLS_SUCCESS;
}

VOID GLINT_ShareTMapList(RenderContext* prcFrom, RenderContext* prcTo) {
  if (!prcFrom || prcFrom->ulMagic != RC_MAGIC || !prcFrom->ppdev || !prcTo) return;
  // Textures are shared only among one process's contexts on one PDEV.
  if (prcTo->ppdev != prcFrom->ppdev || prcTo->hProcess != prcFrom->hProcess) return;
  TexExtState* t = Tex(prcFrom->ppdev);
  if (!t) return;
  auto* q = static_cast<TexSharePair*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(TexSharePair), kTag));
  if (!q) return;
  // The pair is stored by address order, so its form does not depend on which context asked. If
  // the pair cannot be allocated, sharing is quietly left unrecorded.
  const bool lower = reinterpret_cast<uintptr_t>(prcFrom) < reinterpret_cast<uintptr_t>(prcTo);
  q->prcLower = lower ? prcFrom : prcTo;
  q->prcHigher = lower ? prcTo : prcFrom;
  q->pNext = t->pPairs;
  if (q->pNext) q->pNext->pPrev = q;
  t->pPairs = q;
  ++t->cPairs;
  RecountShares(t);
}

VOID GLINT_RemoveTextureSharing(PDEV* ppdev, RenderContext* prc) {
  TexExtState* t = Tex(ppdev);
  if (!t || !prc) return;
  // The first partner found inherits the context's shared textures. This must happen before the
  // pairs are removed below, since they are the only record of who the partner is. The recount at
  // the end then works with the new owners.
  RenderContext* partner = nullptr;
  for (TexSharePair* q = t->pPairs; q && !partner; q = q->pNext)
    if (q->prcLower == prc || q->prcHigher == prc) partner = q->prcLower == prc ? q->prcHigher : q->prcLower;
  if (partner && t->ptmHead)
    for (TMap* p = t->ptmHead->pNext; p; p = p->pNext)
      if (p->prcOwner == prc && p->lShareCount > 0) p->prcOwner = partner;
  for (TexSharePair* q = t->pPairs; q;) {
    TexSharePair* next = q->pNext;
    if (q->prcLower == prc || q->prcHigher == prc) {
      if (q->pPrev) q->pPrev->pNext = q->pNext;
      else t->pPairs = q->pNext;
      if (q->pNext) q->pNext->pPrev = q->pPrev;
      EngFreeMem(q);
      if (t->cPairs) --t->cPairs;
    }
    q = next;
  }
  RecountShares(t);
}

VOID GLINT_DeleteTMapList(PDEV* ppdev, RenderContext* prc) {
  TexExtState* t = Tex(ppdev);
  if (!prc) return;
  if (t && t->ptmHead) {
    // Another live context of the same process on this PDEV, if any.
    RenderContext* heir = nullptr;
    // The heir need not be a share partner: any live context of the same process will do, because
    // handles are honoured per process.
    for (RenderContext* rc = ppdev->pGlintExt->prcList; rc && !heir; rc = rc->prcNext)
      if (rc != prc && rc->hProcess == prc->hProcess && rc->ulMagic == RC_MAGIC) heir = rc;
    // The created textures go before the defaults, since Unbind may need to fall back on the
    // defaults while it rebinds targets. The successor is read first because the current record
    // may be freed.
    for (TMap* p = t->ptmHead->pNext; p;) {
      TMap* next = p->pNext;
      const TEXSLOT* s = SlotOf(t, p->ulName);
      // A texture without an owner is attributed through its slot, which still records the process
      // that created it.
      const bool orphanOfProcess = !p->prcOwner && s && s->hProcess == prc->hProcess;
      if (p->prcOwner == prc || orphanOfProcess) {
        if (ppdev->pGlintExt->bCleanUp || !heir) {
          // Its levels are freed too: unlinked, nothing could reach them.
          // A context deleted by its sub-command with no other context of
          // its process left frees them as well: no one could name them
          // again before the extension goes.
          DestroyCreated(ppdev, p, true);
        } else {
          // Deleted by its sub-command: the textures stay with the process's
          // other context, never with the freed one.
          p->prcOwner = heir;
        }
      }
      p = next;
    }
  }
  // The defaults are bound only by their own context (0 and 1 name the
  // caller's own): its targets let go of them before they are freed.
  RcTexState* s = pRcTex(prc);
  TMap* p = s->pDefaults;
  s->pDefaults = nullptr;
  s->aTarget[0].pLevel0 = s->aTarget[1].pLevel0 = nullptr;
  while (p) {
    TMap* next = p->pNext;
    GLINT_FreeTMapLevels(ppdev, &p->aLevel[0]);
    FreeTMapRecord(p);
    p = next;
  }
}

// ---- Choosing procedures ----

LONG PickTextureProcs(PDEV* ppdev, const VOID* pvSource, ULONG ulKind, TexDownloadState* ps, const VOID* pvData) {
  // Turns a request or a stored level into one state the download code understands. The caller
  // passes a zeroed state with prc already set, because several fields are written only on some
  // paths. The answer 1 does not promise a texture or a procedure: callers test ptm and the
  // procedure pointers themselves.
  const TexExtState* t = Tex(ppdev);
  if (!ps || !pvSource) return 0;
  ps->ppdev = ppdev;
  ps->pvData = pvData;
  if (ulKind == TEX_KIND_LEVEL) {
    ps->ulKind = TEX_KIND_LEVEL;
    ps->ulHandle = Word(pvSource, 20);
    ps->ulDimension = Word(pvSource, 24);
    ps->ulHighestLevel = Word(pvSource, 28);
    ps->ulLevel = Word(pvSource, 32);
    ps->ulWidth = Word(pvSource, 36);
    ps->ulHeight = Word(pvSource, 40);
    for (ULONG i = 0; i < 7; ++i) ps->aulLevelWords[i] = Word(pvSource, 44 + 4 * i);
    ps->ulFormat = Word(pvSource, 72);
    ps->ptm = GLINT_FindTexture(ps->prc, ps->ulHandle);
  } else if (ulKind == TEX_KIND_SUBIMAGE) {
    ps->ulKind = TEX_KIND_SUBIMAGE;
    ps->ulHandle = Word(pvSource, 20);
    ps->ulDimension = Word(pvSource, 24);
    ps->ulLevel = Word(pvSource, 28);
    ps->ulWidth = Word(pvSource, 32);
    ps->ulHeight = Word(pvSource, 36);
    // A sub-image names only its level's sizes and logs, so just those four of the seven words are
    // filled. They serve as a cross-check against the stored level.
    ps->aulLevelWords[0] = Word(pvSource, 40);
    ps->aulLevelWords[1] = Word(pvSource, 44);
    ps->aulLevelWords[4] = Word(pvSource, 56);
    ps->aulLevelWords[5] = Word(pvSource, 60);
    ps->ulX = Word(pvSource, 64);
    ps->ulY = Word(pvSource, 68);
    ps->ulReloadWord = Word(pvSource, 72);
    ps->bAllLevels = Word(pvSource, 76);
    ps->ptm = GLINT_FindTexture(ps->prc, ps->ulHandle);
    // The texels are read in the format the level already has. The level number is still unchecked
    // here, so it is tested before it is used as an index.
    ps->ulFormat = ps->ptm && ps->ulLevel <= TMAP_MAX_LEVEL ? ps->ptm->aLevel[ps->ulLevel].ulFormat : 0;
  } else {
    const auto* ml = static_cast<const MipLevel*>(pvSource);
    ps->ulKind = TEX_KIND_LEVEL;
    // A reload runs as a whole level; this flag is what tells the two apart once the state is
    // built.
    ps->bReload = 1;
    ps->ulFormat = ml->ulFormat;
    ps->ulWidth = ml->ulWidth;
    ps->ulHeight = ml->ulHeight;
    ps->aulLevelWords[0] = ml->ulWidthNoBorder;
    ps->aulLevelWords[1] = ml->ulHeightNoBorder;
    ps->aulLevelWords[4] = ml->ulWidthLog2;
    ps->aulLevelWords[5] = ml->ulHeightLog2;
  }
  if (ps->ptm && ps->ulLevel <= TMAP_MAX_LEVEL) ps->pLevel = &ps->ptm->aLevel[ps->ulLevel];
  ps->ulBitsPerTexel = ulTexBitsPerTexel(ppdev, ps->ulFormat);
  ps->ulLog2BitsPerTexel = Log2(ps->ulBitsPerTexel);
  // DMA is assumed unless the context sends through the FIFO. The PERMEDIA rules below can only
  // withdraw it.
  ps->bDMA = !ps->prc || ps->prc->ulTransport != RC_TRANSPORT_FIFO;
  const bool tx = bTexTXClass(ppdev);
  // The global is set afresh on each call from this PDEV's chip, so it reflects the last board
  // asked about and should not be relied on between calls.
  chipTexFuncTable = tx ? &glintTexFuncTable : &permediaTexFuncTable;
  if (!tx && !bTexPermediaClass(ppdev)) chipTexFuncTable = nullptr;
  // PERMEDIA takes the 4-bit and 8-bit formats without DMA. PERMEDIA 2 does so for CI4, but sends
  // 8-bit formats by bypass DMA where the board allows it. A FIFO context has bDMA at 0 already,
  // so bBypass stays 0 too. Reloads skip these rules and keep the transport's choice.
  if (bTexPermediaClass(ppdev) && ulKind != TEX_KIND_RELOAD) {
    const ULONG f = ps->ulFormat;
    if ((ulGlintChipCode(ppdev) & 0xFF) == GLCHIP_PERMEDIA) {
      if (f == TEX_FMT_LUMINANCE || f == TEX_FMT_CI4 || f == TEX_FMT_CI8) ps->bDMA = 0;
    } else if (f == TEX_FMT_CI4) {
      ps->bDMA = 0;
    } else if (f == TEX_FMT_LUMINANCE || f == TEX_FMT_CI8) {
      if (t && t->bP2BypassDma)
        ps->bBypass = ps->bDMA;
      else
        ps->bDMA = 0;
    }
  }
  const TexFuncTable* ft = chipTexFuncTable;
  if (!ft) {
    // A chip in neither class still yields a filled state; the NULL procedures are how the
    // handlers learn that there is nothing to download with.
    ps->pfnDownload = nullptr;
    ps->pfnUpdate = nullptr;
    ps->pfnReload = nullptr;
    return 1;
  }
  if (ps->ulKind == TEX_KIND_SUBIMAGE) {
    ps->pfnDownload = ps->bDMA ? ft->pfnSubDmaDownload : ft->pfnSubDownload;
    ps->pfnUpdate = ft->pfnSubUpdate;
  } else {
    ps->pfnDownload = ps->bDMA ? ft->pfnDmaDownload : ft->pfnDownload;
    ps->pfnUpdate = ft->pfnUpdate;
    ps->pfnReload = ft->pfnReload;
  }
  return 1;
}

// ---- Sub-commands ----

LONG GlintCreateTmap(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = Context(ppdev, pvIn);
  // A bad context also answers 0, which a created texture's handle can never be.
  return prc ? GLINT_CreateTMap(prc) : 0;
}

LONG GlintUpdateTmapParams(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  return GLINT_UpdateTMapParams(ppdev, prc, Word(pvIn, 20), Word(pvIn, 24), Word(pvIn, 28));
}

LONG GlintUpdateAllTmapParams(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  for (ULONG d = 0; d < 2; ++d) {
    TexTargetState* ts = &pRcTex(prc)->aTarget[d];
    // Each target takes five words, 20 bytes: the 1-D set starts at offset 20 and the 2-D set at
    // 40.
    const ULONG at = 20 + 20 * d;
    ts->ulWrapS = Word(pvIn, at);
    ts->ulWrapT = Word(pvIn, at + 4);
    ts->ulMinFilter = Word(pvIn, at + 8);
    ts->ulMagFilter = Word(pvIn, at + 12);
    ts->ulBorderColor = BorderColour(ts, Word(pvIn, at + 16));
    ApplyTargetParams(ppdev, prc, ts, d ? TEX_TARGET_2D : TEX_TARGET_1D);
  }
  return GLS_SUCCESS;
}

LONG GlintUpdateTmapData(PVOID pvIn, PDEV* ppdev, ULONG cjIn) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  return GLINT_UpdateTMapData(ppdev, prc, pvIn, cjIn);
}

LONG GlintDeleteTmap(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  return GLINT_DeleteTMap(ppdev, prc, Word(pvIn, 20));
}

LONG GlintSetTmap(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  return GLINT_SelectCurrentTMap(ppdev, prc, Word(pvIn, 20));
}

LONG GlintReadTmapData(PVOID pvIn, PDEV* ppdev, ULONG cjOut, PVOID pvOut) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  // The reply has to be exactly one record long, because the whole TMap is copied out without any
  // further length.
  if (cjOut != sizeof(TMap) || !pvOut) return GLS_TEX_BAD_REPLY;
  const TMap* ptm = GLINT_FindTexture(prc, Word(pvIn, 20));
  if (!ptm) return GLS_TEX_READ_NONE;
  // The pointers are blanked in a local copy, so the live record keeps its links and host images.
  TMap copy;
  std::memcpy(&copy, ptm, sizeof copy);
  // No kernel address leaves the driver.
  copy.pNext = copy.pPrev = nullptr;
  copy.prcOwner = nullptr;
  copy.pfnExtract = nullptr;
  copy.pfnWrite = nullptr;
  for (MipLevel& l : copy.aLevel) l.pulHost = nullptr;
  std::memcpy(pvOut, &copy, sizeof copy);
  return GLS_SUCCESS;
}

LONG GlintControlTmap(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  // Only bit 0 counts; the other bits of the word are ignored.
  pRcTex(prc)->bEnabled = Word(pvIn, 20) & 1;
  return GLS_SUCCESS;
}

namespace {

// Sub-commands 141 and 144: a whole level from the payload or from user
// memory (ulUser; 0 places the level without texels).
LONG UpdateLevel(PVOID pvIn, PDEV* ppdev, ULONG cjIn, PVOID pvOut, bool bUser) {
  // Everything that can be refused is refused, and the texels are in kernel memory, before
  // UpdateTmapLBData changes the texture. A bad request or a user fault therefore leaves the old
  // level intact.
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  TexDownloadState st{};
  st.prc = prc;
  if (PickTextureProcs(ppdev, pvIn, TEX_KIND_LEVEL, &st, nullptr) != 1) return GLS_TEX_BAD_CONTEXT;
  if (!st.ptm) return GLS_TEX_NO_TEXTURE;
  if (!st.pfnUpdate) return GLS_TEX_NO_MEMORY;
  if (!LevelWordsOk(ppdev, st.ulDimension, st.ulLevel, st.ulHighestLevel, st.ulWidth, st.ulHeight,
                    st.aulLevelWords, st.ulFormat))
    return GLS_TEX_BAD_LEVEL;
  const TexExtState* t = Tex(ppdev);
  const ULONG bytes = GLINT_TexImageBytes(ppdev, st.ulWidth, st.ulHeight, st.ulFormat, t->bTrueColour16);
  ULONG count = 0, alloc = 0;
  Sizes(ppdev, st.ulDimension, st.ulWidth, st.ulHeight, st.ulFormat, &count, &alloc);
  PULONG copy = nullptr;
  if (bUser) {
    // With a zero address no copy is made and pvData stays NULL: the level gets its record and
    // goes to the update procedure without texels.
    const ULONG user = Word(pvIn, kPayloadTexels);
    if (user) {
      bool fault = false;
      copy = CopyTexels(reinterpret_cast<const VOID*>(static_cast<uintptr_t>(user)), bytes, count, true, &fault);
      if (!copy) return fault ? GLS_TEX_USER_FAULT : GLS_TEX_NO_MEMORY;
    }
  } else {
    // The sum is 64 bits wide so it cannot wrap. A 16 by 16 RGBA level at 4 bytes per texel needs
    // 76 + 1024 = 1100 bytes of request.
    if (cjIn < static_cast<ULONGLONG>(kPayloadTexels) + bytes) return GLS_TEX_BAD_LEVEL;
    bool fault = false;
    copy = CopyTexels(static_cast<const BYTE*>(pvIn) + kPayloadTexels, bytes, count, false, &fault);
    if (!copy) return GLS_TEX_NO_MEMORY;
  }
  st.pvData = copy;
  const LONG r = UpdateTmapLBData(&st, pvOut);
  // The copy lives only until the update returns, so a download procedure must not keep the
  // pointer.
  if (copy) EngFreeMem(copy);
  return r;
}

}  // namespace

LONG GlintUpdateTmapLBData(PVOID pvIn, PDEV* ppdev, ULONG cjIn, PVOID pvOut) {
  return UpdateLevel(pvIn, ppdev, cjIn, pvOut, false);
}

LONG GlintUpdateTmapLBDataFast(PVOID pvIn, PDEV* ppdev, PVOID pvOut) {
  // The length is needed only for inline texels, so 0 is passed; the texels come from the client
  // address.
  return UpdateLevel(pvIn, ppdev, 0, pvOut, true);
}

LONG GlintLevelDownloadOnBoard(PDEV* ppdevHome, PVOID pvIn, ULONG cjIn, BOOL bUser, PDEV* ppdevBoard) {
  // Repeats a level's download on another board at the address the home board gave it. Sizes,
  // procedures and placement all come from the home board, and nothing is allocated here, so the
  // home board's update must come first.
  RenderContext* prc = Context(ppdevHome, pvIn);
  if (!prc || !ppdevBoard) return GLS_TEX_BAD_CONTEXT;
  TexDownloadState st{};
  st.prc = prc;
  if (PickTextureProcs(ppdevHome, pvIn, TEX_KIND_LEVEL, &st, nullptr) != 1) return GLS_TEX_BAD_CONTEXT;
  if (!st.ptm) return GLS_TEX_NO_TEXTURE;
  if (!st.pfnDownload || st.ulLevel > TMAP_MAX_LEVEL) return GLS_TEX_NO_MEMORY;
  MipLevel* ml = &st.ptm->aLevel[st.ulLevel];
  // Only a level the home board placed, with the sizes this request names.
  if (ml->lBlock == TMAP_NO_BLOCK || !ml->ulAddress || ml->ulWidth != st.ulWidth || ml->ulHeight != st.ulHeight ||
      ml->ulFormat != st.ulFormat)
    return GLS_TEX_BAD_LEVEL;
  const TexExtState* t = Tex(ppdevHome);
  const ULONG bytes = GLINT_TexImageBytes(ppdevHome, st.ulWidth, st.ulHeight, st.ulFormat, t->bTrueColour16);
  ULONG count = 0, alloc = 0;
  Sizes(ppdevHome, st.ptm->ulDimension, st.ulWidth, st.ulHeight, st.ulFormat, &count, &alloc);
  PULONG copy = nullptr;
  bool fault = false;
  if (bUser) {
    // The client's texels are copied in again under the fault guard; a
    // level placed without texels has nothing to download.
    const ULONG user = Word(pvIn, kPayloadTexels);
    if (!user) return GLS_SUCCESS;
    copy = CopyTexels(reinterpret_cast<const VOID*>(static_cast<uintptr_t>(user)), bytes, count, true, &fault);
    if (!copy) return fault ? GLS_TEX_USER_FAULT : GLS_TEX_NO_MEMORY;
  } else {
    if (cjIn < static_cast<ULONGLONG>(kPayloadTexels) + bytes) return GLS_TEX_BAD_LEVEL;
    copy = CopyTexels(static_cast<const BYTE*>(pvIn) + kPayloadTexels, bytes, count, false, &fault);
    if (!copy) return GLS_TEX_NO_MEMORY;
  }
  // The board is switched only now, after the handle, sizes and procedures were resolved on the
  // home PDEV. The download procedure is called directly, bypassing the update step that would
  // place the level again.
  st.ppdev = ppdevBoard;
  st.pLevel = ml;
  st.pvData = copy;
  st.pfnDownload(&st, ml, count, copy);
  EngFreeMem(copy);
  return GLS_SUCCESS;
}

LONG GlintUpdateSubTmapLBDataFast(PVOID pvIn, PDEV* ppdev) {
  RenderContext* prc = Context(ppdev, pvIn);
  if (!prc) return GLS_TEX_BAD_CONTEXT;
  TexDownloadState st{};
  st.prc = prc;
  if (PickTextureProcs(ppdev, pvIn, TEX_KIND_SUBIMAGE, &st, nullptr) != 1) return GLS_TEX_BAD_CONTEXT;
  if (!st.ptm) return GLS_TEX_NO_TEXTURE;
  if (!st.pfnUpdate) return GLS_TEX_NO_MEMORY;
  if (st.ulLevel > TMAP_MAX_LEVEL) return GLS_TEX_BAD_LEVEL;
  const MipLevel& ml = st.ptm->aLevel[st.ulLevel];
  // The sub-image lies inside a level that was placed, and names its sizes.
  const ULONGLONG x = st.ulX, y = st.ulY, w = st.ulWidth, h = st.ulHeight;
  // The limits are the sizes without border, so a sub-image cannot address the border texels. A
  // stored width of 0 means that the level was never defined.
  if (!ml.ulWidthNoBorder || !w || !h || x + w > ml.ulWidthNoBorder || y + h > ml.ulHeightNoBorder ||
      st.ulDimension != st.ptm->ulDimension || st.aulLevelWords[0] != ml.ulWidthNoBorder ||
      st.aulLevelWords[1] != ml.ulHeightNoBorder || st.aulLevelWords[4] != ml.ulWidthLog2 ||
      st.aulLevelWords[5] != ml.ulHeightLog2)
    return GLS_TEX_BAD_LEVEL;
  const TexExtState* t = Tex(ppdev);
  const ULONG bytes = GLINT_TexImageBytes(ppdev, st.ulWidth, st.ulHeight, st.ulFormat, t->bTrueColour16);
  ULONG count = 0, alloc = 0;
  Sizes(ppdev, st.ptm->ulDimension, st.ulWidth, st.ulHeight, st.ulFormat, &count, &alloc);
  bool fault = false;
  // The address follows the all-levels word at 76. Unlike in the whole-level form, 0 has no
  // special meaning here and goes through the guarded read like any other address.
  const ULONG user = Word(pvIn, 80);
  PULONG copy = CopyTexels(reinterpret_cast<const VOID*>(static_cast<uintptr_t>(user)), bytes, count, true, &fault);
  if (!copy) return fault ? GLS_TEX_USER_FAULT : GLS_TEX_NO_MEMORY;
  st.pvData = copy;
  const LONG r = UpdateTmapLBData(&st, nullptr);
  EngFreeMem(copy);
  return r;
}

// ---- The texture-object operations behind sub-commands 131 to 134 ----

// Sets one parameter of a target and reapplies the target's state.
LONG GLINT_UpdateTMapParams(PDEV* ppdev, RenderContext* prc, ULONG target, ULONG name, ULONG value) {
  // An unknown target or parameter name returns before anything is written or reapplied. The value
  // is stored in the target first, and ApplyTargetParams then passes it on to the bound texture.
  if (target != TEX_TARGET_1D && target != TEX_TARGET_2D) return GLS_TEX_BAD_TARGET;
  TexTargetState* ts = &pRcTex(prc)->aTarget[target == TEX_TARGET_2D];
  switch (name) {
    case TEX_PARAM_BORDER_COLOR: ts->ulBorderColor = BorderColour(ts, value); break;
    case TEX_PARAM_MAG_FILTER: ts->ulMagFilter = value; break;
    case TEX_PARAM_MIN_FILTER: ts->ulMinFilter = value; break;
    case TEX_PARAM_WRAP_S: ts->ulWrapS = value; break;
    case TEX_PARAM_WRAP_T: ts->ulWrapT = value; break;
    default: return GLS_TEX_BAD_PARAM;
  }
  ApplyTargetParams(ppdev, prc, ts, target);
  return GLS_SUCCESS;
}

// Stores the host copy of one level from a payload of cjIn bytes.
LONG GLINT_UpdateTMapData(PDEV* ppdev, RenderContext* prc, PVOID pvIn, ULONG cjIn) {
  const ULONG handle = Word(pvIn, 20);
  TMap* ptm = GLINT_FindTexture(prc, handle);
  if (!ptm) return GLS_TEX_NO_TEXTURE;
  const ULONG dim = Word(pvIn, 24), highest = Word(pvIn, 28), level = Word(pvIn, 32), w = Word(pvIn, 36),
              h = Word(pvIn, 40), fmt = Word(pvIn, 72);
  ULONG lw[7];
  for (ULONG i = 0; i < 7; ++i) lw[i] = Word(pvIn, 44 + 4 * i);
  if (!LevelWordsOk(ppdev, dim, level, highest, w, h, lw, fmt)) return GLS_TEX_BAD_LEVEL;
  // Host copies use one 32-bit word per texel whatever the format, so the payload is measured that
  // way and not with GLINT_TexImageBytes.
  const ULONGLONG bytes = 4ull * w * h;
  if (cjIn < kPayloadTexels + bytes) return GLS_TEX_BAD_LEVEL;
  // The new copy is allocated before the level is touched, and the old one is freed only once its
  // replacement exists.
  auto* host = static_cast<PULONG>(EngAllocMem(0, static_cast<ULONG>(bytes), kTag));
  if (!host) {
    // When memory runs out, a created texture is destroyed outright and its handle stops
    // resolving. A default must outlive the failure because its context still refers to it, so it
    // is only emptied.
    if (handle > 1) {
      DestroyCreated(ppdev, ptm, true);
    } else {
      GLINT_FreeTMapLevels(ppdev, &ptm->aLevel[0]);
      ptm->pfnExtract = __glGlintExtractNULLTexel;
    }
    return GLS_TEX_NO_MEMORY;
  }
  ptm->ulDimension = dim;
  ptm->ulHighestLevel = highest;
  MipLevel& ml = ptm->aLevel[level];
  ml.ulWidth = w;
  ml.ulHeight = h;
  std::memcpy(&ml.ulWidthNoBorder, lw, sizeof lw);
  ml.ulFormat = fmt;
  if (ml.pulHost) EngFreeMem(ml.pulHost);
  ml.pulHost = host;
  ml.cHostWords = w * h;
  ptm->pfnExtract = ml.ulBorder ? __glGlintExtractTexelB : __glGlintExtractTexel;
  std::memcpy(host, static_cast<const BYTE*>(pvIn) + kPayloadTexels, static_cast<size_t>(bytes));
  return GLS_SUCCESS;
}

LONG GLINT_DeleteTMap(PDEV* ppdev, RenderContext* prc, ULONG handle) {
  // The defaults live as long as their context; GLINT_DeleteTMapList frees them.
  if (handle == 0 || handle == 1) return GLS_TEX_DEFAULT;
  TMap* ptm = GLINT_FindTexture(prc, handle);
  if (!ptm) return GLS_TEX_NO_TEXTURE;
  // The caller need not own the texture: any context of its process may delete it, and every
  // target bound to it falls back to a default.
  DestroyCreated(ppdev, ptm, true);
  return GLS_SUCCESS;
}

// Binds a texture to the target of its dimension.
LONG GLINT_SelectCurrentTMap(PDEV* ppdev, RenderContext* prc, ULONG ulHandle) {
  TMap* ptm = GLINT_FindTexture(prc, ulHandle);
  if (!ptm) return GLS_TEX_NO_TEXTURE;
  RcTexState* s = pRcTex(prc);
  // A texture that has had no level stored still has dimension 0 and cannot be bound. This holds
  // for the defaults too when they are named explicitly, although they are bound from the start.
  if (ptm->ulDimension != 1 && ptm->ulDimension != 2) return GLS_TEX_BAD_DIMENSION;
  s->pCurrent = &s->aTarget[ptm->ulDimension - 1];
  s->ulDimension = ptm->ulDimension;
  s->pCurrent->pLevel0 = &ptm->aLevel[0];
  // The parameters flow from the target to the texture: binding gives the texture the target's
  // current wrap, filter and border words, overwriting what it held.
  std::memcpy(ptm->aulParams, &s->pCurrent->ulWrapS, sizeof ptm->aulParams);
  // A texture with only host copies has no board address, so the chip's base address is left
  // alone.
  if (ptm->aLevel[0].ulAddress) SetTextureBaseAddress(ppdev, prc, ptm);
  return GLS_SUCCESS;
}
