// The texture downloads of the PERMEDIA class (textures in frame-buffer
// memory, level 0 only): placing a level, sub-images, reloads of transient
// levels, and the two download forms (a reload form through the texture
// address and data tags, a drawing form that draws the texels as a
// host-data rectangle), by FIFO or DMA, with the PERMEDIA 2 bypass DMA for
// 8-bit textures.
//
// The drawing form loads the level's row pitch into FBReadMode for the
// rectangle and puts the level's base into FBPixelOffset (FBWindowBase 0:
// the chip adds both), and sets the pixel size in both the write and the
// read pixel-size tags; everything is restored afterwards.
#include <cstring>

#include "texdl.h"

TexFuncTable permediaTexFuncTable = {FX_DownloadTexture,       FX_DmaDownloadTexture, FX_DownloadTexture,
                                     FX_DmaDownloadTexture,    FX_ReloadTextureDownload, FX_UpdateTmapData,
                                     FX_UpdateSubTmapData};

namespace {

constexpr ULONG kTag = 0x6D507854;  // "TxPm"

TexExtState* Tex(PDEV* ppdev) { return ppdev && ppdev->pGlintExt ? pTexExt(ppdev->pGlintExt) : nullptr; }
bool TrueColour16(PDEV* ppdev) {
  const TexExtState* t = Tex(ppdev);
  return t && t->bTrueColour16;
}
bool Is8Bit(ULONG f) { return f == TEX_FMT_LUMINANCE || f == TEX_FMT_CI8; }
bool IsColour(ULONG f) { return f >= TEX_FMT_LUMINANCE_ALPHA && f <= TEX_FMT_RGBA; }

ULONG Log2(ULONG v) {
  ULONG n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

ULONG PPCode(ULONG ulPitch) {
  ULONG p0 = 0, p1 = 0, p2 = 0;
  DeterminePPCode(ulPitch, &p0, &p1, &p2);
  return p2 << 6 | p1 << 3 | p0;
}

struct Pair {
  ULONG tag, value;
};
struct RegList {
  Pair a[24];
  ULONG n = 0;
  void Add(ULONG t, ULONG v) {
    if (n < 24) a[n++] = Pair{t, v};
  }
};

ULONG WriteMaskTag(PDEV* ppdev) {
  const GlintInfo* gli = ppdev->pGLInfo;
  return gli && (gli->flFlags & GLI_HW_WRITE_MASK) ? GLTAG_FB_HW_WRITE_MASK : GLTAG_FB_SOFTWARE_WRITE_MASK;
}

// How the drawing form sends a level or sub-image.
struct DrawForm {
  ULONG ulPixelSize = 2, ulBase = 0, ulRectWidth = 0, cWordsSent = 0;
  bool bBytes = false;
};

DrawForm Form(PDEV* ppdev, const TexDownloadState* ps, const MipLevel* ml, ULONG cWords) {
  DrawForm f;
  const ULONG fmt = ml->ulFormat;
  f.ulRectWidth = ps->ulWidth;
  if (Is8Bit(fmt) || fmt == TEX_FMT_CI4) {
    f.ulPixelSize = 0;
    f.ulBase = ml->ulAddress * 4;
    f.bBytes = true;
    f.cWordsSent = cWords * 4;
    if (fmt == TEX_FMT_CI4) f.ulRectWidth = (ps->ulWidth + 1) / 2;
  } else if (TrueColour16(ppdev)) {
    f.ulPixelSize = 1;
    f.ulBase = ml->ulAddress * 2;
    f.cWordsSent = cWords;
  } else {
    f.ulBase = ml->ulAddress;
    f.cWordsSent = cWords;
  }
  // Never more texels than the rectangle holds.
  const ULONGLONG cells = static_cast<ULONGLONG>(f.ulRectWidth) * ps->ulHeight;
  if (f.cWordsSent > cells) f.cWordsSent = static_cast<ULONG>(cells);
  return f;
}

VOID SetupList(PDEV* ppdev, const TexDownloadState* ps, const MipLevel* ml, const DrawForm& f, bool bReloadForm,
               RegList* set, RegList* restore) {
  RenderContext* prc = ps->prc;
  const ULONG mask = WriteMaskTag(ppdev);
  const LONG screen = wgl_GetcPelSize(ppdev->ulBitsPerPixel);
  if (bReloadForm) {
    set->Add(TEXTAG_TEXTURE_DOWNLOAD_OFFSET, ml->ulAddress);
    set->Add(mask, 0xFFFFFFFFu);
    restore->Add(GLTAG_WAIT_FOR_COMPLETION, 0);
    restore->Add(mask, prc ? prc->ulWriteMask : 0xFFFFFFFFu);
    return;
  }
  const ULONG x = ps->ulKind == TEX_KIND_SUBIMAGE ? ps->ulX : 0, y = ps->ulKind == TEX_KIND_SUBIMAGE ? ps->ulY : 0;
  set->Add(TEXTAG_PM_WRITE_PIXEL_SIZE, f.ulPixelSize);
  set->Add(GLTAG_FB_READ_PIXEL, f.ulPixelSize);
  set->Add(GLTAG_SCISSOR_MODE, 0);
  set->Add(mask, 0xFFFFFFFFu);
  set->Add(GLTAG_FB_READ_MODE, ml->ulPPCode);
  set->Add(GLTAG_FB_PIXEL_OFFSET, f.ulBase);
  set->Add(GLTAG_FB_WINDOW_BASE, 0);
  set->Add(GLTAG_START_X_DOM, x << 16);
  set->Add(GLTAG_DX_DOM, 0);
  set->Add(GLTAG_START_X_SUB, (x + f.ulRectWidth) << 16);
  set->Add(GLTAG_DX_SUB, 0);
  set->Add(GLTAG_START_Y, y << 16);
  set->Add(GLTAG_DY, 0x10000);
  set->Add(GLTAG_COUNT, ps->ulHeight);
  set->Add(GLTAG_RENDER, GLRENDER_HOST_COLOR);
  restore->Add(TEXTAG_PM_WRITE_PIXEL_SIZE, static_cast<ULONG>(screen));
  restore->Add(GLTAG_FB_READ_PIXEL, static_cast<ULONG>(screen));
  restore->Add(GLTAG_SCISSOR_MODE, 3);
  restore->Add(mask, prc ? prc->ulWriteMask : 0xFFFFFFFFu);
  restore->Add(GLTAG_FB_READ_MODE, ppdev->pGlintExt->ulFBReadMode);
  restore->Add(GLTAG_FB_WINDOW_BASE, prc ? prc->aulFBWindowBase[0] : 0);
  restore->Add(GLTAG_WAIT_FOR_COMPLETION, 0);
}

VOID WriteList(PDEV* ppdev, const RegList& l) {
  for (ULONG i = 0; i < l.n; ++i) vTexReg(ppdev, l.a[i].tag, l.a[i].value);
}

VOID RestorePixelOffset(PDEV* ppdev, const TexDownloadState* ps, bool bReloadForm) {
  if (!bReloadForm && ps->prc) UpdateFBPixelOffsetReg(ppdev, ps->prc);
}

// The bypass size register: rows and width in bytes, 12 bits each.
constexpr ULONG kBypassSizeMax = 0xFFF;

ULONG BypassWidth(const MipLevel* ml) { return ml->ulWidth ? ml->ulWidth : 1; }
ULONG BypassRows(const MipLevel* ml) { return ml->ulHeight ? ml->ulHeight : 1; }

// Whether the bypass can carry the level from buffer b: a whole row fits
// the buffer and the size register, and the texels given hold every row.
bool BypassFits(const MipLevel* ml, ULONG cWords, const TexDmaBuffer& b) {
  const ULONGLONG width = BypassWidth(ml), bytes = 4ull * (b.cWords & ~1u);
  return width <= kBypassSizeMax && width <= bytes && width * BypassRows(ml) <= 4ull * cWords;
}

// The PERMEDIA 2 bypass DMA: 8-bit texels straight into memory in chunks
// of whole rows (BypassFits holds).
VOID Bypass(PDEV* ppdev, const MipLevel* ml, const BYTE* pb, TexDmaBuffer& b) {
  const TexExtState* t = Tex(ppdev);
  const ULONG width = BypassWidth(ml);
  const ULONG rows = BypassRows(ml);
  ULONG perChunk = ((b.cWords & ~1u) * 4 / width) & ~1u;
  if (!perChunk) perChunk = 1;  // one row still fits
  if (perChunk > kBypassSizeMax) perChunk = kBypassSizeMax & ~1u;
  const ULONG pitch = width < 32 ? 32 : 1u << Log2(width);
  ULONG mode = 1 | (t && t->bP2BypassPatch ? 0x80u : 0) | (PPCode(pitch) & 0x1FF) << 8;
  T_GLintSync(ppdev);
  T_GLintCtrlRegWrite(ppdev, GLINT_BYPASS_DMA_ADDRESS, b.ulBus);
  T_GLintCtrlRegWrite(ppdev, GLINT_BYPASS_DMA_STRIDE, width);
  T_GLintCtrlRegWrite(ppdev, GLINT_BYPASS_DMA_BYTE_MASK, 0xF000F);
  ULONG address = ml->ulAddress * 4;
  for (ULONG done = 0; done < rows;) {
    const ULONG n = rows - done < perChunk ? rows - done : perChunk;
    std::memcpy(b.pul, pb + static_cast<size_t>(done) * width, static_cast<size_t>(n) * width);
    T_GLintCtrlRegWrite(ppdev, GLINT_BYPASS_DMA_SIZE, n << 16 | width);
    ULONG m = mode, a = address;
    if (t && t->bP2BypassPatch && (a & 0x3FF)) {
      m |= (a & 0x1F) << 17 | ((a >> 5) & 0x1F) << 22;
      a &= ~0x3FFu;
    }
    T_GLintCtrlRegWrite(ppdev, GLINT_BYPASS_DMA_MEM_ADDRESS, a);
    T_GLintCtrlRegWrite(ppdev, GLINT_BYPASS_DMA_CONTROL, m);
    // The chip clears the busy bits when the rows are in memory; a chip
    // that never does fails the wait instead of hanging the escape.
    if (!bGlintWaitUntil(ppdev, [&] { return (T_GLintCtrlRegRead(ppdev, GLINT_BYPASS_DMA_CONTROL) & 3) == 0; }))
      break;
    address += n * width;
    done += n;
  }
  vTexPutDmaBuffer(ppdev, &b);
}

}  // namespace

LONG FX_DownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData) {
  PDEV* ppdev = ps->ppdev;
  const bool reloadForm = ps->bReload;
  if (!reloadForm) vTexSwitchTo(ppdev, ps->prc);
  bTexDmaIdle(ppdev);
  RegList set, restore;
  const DrawForm f = Form(ppdev, ps, pLevel, cWords);
  SetupList(ppdev, ps, pLevel, f, reloadForm, &set, &restore);
  WriteList(ppdev, set);
  if (reloadForm)
    FX_StreamHostData(ppdev, TEXTAG_TEXTURE_DATA, pvData, cWords, FALSE);
  else
    FX_StreamHostData(ppdev, GLTAG_COLOR, pvData, f.cWordsSent, f.bBytes);
  WriteList(ppdev, restore);
  RestorePixelOffset(ppdev, ps, reloadForm);
  return GLS_SUCCESS;
}

LONG FX_DmaDownloadTexture(TexDownloadState* ps, MipLevel* pLevel, ULONG cWords, const VOID* pvData) {
  PDEV* ppdev = ps->ppdev;
  // The bypass takes whole levels; a sub-image is drawn.
  const bool bypass = ps->bBypass && ps->ulKind == TEX_KIND_LEVEL;
  const bool reloadForm = ps->bReload || bypass;
  if (!reloadForm) vTexSwitchTo(ppdev, ps->prc);
  bTexDmaIdle(ppdev);
  TexDmaBuffer b;
  const bool buffer = bTexGetDmaBuffer(ppdev, ps->prc, &b);
  if (buffer && bypass && BypassFits(pLevel, cWords, b)) {
    Bypass(ppdev, pLevel, static_cast<const BYTE*>(pvData), b);
    return GLS_SUCCESS;
  }
  if (!buffer || bypass) {
    // No buffer, or a level the bypass cannot carry: the texels are drawn
    // through the FIFO.
    vTexPutDmaBuffer(ppdev, &b);
    TexDownloadState fifo = *ps;
    fifo.bBypass = 0;
    return FX_DownloadTexture(&fifo, pLevel, cWords, pvData);
  }
  RegList set, restore;
  const DrawForm f = Form(ppdev, ps, pLevel, cWords);
  SetupList(ppdev, ps, pLevel, f, reloadForm, &set, &restore);
  WriteList(ppdev, set);
  const ULONG tag = reloadForm ? TEXTAG_TEXTURE_DATA : GLTAG_COLOR;
  const ULONG total = reloadForm ? cWords : f.cWordsSent;
  const bool bytes = !reloadForm && f.bBytes;
  const auto* pw = static_cast<const ULONG*>(pvData);
  const auto* pby = static_cast<const BYTE*>(pvData);
  ULONG chunk = b.cWords - 1 - (b.bBorrowed ? 2 * restore.n : 0);
  chunk &= ~1u;
  if (chunk > TEX_RUN_MAX) chunk = TEX_RUN_MAX;
  bool restored = false;
  for (ULONG done = 0; done < total && chunk;) {
    const ULONG n = total - done < chunk ? total - done : chunk;
    const bool last = done + n == total;
    b.pul[0] = tag | (n - 1) << 16;
    for (ULONG i = 0; i < n; ++i) b.pul[1 + i] = bytes ? pby[done + i] : pw[done + i];
    ULONG words = n + 1;
    if (last && b.bBorrowed) {
      for (ULONG i = 0; i < restore.n; ++i) {
        b.pul[words++] = restore.a[i].tag;
        b.pul[words++] = restore.a[i].value;
      }
      restored = true;
    }
    if (FX_DmaChunk(ppdev, &b, words, !(last && b.bBorrowed)) != 1) break;
    done += n;
  }
  // The borrowed buffer stays away from other users until its last
  // transfer is done.
  if (b.bBorrowed) bTexDmaIdle(ppdev);
  vTexPutDmaBuffer(ppdev, &b);
  if (!restored) WriteList(ppdev, restore);
  RestorePixelOffset(ppdev, ps, reloadForm);
  return GLS_SUCCESS;
}

LONG FXUploadTextureRaw(PDEV* ppdev, RenderContext*, MipLevel* pLevel) {
  // Texture memory is frame-buffer memory on this class: once the chip is
  // idle the converted level is read back from the frame buffer itself,
  // exactly the host copy's size from the level's address.
  if (!pLevel->pulHost || !pLevel->ulAddress || !ppdev->pvFrameBuffer) return GLS_SUCCESS;
  T_GLintSync(ppdev);
  const ULONGLONG end = (static_cast<ULONGLONG>(pLevel->ulAddress) + pLevel->cHostWords) * 4;
  const ULONGLONG fb = static_cast<ULONGLONG>(ppdev->pGLInfo ? ppdev->pGLInfo->ul3DOffset + ppdev->pGLInfo->ul3DSize
                                                             : 0) * 4;
  if (end > fb) return GLS_SUCCESS;
  std::memcpy(pLevel->pulHost, static_cast<const BYTE*>(ppdev->pvFrameBuffer) + 4ull * pLevel->ulAddress,
              4ull * pLevel->cHostWords);
  ppdev->pGlintExt->ulReadClipSerial = 0;
  return GLS_SUCCESS;
}

LONG FX_UpdateTmapData(TexDownloadState* ps, ULONG cWords, ULONG cAlloc) {
  PDEV* ppdev = ps->ppdev;
  MipLevel* ml = ps->pLevel;
  if (ps->ulLevel != 0) return GLS_SUCCESS;
  if (!ml) return GLS_TEX_NO_TEXTURE;
  if (!ps->prc->pwnd || ps->prc->pwnd->ulMagic != OGLWINDOW_MAGIC) return GLS_BAD_WINDOW;
  const ULONG fmt = ml->ulFormat;
  if (IsColour(fmt) && TrueColour16(ppdev)) cAlloc = (cAlloc + 1) / 2;
  if (lTexAllocLevelBlock(ppdev, ml, cAlloc, ps->ptm, 0) != GLS_SUCCESS) return GLS_TEX_NO_MEMORY;
  ml->ulAddress = getTextureLBAddress(ppdev, ml->lBlock, ml->ulPool);
  if (!ml->ulAddress && fmt != TEX_FMT_CI4) {
    if (!ReleaseTransientMemory(ppdev, ml->lBlock, cAlloc)) return GLS_TEX_NO_MEMORY;
    ml->ulAddress = getTextureLBAddress(ppdev, ml->lBlock, ml->ulPool);
  }
  if (ml->ulPool == TEX_POOL_TRANSIENT) {
    PULONG host = pulTexNewLevelHost(ppdev, ml, cAlloc, kTag);
    if (!host) return 0;
    if (fmt == TEX_FMT_CI4 && ps->pvData) std::memcpy(host, ps->pvData, 4ull * (cWords < cAlloc ? cWords : cAlloc));
  }
  const ULONG lw = ml->ulWidthLog2;
  const ULONG e = fmt == TEX_FMT_CI4 ? (lw ? lw - 1 : 0) : lw;
  ml->ulPPCode = PPCode(e < 5 ? 32 : 1u << e);
  if (ml->ulAddress && ps->pvData && ps->pfnDownload) {
    ps->pfnDownload(ps, ml, cWords, ps->pvData);
    if (ml->ulPool == TEX_POOL_TRANSIENT && fmt != TEX_FMT_CI4) FXUploadTextureRaw(ppdev, ps->prc, ml);
  }
  return lTexPoolStatus(ml);
}

LONG FX_UpdateSubTmapData(TexDownloadState* ps, ULONG cWords, ULONG) {
  PDEV* ppdev = ps->ppdev;
  MipLevel* ml = ps->pLevel;
  if (ps->ulLevel != 0) return GLS_SUCCESS;
  if (!ml) return GLS_TEX_NO_TEXTURE;
  if (!ps->prc->pwnd || ps->prc->pwnd->ulMagic != OGLWINDOW_MAGIC) return GLS_BAD_WINDOW;
  if (ml->ulPool == TEX_POOL_TRANSIENT) ReloadTexTransient(ppdev, ps->prc, ps->ulHandle, ps->bAllLevels, ps->ulReloadWord);
  if (!ml->ulAddress || !ps->pfnDownload) return GLS_SUCCESS;
  const LONG r = ps->pfnDownload(ps, ml, cWords, ps->pvData);
  // The reload source follows the board: a transient level's host copy is
  // read again after the sub-image changed it (a 4-bit level's too, whose
  // copy the placement took from the client's texels).
  if (ml->ulPool == TEX_POOL_TRANSIENT) FXUploadTextureRaw(ppdev, ps->prc, ml);
  return r;
}

LONG FX_ReloadTextureDownload(TexDownloadState* ps, MipLevel* pLevel) {
  PFN_TEX_DOWNLOAD dl = anyFreeDMABuffers(ps->ppdev) ? ps->pfnDownload : permediaTexFuncTable.pfnDownload;
  if (!dl || !pLevel->pulHost) return GLS_SUCCESS;
  return dl(ps, pLevel, pLevel->cHostWords, pLevel->pulHost);
}

LONG FXDownloadTextureRaw(PDEV* ppdev, ULONG ulAddress, ULONG cWords, const ULONG* pulWords) {
  if (!ppdev || (!pulWords && cWords)) return 0;
  bTexDmaIdle(ppdev);
  vTexReg(ppdev, TEXTAG_TEXTURE_DOWNLOAD_OFFSET, ulAddress);
  lTexStream(ppdev, TEXTAG_TEXTURE_DATA, pulWords, cWords, FALSE);
  vTexReg(ppdev, GLTAG_WAIT_FOR_COMPLETION, 0);
  return GLS_SUCCESS;
}

// The host data of a download (reload or drawing form) through the FIFO.
LONG FX_StreamHostData(PDEV* ppdev, ULONG ulTag, const VOID* pvData, ULONG cWords, BOOL bBytes) {
  return lTexStream(ppdev, ulTag, pvData, cWords, bBytes);
}

// One DMA chunk of a download, built at the start of the buffer.
LONG FX_DmaChunk(PDEV* ppdev, const TexDmaBuffer* pb, ULONG cWords, BOOL bWait) {
  return lTexDmaSend(ppdev, pb, cWords, bWait);
}
