// The texture memory manager: the board's texture memory (frame-buffer words
// on the PERMEDIA class, local-buffer words on the TX class) divided into a
// primary heap, an alternate-bank heap and an evictable transient pool whose
// levels are downloaded again from their host copies when they are used.
// All sizes and addresses are 32-bit words.
#include <cstring>

#include "glintstream.h"
#include "gltex.h"
#include "texdl.h"

// Carves a board's texture memory into block heaps and gives mip levels places in them, evicting
// and refilling levels when space runs short. bInitGlintMemoryManager builds the heaps first;
// AllocGlintMemory then tries the permanent heaps and falls back to a transient entry, which may
// start without a block. ReloadTexTransient later finds such an entry a block, evicting other
// textures' levels if it must, and sends the texels again. Blocks and entries are named by table
// index because the tables move when they grow, and a level address of 0 means the level has no
// place.
LONG lastTransientVictim = 0;
// One value for the whole driver, so the last board to initialise sets it. When nonzero,
// TX_SetupState leaves the 0x2000 bit out of a level's read mode and makes the transient level's
// word 0.
ULONG DisableTexturePatching = 0;

namespace {

constexpr ULONG kTag = 0x6D6D7854;  // "TxMm"
// Word address at which the alternate heap begins when the permanent area is split in two.
constexpr ULONG kAltBankLine = 0x100000u;
// Caps the side at 2^14 texels. ulTexReferencePyramid shifts 1u by 2 * k, which is 28 here but
// would reach the full 32 bits at k = 16.
constexpr ULONG kMaxTextureLog2 = 14;

TexExtState* Tex(PDEV* ppdev) {
  return ppdev && ppdev->pGlintExt ? pTexExt(ppdev->pGlintExt) : nullptr;
}

// Moves a table into a larger zeroed one, so the added slots read as not in use. On failure the
// old table stays valid and still belongs to the caller; on success it is freed, and pointers or
// references into it are dead.
template <class T>
T* Grow(T* old, ULONG cOld, ULONG cNew) {
  auto* p = static_cast<T*>(EngAllocMem(FL_ZERO_MEMORY, cNew * sizeof(T), kTag));
  if (!p) return nullptr;
  if (old) {
    std::memcpy(p, old, cOld * sizeof(T));
    EngFreeMem(old);
  }
  return p;
}

// pRead lets a caller tell a stored value from a missing one even when the stored value equals the
// default.
ULONG Reg(PDEV* ppdev, const char* name, ULONG ulDefault, bool* pRead = nullptr) {
  ULONG v = ulDefault;
  const bool ok = T_RegGetValueULong(ppdev, name, &v, ulDefault, TAVO_KEY_SERVICE);
  if (pRead) *pRead = ok;
  return ok ? v : ulDefault;
}

// ---- LRU buckets ----
ULONG SizeClass(ULONG ulSize) {
  // Finds the smallest power of two that holds the size: 1 word gives class 0, 100 words give
  // class 7 (128).
  for (ULONG i = 0; i < TEX_LRU_BUCKETS; ++i)
    if ((1ull << i) >= ulSize) return i;
  // Sizes beyond the last power share the last bucket, so its entries can differ widely in size
  // and a victim's size must still be checked.
  return TEX_LRU_BUCKETS - 1;
}

bool LruOn(GlintExtInfo* ext, TexExtState* t) { return ext->bTexManagerEnabled && !t->bLruOff; }

// Each bucket is a circular list linked by entry index: the head is the most recently used entry
// and the head's lLruPrev is the least recently used. An entry linked to itself is either alone in
// its bucket or in no list, and only the bucket head tells the two apart.
void LruRemove(GlintExtInfo* ext, TexExtState* t, LONG e) {
  if (!LruOn(ext, t)) return;
  TransientEntry* en = t->pEntries;
  TransientEntry& x = en[e];
  LruBucket& b = t->aBuckets[x.ulClass];
  if (x.lLruNext == e && b.lHead != e) return;  // not linked
  if (x.lLruNext == e) {
    b.lHead = -1;
    b.cEntries = 0;
  } else {
    en[x.lLruPrev].lLruNext = x.lLruNext;
    en[x.lLruNext].lLruPrev = x.lLruPrev;
    // Removing the head makes the next most recent entry the head.
    if (b.lHead == e) b.lHead = x.lLruNext;
    if (b.cEntries) --b.cEntries;
  }
  x.lLruPrev = x.lLruNext = e;
}

// Puts e in front of the old head, between it and the tail, so the tail stays the next one to go.
// The entry must not be linked elsewhere, since its old links are overwritten.
void LruInsert(GlintExtInfo* ext, TexExtState* t, LONG e) {
  if (!LruOn(ext, t)) return;
  TransientEntry* en = t->pEntries;
  TransientEntry& x = en[e];
  LruBucket& b = t->aBuckets[x.ulClass];
  if (b.lHead == e) return;
  if (b.lHead < 0) {
    x.lLruPrev = x.lLruNext = e;
  } else {
    const LONG h = b.lHead, tail = en[h].lLruPrev;
    x.lLruNext = h;
    x.lLruPrev = tail;
    en[tail].lLruNext = e;
    en[h].lLruPrev = e;
  }
  b.lHead = e;
  ++b.cEntries;
}

// Marks an entry as just used by relinking it at the head; with LRU off the order is not kept and
// nothing happens.
void Touch(GlintExtInfo* ext, TexExtState* t, LONG e) {
  if (!LruOn(ext, t) || t->aBuckets[t->pEntries[e].ulClass].lHead == e) return;
  LruRemove(ext, t, e);
  LruInsert(ext, t, e);
}

// Takes the block away but keeps the entry, so the level's lBlock index stays good and a later
// reload can fill the same entry again.
void Evict(GlintExtInfo* ext, TexExtState* t, LONG e) {
  TransientEntry& x = t->pEntries[e];
  lTexHeapFree(&t->hpTransient, x.lBlock);
  LruRemove(ext, t, e);
  x.lBlock = TEXHEAP_NO_ROOM;
  x.bEvicted = 1;
  // Clears the address in the owning texture so that nobody uses the lost place. This writes
  // through ptm, so a texture's entries have to be released before its TMap goes away.
  if (x.ptm && x.ulLevel <= TMAP_MAX_LEVEL) x.ptm->aLevel[x.ulLevel].ulAddress = 0;
}

// Places an entry only in space that is already free. The entry must hold no block on entry,
// because its old block index is overwritten without being freed.
bool TryPlace(GlintExtInfo* ext, TexExtState* t, LONG e, ULONG s) {
  const LONG b = lTexHeapAlloc(&t->hpTransient, s);
  if (b < 0) return false;
  TransientEntry& x = t->pEntries[e];
  x.lBlock = b;
  x.bEvicted = 0;
  LruInsert(ext, t, e);
  return true;
}

// A victim must hold a block of at least s words and belong to another texture. Sparing the
// texture's own levels keeps one level's reload from throwing out a level brought in just before
// it. The bEvicted test must come before the block lookup, as an evicted entry has no valid block
// index.
bool Candidate(const TexExtState* t, LONG i, LONG e, ULONG s) {
  const TransientEntry& c = t->pEntries[i];
  if (!c.bInUse || c.bEvicted || i == e || c.ptm == t->pEntries[e].ptm) return false;
  return t->hpTransient.pUsed[c.lBlock].ulSize >= s;
}

LONG FindVictim(GlintExtInfo* ext, TexExtState* t, LONG e, ULONG s) {
  const TransientEntry* en = t->pEntries;
  if (LruOn(ext, t)) {
    // Smaller classes are skipped because their blocks are smaller than this entry's size. Each
    // bucket is walked from its least recently used end towards the head.
    for (ULONG k = en[e].ulClass; k < TEX_LRU_BUCKETS; ++k) {
      const LruBucket& b = t->aBuckets[k];
      if (b.lHead < 0) continue;
      LONG i = en[b.lHead].lLruPrev;
      for (ULONG n = 0; n < b.cEntries; ++n, i = en[i].lLruPrev)
        if (Candidate(t, i, e, s)) return i;
    }
    return -1;
  }
  const bool smart = ext->flTexManagerState & TEXMGR_FL_SMART_CACHE;
  const ULONG cap = t->cEntriesCapacity;
  LONG best = -1;
  ULONG bestSize = 0, seen = 0;
  // With the smart cache the scan resumes after the last victim and wraps round, so the same early
  // entries are not chosen each time. With 8 entries and a last victim of 5 it visits 6, 7, 0, 1
  // and so on.
  const ULONG start = smart && lastTransientVictim >= 0 ? static_cast<ULONG>(lastTransientVictim) + 1 : 0;
  for (ULONG n = 0; n < cap && seen < t->cEntriesInUse; ++n) {
    const LONG i = static_cast<LONG>((start + n) % cap);
    if (!en[i].bInUse) continue;
    ++seen;
    if (!Candidate(t, i, e, s)) continue;
    const ULONG size = t->hpTransient.pUsed[en[i].lBlock].ulSize;
    // Keeps the smallest block that is large enough and stops at an exact fit. For s = 100 and
    // blocks of 400, 150 and 100 words, the last one wins.
    if (best < 0 || size < bestSize) {
      best = i;
      bestSize = size;
      if (smart) lastTransientVictim = i;
      if (size == s) break;
    }
  }
  return best;
}

// No victim: evicts the least recently used entries of every bucket, one by
// one, until entry e fits; 1 when it does.
LONG EvictLruUntilFits(GlintExtInfo* ext, TexExtState* t, LONG e, ULONG s) {
  TransientEntry* en = t->pEntries;
  // Reached when no single block is large enough, so several neighbouring blocks may have to go
  // before their merged space fits the entry.
  for (ULONG k = 0; k < TEX_LRU_BUCKETS; ++k) {
    LruBucket& b = t->aBuckets[k];
    // The count is taken up front because each eviction shortens the list being walked.
    const ULONG steps = b.cEntries;
    for (ULONG n = 0; n < steps && b.lHead >= 0; ++n) {
      LONG i = en[b.lHead].lLruPrev;
      // Skip this texture's own entries from the least recently used end.
      ULONG skip = 0;
      while (en[i].ptm == en[e].ptm && skip < b.cEntries) i = en[i].lLruPrev, ++skip;
      // After a full turn that met only this texture's own entries, the bucket has nothing to give
      // and the next one is tried.
      if (en[i].ptm == en[e].ptm || i == e) break;
      Evict(ext, t, i);
      if (TryPlace(ext, t, e, s)) return 1;
    }
  }
  return 0;
}

// No victim with LRU off: evicts entries in table order until e fits.
LONG EvictAnyUntilFits(GlintExtInfo* ext, TexExtState* t, LONG e, ULONG s) {
  TransientEntry* en = t->pEntries;
  ULONG seen = 0;
  for (ULONG i = 0; i < t->cEntriesCapacity && seen < t->cEntriesInUse; ++i) {
    if (!en[i].bInUse) continue;
    ++seen;
    // Entries without a block free nothing, and the texture's own levels are spared as in
    // Candidate.
    if (en[i].bEvicted || static_cast<LONG>(i) == e || en[i].ptm == en[e].ptm) continue;
    Evict(ext, t, static_cast<LONG>(i));
    if (TryPlace(ext, t, e, s)) return 1;
  }
  return 0;
}

// Makes room in the transient pool for entry e of s words: 1 when e now holds a block.
LONG MakeTransientRoom(GlintExtInfo* ext, TexExtState* t, LONG e, ULONG s) {
  // Without this test a level larger than the whole pool would evict other textures' levels and
  // still not fit.
  if (s > t->hpTransient.ulSize) return 0;
  if (TryPlace(ext, t, e, s)) return 1;
  if (!t->cEntriesInUse) return 0;
  const LONG v = FindVictim(ext, t, e, s);
  if (v >= 0) {
    Evict(ext, t, v);
    // The freed block alone has at least s words, and lTexHeapFree merges it with free neighbours,
    // so the second try can be served from it.
    return TryPlace(ext, t, e, s) ? 1 : 0;
  }
  return LruOn(ext, t) ? EvictLruUntilFits(ext, t, e, s) : EvictAnyUntilFits(ext, t, e, s);
}

// Adds a step of unused entries, each linked to itself as the LRU code expects. Links are indexes
// and survive the move, but a TransientEntry pointer or reference taken before the call does not.
bool GrowEntries(TexExtState* t) {
  const ULONG cNew = t->cEntriesCapacity + TEX_TRANSIENT_STEP;
  TransientEntry* p = Grow(t->pEntries, t->cEntriesCapacity, cNew);
  if (!p) return false;
  for (ULONG i = t->cEntriesCapacity; i < cNew; ++i) p[i].lLruPrev = p[i].lLruNext = static_cast<LONG>(i);
  t->pEntries = p;
  t->cEntriesCapacity = cNew;
  return true;
}

// The reload of one level (its texture already resolved): the chip on the
// context's registers, the reload procedure from the level's host copy.
void ReloadLevel(PDEV* ppdev, RenderContext* prc, TMap* ptm, ULONG ulLevel, ULONG ulReload) {
  MipLevel* ml = &ptm->aLevel[ulLevel];
  // The registers written by the reload belong to the current context, so the caller's context is
  // made current first, unless it has no id on this device or is current already.
  if (lRcContextId(prc, ppdev) >= 0 && lGlintCurrentContext(ppdev->ulBoard) != lRcContextId(prc, ppdev))
    vGlintSwitchContext(ppdev, lRcContextId(prc, ppdev));
  TexDownloadState st{};
  st.ppdev = ppdev;
  st.prc = prc;
  st.ptm = ptm;
  st.ulLevel = ulLevel;
  st.ulDimension = ptm->ulDimension;
  // TX_ReloadTextureDownload writes this word to the read-mode register once the texels are sent,
  // in place of the level's own word used during the download.
  st.ulReloadWord = ulReload;
  if (PickTextureProcs(ppdev, ml, TEX_KIND_RELOAD, &st, ml->pulHost) != 1 || !st.pfnReload) return;
  st.pfnReload(&st, ml);
}

}  // namespace

// ---- Heaps ----

BOOL bTexHeapCreate(TexHeap* php, ULONG ulBase, ULONG ulSize) {
  // The record is cleared without freeing anything, so it must not own tables when this is called.
  // Clearing it also lets vTexHeapDestroy clean up if only one of the two tables can be allocated.
  std::memset(php, 0, sizeof *php);
  php->pUsed = Grow<TexBlock>(nullptr, 0, TEXHEAP_USED_STEP);
  php->pFree = Grow<TexBlock>(nullptr, 0, TEXHEAP_FREE_STEP);
  if (!php->pUsed || !php->pFree) {
    vTexHeapDestroy(php);
    return FALSE;
  }
  php->cUsedCapacity = TEXHEAP_USED_STEP;
  php->cFreeCapacity = TEXHEAP_FREE_STEP;
  php->ulBase = ulBase;
  php->ulSize = ulSize;
  // A heap of no words still gets its tables but has no free block, so requests report no room.
  // AllocGlintMemory relies on this, as it takes a primary heap with a pUsed table as the sign
  // that the manager is up.
  if (ulSize) {
    php->pFree[0] = TexBlock{1, ulBase, ulSize, ulBase + ulSize};
    php->cFree = 1;
  }
  return TRUE;
}

VOID vTexHeapDestroy(TexHeap* php) {
  if (php->pUsed) EngFreeMem(php->pUsed);
  if (php->pFree) EngFreeMem(php->pFree);
  std::memset(php, 0, sizeof *php);
}

// First fit in table order, not address order; the answer is an index into pUsed, not an address.
LONG lTexHeapAlloc(TexHeap* php, ULONG ulSize) {
  if (!ulSize) return TEXHEAP_ZERO;
  if (!php->pFree || !php->cFree) return TEXHEAP_NO_ROOM;
  // The used table grows before any free block is touched, so a failed allocation leaves the heap
  // as it was.
  if (php->cUsed >= php->cUsedCapacity) {
    TexBlock* p = Grow(php->pUsed, php->cUsedCapacity, php->cUsedCapacity + TEXHEAP_USED_STEP);
    if (!p) return TEXHEAP_USED_FULL;
    php->pUsed = p;
    php->cUsedCapacity += TEXHEAP_USED_STEP;
  }
  ULONG seen = 0;
  // Used slots can lie anywhere in the table, so the scan ends once cFree of them have been seen,
  // not at the first gap.
  for (ULONG i = 0; i < php->cFreeCapacity && seen < php->cFree; ++i) {
    TexBlock& f = php->pFree[i];
    if (!f.bInUse) continue;
    ++seen;
    if (f.ulSize < ulSize) continue;
    ULONG u = 0;
    while (u < php->cUsedCapacity && php->pUsed[u].bInUse) ++u;
    if (u == php->cUsedCapacity) return TEXHEAP_USED_FULL;
    // The block is cut from the high end of the free one. Taking 30 words from 100 to 200 hands
    // out 170 to 200 and leaves 100 to 170 free in the same slot.
    php->pUsed[u] = TexBlock{1, f.ulEnd - ulSize, ulSize, f.ulEnd};
    ++php->cUsed;
    if (f.ulSize == ulSize) {
      f = TexBlock{};
      --php->cFree;
    } else {
      f.ulEnd -= ulSize;
      f.ulSize -= ulSize;
    }
    return static_cast<LONG>(u);
  }
  return TEXHEAP_NO_ROOM;
}

LONG lTexHeapFree(TexHeap* php, LONG lBlock) {
  if (!php->pUsed || lBlock < 0 || static_cast<ULONG>(lBlock) >= php->cUsedCapacity || !php->pUsed[lBlock].bInUse)
    return TEXHEAP_BAD_BLOCK;
  // Freeing needs a free slot before merging can give one back. If the table cannot grow, the
  // block stays in use and the heap is unchanged.
  if (php->cFree >= php->cFreeCapacity) {
    TexBlock* p = Grow(php->pFree, php->cFreeCapacity, php->cFreeCapacity + TEXHEAP_FREE_STEP);
    if (!p) return TEXHEAP_FREE_FULL;
    php->pFree = p;
    php->cFreeCapacity += TEXHEAP_FREE_STEP;
  }
  ULONG k = 0;
  while (k < php->cFreeCapacity && php->pFree[k].bInUse) ++k;
  if (k == php->cFreeCapacity) return TEXHEAP_FREE_FULL;
  php->pFree[k] = php->pUsed[lBlock];
  php->pUsed[lBlock] = TexBlock{};
  --php->cUsed;
  ++php->cFree;
  // Merge with touching free blocks until none touch the result; the lower
  // slot keeps the union.
  for (bool merged = true; merged;) {
    merged = false;
    for (ULONG i = 0; i < php->cFreeCapacity; ++i) {
      TexBlock& o = php->pFree[i];
      if (i == k || !o.bInUse) continue;
      TexBlock& n = php->pFree[k];
      // Ends are exclusive, so blocks touch when one's end equals the other's start. Freeing 150
      // to 170 between free blocks 100 to 150 and 170 to 200 takes two passes: the first gives a
      // union with one neighbour, the second gives 100 to 200.
      if (o.ulEnd != n.ulStart && o.ulStart != n.ulEnd) continue;
      const ULONG start = o.ulStart < n.ulStart ? o.ulStart : n.ulStart;
      const ULONG end = o.ulEnd > n.ulEnd ? o.ulEnd : n.ulEnd;
      const ULONG keep = i < k ? i : k, drop = i < k ? k : i;
      php->pFree[keep] = TexBlock{1, start, end - start, end};
      php->pFree[drop] = TexBlock{};
      --php->cFree;
      // The union may have moved to the lower slot, so k follows it before the table is scanned
      // again from the start.
      k = keep;
      merged = true;
      break;
    }
  }
  return lBlock;
}

// Words to reserve for a texture of side 2^k. Outside the TX class this is the square of the side,
// 262144 for k = 9. For TX it sums every level down to 1 x 1 with a border texel on each side: k =
// 2 gives 9 + 16 + 36 = 61.
ULONG ulTexReferencePyramid(BOOL bTX, ULONG k) {
  if (k > kMaxTextureLog2) k = kMaxTextureLog2;
  if (!bTX) return 1u << (2 * k);
  ULONGLONG sum = 9;
  for (ULONG i = 1; i <= k; ++i) {
    const ULONGLONG side = (ULONGLONG(1) << i) + 2;
    sum += side * side;
  }
  return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(sum);
}

// ---- The manager ----

BOOL bInitGlintMemoryManager(PDEV* ppdev) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  TexExtState* t = Tex(ppdev);
  if (!ext || !t || !ppdev->pGLInfo) return FALSE;
  const ULONG chip = ulGlintChipCode(ppdev);
  const bool tx = bTexTXClass(ppdev), pm = bTexPermediaClass(ppdev);
  if (!tx && !pm) {
    // No texture unit (the 300SX): no manager at all.
    ext->bTexManagerEnabled = 0;
    ext->flTexManagerState &= ~TEXMGR_FL_TRANSIENT;
    return FALSE;
  }
  // The procedure tables are filled once, at load (texdl_p2.cpp, texdl_tx.cpp).
  ULONG base = ppdev->pGLInfo->ul3DOffset, size = ppdev->pGLInfo->ul3DSize;
  if (!size) {
    ext->flTexManagerState &= ~TEXMGR_FL_TRANSIENT;
    return FALSE;
  }
  const ULONG force = Reg(ppdev, "OpenGL.ForceTrueColorTexturesTo16bit", 0);
  const ULONG preserve = Reg(ppdev, "OpenGL.PreserveTrueColorTextures", 0);
  t->bLruOff = Reg(ppdev, "OpenGL.DisableTextureManagerLRU", 0) != 0;
  t->bAlternateBanks = tx && Reg(ppdev, "OpenGL.PlaceMipMapsInAlternateBanks", 0) != 0;
  if (chip == GLCHIP_PERMEDIA)
    t->bTrueColour16 = 1;
  else
    t->bTrueColour16 = force || (!preserve && wgl_GetcPelSize(ppdev->ulBitsPerPixel) <= 1);
  t->bP2BypassDma = Reg(ppdev, "ICDInterface.P2EnableBypassDma", 1) != 0;
  t->bP2BypassPatch = Reg(ppdev, "ICDInterface.P2EnableBypassPatch", 1) != 0;
  bool read = false;
  ULONG k = Reg(ppdev, "ICDInterface.MaxTextureSize", 9, &read);
  if (!read) {
    const ULONGLONG ref = pm ? 0x100000ull : ulTexReferencePyramid(TRUE, 10);
    // With no stored setting, side 1024 is allowed only if the area exceeds twice the reference
    // size: over 2097152 words on the PERMEDIA class, over 2812666 on TX.
    k = 2 * ref < size ? 10 : 9;
  }
  if (k > kMaxTextureLog2) k = kMaxTextureLog2;
  ULONG pool = 0;
  // A zero size setting or more than one board turns off both the transient pool and the LRU
  // lists.
  if (!k || (ppdev->pbs && ppdev->pbs->ulBoardCount > 1)) {
    ext->flTexManagerState &= ~TEXMGR_FL_TRANSIENT;
    ext->bTexManagerEnabled = 0;
  }
  if (ext->flTexManagerState & TEXMGR_FL_TRANSIENT) {
    if (k < 6) k = 6;
    ULONG chosen = 0;
    for (ULONG j = k; j >= 6; --j) {
      // Strictly less, so that some words remain for the permanent heap. On the PERMEDIA class
      // 300000 words allow k = 9 with a pool of 262144, while exactly 262144 words drop to k = 8.
      if (ulTexReferencePyramid(tx, j) < size) {
        chosen = j;
        break;
      }
    }
    if (chosen) {
      k = chosen;
      pool = ulTexReferencePyramid(tx, k);
    } else if (ulTexReferencePyramid(tx, 6) == size) {
      // An exact fit of the smallest pyramid: the pool stays on with the
      // side it can hold.
      k = 6;
      pool = size;
    } else {
      ext->flTexManagerState &= ~TEXMGR_FL_TRANSIENT;
      ext->bTexManagerEnabled = 0;
      k = 0;
    }
  }
  ext->flTexManagerState &= ~(TEXMGR_FL_TRANSIENT_ONLY | TEXMGR_FL_SMART_CACHE);
  if ((ext->flTexManagerState & TEXMGR_FL_TRANSIENT) && Reg(ppdev, "ICDInterface.TextureTransientOnly", 0)) {
    ext->flTexManagerState |= TEXMGR_FL_TRANSIENT_ONLY;
    // The pool takes everything and the primary heap is left empty, so each allocation falls
    // through to a transient entry.
    pool = size;
  }
  if (Reg(ppdev, "ICDInterface.TextureSmartCache", 1)) ext->flTexManagerState |= TEXMGR_FL_SMART_CACHE;
  if (chip == GLCHIP_PERMEDIA2 && t->bP2BypassPatch) {
    // Whole 256-word units from a 256-aligned base to a 256-aligned end.
    const ULONG end = (base + size) & ~255u;
    // Base 300 with 1000 words becomes 512 to 1280, which is 768 words. The pool is rounded up to
    // the same unit so that the line between the heaps is aligned too.
    const ULONG start = (base + 255u) & ~255u;
    base = start;
    size = end > start ? end - start : 0;
    pool = (pool + 255u) & ~255u;
  }
  // Rounding up can push the pool past the trimmed area, and primaryEnd below would then fall
  // under base.
  if (pool > size) pool = size;
  const ULONG primaryEnd = base + size - pool;
  ULONG altBase = 0, altSize = 0, primarySize = primaryEnd - base;
  // A split needs permanent words on both sides of the line. A permanent area from 0x80000 to
  // 0x180000 gives two heaps of 0x80000 words; otherwise the option is switched off and one heap
  // is used.
  if (t->bAlternateBanks && primarySize && base < kAltBankLine && primaryEnd - 1 > kAltBankLine) {
    altBase = kAltBankLine;
    altSize = primaryEnd - kAltBankLine;
    primarySize = kAltBankLine - base;
  } else {
    t->bAlternateBanks = 0;
  }
  t->ulMaxLog2 = k;
  const bool made = bTexHeapCreate(&t->hpPrimary, base, primarySize) &&
                    (!t->bAlternateBanks || bTexHeapCreate(&t->hpAlternate, altBase, altSize)) &&
                    (!(ext->flTexManagerState & TEXMGR_FL_TRANSIENT) ||
                     (bTexHeapCreate(&t->hpTransient, primaryEnd, pool) && GrowEntries(t)));
  if (!made) {
    // A set-up that failed leaves nothing of its own behind.
    bDelGlintMemoryManager(ppdev);
    return FALSE;
  }
  // An empty bucket is marked by a head of -1, since 0 would name the first entry.
  if (ext->bTexManagerEnabled)
    for (ULONG i = 0; i < TEX_LRU_BUCKETS; ++i) t->aBuckets[i] = LruBucket{-1, 1u << i, 0};
  DisableTexturePatching = Reg(ppdev, "OpenGL.DisableTexturePatching", 0);
  return TRUE;
}

// Also runs after a failed set-up, so it copes with heaps that were never created. The answer
// tells whether a primary heap existed.
BOOL bDelGlintMemoryManager(PDEV* ppdev) {
  TexExtState* t = Tex(ppdev);
  if (!t) return FALSE;
  // Surviving created textures lose their placement: their block indexes
  // would name records of the next heaps.
  vTexDropPlacements(ppdev);
  const BOOL had = t->hpPrimary.pUsed != nullptr;
  vTexHeapDestroy(&t->hpPrimary);
  vTexHeapDestroy(&t->hpAlternate);
  vTexHeapDestroy(&t->hpTransient);
  if (t->pEntries) EngFreeMem(t->pEntries);
  t->pEntries = nullptr;
  t->cEntriesInUse = t->cEntriesCapacity = 0;
  std::memset(t->aBuckets, 0, sizeof t->aBuckets);
  return had;
}

VOID vTexDropPlacements(PDEV* ppdev) {
  TexExtState* t = Tex(ppdev);
  if (!t || !t->ptmHead) return;
  // The walk starts after ptmHead, so the head record itself is not changed. Host copies are left
  // alone too; only the placement fields are reset.
  for (TMap* p = t->ptmHead->pNext; p; p = p->pNext) {
    for (MipLevel& l : p->aLevel) {
      l.lBlock = TMAP_NO_BLOCK;
      l.ulPool = TEX_POOL_NONE;
      l.ulAddress = 0;
      l.cBlockWords = 0;
    }
  }
}

VOID vGlintTextureMemoryInfo(PDEV* ppdev, ULONG* pulMaxLog2, ULONG* pulHeapWords, ULONG* pulTransientWords) {
  TexExtState* t = Tex(ppdev);
  if (pulMaxLog2) *pulMaxLog2 = t ? t->ulMaxLog2 : 0;
  if (pulHeapWords) *pulHeapWords = t ? t->hpPrimary.ulSize + t->hpAlternate.ulSize : 0;
  if (pulTransientWords) *pulTransientWords = t ? t->hpTransient.ulSize : 0;
}

// The returned index depends on *pulPool: a block of the primary or alternate heap, or an entry of
// the transient table. Both values must be kept together for getTextureLBAddress and
// FreeGlintMemory.
LONG AllocGlintMemory(PDEV* ppdev, ULONG ulSize, PULONG pulPool, TMap* ptm, ULONG ulLevel) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  TexExtState* t = Tex(ppdev);
  ULONG dummy = 0;
  if (!pulPool) pulPool = &dummy;
  *pulPool = TEX_POOL_NONE;
  if (!t || !t->hpPrimary.pUsed) return -1;
  LONG b = TEXHEAP_NO_ROOM;
  bool noRoom = true;
  auto tryHeap = [&](TexHeap* h, ULONG pool) {
    if (b >= 0) return;
    b = lTexHeapAlloc(h, ulSize);
    if (b >= 0) *pulPool = pool;
    else if (b != TEXHEAP_NO_ROOM) noRoom = false;
  };
  if (t->bAlternateBanks) {
    // Odd levels try the primary heap first and even levels the alternate one, so neighbouring mip
    // levels land in different heaps while both have room.
    if (ulLevel & 1) {
      tryHeap(&t->hpPrimary, TEX_POOL_PRIMARY);
      tryHeap(&t->hpAlternate, TEX_POOL_ALTERNATE);
    } else {
      tryHeap(&t->hpAlternate, TEX_POOL_ALTERNATE);
      tryHeap(&t->hpPrimary, TEX_POOL_PRIMARY);
    }
  } else {
    tryHeap(&t->hpPrimary, TEX_POOL_PRIMARY);
  }
  if (b >= 0) return b;
  if (noRoom && (ext->flTexManagerState & TEXMGR_FL_TRANSIENT) && t->pEntries) {
    const LONG blk = lTexHeapAlloc(&t->hpTransient, ulSize);
    // A full pool is not a failure. The entry is made in the evicted state and nothing is thrown
    // out now; a block is found for it when it is needed.
    if (blk >= 0 || blk == TEXHEAP_NO_ROOM) {
      if (t->cEntriesInUse >= t->cEntriesCapacity && !GrowEntries(t)) {
        // The block was taken before the entry table was found full, so it is given back or it
        // would be lost to the pool.
        if (blk >= 0) lTexHeapFree(&t->hpTransient, blk);
        return -1;
      }
      LONG e = 0;
      while (static_cast<ULONG>(e) < t->cEntriesCapacity && t->pEntries[e].bInUse) ++e;
      TransientEntry& x = t->pEntries[e];
      // The size class is fixed here and selects the bucket for the entry's whole life. The entry
      // starts linked to itself and joins a list only if it holds a block.
      x = TransientEntry{1, blk >= 0 ? blk : TEXHEAP_NO_ROOM, blk < 0, ptm, ulLevel, SizeClass(ulSize), e, e};
      ++t->cEntriesInUse;
      if (blk >= 0) LruInsert(ext, t, e);
      *pulPool = TEX_POOL_TRANSIENT;
      return e;
    }
  }
  *pulPool = TEX_POOL_NONE;
  return -1;
}

LONG FreeGlintMemory(PDEV* ppdev, LONG lBlock, ULONG ulPool) {
  TexExtState* t = Tex(ppdev);
  if (!t) return TEXHEAP_BAD_POOL;
  switch (ulPool) {
    case TEX_POOL_PRIMARY: return lTexHeapFree(&t->hpPrimary, lBlock);
    case TEX_POOL_ALTERNATE: return lTexHeapFree(&t->hpAlternate, lBlock);
    case TEX_POOL_TRANSIENT: {
      if (!t->pEntries || lBlock < 0 || static_cast<ULONG>(lBlock) >= t->cEntriesCapacity ||
          !t->pEntries[lBlock].bInUse)
        return TEXHEAP_BAD_BLOCK;
      TransientEntry& x = t->pEntries[lBlock];
      // An evicted entry has already given up its block and its place in the list. For the others
      // the unlinking must come before the reset, which wipes the class and links it needs.
      if (!x.bEvicted) {
        lTexHeapFree(&t->hpTransient, x.lBlock);
        LruRemove(ppdev->pGlintExt, t, lBlock);
      }
      x = TransientEntry{0, 0, 0, nullptr, 0, 0, lBlock, lBlock};
      --t->cEntriesInUse;
      return lBlock;
    }
    default: return TEXHEAP_BAD_POOL;
  }
}

// Looks the address up afresh from the heap tables. It answers 0 for a bad index, an unused block
// or an evicted entry, and TX_UpdateTmapData then skips the download.
ULONG getTextureLBAddress(PDEV* ppdev, LONG lBlock, ULONG ulPool) {
  TexExtState* t = Tex(ppdev);
  if (!t || lBlock < 0) return 0;
  auto start = [&](const TexHeap& h, LONG b) -> ULONG {
    if (!h.pUsed || static_cast<ULONG>(b) >= h.cUsedCapacity || !h.pUsed[b].bInUse) return 0;
    return h.pUsed[b].ulStart;
  };
  switch (ulPool) {
    case TEX_POOL_PRIMARY: return start(t->hpPrimary, lBlock);
    case TEX_POOL_ALTERNATE: return start(t->hpAlternate, lBlock);
    case TEX_POOL_TRANSIENT: {
      if (!t->pEntries || static_cast<ULONG>(lBlock) >= t->cEntriesCapacity) return 0;
      const TransientEntry& x = t->pEntries[lBlock];
      if (!x.bInUse || x.bEvicted) return 0;
      // A transient index leads first to the entry and from there to the heap block.
      return start(t->hpTransient, x.lBlock);
    }
    default: return 0;
  }
}

// Finds a block for an evicted entry, evicting others if needed. It neither sets the level's
// address nor sends texels, so both are left to the caller; an entry that already holds a block
// answers 0.
LONG ReleaseTransientMemory(PDEV* ppdev, LONG lEntry, ULONG ulSize) {
  TexExtState* t = Tex(ppdev);
  if (!t || !t->pEntries || lEntry < 0 || static_cast<ULONG>(lEntry) >= t->cEntriesCapacity ||
      !t->pEntries[lEntry].bInUse || !t->pEntries[lEntry].bEvicted)
    return 0;
  return MakeTransientRoom(ppdev->pGlintExt, t, lEntry, ulSize);
}

// Answers 1 once the texture is found and its first level has a pool, even if some level could not
// be placed. Such a level keeps address 0.
LONG ReloadTexTransient(PDEV* ppdev, RenderContext* prc, ULONG ulTexture, ULONG bAllLevels, ULONG ulReload) {
  GlintExtInfo* ext = ppdev ? ppdev->pGlintExt : nullptr;
  TexExtState* t = Tex(ppdev);
  if (!t || !prc) return 0;
  TMap* ptm = GLINT_FindTexture(prc, ulTexture);
  if (!ptm || ptm->aLevel[0].ulPool == TEX_POOL_NONE) return 0;
  auto entryOk = [&](const MipLevel& l) {
    return t->pEntries && l.lBlock >= 0 && static_cast<ULONG>(l.lBlock) < t->cEntriesCapacity &&
           t->pEntries[l.lBlock].bInUse;
  };
  // Answers false only when no room could be made. A level whose entry is not valid counts as
  // done, and one still in place is just marked as used.
  auto bringIn = [&](ULONG n) -> bool {
    MipLevel& l = ptm->aLevel[n];
    if (!entryOk(l)) return true;
    if (!t->pEntries[l.lBlock].bEvicted) {
      Touch(ext, t, l.lBlock);
      return true;
    }
    if (!MakeTransientRoom(ext, t, l.lBlock, l.cHostWords)) return false;
    // The address must be set before the reload, since the download procedures aim the chip at it.
    l.ulAddress = getTextureLBAddress(ppdev, l.lBlock, TEX_POOL_TRANSIENT);
    ReloadLevel(ppdev, prc, ptm, n, ulReload);
    return true;
  };
  const ULONG top = ptm->ulHighestLevel > TMAP_MAX_LEVEL ? TMAP_MAX_LEVEL : ptm->ulHighestLevel;
  if (!bAllLevels) {
    const MipLevel& l0 = ptm->aLevel[0];
    // A permanent first level is never evicted, so there is nothing to reload.
    if (l0.ulPool == TEX_POOL_PRIMARY || l0.ulPool == TEX_POOL_ALTERNATE) return 1;
    if (l0.ulPool == TEX_POOL_TRANSIENT) bringIn(0);
  } else {
    bool failed = false;
    for (ULONG n = 0; n <= top && !failed; ++n)
      if (ptm->aLevel[n].ulPool == TEX_POOL_TRANSIENT) failed = !bringIn(n);
    // MakeTransientRoom does not evict this texture's own levels, so they may be what splits up
    // the free space. They are all evicted here and placed again from level 0 up; levels that
    // still do not fit stay evicted.
    if (failed) {
      // Place the texture's transient levels together.
      for (ULONG n = 0; n <= top; ++n) {
        MipLevel& l = ptm->aLevel[n];
        if (l.ulPool == TEX_POOL_TRANSIENT && entryOk(l) && !t->pEntries[l.lBlock].bEvicted)
          Evict(ext, t, l.lBlock);
      }
      for (ULONG n = 0; n <= top; ++n) {
        MipLevel& l = ptm->aLevel[n];
        if (l.ulPool != TEX_POOL_TRANSIENT || !entryOk(l)) continue;
        if (!TryPlace(ext, t, l.lBlock, l.cHostWords)) continue;
        l.ulAddress = getTextureLBAddress(ppdev, l.lBlock, TEX_POOL_TRANSIENT);
        ReloadLevel(ppdev, prc, ptm, n, ulReload);
      }
    }
  }
  // Reloaded levels may sit at new addresses, so the base registers are written again after all
  // moves are done.
  SetTextureBaseAddress(ppdev, prc, ptm);
  return 1;
}

// The offset is set once and the data then follows in runs of up to 64 words from a small filled
// array: 130 words go out as 64, 64 and 2.
VOID clearLBMemory(PDEV* ppdev, ULONG ulStart, ULONG cWords, ULONG ulValue) {
  if (!ppdev) return;
  vTexReg(ppdev, TEXTAG_TEXTURE_DOWNLOAD_OFFSET, ulStart);
  ULONG run[64];
  for (ULONG& w : run) w = ulValue;
  for (ULONG done = 0; done < cWords;) {
    const ULONG n = cWords - done < 64 ? cWords - done : 64;
    lTexStream(ppdev, TEXTAG_TEXTURE_DATA, run, n, FALSE);
    done += n;
  }
  vTexReg(ppdev, GLTAG_WAIT_FOR_COMPLETION, 0);
}

ULONG packRGBInDword(PDEV* ppdev, ULONG r, ULONG g, ULONG b) {
  r &= 0xFF, g &= 0xFF, b &= 0xFF;
  // Low bits are dropped, not rounded. At 16 bits, r = 255, g = 128, b = 0 gives 31 << 11 | 32 <<
  // 5 = 0xFC00. Other depths, and a null ppdev, use 8 bits per channel with a zero top byte.
  switch (ppdev ? ppdev->ulBitsPerPixel : 32) {
    case 15: return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case 16: return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    default: return r << 16 | g << 8 | b;
  }
}
