// The texture downloads of the TX class (textures in the local buffer, a
// place for every mip level): placing a level, sub-images through the
// level's host copy, reloads of transient levels, FIFO and DMA downloads
// through TextureDownloadOffset / TextureData, the read-mode word of a
// level, the wrap bits of a target, and the texture base registers of every
// chip class.
#include <cstring>

#include "texdl.h"

TexFuncTable glintTexFuncTable = {TX_DownloadTexture, TX_DmaDownloadTexture, TX_DownloadSubTexture,
                                  TX_DmaDownloadSubTexture, TX_ReloadTextureDownload, TX_UpdateTmapData,
                                  TX_UpdateSubTmapData};
TexFuncTable* chipTexFuncTable = nullptr;

namespace {

constexpr ULONG kTag = 0x78547854;  // "TxTx"

TexExtState* Tex(PDEV* ppdev) { return ppdev && ppdev->pGlintExt ? pTexExt(ppdev->pGlintExt) : nullptr; }

// LBWindowBase after a download: the display-buffer word of the current
// screen buffer plus the context's local-buffer base.
ULONG RestoredLBBase(PDEV* ppdev, RenderContext* prc) {
  return ulCurrentDisplayBufferWord(ppdev->pGlintExt) + (prc ? prc->aulLBWindowBase[0] : 0);
}

VOID Setup(PDEV* ppdev, RenderContext* prc, ULONG ulAddress) {
  vTexSwitchTo(ppdev, prc);
  bTexDmaIdle(ppdev);
  vTexReg(ppdev, TEXTAG_LB_TEXTURE_SETUP, 3);
  vTexReg(ppdev, GLTAG_LB_WINDOW_BASE, ulAddress);
  vTexReg(ppdev, TEXTAG_TEXTURE_DOWNLOAD_OFFSET, 0);
}

VOID Restore(PDEV* ppdev, RenderContext* prc) {
  vTexReg(ppdev, GLTAG_LB_WINDOW_BASE, RestoredLBBase(ppdev, prc));
  vTexReg(ppdev, GLTAG_WAIT_FOR_COMPLETION, 0);
}

// The rows of a sub-image in the level's host copy, whose texels follow
// each other with no padding at the end of a row: row k starts at texel
// start + k x level width, so a row advances by the level's whole words per
// row and by one word more each time the texels left over reach a word.
struct SubRows {
  ULONGLONG ulStart = 0;  // texel of the first row's first texel
  ULONG ulLevelWidth = 0;
  ULONG ulWidth = 0;      // texels of a sub-image row
  ULONG cRows = 0;
  ULONG ulTexelsPerWord = 1;
  ULONG cMaxRowWords = 0; // words a row spans at most

  // Row k: its first word and the words it spans.
  ULONGLONG First(ULONG k) const { return (ulStart + ULONGLONG{k} * ulLevelWidth) / ulTexelsPerWord; }
  ULONG Words(ULONG k) const {
    const ULONGLONG s = ulStart + ULONGLONG{k} * ulLevelWidth;
    return static_cast<ULONG>((s + ulWidth - 1) / ulTexelsPerWord - s / ulTexelsPerWord + 1);
  }
};

SubRows Rows(const TexDownloadState* ps, const MipLevel* ml) {
  SubRows r;
  const ULONG bpt = ps->ulBitsPerTexel ? ps->ulBitsPerTexel : 32;
  r.ulTexelsPerWord = 32 / bpt;
  const ULONG b = ml->ulBorder;
  r.ulStart = b + ULONGLONG{ml->ulWidth} * (b + ps->ulY) + ps->ulX;
  r.ulLevelWidth = ml->ulWidth;
  r.ulWidth = ps->ulWidth ? ps->ulWidth : 1;
  r.cRows = ps->ulHeight;
  r.cMaxRowWords = (r.ulWidth + r.ulTexelsPerWord - 1) / r.ulTexelsPerWord + 1;
  return r;
}

// Whether row k lies inside the host copy.
bool RowInHost(const SubRows& r, ULONG k, const MipLevel* ml) {
  return r.First(k) + r.Words(k) <= ml->cHostWords;
}

}  // namespace

VOID TXUpdateTextureReadMode(PDEV*, TexTargetState* pts) {
  ULONG bits = 0;
  bits |= pts->ulWrapS == TEX_WRAP_REPEAT ? 0x40000u : pts->ulWrapS == TEX_WRAP_2902 ? 0x80000u : 0;
  bits |= pts->ulWrapT == TEX_WRAP_REPEAT ? 0x100000u : pts->ulWrapT == TEX_WRAP_2902 ? 0x200000u : 0;
  pts->ulReadModeWrap = bits;
}

VOID TX_SetupState(TexDownloadState* ps, MipLevel* pLevel, PULONG pulOut) {
  pLevel->ulAddress = getTextureLBAddress(ps->ppdev, pLevel->lBlock, pLevel->ulPool);
  const ULONG lb = ps->ulLog2BitsPerTexel, lw = pLevel->ulWidthLog2, lh = pLevel->ulHeightLog2;
  ULONG rm = 1 | lw << 1 | lh << 5 | lb << 9;
  if (pLevel->ulBorder) rm |= 0x1000;
  if (!DisableTexturePatching && !(lb + lw >= 5 && lb + lw <= 9)) rm |= 0x2000;
  if (ps->ptm && ps->ptm->ulDimension == 2) rm |= 0x400000;
  rm |= 0x800000;
  pLevel->ulReadMode = rm;
  if (pLevel->ulPool == TEX_POOL_TRANSIENT && pulOut) {
    const LONG v = static_cast<LONG>(lb + lw) - 10;
    *pulOut = DisableTexturePatching || v < 0 ? 0 : static_cast<ULONG>(v) << 22 | 0x80000u;
  }
}

LONG TX_UpdateTmapData(TexDownloadState* ps, ULONG cWords, ULONG cAlloc) {
  PDEV* ppdev = ps->ppdev;
  MipLevel* ml = ps->pLevel;
  if (!ml) return GLS_TEX_NO_TEXTURE;
  if (lTexAllocLevelBlock(ppdev, ml, cAlloc, ps->ptm, ps->ulLevel) != GLS_SUCCESS) return GLS_TEX_NO_MEMORY;
  PULONG host = pulTexNewLevelHost(ppdev, ml, cWords, kTag);
  if (!host) return 0;
  if (ps->pvData) std::memcpy(host, ps->pvData, 4ull * cWords);
  TX_SetupState(ps, ml, &ml->ulPPCode);
  if (ml->ulAddress && ps->pvData && ps->pfnDownload) ps->pfnDownload(ps, ml, cWords, host);
  return lTexPoolStatus(ml);
}

LONG TX_DownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData) {
  PDEV* ppdev = ps->ppdev;
  Setup(ppdev, ps->prc, pLevel->ulAddress);
  TX_StreamTextureData(ppdev, pvData, cWords);
  Restore(ppdev, ps->prc);
  return GLS_SUCCESS;
}

LONG GammaDmaDownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData) {
  PDEV* ppdev = ps->ppdev;
  if (!pvData || !cWords) return -1;
  // The Gamma reads the level from memory of the driver's own that it
  // already addresses (a DMA buffer), never from an address the client
  // gave: the texels are copied there first. A buffer shorter than the
  // level is a short lock.
  TexDmaBuffer b;
  if (!bTexGetDmaBuffer(ppdev, ps->prc, &b)) return -1;
  const ULONGLONG want = 4ull * cWords;
  const ULONGLONG locked = 4ull * b.cWords < want ? 4ull * b.cWords : want;
  const ULONGLONG texels = static_cast<ULONGLONG>(pLevel->ulWidth) * pLevel->ulHeight;
  const ULONGLONG bytes = texels ? locked / texels : 0;
  // Whole texels of 1, 2 or 4 bytes in lines of whole words, and a
  // rectangle the control word can hold.
  if (locked < want || !texels || bytes * texels != locked || (bytes != 1 && bytes != 2 && bytes != 4) ||
      (pLevel->ulWidth * bytes) % 4 || pLevel->ulWidth > 0xFFF || pLevel->ulHeight > 0xFFF) {
    vTexPutDmaBuffer(ppdev, &b);
    return -1;
  }
  std::memcpy(b.pul, pvData, static_cast<size_t>(want));
  const bool agp = (ppdev->GLINT_CAPS & GLINT_CAPS_AGP) != 0;
  if (agp) T_GLintCtrlRegWrite(ppdev, GLINT_DMA_CONTROL, 0);
  const ULONG b1 = static_cast<ULONG>(bytes) - 1;
  const ULONG control = pLevel->ulWidth | pLevel->ulHeight << 12 | (b1 & 3) << 24 | 0x4000000u |
                        (static_cast<ULONG>(locked) & 0xE0000000u);
  vTexReg(ppdev, TEXTAG_GAMMA_RECT_ADDRESS, b.ulBus);
  vTexReg(ppdev, TEXTAG_GAMMA_RECT_PITCH, pLevel->ulWidth * static_cast<ULONG>(bytes));
  vTexReg(ppdev, TEXTAG_GAMMA_RECT_TARGET, TEXTAG_TEXTURE_DATA);
  vTexReg(ppdev, TEXTAG_GAMMA_RECT_CONTROL, control);
  Restore(ppdev, ps->prc);
  // The buffer goes back once the Gamma has read it (the wait is bounded).
  bTexDmaIdle(ppdev);
  if (agp) T_GLintCtrlRegWrite(ppdev, GLINT_DMA_CONTROL, 6);
  vTexPutDmaBuffer(ppdev, &b);
  return 1;
}

LONG TX_DmaDownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData) {
  PDEV* ppdev = ps->ppdev;
  bool bSetUp = false;
  if ((ppdev->flChipClass & CC_GAMMA_FIFO) && cWords > TEX_GAMMA_DMA_MIN_WORDS) {
    Setup(ppdev, ps->prc, pLevel->ulAddress);
    if (GammaDmaDownloadTexture(ps, pLevel, cWords, pvData) == 1) return GLS_SUCCESS;
    bSetUp = true;
  }
  TexDmaBuffer b;
  if (!bTexGetDmaBuffer(ppdev, ps->prc, &b)) {
    if (!bSetUp) return TX_DownloadTexture(ps, pLevel, cWords, pvData);
    TX_StreamTextureData(ppdev, pvData, cWords);
    Restore(ppdev, ps->prc);
    return GLS_SUCCESS;
  }
  if (!bSetUp) Setup(ppdev, ps->prc, pLevel->ulAddress);
  const auto* src = static_cast<const ULONG*>(pvData);
  const ULONG restore[6] = {GLTAG_LB_WINDOW_BASE, RestoredLBBase(ppdev, ps->prc), GLTAG_WAIT_FOR_COMPLETION, 0,
                            TEXTAG_TEXTURE_DOWNLOAD_OFFSET, 0};
  // The buffer less the restore list when borrowed, made odd: a chunk with
  // its hold header is an even number of words.
  ULONG room = b.cWords - (b.bBorrowed ? 6 : 0);
  room = (room & ~1u) - 1;
  if (room > TEX_RUN_MAX) room = TEX_RUN_MAX - 1;
  for (ULONG done = 0; done < cWords;) {
    const ULONG n = cWords - done < room ? cWords - done : room;
    const bool last = done + n == cWords;
    b.pul[0] = TEXTAG_TEXTURE_DATA | (n - 1) << 16;
    std::memcpy(b.pul + 1, src + done, 4ull * n);
    ULONG words = n + 1;
    if (last && b.bBorrowed) {
      std::memcpy(b.pul + words, restore, sizeof restore);
      words += 6;
    }
    if (TX_DmaChunk(ppdev, &b, words, !(last && b.bBorrowed)) != 1) break;
    done += n;
  }
  if (b.bBorrowed) {
    vTexPutDmaBuffer(ppdev, &b);
  } else {
    Restore(ppdev, ps->prc);
  }
  return GLS_SUCCESS;
}

LONG TX_DownloadSubTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG, const VOID*) {
  PDEV* ppdev = ps->ppdev;
  if (!pLevel->pulHost) return 0;
  const SubRows r = Rows(ps, pLevel);
  Setup(ppdev, ps->prc, pLevel->ulAddress);
  for (ULONG y = 0; y < r.cRows && RowInHost(r, y, pLevel); ++y) {
    const ULONG at = static_cast<ULONG>(r.First(y));
    vTexReg(ppdev, TEXTAG_TEXTURE_DOWNLOAD_OFFSET, at);
    TX_StreamTextureData(ppdev, pLevel->pulHost + at, r.Words(y));
  }
  Restore(ppdev, ps->prc);
  return GLS_SUCCESS;
}

LONG TX_DmaDownloadSubTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData) {
  PDEV* ppdev = ps->ppdev;
  if (!pLevel->pulHost) return 0;
  TexDmaBuffer b;
  if (!bTexGetDmaBuffer(ppdev, ps->prc, &b)) return TX_DownloadSubTexture(ps, pLevel, cWords, pvData);
  const SubRows r = Rows(ps, pLevel);
  const ULONG packet = r.cMaxRowWords + 3;
  ULONG room = ((b.cWords - (b.bBorrowed ? 6 : 0)) & ~1u) - 1;
  const ULONG perChunk = room / packet;
  if (!perChunk) {
    vTexPutDmaBuffer(ppdev, &b);
    return TX_DownloadSubTexture(ps, pLevel, cWords, pvData);
  }
  Setup(ppdev, ps->prc, pLevel->ulAddress);
  ULONG y = 0;
  while (y < r.cRows) {
    ULONG words = 0;
    for (ULONG k = 0; k < perChunk && y < r.cRows; ++k, ++y) {
      if (!RowInHost(r, y, pLevel)) {
        y = r.cRows;
        break;
      }
      const ULONG at = static_cast<ULONG>(r.First(y)), n = r.Words(y);
      b.pul[words++] = TEXTAG_TEXTURE_DOWNLOAD_OFFSET;
      b.pul[words++] = at;
      b.pul[words++] = TEXTAG_TEXTURE_DATA | (n - 1) << 16;
      std::memcpy(b.pul + words, pLevel->pulHost + at, 4ull * n);
      words += n;
    }
    if (!words) break;
    if (lTexDmaSend(ppdev, &b, words, TRUE) != 1) break;
  }
  vTexPutDmaBuffer(ppdev, &b);
  Restore(ppdev, ps->prc);
  return GLS_SUCCESS;
}

LONG TX_UpdateSubTmapData(TexDownloadState* ps, ULONG, ULONG) {
  MipLevel* ml = ps->pLevel;
  if (!ml || !ml->pulHost) return 0;
  const ULONG bpt = ps->ulBitsPerTexel ? ps->ulBitsPerTexel : 32;
  TX_MergeSubTexture(ml, bpt, ps->ulX, ps->ulY, ps->ulWidth, ps->ulHeight, static_cast<const ULONG*>(ps->pvData));
  TX_SetupState(ps, ml, &ps->ulReloadWord);
  if (!ml->ulAddress || !ps->pfnDownload) return GLS_SUCCESS;
  return ps->pfnDownload(ps, ml, 0, ml->pulHost);
}

LONG TX_ReloadTextureDownload(TexDownloadState* ps, MipLevel* pLevel) {
  PDEV* ppdev = ps->ppdev;
  bTexDmaIdle(ppdev);
  vTexReg(ppdev, TEXTAG_LB_READ_MODE, pLevel->ulPPCode);
  vTexReg(ppdev, GLTAG_WAIT_FOR_COMPLETION, 0);
  PFN_TEX_DOWNLOAD dl = ps->pfnDownload;
  if (ps->bDMA && !anyFreeDMABuffers(ppdev)) dl = glintTexFuncTable.pfnDownload;
  if (dl && pLevel->pulHost) dl(ps, pLevel, pLevel->cHostWords, pLevel->pulHost);
  bTexDmaIdle(ppdev);
  vTexReg(ppdev, TEXTAG_LB_READ_MODE, ps->ulReloadWord);
  return GLS_SUCCESS;
}

LONG SetTextureBaseAddress(PDEV* ppdev, RenderContext* prc, TMap* ptm) {
  if (!ppdev || !ptm) return GLS_SUCCESS;
  const ULONG chip = ulGlintChipCode(ppdev) & 0xFF;
  const TexExtState* t = Tex(ppdev);
  vTexSwitchTo(ppdev, prc);
  bTexDmaIdle(ppdev);
  const MipLevel& l0 = ptm->aLevel[0];
  switch (chip) {
    case GLCHIP_500TX:
      vTexReg(ppdev, TEXTAG_TEXTURE_BASE, l0.ulAddress * 32);
      break;
    case GLCHIP_MX: {
      const ULONG top = ptm->ulHighestLevel > TMAP_MAX_LEVEL ? TMAP_MAX_LEVEL : ptm->ulHighestLevel;
      for (ULONG n = 0; n <= top; ++n)
        if (ptm->aLevel[n].ulAddress) vTexReg(ppdev, TEXTAG_TEXTURE_BASE + n, ptm->aLevel[n].ulAddress * 32);
      break;
    }
    case GLCHIP_PERMEDIA:
    case GLCHIP_PERMEDIA2:
      switch (l0.ulFormat) {
        case TEX_FMT_LUMINANCE:
        case TEX_FMT_CI8: vTexReg(ppdev, TEXTAG_PM_TEXTURE_BASE, l0.ulAddress * 4); break;
        case TEX_FMT_LUMINANCE_ALPHA:
        case TEX_FMT_RGB:
        case TEX_FMT_RGBA:
          vTexReg(ppdev, TEXTAG_PM_TEXTURE_BASE, t && t->bTrueColour16 ? l0.ulAddress * 2 : l0.ulAddress);
          break;
        case TEX_FMT_CI4: vTexReg(ppdev, TEXTAG_PM_TEXTURE_BASE, l0.ulAddress * 8); break;
        default: break;
      }
      break;
    default: break;
  }
  return GLS_SUCCESS;
}

// Texture words through the FIFO in hold-header runs.
LONG TX_StreamTextureData(PDEV* ppdev, const VOID* pvData, ULONG cWords) {
  return lTexStream(ppdev, TEXTAG_TEXTURE_DATA, pvData, cWords, FALSE);
}

// One DMA chunk of a download, built at the start of the buffer.
LONG TX_DmaChunk(PDEV* ppdev, const TexDmaBuffer* pb, ULONG cWords, BOOL bWait) {
  return lTexDmaSend(ppdev, pb, cWords, bWait);
}

// Writes a sub-image of ulWidth x ulHeight texels (rows of whole bytes) into
// the level's host copy at (ulX, ulY) inside its border, texel by texel by
// bits per texel; the texels outside the sub-image keep their values.
// Answers the words per merged row.
ULONG TX_MergeSubTexture(MipLevel* ml, ULONG bpt, ULONG ulX, ULONG ulY, ULONG ulWidth, ULONG ulHeight,
                         const ULONG* src) {
  const ULONG b = ml->ulBorder;
  // The client's rows are whole bytes.
  const ULONGLONG rowBitsSrc = ((ULONGLONG)ulWidth * bpt + 7) / 8 * 8;
  // Merge the sub-image into the host copy texel by texel (positions by
  // bits per texel); the texels outside it keep their values.
  const ULONGLONG hostBits = 32ull * ml->cHostWords;
  for (ULONG y = 0; y < ulHeight; ++y) {
    for (ULONG x = 0; x < ulWidth; ++x) {
      const ULONGLONG sbit = y * rowBitsSrc + (ULONGLONG)x * bpt;
      const ULONG sv = (src[sbit / 32] >> (sbit % 32)) & (bpt == 32 ? ~0u : (1u << bpt) - 1);
      const ULONGLONG texel = (ULONGLONG)(y + ulY + b) * ml->ulWidth + (x + ulX + b);
      const ULONGLONG dbit = texel * bpt;
      if (dbit + bpt > hostBits) continue;
      ULONG& w = ml->pulHost[dbit / 32];
      const ULONG mask = (bpt == 32 ? ~0u : (1u << bpt) - 1) << (dbit % 32);
      w = (w & ~mask) | ((sv << (dbit % 32)) & mask);
    }
  }
  return static_cast<ULONG>((static_cast<ULONGLONG>(ulWidth) * bpt + 31) / 32);
}
