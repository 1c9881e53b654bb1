// The steps the download procedures of both chip classes share: the chip
// on the context's registers, the DMA-idle wait, register writes, hold
// header runs through the FIFO, and the DMA buffer a download borrows.
#pragma once
#include "glintstream.h"
#include "gltex.h"

#define TEXTAG_LB_TEXTURE_SETUP 0x092u
#define TEXTAG_TEXTURE_BASE 0x0A0u      // TX: level 0 (MX: 0x0A0 + level)
#define TEXTAG_PM_TEXTURE_BASE 0x0B0u
#define TEXTAG_LB_READ_MODE 0x110u
// TEXTAG_TEXTURE_DATA and TEXTAG_TEXTURE_DOWNLOAD_OFFSET: glinthw.h.
#define TEXTAG_PM_WRITE_PIXEL_SIZE 0x15Bu
#define TEXTAG_DMA_ADDRESS_GAMMA 0x530u
#define TEXTAG_DMA_COUNT_GAMMA 0x531u
#define TEXTAG_GAMMA_RECT_CONTROL 0x535u  // width | height << 12 | (bytes - 1) << 24: starts it
#define TEXTAG_GAMMA_RECT_ADDRESS 0x536u
#define TEXTAG_GAMMA_RECT_PITCH 0x537u    // bytes from line to line
#define TEXTAG_GAMMA_RECT_TARGET 0x538u   // the tag each word goes to
#define TEX_GAMMA_DMA_MIN_WORDS 4096u     // the rectangle DMA is tried above this
#define TEX_RUN_MAX 0x8000u                // words of one hold-header run

// The chip on the render context's register context.
VOID vTexSwitchTo(PDEV* ppdev, RenderContext* prc);
// Waits for DMA idle (bounded); FALSE when the chip never went idle.
BOOL bTexDmaIdle(PDEV* ppdev);
// One register write with its FIFO room.
VOID vTexReg(PDEV* ppdev, ULONG ulTag, ULONG ulValue);
// cWords words with data tag ulTag in hold-header runs of at most
// TEX_RUN_MAX; bBytes sends every byte of the source as one word. 1, or -1
// when the chip never made room.
LONG lTexStream(PDEV* ppdev, ULONG ulTag, const VOID* pvData, ULONG cWords, BOOL bBytes);

// A DMA buffer for a download: a borrowed pool buffer, else the context's
// own command buffer after its header when the client has no view of it;
// FALSE: none (the download goes through the FIFO).
typedef struct _TexDmaBuffer {
  PULONG pul;          // kernel address of the first usable word
  ULONG ulBus;         // its bus address
  ULONG cWords;        // usable words
  BOOL bBorrowed;
  ULONG ulKey;         // the pool buffer's key (bus address) while borrowed
} TexDmaBuffer;
BOOL bTexGetDmaBuffer(PDEV* ppdev, RenderContext* prc, TexDmaBuffer* pb);
VOID vTexPutDmaBuffer(PDEV* ppdev, TexDmaBuffer* pb);
// One transfer of cWords words at the start of the buffer; with bWait the
// call returns once the chip has taken them. 1 or -1.
LONG lTexDmaSend(PDEV* ppdev, const TexDmaBuffer* pb, ULONG cWords, BOOL bWait);

// A level's texture-memory block of cAlloc words from the pools; on
// failure the level has no pool, address or block words. GLS_SUCCESS or
// GLS_TEX_NO_MEMORY.
LONG lTexAllocLevelBlock(PDEV* ppdev, MipLevel* ml, ULONG cAlloc, TMap* ptm, ULONG ulLevel);
// A new zeroed host copy of cWords words (at least one) in place of the
// level's old one; NULL when there is no memory, the level's block then
// given back and the level left with no pool or address.
PULONG pulTexNewLevelHost(PDEV* ppdev, MipLevel* ml, ULONG cWords, ULONG ulTag);
// What a download tells of the level's pool: GLS_SUCCESS in texture
// memory, GLS_TEX_TRANSIENT in the transient pool, else GLS_TEX_NO_MEMORY.
LONG lTexPoolStatus(const MipLevel* ml);
// The downloads' own names for the two transports.
LONG FX_StreamHostData(PDEV* ppdev, ULONG ulTag, const VOID* pvData, ULONG cWords, BOOL bBytes);
LONG FX_DmaChunk(PDEV* ppdev, const TexDmaBuffer* pb, ULONG cWords, BOOL bWait);
LONG TX_StreamTextureData(PDEV* ppdev, const VOID* pvData, ULONG cWords);
LONG TX_DmaChunk(PDEV* ppdev, const TexDmaBuffer* pb, ULONG cWords, BOOL bWait);
ULONG TX_MergeSubTexture(MipLevel* ml, ULONG bpt, ULONG ulX, ULONG ulY, ULONG ulWidth, ULONG ulHeight,
                         const ULONG* src);
