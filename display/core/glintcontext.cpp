// The saved GLINT register contexts of each board, and which one the chip
// holds. The 2-D code, every OpenGL render context, the extension's 3-D
// and blit contexts and the client library each own one; a switch waits
// until the engine is idle, reads every register of the loaded context
// back from the chip and writes the incoming one's, in groups of 16. A
// Gamma's own hidden context travels as an image: dumped through its
// output (by DMA into the locked image or the line buffer, else through
// the output FIFO) and restored as a command stream (by DMA, else through
// the input FIFO).
//
// Every wait here is bounded: a chip that never answers fails the wait
// (counted in the PDEV) and the switch goes on, leaving the chip usable.
//
// The hand-over of the chip between its owners (the syncs on an owner
// change and the 2-D context's validation) is here too: it loads the
// contexts, and the command stream below knows none of them.
#include <array>
#include <cstring>

#include "gfxhw.h"
#include "gfxrec.h"
#include "hal.h"
#include "trovad.h"

namespace {

constexpr ULONG kChip300SX = 1, kChip500TX = 2, kChipPermedia = 4, kChipMX = 6, kChipP2 = 7;
constexpr ULONG kMxClockDefault = 0x10000;
constexpr ULONG kFilterDumpDma = 0x8000;   // FilterMode: the Gamma context goes to its output DMA
constexpr ULONG kFilterFeedback = 0xC000;  // FilterMode: data and end tags reach the output FIFO
constexpr ULONG kGammaDumpArm = 2;         // 0xC50: armed for a dump; bit 1 set again when it is done
constexpr ULONG kFifoDisconnectOn = 3;
constexpr ULONG kLoadGroup = 16;
constexpr ULONG kDualWords = 32, kDualWordsWide = 34;
constexpr ULONG kDualTagWide0 = 0x16, kDualTagWide1 = 0x156;
constexpr ULONG kBroadcastBoth = 3, kBroadcastChip1 = 2;
constexpr ULONG kGammaHeaderWords = 3;
constexpr ULONG kDelayLoop = 100;

// ---- Default tag lists ----

struct TagRange {
  // Both ends are inclusive, so {0x0, 0x6} stands for seven tags and a single tag is written with
  // first equal to last.
  USHORT first, last;
};

// The set-up block that closes every list: the set-up chip's registers,
// then BroadcastMask.
constexpr TagRange kSetUpBlock[] = {{0x230, 0x23C}, {0x240, 0x24C}, {0x250, 0x25C}, {0x260, 0x260}, {0x26F, 0x26F}};

// The order of a list matters as well as its content: Save reads the registers in this order and
// Load writes them back in it. The set-up block is not repeated here, because MakeList appends it
// to every list.
constexpr TagRange k500TX[] = {
    {0x0, 0x6},     {0x10, 0x14},   {0x30, 0x36},   {0x39, 0x39},   {0x40, 0x5F},   {0xCD, 0xCD},   {0xD0, 0xD6},
    {0xF0, 0xFD},   {0x100, 0x101}, {0x110, 0x112}, {0x117, 0x117}, {0x130, 0x13C}, {0x118, 0x119}, {0x150, 0x152},
    {0x156, 0x156}, {0x102, 0x105}, {0x157, 0x159}, {0x180, 0x183}, {0x185, 0x187}, {0x11E, 0x11E}, {0x15, 0x16},
    {0x18, 0x18},   {0x18E, 0x18E}, {0x18D, 0x18D}, {0xD9, 0xDE},   {0x15F, 0x15F}, {0x108, 0x108}, {0x71, 0x71},
    {0x74, 0x74},   {0x77, 0x77},   {0x72, 0x72},   {0x75, 0x75},   {0x78, 0x78},   {0x76, 0x76},   {0x73, 0x73},
    {0x79, 0x79},   {0x70, 0x70},   {0x90, 0x90},   {0x82, 0x83},   {0xA0, 0xA1},   {0x1D0, 0x1D0}, {0x1D2, 0x1D2},
    {0x1D1, 0x1D1}, {0x1D3, 0x1DF}, {0x92, 0x92},   {0x91, 0x91},   {0x95, 0x95}};

constexpr TagRange kMX[] = {
    {0x0, 0x6},     {0x10, 0x14},   {0x30, 0x36},   {0x39, 0x39},   {0x40, 0x5F},   {0xCD, 0xCD},   {0xD0, 0xD6},
    {0xF0, 0xFD},   {0x100, 0x101}, {0x110, 0x112}, {0x117, 0x117}, {0x130, 0x13C}, {0x118, 0x119}, {0x150, 0x152},
    {0x156, 0x156}, {0x102, 0x105}, {0x157, 0x159}, {0x180, 0x183}, {0x185, 0x187}, {0x11E, 0x11F}, {0x15, 0x16},
    {0x18, 0x18},   {0x18E, 0x18E}, {0x18D, 0x18D}, {0xD9, 0xDE},   {0x15F, 0x15F}, {0x108, 0x108}, {0x71, 0x71},
    {0x74, 0x74},   {0x77, 0x77},   {0x72, 0x72},   {0x75, 0x75},   {0x78, 0x78},   {0x76, 0x76},   {0x73, 0x73},
    {0x79, 0x7D},   {0x70, 0x70},   {0x90, 0x90},   {0x82, 0x83},   {0xA0, 0xA1},   {0x92, 0x92},   {0x91, 0x91},
    {0x95, 0x95},   {0x9C, 0x9E},   {0xA2, 0xAB},   {0x1E1, 0x1E3}, {0x190, 0x198}, {0x1A0, 0x1A8}};

constexpr TagRange kPermediaClass[] = {
    {0x0, 0x6},     {0x14, 0x14},   {0x19, 0x19},   {0x15, 0x15},   {0x30, 0x34},   {0x39, 0x39},   {0x40, 0x47},
    {0x70, 0x79},   {0xB0, 0xB2},   {0xC0, 0xC0},   {0xCE, 0xD0},   {0xD2, 0xD6},   {0xD9, 0xDE},   {0xF0, 0xF9},
    {0xFC, 0xFD},   {0x110, 0x112}, {0x117, 0x117}, {0x130, 0x13B}, {0x118, 0x119}, {0x11E, 0x11E}, {0x150, 0x152},
    {0x156, 0x156}, {0x102, 0x106}, {0x157, 0x15B}, {0x180, 0x183}, {0x1D0, 0x1E2}};

constexpr TagRange k300SX[] = {
    {0x181, 0x183}, {0x0, 0x6},     {0x10, 0x14},   {0x30, 0x36},   {0x39, 0x39},   {0x40, 0x5F},
    {0xCD, 0xCD},   {0xD0, 0xD6},   {0xF0, 0xFD},   {0x100, 0x101}, {0x110, 0x112}, {0x117, 0x117},
    {0x130, 0x13C}, {0x118, 0x119}, {0x150, 0x152}, {0x156, 0x156}, {0x102, 0x105}, {0x157, 0x159},
    {0x180, 0x180}, {0x187, 0x187}};

// Adds one per range because last is included. For kSetUpBlock that is 13 + 13 + 13 + 1 + 1 = 41
// tags, the number a board without a set-up chip cuts off again.
template <size_t N>
constexpr size_t CountOf(const TagRange (&r)[N]) {
  size_t n = 0;
  for (const TagRange& t : r) n += static_cast<size_t>(t.last - t.first + 1);
  return n;
}

// Taking the array itself as the template argument lets the result's size be computed at compile
// time. The set-up block must stay at the end: GlintAllocateNewContext removes it by shortening
// the count, and Load looks for BroadcastMask in the last pair.
template <const auto& kRanges>
constexpr auto MakeList() {
  std::array<ULONG, CountOf(kRanges) + CountOf(kSetUpBlock)> a{};
  size_t i = 0;
  for (const TagRange& t : kRanges)
    for (ULONG tag = t.first; tag <= t.last; ++tag) a[i++] = tag;
  for (const TagRange& t : kSetUpBlock)
    for (ULONG tag = t.first; tag <= t.last; ++tag) a[i++] = tag;
  return a;
}

constexpr auto kList500TX = MakeList<k500TX>();
constexpr auto kListMX = MakeList<kMX>();
constexpr auto kListPermedia = MakeList<kPermediaClass>();
constexpr auto kList300SX = MakeList<k300SX>();
static_assert(CountOf(kSetUpBlock) == GLINT_SETUP_BLOCK_TAGS);
// Each size is the chip's own tags plus the 41 of the set-up block, for example 161 + 41 = 202 for
// the 500TX and 111 + 41 = 152 for the 300SX. A changed range has to be matched here or the build
// stops.
static_assert(kList500TX.size() == 202 && kListMX.size() == 225 && kListPermedia.size() == 161 &&
              kList300SX.size() == 152);
static_assert(kList500TX.back() == GLTAG_BROADCAST_MASK && kList300SX.front() == 0x181);

// The client library's context: the two tags it changes.
constexpr ULONG kLibraryTags[] = {0x260, GLTAG_BROADCAST_MASK};

// ---- Per-board state ----

ULONG BoardIndex(PDEV* ppdev) { return ppdev->ulBoard < TROVAD_MAX_BOARDS ? ppdev->ulBoard : 0; }
// This and the next two return references into the per-board arrays, so assigning to the result
// updates the board's state. BoardIndex maps a number outside the arrays to 0, which keeps the
// indexing in range.
LONG& CurrentOf(PDEV* ppdev) { return boardCurrentContext[BoardIndex(ppdev)]; }
LONG& GammaOf(PDEV* ppdev) { return boardCurrentGammaContext[BoardIndex(ppdev)]; }
LONG& RememberedOf(PDEV* ppdev) { return boardSyncOnlyContext[BoardIndex(ppdev)]; }

// Accepts any id: a negative one, one past the table, an empty slot or a board without a table
// gives null. The sign is tested before the cast, since -1 as a ULONG would be a huge index.
// Callers rely on this to pass "no context" straight through.
GlintContext* Find(ULONG board, LONG id) {
  const GlintContextTable* t = board < TROVAD_MAX_BOARDS ? boardContextTable[board] : nullptr;
  return t && id >= 0 && static_cast<ULONG>(id) < t->cSlots ? t->apctx[id] : nullptr;
}
GlintContext* Find(PDEV* ppdev, LONG id) { return Find(BoardIndex(ppdev), id); }

// The PDEV holds pointers to the board's three ids, not copies, so a later change of an id is seen
// through them without another call.
VOID PointPdev(PDEV* ppdev) {
  ppdev->plCurrentContext = &CurrentOf(ppdev);
  ppdev->plCurrentGammaContext = &GammaOf(ppdev);
  ppdev->plSyncOnlyContext = &RememberedOf(ppdev);
}

// ---- Facts of the board ----

ULONG ChipOf(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->aulDeviceInfo[GLDI_CHIP] : 0; }
bool HasGamma(PDEV* ppdev) { return bGlintBoardStatus(ppdev, GBS_GAMMA); }
bool HasDelta(PDEV* ppdev) { return ppdev->pGLInfo && ppdev->pGLInfo->aulDeviceInfo[GLDI_DELTA]; }
// Decides whether a context built from a default list keeps the closing set-up block. A Delta, a
// Gamma or a P2 is enough.
bool HasSetUpChip(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  return gli && (gli->aulDeviceInfo[GLDI_DELTA] || gli->aulDeviceInfo[GLDI_GAMMA] || ChipOf(ppdev) == kChipP2);
}
bool IsDual(PDEV* ppdev) { return ppdev->flChipClass & CC_DUAL; }
bool IsPermediaClass(PDEV* ppdev) { return ChipOf(ppdev) == kChipPermedia || ChipOf(ppdev) == kChipP2; }
bool Interleaved(PDEV* ppdev) { return ppdev->GLINT_CAPS & GLINT_CAPS_SCANLINE_INTERLEAVE; }
bool DoubleWriteCapable(PDEV* ppdev) { return ppdev->pGLInfo && (ppdev->pGLInfo->flFlags & GLI_DOUBLE_BUFFERED); }
bool SyncOn(PDEV* ppdev) { return ppdev->pbs && ppdev->pbs->EngineSynchronization; }
LONG TwoDContext(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->l2DContext : -1; }
ULONG OpenGLMask(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->aulBroadcastMask[1] : kBroadcastBoth; }
ULONG TwoDMask(PDEV* ppdev) { return ppdev->pGLInfo ? ppdev->pGLInfo->aulBroadcastMask[0] : 1; }
// The Gamma routes its context to the rasterisers of the OpenGL mask.
ULONG GammaMask(PDEV* ppdev) { return OpenGLMask(ppdev); }

// The 2-D context is the one made with the 2-D tag list (its id is known
// only once it is made).
bool TableSaved(PDEV* ppdev, LONG id, const ULONG* pulTags) {
  const ULONG chip = ChipOf(ppdev);
  const bool twod = id == TwoDContext(ppdev) || (ppdev->pGLInfo && pulTags == ppdev->pGLInfo->pul2DTags);
  // A P2 saves the table for every context, an MX for every context but the 2-D one, and the other
  // chips not at all.
  return chip == kChipP2 || (chip == kChipMX && !twod);
}

// ---- Register access ----

ULONG RegRead(PDEV* ppdev, ULONG tag) { return ulGlintCoreRegRead(ppdev, tag); }
VOID RegWrite(PDEV* ppdev, ULONG tag, ULONG value) { vIFifoRegWrite_GL(ppdev, tag, value); }

// Room for n register writes: a pair takes two entries in the FIFO window.
VOID WaitRoom(PDEV* ppdev, ULONG n) {
  // The count passed in is registers, not FIFO entries: a group of 16 waits for 32 entries under
  // CC_GAMMA_FIFO and for 16 otherwise. RegWrite does no waiting in this code, so each run of
  // writes is preceded by this call.
  const ULONG per = (ppdev->flChipClass & CC_GAMMA_FIFO) ? 2 : 1;
  T_GLintIFifoWait(ppdev, static_cast<LONG>(n * per));
}
VOID WriteOne(PDEV* ppdev, ULONG tag, ULONG value) {
  WaitRoom(ppdev, 1);
  RegWrite(ppdev, tag, value);
}

// One raw word into the input-FIFO window (a header or a value of the
// stream it belongs to).
VOID FifoWord(PDEV* ppdev, ULONG word) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!gli || !ppdev->pvRegisterBase) return;
  // The window is used as a ring, and successive words go to successive addresses. Masking instead
  // of a modulo needs GLINT_FIFO_WINDOW_DWORDS to be a power of two. The caller must already have
  // waited for room, as nothing here checks it.
  const ULONG i = gli->ulFifoIndex & (GLINT_FIFO_WINDOW_DWORDS - 1);
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(static_cast<BYTE*>(ppdev->pvRegisterBase) + GLINT_FIFO_WINDOW + 4 * i),
                       word);
  gli->ulFifoIndex = (i + 1) & (GLINT_FIFO_WINDOW_DWORDS - 1);
}

VOID DisconnectOn(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (gli && gli->apulVideo[GVI_DISCONNECT]) WRITE_REGISTER_ULONG(gli->apulVideo[GVI_DISCONNECT], kFifoDisconnectOn);
}

// The pause between two polls of the dump flag (a count the compiler keeps).
VOID Delay() {
  for (ULONG i = 0; i < kDelayLoop; ++i) __asm__ __volatile__("");
}

// Until bit 1 of the Gamma's interrupt flags is set again (the dump ended).
BOOL WaitDumpDone(PDEV* ppdev) {
  // The caller has to write kGammaDumpArm to this register before it triggers the dump. Otherwise
  // a bit still set from an earlier dump would end the wait at once, and the image would be used
  // before it is written.
  return bGlintWaitUntil(
      ppdev, [&] { return (T_GLintCtrlRegRead(ppdev, GAMMA_COMMAND_INT_FLAGS) & kGammaDumpArm) != 0; }, Delay);
}

// The output FIFO read as (tag, data) pairs until the end tag: data tags
// store their word while the buffer has room. The count stored, or -1 when
// the end tag never came.
bool DataTag(ULONG tag) { return tag == GLTAG_GAMMA_CONTEXT_DATA || (tag >= 0x1F0 && tag <= 0x1FE); }
LONG ReadFeedback(PDEV* ppdev, PULONG pulBuffer, ULONG cMax) {
  ULONG stored = 0;
  // A chip that never sends the end tag ends the read all the same: by the
  // polls of an empty FIFO, or by the number of pairs read.
  for (ULONG pairs = 0;; ++pairs) {
    // This limit covers a chip that keeps sending pairs without an end tag, where the wait below
    // would succeed each time. The failure is counted here by hand because no wait has timed out.
    if (pairs >= GLINT_POLL_LIMIT) {
      ++ppdev->ulGlintWaitFailures;
      return -1;
    }
    // Two words must be present before either is read, since a pair is taken with two reads and
    // the second must not hit an empty FIFO.
    if (!bGlintWaitUntil(ppdev, [&] { return T_GLintCtrlRegRead(ppdev, GLINT_OUT_FIFO_WORDS) >= 2; })) return -1;
    // Both reads use the same address and each takes the next word, so the tag has to be read
    // first and the data second.
    const ULONG tag = T_GLintCtrlRegRead(ppdev, GLINT_FIFO_WINDOW);
    const ULONG data = T_GLintCtrlRegRead(ppdev, GLINT_FIFO_WINDOW);
    if (tag == GLTAG_GAMMA_END) return static_cast<LONG>(stored);
    // Pairs with other tags, and data beyond cMax, are still read but dropped. The FIFO is
    // therefore emptied up to the end tag even when the buffer is full, and the count returned
    // never exceeds cMax.
    if (DataTag(tag) && stored < cMax) pulBuffer[stored++] = data;
  }
}

// ---- Engine idle and sync ----

// Waits until the engine is idle and synchronizes it; afterwards the FIFO
// free count is 0 (never-wait without FIFO checks).
VOID DrainAndSync(PDEV* ppdev) {
  // The DMA must finish before the sync, because words it still delivers afterwards would put the
  // engine to work again.
  bGLintDmaWaitComplete(ppdev);
  T_GLintSync(ppdev);
  ppdev->lFifoFree = SyncOn(ppdev) ? 0 : GLINT_FIFO_NO_WAIT;
  if (ppdev->pGLInfo) ppdev->pGLInfo->ulSyncPending = 0;
}

// ---- Gamma lock of an image (the miniport's address table) ----

ULONG GammaLockSized(PDEV* ppdev, PVOID pv, ULONG cb, ULONG* pcbLocked) {
  *pcbLocked = 0;
  // Without the miniport's table there is no lock and the result is 0. Callers take 0 as "not
  // locked" and go through the line buffer or the FIFO instead.
  if (!(ppdev->GLINT_CAPS & GLINT_CAPS_GAMMA_TABLE) || !ppdev->pbs) return 0;
  TAVO_GAMMA_LOCK_REQUEST in{static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pv)), cb, 1};
  TAVO_GAMMA_LOCK_REPLY out{};
  ULONG got = 0;
  // A failed call, a short reply, and the logical addresses 0 and 0xFFFFFFFF all count as no lock,
  // and the locked size then stays 0. On success the size may still be smaller than asked for, so
  // the caller has to compare it.
  if (T_Ioctl(ppdev->pbs->hDriver[BoardIndex(ppdev)], IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, &in, sizeof in, &out,
              sizeof out, &got) != NO_ERROR ||
      got < sizeof out || out.ulLogical == 0 || out.ulLogical == 0xFFFFFFFF)
    return 0;
  *pcbLocked = out.ulLockedSize;
  return out.ulLogical;
}
VOID GammaUnlock(PDEV* ppdev, ULONG logical) {
  if (!logical || !ppdev->pbs) return;
  T_Ioctl(ppdev->pbs->hDriver[BoardIndex(ppdev)], IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY, &logical, sizeof logical,
          nullptr, 0);
}

// The image header for n context words.
VOID WriteImageHeader(PDEV* ppdev, GlintContext* c, ULONG n) {
  // Builds the three words that turn the saved data into a command stream: the restore tag, the
  // context mask, and the data tag with the count minus one in its upper half. For n = 5 the third
  // word carries 4 << 16 and cGammaWords becomes 8. For n = 0 there is no count to encode, and
  // cGammaWords is 3, which RestoreGamma treats as nothing to send.
  c->pulGammaImage[0] = GLTAG_GAMMA_CONTEXT_RESTORE;
  c->pulGammaImage[1] = ppdev->pGLInfo ? ppdev->pGLInfo->ulGammaContext : 0;
  c->pulGammaImage[2] = n ? ((n - 1) << 16) | GLTAG_GAMMA_CONTEXT_DATA : GLTAG_GAMMA_CONTEXT_DATA;
  c->cGammaWords = n + kGammaHeaderWords;
}

// The lock is released before the memory it covers is freed. Clearing the pointer also takes the
// context out of the Gamma step: vGlintSwitchContext and SwitchGamma both test pulGammaImage, so
// the context goes on with its plain registers alone.
VOID DropImage(PDEV* ppdev, GlintContext* c) {
  if (c->ulGammaLock) GammaUnlock(ppdev, c->ulGammaLock);
  if (c->pulGammaImage) EngFreeMem(c->pulGammaImage);
  c->ulGammaLock = 0;
  c->pulGammaImage = nullptr;
  c->cGammaWords = 0;
}

// A line buffer smaller than a whole image is not used, so the copies in and out of it need no
// size check of their own.
const LINE_BUFFER_INFO* LineBuffer(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  return gli && gli->LineBuffer.pvKernelAddress && gli->LineBuffer.ulSize >= GLINT_GAMMA_IMAGE_BYTES
             ? &gli->LineBuffer
             : nullptr;
}

// Dumps the Gamma's context into c's image; the words it holds, or -1.
LONG DumpGamma(PDEV* ppdev, GlintContext* c) {
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG mask = gli->ulGammaContext;
  // A locked image is preferred, then the line buffer, then the output FIFO. In the locked image
  // the dump must land 12 bytes in, behind the three header words. The line buffer receives bare
  // data, which is copied behind the header afterwards.
  const LINE_BUFFER_INFO* lb = c->ulGammaLock ? nullptr : LineBuffer(ppdev);
  const ULONG target = c->ulGammaLock ? c->ulGammaLock + 4 * kGammaHeaderWords : lb ? lb->ulBusAddressLow : 0;
  if (IsDual(ppdev)) WriteOne(ppdev, GLTAG_BROADCAST_MASK, GammaMask(ppdev));
  LONG n = -1;
  if (target) {
    // The DMA has to be told how much to expect, so the size comes from the header of the last
    // successful dump or of the allocation: cGammaWords of 8 means 5 context words. The cap keeps
    // the transfer and the copy within the image.
    ULONG words = c->cGammaWords > kGammaHeaderWords ? c->cGammaWords - kGammaHeaderWords : 0;
    if (words > GLINT_GAMMA_CONTEXT_MAX) words = GLINT_GAMMA_CONTEXT_MAX;
    DisconnectOn(ppdev);
    T_GLintCtrlRegWrite(ppdev, GAMMA_COMMAND_INT_FLAGS, kGammaDumpArm);
    WaitRoom(ppdev, 7);
    RegWrite(ppdev, GLTAG_FILTER_MODE, kFilterDumpDma);
    RegWrite(ppdev, GLTAG_GAMMA_CHIPS, gli->ulGammaChipsHalf);
    RegWrite(ppdev, GLTAG_GAMMA_OUT_DMA_ADDRESS, target);
    RegWrite(ppdev, GLTAG_GAMMA_OUT_DMA_COUNT, words + 1);
    RegWrite(ppdev, GLTAG_GAMMA_CONTEXT_DUMP, mask);
    // FilterMode goes back to 0 right behind the dump command, so that the tags which follow are
    // no longer sent to the output.
    RegWrite(ppdev, GLTAG_FILTER_MODE, 0);
    // When the wait fails, n stays -1 and nothing is copied from the line buffer. SwitchGamma then
    // drops the image instead of restoring a partial one later.
    if (WaitDumpDone(ppdev)) {
      n = static_cast<LONG>(words);
      if (lb) std::memcpy(c->pulGammaImage + kGammaHeaderWords, lb->pvKernelAddress, 4 * words);
    }
  } else {
    WaitRoom(ppdev, 4);
    RegWrite(ppdev, GLTAG_FILTER_MODE, kFilterFeedback);
    RegWrite(ppdev, GLTAG_GAMMA_CONTEXT_DUMP, mask);
    // The end tag is queued behind the dump, so it comes out after the last data word.
    // ReadFeedback depends on it to know where the context stops, since no count is given on this
    // path.
    RegWrite(ppdev, GLTAG_GAMMA_END, 0);
    RegWrite(ppdev, GLTAG_FILTER_MODE, 0);
    n = ReadFeedback(ppdev, c->pulGammaImage + kGammaHeaderWords, GLINT_GAMMA_CONTEXT_MAX);
  }
  if (IsDual(ppdev)) WriteOne(ppdev, GLTAG_BROADCAST_MASK, OpenGLMask(ppdev));
  return n;
}

// Reloads the Gamma's context from c's image.
VOID RestoreGamma(PDEV* ppdev, GlintContext* c) {
  // An image of no context words has nothing to send (its header alone
  // would announce words that never come).
  if (c->cGammaWords <= kGammaHeaderWords) return;
  const ULONG words = c->cGammaWords;
  const LINE_BUFFER_INFO* lb = c->ulGammaLock ? nullptr : LineBuffer(ppdev);
  if (c->ulGammaLock || lb) {
    // A locked image is sent from where it lies, header included. Otherwise the header and data
    // are first copied into the line buffer, so both cases hand the DMA the same complete stream.
    ULONG address = c->ulGammaLock;
    if (!address) {
      std::memcpy(lb->pvKernelAddress, c->pulGammaImage, 4 * words);
      address = lb->ulBusAddressLow;
    }
    T_GLintDmaAddressSet(ppdev, address);
    T_GLintDmaCountSet(ppdev, words);
    // The restore must be over before Load writes registers, and before the line buffer can be
    // filled with something else.
    bGLintDmaWaitComplete(ppdev);
    return;
  }
  ULONG i = 0;
  // These are raw stream words and not tag and value pairs, so the wait counts them singly and
  // does not go through WaitRoom. With 40 words, two groups of 16 go out here and the remaining 8
  // follow one at a time.
  for (; i + kLoadGroup <= words; i += kLoadGroup) {
    T_GLintIFifoWait(ppdev, static_cast<LONG>(kLoadGroup));
    for (ULONG k = 0; k < kLoadGroup; ++k) FifoWord(ppdev, c->pulGammaImage[i + k]);
  }
  for (; i < words; ++i) {
    T_GLintIFifoWait(ppdev, 1);
    FifoWord(ppdev, c->pulGammaImage[i]);
  }
}

// Learns the size of the Gamma context for a new image (allocation).
LONG LearnGammaSize(PDEV* ppdev, GlintContext* c, LONG id) {
  GlintInfo* gli = ppdev->pGLInfo;
  const ULONG mask = gli->ulGammaContext;
  if (IsDual(ppdev)) WriteOne(ppdev, GLTAG_BROADCAST_MASK, GammaMask(ppdev));
  LONG n = -1;
  // Only the locked image is measured by DMA, where the chip itself reports the number of words.
  // Without a lock the context is read through the FIFO and the stored pairs are counted, even if
  // a line buffer exists. Either way -1 makes the allocation go on without an image.
  if (c->ulGammaLock) {
    DisconnectOn(ppdev);
    T_GLintCtrlRegWrite(ppdev, GAMMA_COMMAND_INT_FLAGS, kGammaDumpArm);
    WaitRoom(ppdev, 7);
    RegWrite(ppdev, GLTAG_FILTER_MODE, kFilterFeedback);
    RegWrite(ppdev, GLTAG_GAMMA_CHIPS, gli->ulGammaChipsHalf);
    RegWrite(ppdev, GLTAG_GAMMA_OUT_DMA_ADDRESS, c->ulGammaLock + 4 * kGammaHeaderWords);
    RegWrite(ppdev, GLTAG_GAMMA_OUT_DMA_LIMIT, GLINT_GAMMA_CONTEXT_MAX);
    RegWrite(ppdev, GLTAG_GAMMA_CONTEXT_DUMP, mask);
    RegWrite(ppdev, GLTAG_GAMMA_END, 0);
    RegWrite(ppdev, GLTAG_FILTER_MODE, 0);
    if (WaitDumpDone(ppdev)) {
      // The count comes from the chip: never more than the image holds.
      const ULONG words = T_GLintCtrlRegRead(ppdev, GAMMA_CONTEXT_WORDS);
      n = static_cast<LONG>(words < GLINT_GAMMA_CONTEXT_MAX ? words : GLINT_GAMMA_CONTEXT_MAX);
    }
  } else {
    // Asked as the switch asks: the dump trigger and the end tag under
    // FilterMode 0xC000, which goes back to 0.
    WaitRoom(ppdev, 4);
    RegWrite(ppdev, GLTAG_FILTER_MODE, kFilterFeedback);
    RegWrite(ppdev, GLTAG_GAMMA_CONTEXT_DUMP, mask);
    RegWrite(ppdev, GLTAG_GAMMA_END, 0);
    RegWrite(ppdev, GLTAG_FILTER_MODE, 0);
    n = ReadFeedback(ppdev, c->pulGammaImage + kGammaHeaderWords, GLINT_GAMMA_CONTEXT_MAX);
  }
  if (IsDual(ppdev)) WriteOne(ppdev, GLTAG_BROADCAST_MASK, id == TwoDContext(ppdev) ? TwoDMask(ppdev) : OpenGLMask(ppdev));
  return n;
}

// ---- Save and load ----

PULONG Chip1Core(PDEV* ppdev, ULONG tag) {
  // A register lies every 8 bytes from the core base, so tag 0x16 is found 0xB0 bytes past it. The
  // result is null when the second chip is not mapped, and callers store 0 in that case.
  return ppdev->pvRegisterChip1
             ? reinterpret_cast<PULONG>(static_cast<BYTE*>(ppdev->pvRegisterChip1) + GLINT_CORE_BASE + 8 * tag)
             : nullptr;
}

VOID ReadDualBlock(PDEV* ppdev, GlintContext* c) {
  GlintInfo* gli = ppdev->pGLInfo;
  if (!c->pulDual || !gli) return;
  // A register without a mapped address is saved as 0, so the block has a defined value in every
  // position when Load writes it back.
  for (ULONG i = 0; i < kDualWords; ++i)
    c->pulDual[i] = gli->apulChip1[i] ? READ_REGISTER_ULONG(gli->apulChip1[i]) : 0;
  // Words 32 and 33 exist only in the wide block, which GlintAllocateNewContext sizes by the same
  // Interleaved test. The two tests must stay in step, or this would write past a block of 32
  // words.
  if (Interleaved(ppdev)) {
    PULONG a = Chip1Core(ppdev, kDualTagWide0), b = Chip1Core(ppdev, kDualTagWide1);
    c->pulDual[32] = a ? READ_REGISTER_ULONG(a) : 0;
    c->pulDual[33] = b ? READ_REGISTER_ULONG(b) : 0;
  }
}

VOID ReadTable(PDEV* ppdev, GlintContext* c) {
  if (!c->cTable || !c->pulTable) return;
  // The value is discarded; the read is there to come before the data reads. The loop then reads
  // one and the same tag for every entry and leaves it to the chip to move through the table.
  RegRead(ppdev, GLTAG_LUT_INDEX);
  for (ULONG i = 0; i < GLINT_LUT_ENTRIES; ++i) c->pulTable[i] = RegRead(ppdev, GLTAG_LUT_DATA);
}

// The conditions here must match those in Load, which writes each of these words back under the
// same chip test.
VOID ReadControlWords(PDEV* ppdev, GlintContext* c) {
  if (ChipOf(ppdev) == kChip300SX) c->ul300SXControl = T_GLintCtrlRegRead(ppdev, GLINT_FB_MODE_SEL);
  if (IsPermediaClass(ppdev)) c->ulVideoControl = T_GLintCtrlRegRead(ppdev, GLINT_VIDEO_CONTROL);
  c->ulDmaControl = T_GLintCtrlRegRead(ppdev, GLINT_DMA_CONTROL);
}

// Reads each enable register and changes only the DMA and error bits, so other interrupt sources
// keep their setting. A Delta has an enable register of its own that must follow.
VOID IntEnableBits(PDEV* ppdev, bool on) {
  const ULONG bits = GLINT_INT_DMA | GLINT_INT_ERROR;
  auto set = [&](ULONG offset) {
    const ULONG v = T_GLintCtrlRegRead(ppdev, offset);
    T_GLintCtrlRegWrite(ppdev, offset, on ? v | bits : v & ~bits);
  };
  set(GLINT_INT_ENABLE);
  if (HasDelta(ppdev)) set(GLINT_DELTA_INT_ENABLE);
}

// Runs only after DrainAndSync, because registers read while the engine still works through its
// FIFO would not be the final ones. The pairs hold the tag at 2 * i and the value at 2 * i + 1,
// and only the values are replaced.
VOID Save(PDEV* ppdev, GlintContext* c, LONG id) {
  for (ULONG i = 0; i < c->cTags; ++i) pulContextPairs(c)[2 * i + 1] = RegRead(ppdev, pulContextPairs(c)[2 * i]);
  ReadDualBlock(ppdev, c);
  ReadTable(ppdev, c);
  ReadControlWords(ppdev, c);
  // Both flags belong to the outgoing context. They start cleared for the next one, and Load sets
  // them again only if that context has a queue or an owner on a dual board.
  vGlintBoardStatusClear(ppdev, GBS_QUEUE | GBS_SECOND_MASK);
  if (!HasGamma(ppdev))
    IntEnableBits(ppdev, false);
  else
    c->ulGammaControl = T_GLintCtrlRegRead(ppdev, GAMMA_CONTROL);
  if (DoubleWriteCapable(ppdev))
    if (auto get = LAYER_SERVICE(ppdev, pfnGetDoubleWrite)) c->ulDoubleWrite = get(ppdev, id) ? 1 : 0;
}

// Gives the shared command block to a context that has a queue and leaves it alone for the others.
// Head and tail return to 0, which discards whatever was queued, so the DMA must have been drained
// before. The interrupts are enabled last, once the block describes the new queue.
VOID SetQueue(PDEV* ppdev, const GlintContext* c) {
  GlintInfo* gli = ppdev->pGLInfo;
  InterruptCmdBuf* icb = gli ? gli->pInterruptCmdBuf : nullptr;
  if (!c->ulQueueLength || !icb) return;
  icb->ulHead = 0;
  icb->ulTail = 0;
  icb->ulQueueLength = c->ulQueueLength;
  vGlintBoardStatusSet(ppdev, GBS_QUEUE);
  if (!HasGamma(ppdev)) IntEnableBits(ppdev, true);
}

// Expects an idle engine and, on a Gamma board, a finished SwitchGamma. The broadcast mask changes
// several times on the way: both chips for the common registers, the second chip for its own
// block, then the context's own mask again.
VOID Load(PDEV* ppdev, GlintContext* c, LONG id) {
  GlintInfo* gli = ppdev->pGLInfo;
  const bool gamma = HasGamma(ppdev);
  if (gamma) {
    T_GLintCtrlRegWrite(ppdev, GAMMA_CONTROL, c->ulGammaControl);
    // The 2-D context leaves the clock as it is. For any other, a mode of 0 means none was set
    // through vUpdateCtxtMXClockSelect_GL, and the default is used.
    if (id != TwoDContext(ppdev))
      if (auto clock = LAYER_SERVICE(ppdev, pfnSetMXClockSelect))
        clock(ppdev, c->ulMXClockMode ? c->ulMXClockMode : kMxClockDefault);
  }
  if (IsDual(ppdev)) {
    if (c->ulOwner)
      vGlintBoardStatusSet(ppdev, GBS_SECOND_MASK);
    else
      vGlintBoardStatusClear(ppdev, GBS_SECOND_MASK);
    // The pairs have to reach both chips whatever mask the previous context left. BroadcastMask
    // closes the full lists, so the context's own routing takes effect only after the other
    // registers are written.
    WriteOne(ppdev, GLTAG_BROADCAST_MASK, kBroadcastBoth);
  }
  const bool overlay2D = gli && id == TwoDContext(ppdev) && gli->ulOverlayMode == 1;
  // Room is asked for per group, so 202 tags go out as twelve groups of 16 and one of 10.
  for (ULONG i = 0; i < c->cTags; i += kLoadGroup) {
    const ULONG n = c->cTags - i < kLoadGroup ? c->cTags - i : kLoadGroup;
    WaitRoom(ppdev, n);
    for (ULONG k = i; k < i + n; ++k) {
      const ULONG tag = pulContextPairs(c)[2 * k];
      ULONG value = pulContextPairs(c)[2 * k + 1];
      // In this overlay mode the write mask follows the present owner of the chip and not the
      // value at the time of the save. Only the value sent to the chip is replaced; the saved pair
      // stays as it was.
      if (overlay2D && tag == GLTAG_FB_HW_WRITE_MASK)
        value = (ppdev->ulChipOwner & OWNER_OPENGL) ? gli->ulCurrentWriteMask : gli->ulGdiWriteMask;
      // These two registers have a copy in the PDEV, which must follow each load or it would still
      // describe the previous context.
      if (tag == GLTAG_FB_BLOCK_COLOR) ppdev->ul2DSavedValues[0] = value;
      if (tag == GLTAG_FB_PIXEL_OFFSET) ppdev->ul2DSavedValues[1] = value;
      RegWrite(ppdev, tag, value);
    }
  }
  if (c->pulDual) {
    // Only the second chip may receive this block, as it holds that chip's differing values. With
    // a 2-D mask of 1 the complement clears bit 0 and so leaves the first chip out.
    WriteOne(ppdev, GLTAG_BROADCAST_MASK, Interleaved(ppdev) ? kBroadcastChip1 : ~TwoDMask(ppdev));
    for (ULONG i = 0; i < kDualWords; i += kLoadGroup) {
      WaitRoom(ppdev, kLoadGroup);
      for (ULONG k = i; k < i + kLoadGroup; ++k) RegWrite(ppdev, GLINT_CHIP1_TAG_FIRST + k, c->pulDual[k]);
    }
    if (Interleaved(ppdev)) {
      WaitRoom(ppdev, 2);
      RegWrite(ppdev, kDualTagWide0, c->pulDual[32]);
      RegWrite(ppdev, kDualTagWide1, c->pulDual[33]);
    }
    // The context's last pair (its BroadcastMask) routes the writes again.
    const ULONG last = c->cTags ? c->cTags - 1 : 0;
    // A context whose last pair is not BroadcastMask, such as one made without the set-up block,
    // carries no mask of its own. The board's mask is then asked for, because otherwise later
    // writes would go on reaching the second chip alone.
    if (c->cTags && pulContextPairs(c)[2 * last] == GLTAG_BROADCAST_MASK)
      WriteOne(ppdev, GLTAG_BROADCAST_MASK, pulContextPairs(c)[2 * last + 1]);
    else
      WriteOne(ppdev, GLTAG_BROADCAST_MASK, T_GLintGetBroadcastMask(ppdev));
  }
  if (c->cTable && c->pulTable) {
    WriteOne(ppdev, GLTAG_LUT_INDEX, 0);
    // Every group is written whole, so GLINT_LUT_ENTRIES has to be a multiple of 16; any other
    // count would read past the table.
    for (ULONG i = 0; i < GLINT_LUT_ENTRIES; i += kLoadGroup) {
      WaitRoom(ppdev, kLoadGroup);
      for (ULONG k = i; k < i + kLoadGroup; ++k) RegWrite(ppdev, GLTAG_LUT_DATA, c->pulTable[k]);
    }
  }
  if (ChipOf(ppdev) == kChip300SX) T_GLintCtrlRegWrite(ppdev, GLINT_FB_MODE_SEL, c->ul300SXControl);
  if (DoubleWriteCapable(ppdev))
    if (auto set = LAYER_SERVICE(ppdev, pfnSetDoubleWrite)) {
      // The library's context takes its setting from the PDEV and not from the last save. That is
      // how a changed ulDoubleWrite reaches the chip: vGlintSetVOXARlibContextDoubleWrite only has
      // to switch to the context again.
      if (id == ppdev->lVxrlibContext) c->ulDoubleWrite = ppdev->ulDoubleWrite ? 1 : 0;
      set(ppdev, c->ulDoubleWrite, id);
    }
  if (IsPermediaClass(ppdev)) T_GLintCtrlRegWrite(ppdev, GLINT_VIDEO_CONTROL, c->ulVideoControl);
  // This also ends the state SwitchGamma leaves behind, which sets the DMA control to 0 for its
  // transfers. The queue comes after it, since SetQueue may let interrupts through.
  T_GLintCtrlRegWrite(ppdev, GLINT_DMA_CONTROL, c->ulDmaControl);
  SetQueue(ppdev, c);
}

// The Gamma step of a switch to `in` (id lIn, which has an image).
VOID SwitchGamma(PDEV* ppdev, GlintContext* in, LONG lIn) {
  // The Gamma's context is exchanged only when a different context with an image comes in. Going
  // from a render context to a 2-D context without an image and back therefore costs no dump and
  // no restore, and boardCurrentGammaContext keeps naming the render context meanwhile.
  T_GLintCtrlRegWrite(ppdev, GLINT_DMA_CONTROL, 0);
  LONG& loaded = GammaOf(ppdev);
  if (loaded != -1 && loaded != lIn) {
    if (GlintContext* out = Find(ppdev, loaded); out && out->pulGammaImage) {
      const LONG n = DumpGamma(ppdev, out);
      // A failed dump leaves the old image stale or half written, so it is dropped. The outgoing
      // context stays usable but no longer takes part in the Gamma exchange.
      if (n < 0)
        DropImage(ppdev, out);
      else
        WriteImageHeader(ppdev, out, static_cast<ULONG>(n));
    }
  }
  if (loaded != lIn) RestoreGamma(ppdev, in);
  loaded = lIn;
}

// Does not touch the Gamma image. Where a context may have one, DropImage has to come first, or
// the image and its lock would be lost with the record.
VOID FreeRecord(GlintContext* c) {
  if (c->pulTable) EngFreeMem(c->pulTable);
  if (c->pulDual) EngFreeMem(c->pulDual);
  EngFreeMem(c);
}

// A free slot of the board's table (made or grown as needed); -1 when
// memory runs out.
LONG FreeSlot(PDEV* ppdev) {
  // The slot is found but not reserved: it stays null until the caller stores its record there.
  // The reference lets the new or grown table replace the board's pointer directly.
  GlintContextTable*& t = boardContextTable[BoardIndex(ppdev)];
  if (!t) {
    // The table is counted in 32-bit words: the two counters at its head, then one word for each
    // slot's pointer.
    const ULONG words = 2 + GLINT_CONTEXT_SLOTS_FIRST;
    t = static_cast<GlintContextTable*>(EngAllocMem(FL_ZERO_MEMORY, 4 * words, ulAllocTag));
    if (!t) return -1;
    t->cWords = words;
    t->cSlots = GLINT_CONTEXT_SLOTS_FIRST;
    CurrentOf(ppdev) = -1;
    GammaOf(ppdev) = -1;
    RememberedOf(ppdev) = -1;
  }
  PointPdev(ppdev);
  // The lowest empty slot is taken, so the id of a freed context is given out again. An id must
  // not be kept after its context is freed.
  for (ULONG i = 0; i < t->cSlots; ++i)
    if (!t->apctx[i]) return static_cast<LONG>(i);
  const ULONG slots = t->cSlots + GLINT_CONTEXT_SLOTS_GROWTH;
  if (slots > 0x10000) return -1;
  auto* grown = static_cast<GlintContextTable*>(EngAllocMem(FL_ZERO_MEMORY, 4 * (2 + slots), ulAllocTag));
  if (!grown) return -1;
  // Existing contexts keep their ids because the slots are copied in place, and the zeroed rest
  // reads as empty. The table itself moves, so a pointer to it must not be held across an
  // allocation.
  std::memcpy(grown, t, 4 * t->cWords);
  grown->cWords = 2 + slots;
  grown->cSlots = slots;
  const LONG id = static_cast<LONG>(t->cSlots);
  EngFreeMem(t);
  t = grown;
  return id;
}

// The board's table goes with its last context.
VOID ReleaseTableWhenEmpty(ULONG board) {
  GlintContextTable*& t = boardContextTable[board];
  if (!t) return;
  for (ULONG i = 0; i < t->cSlots; ++i)
    if (t->apctx[i]) return;
  EngFreeMem(t);
  t = nullptr;
}

// ---- The client library's buffer ----

ULONG LibraryKey(PDEV* ppdev) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&ppdev->lVxrlibContext)); }

MEMBASES* MemBases(PDEV* ppdev) { return ppdev->pHdl ? ppdev->pHdl->membases : nullptr; }

VOID RemoveLibraryEntries(PDEV* ppdev) {
  MEMBASES* mb = MemBases(ppdev);
  if (!mb) return;
  LONG kept = 0;
  // The stored count is limited to the array before it is used. A negative count makes both loops
  // do nothing and is then replaced by 0.
  const LONG n = mb->count < static_cast<LONG>(GFX_MAX_APERTURES) ? mb->count : static_cast<LONG>(GFX_MAX_APERTURES);
  for (LONG i = 0; i < n; ++i) {
    if (mb->entry[i].kind == GFX_AP_KEEP) continue;
    // Closes the gaps in place and keeps the order of the remaining entries. With A, library, B
    // the result is A, B and a cleared third entry, and the count goes from 3 to 2.
    if (kept != i) mb->entry[kept] = mb->entry[i];
    ++kept;
  }
  for (LONG i = kept; i < n; ++i) std::memset(&mb->entry[i], 0, sizeof mb->entry[i]);
  mb->count = static_cast<i16>(kept);
}

VOID PageFlipUpdate(PDEV* ppdev) {
  if (auto update = LAYER_SERVICE(ppdev, pfnPageFlipModeUpdate)) update(ppdev);
}

}  // namespace

// Per board: the id of the register context loaded in the chip and the id
// whose Gamma context the Gamma holds, -1 when none.
LONG boardCurrentContext[TROVAD_MAX_BOARDS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
LONG boardCurrentGammaContext[TROVAD_MAX_BOARDS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
LONG boardSyncOnlyContext[TROVAD_MAX_BOARDS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GlintContextTable* boardContextTable[TROVAD_MAX_BOARDS];
// An initializer too short for the array would be filled up with 0, which is a valid context id,
// and the extra boards would seem to have context 0 loaded.
static_assert(TROVAD_MAX_BOARDS == 16, "one -1 per board above");

// The count includes the set-up block, and a caller without a set-up chip has to take
// GLINT_SETUP_BLOCK_TAGS off it. An unlisted chip number gets the 300SX list, so the result is
// never null.
const ULONG* pulGlintDefaultTags(ULONG ulChip, ULONG* pcTags) {
  const ULONG* p = nullptr;
  ULONG n = 0;
  switch (ulChip) {
    case kChip500TX: p = kList500TX.data(), n = kList500TX.size(); break;
    case kChipMX: p = kListMX.data(), n = kListMX.size(); break;
    case kChipPermedia:
    case kChipP2: p = kListPermedia.data(), n = kListPermedia.size(); break;
    default: p = kList300SX.data(), n = kList300SX.size(); break;  // the GLINT 300SX
  }
  if (pcTags) *pcTags = n;
  return p;
}

LONG lGlintCurrentContext(ULONG ulBoard) { return ulBoard < TROVAD_MAX_BOARDS ? boardCurrentContext[ulBoard] : -1; }

// Both pointers lead into the same interleaved array, so entry i is at index 2 * i in each of
// them. They point into the record itself and end with the context; the values are those of its
// last save or load, not a fresh read of the chip.
BOOL bGlintContextInfo(ULONG ulBoard, LONG lId, const ULONG** ppulTags, const ULONG** ppulValues, ULONG* pc) {
  const GlintContext* c = Find(ulBoard, lId);
  if (!c) return FALSE;
  if (ppulTags) *ppulTags = pulContextPairs(c);
  if (ppulValues) *ppulValues = &pulContextPairs(c)[1];
  if (pc) *pc = c->cTags;
  return TRUE;
}

// Changes only the bookkeeping and writes nothing to the chip. The Gamma's holder is set to none,
// so the next switch to a context with an image restores it without first dumping to anyone.
VOID vGlintRecordCurrentContext(PDEV* ppdev, LONG lId) {
  GlintContext* c = Find(ppdev, lId);
  CurrentOf(ppdev) = c ? lId : -1;
  GammaOf(ppdev) = -1;
  PointPdev(ppdev);
  ppdev->pvCurrentContext = c;
}

GlintContext* GetCurrentContext(PDEV* ppdev) { return Find(ppdev, CurrentOf(ppdev)); }

// ---- Allocation and release ----

LONG GlintAllocateNewContext(PDEV* ppdev, const ULONG* pulTags, ULONG cTags, ULONG cSubBuffers, ULONG ulOwner) {
  // The new context starts with the values the chip holds at this moment, and it is not made
  // current; the caller has to switch to it. A missing record, second-chip block or Gamma image
  // memory ends in -1, while a missing table or lock only leaves that part out.
  GlintInfo* gli = ppdev->pGLInfo;
  if (!pulTags) {
    pulTags = pulGlintDefaultTags(ChipOf(ppdev), &cTags);
    if (!pulTags) return -1;
    // The set-up block is the tail of the list, so a shorter count is enough to leave it out: 152
    // becomes 111 on a 300SX alone.
    if (!HasSetUpChip(ppdev)) cTags -= GLINT_SETUP_BLOCK_TAGS;
  }
  if (cTags == 0 || cTags > GLINT_CORE_TAGS) return -1;
  // Tags come from the caller and later become register addresses, so the whole list is checked
  // before anything is allocated.
  for (ULONG i = 0; i < cTags; ++i)
    if (pulTags[i] >= GLINT_CORE_TAGS) return -1;
  const LONG id = FreeSlot(ppdev);
  if (id < 0) return -1;

  const ULONG cDual = IsDual(ppdev) ? (Interleaved(ppdev) ? kDualWordsWide : kDualWords) : 0;
  const ULONG cb = offsetof(GlintContext, aulPairs) + 8 * cTags;
  auto* c = static_cast<GlintContext*>(EngAllocMem(0, cb, ulAllocTag));
  PULONG dual = cDual ? static_cast<PULONG>(EngAllocMem(0, 4 * cDual, ulAllocTag)) : nullptr;
  if (!c || (cDual && !dual)) {
    if (c) EngFreeMem(c);
    if (dual) EngFreeMem(dual);
    // FreeSlot may have just made the table for this context, so an empty one is given back on
    // failure.
    ReleaseTableWhenEmpty(BoardIndex(ppdev));
    return -1;
  }
  // Only the fixed part is cleared; the pairs behind it are all filled further down before the
  // record is stored in the table.
  std::memset(c, 0, offsetof(GlintContext, aulPairs));
  c->pulDual = dual;
  if (TableSaved(ppdev, id, pulTags)) {
    c->pulTable = static_cast<PULONG>(EngAllocMem(0, 4 * GLINT_LUT_ENTRIES, ulAllocTag));
    c->cTable = c->pulTable ? GLINT_LUT_ENTRIES : 0;
  }
  if (HasGamma(ppdev) && ulOwner && gli) {
    c->pulGammaImage = static_cast<PULONG>(EngAllocMem(FL_ZERO_MEMORY, GLINT_GAMMA_IMAGE_BYTES, ulAllocTag));
    if (!c->pulGammaImage) {
      FreeRecord(c);
      ReleaseTableWhenEmpty(BoardIndex(ppdev));
      return -1;
    }
    ULONG locked = 0;
    c->ulGammaLock = GammaLockSized(ppdev, c->pulGammaImage, GLINT_GAMMA_IMAGE_BYTES, &locked);
    // A lock that covers less than the whole image cannot be a DMA target, so it is released and
    // the context falls back to the line buffer or the FIFO.
    if (c->ulGammaLock && locked < GLINT_GAMMA_IMAGE_BYTES) {
      GammaUnlock(ppdev, c->ulGammaLock);
      c->ulGammaLock = 0;
    }
  }
  c->cTags = cTags;
  c->ulOwner = ulOwner;
  for (ULONG i = 0; i < cTags; ++i) {
    pulContextPairs(c)[2 * i] = pulTags[i];
    pulContextPairs(c)[2 * i + 1] = RegRead(ppdev, pulTags[i]);
  }
  ReadTable(ppdev, c);
  if (c->pulGammaImage) {
    const LONG n = LearnGammaSize(ppdev, c, id);
    if (n < 0) {
      DropImage(ppdev, c);
    } else {
      WriteImageHeader(ppdev, c, static_cast<ULONG>(n));
      // The words just read belong to whatever context the Gamma held. Only their number is kept,
      // and the new context starts from zeroed data of that size.
      std::memset(c->pulGammaImage + kGammaHeaderWords, 0, 4 * static_cast<ULONG>(n));
    }
  }
  ReadDualBlock(ppdev, c);
  ReadControlWords(ppdev, c);
  if (HasGamma(ppdev)) c->ulGammaControl = T_GLintCtrlRegRead(ppdev, GAMMA_CONTROL);
  c->ulDoubleWrite = 0;
  // The queue keeps one entry free; it never outgrows the block.
  ULONG length = 0;
  // One entry less than the sub-buffers: 8 give a queue of 7. With 2 or fewer, or without DMA
  // interrupts, the length is 0 and SetQueue leaves the context without a queue.
  if (gli && (gli->flFlags & GLI_DMA_INTERRUPTS) && cSubBuffers > 2) length = cSubBuffers - 1;
  c->ulQueueLength = length < ICB_QUEUE_CAPACITY ? length : ICB_QUEUE_CAPACITY;
  // The record is stored only when it is complete, so the failure paths above never have to clear
  // the slot.
  boardContextTable[BoardIndex(ppdev)]->apctx[id] = c;
  return id;
}

VOID vGlintFreeContext(PDEV* ppdev, LONG lId) {
  GlintContext* c = Find(ppdev, lId);
  if (!c) return;
  DropImage(ppdev, c);
  // The slot is emptied before the chip is dealt with, so a lookup made from here on cannot return
  // the freed record.
  boardContextTable[BoardIndex(ppdev)]->apctx[lId] = nullptr;
  FreeRecord(c);
  if (CurrentOf(ppdev) == lId) {
    const bool dual = IsDual(ppdev);
    // The sync that follows has to cover both chips of a dual board, whatever mask the freed
    // context had left. The board's own mask is put back afterwards. The registers are not saved,
    // as their owner is gone.
    if (dual) WriteOne(ppdev, GLTAG_BROADCAST_MASK, kBroadcastBoth);
    DrainAndSync(ppdev);
    CurrentOf(ppdev) = -1;
    ppdev->pvCurrentContext = nullptr;
    vGlintBoardStatusClear(ppdev, GBS_QUEUE | GBS_SECOND_MASK);
    if (dual) WriteOne(ppdev, GLTAG_BROADCAST_MASK, T_GLintGetBroadcastMask(ppdev));
  }
  if (RememberedOf(ppdev) == lId) RememberedOf(ppdev) = -1;
  // The sync-only state is only of use while it remembers a context to return to. Without one it
  // becomes plain "none".
  if (CurrentOf(ppdev) == GLINT_CONTEXT_SYNC_ONLY && RememberedOf(ppdev) == -1) CurrentOf(ppdev) = -1;
  // Otherwise the next Gamma step would look up this id, which may by then belong to another
  // context, and dump the old state into its image.
  if (GammaOf(ppdev) == lId) GammaOf(ppdev) = -1;
  ReleaseTableWhenEmpty(BoardIndex(ppdev));
}

VOID vGlintFreeContextsExcept(PDEV* ppdev, LONG lKeep) {
  const GlintContextTable* t = boardContextTable[BoardIndex(ppdev)];
  for (ULONG id = 0; t && id < t->cSlots; ++id) {
    if (t->apctx[id] && static_cast<LONG>(id) != lKeep) {
      vGlintFreeContext(ppdev, static_cast<LONG>(id));
      // Freeing the last context releases the table as well, so the pointer is fetched again and
      // the loop ends when it is null.
      t = boardContextTable[BoardIndex(ppdev)];
    }
  }
  if (ppdev->lVxrlibContext >= 0) {
    // The aperture entries hold the buffer's addresses, so they go before the buffer is freed.
    RemoveLibraryEntries(ppdev);
    T_GLintDMABuffersFree(ppdev, LibraryKey(ppdev));
    ppdev->lVxrlibContext = -1;
  }
}

// Works through the tables of all boards, not only this PDEV's. Unlike vGlintFreeContext it
// neither syncs the engine nor writes registers.
VOID vGlintFreeContextTable(PDEV* ppdev) {
  for (ULONG b = 0; b < TROVAD_MAX_BOARDS; ++b) {
    GlintContextTable* t = boardContextTable[b];
    if (!t) continue;
    for (ULONG i = 0; i < t->cSlots; ++i)
      if (GlintContext* c = t->apctx[i]) {
        DropImage(ppdev, c);
        FreeRecord(c);
      }
    EngFreeMem(t);
    boardContextTable[b] = nullptr;
    boardCurrentContext[b] = boardCurrentGammaContext[b] = boardSyncOnlyContext[b] = -1;
  }
  ppdev->pvCurrentContext = nullptr;
}

// ---- The switch ----

VOID vGlintSwitchContext(PDEV* ppdev, LONG lId) {
  // An id loads that context, -1 saves the loaded one and leaves none, and GLINT_CONTEXT_SYNC_ONLY
  // just idles the engine and notes which context's registers are still there. Naming the context
  // already loaded is not a shortcut: it is saved and loaded again, which the double-write update
  // depends on.
  GlintContext* next = nullptr;
  if (lId != -1 && lId != GLINT_CONTEXT_SYNC_ONLY) {
    next = Find(ppdev, lId);
    if (!next) return;  // an id the board does not hold changes nothing
  }
  PointPdev(ppdev);
  ppdev->lFifoFree = 0;
  LONG& current = CurrentOf(ppdev);
  if (lId == GLINT_CONTEXT_SYNC_ONLY) {
    DrainAndSync(ppdev);
    // A second sync-only call keeps the id the first one found.
    if (current != GLINT_CONTEXT_SYNC_ONLY) RememberedOf(ppdev) = current;
    current = GLINT_CONTEXT_SYNC_ONLY;
    return;
  }
  LONG outgoing = current;
  if (current == GLINT_CONTEXT_SYNC_ONLY) {
    // The registers never left the chip during sync-only, so returning to the same context needs
    // only a sync. If context 3 was loaded before, a switch to 3 ends here, while a switch to 5
    // treats 3 as outgoing and saves it first.
    if (lId == RememberedOf(ppdev) && lId != -1) {
      if (ppdev->fn.pfnSync) ppdev->fn.pfnSync(ppdev);
      current = lId;
      ppdev->pvCurrentContext = next;
      ppdev->lFifoFree = 0;
      return;
    }
    outgoing = RememberedOf(ppdev);
  }
  RememberedOf(ppdev) = -1;

  DrainAndSync(ppdev);
  if (ChipOf(ppdev) == kChipMX) WriteOne(ppdev, GLTAG_MX_CONTEXT_RESET, 0);
  // With nothing loaded, outgoing is -1, Find gives null and no save takes place. The save has to
  // come before the Gamma step and Load, which overwrite the registers it reads.
  if (GlintContext* out = Find(ppdev, outgoing)) Save(ppdev, out, outgoing);
  // The Gamma goes before Load because its step sets the DMA control to 0, and Load then writes
  // the incoming context's value.
  if (next && HasGamma(ppdev) && next->pulGammaImage) SwitchGamma(ppdev, next, lId);
  if (next) Load(ppdev, next, lId);
  current = lId;
  ppdev->pvCurrentContext = next;
  ppdev->lFifoFree = 0;
}

// Changes the owner without saving or loading a single register: only the queue, the ids and the
// PDEV's pointer move. It suits contexts for which the present register contents will do, since
// the outgoing context's saved values stay as old as they were.
VOID vGlintSwitchContextCheap(PDEV* ppdev, LONG lId) {
  GlintContext* next = Find(ppdev, lId);
  if (lId != -1 && !next) return;
  PointPdev(ppdev);
  DrainAndSync(ppdev);
  vGlintBoardStatusClear(ppdev, GBS_QUEUE);
  if (next) SetQueue(ppdev, next);
  CurrentOf(ppdev) = lId;
  RememberedOf(ppdev) = -1;
  ppdev->pvCurrentContext = next;
  ppdev->lFifoFree = 0;
}

ULONG QueryContextTagValue(PDEV* ppdev, ULONG ulTag, LONG lId) {
  GlintContext* c = Find(ppdev, lId);
  if (!c) return 0;
  // Saving is part of the switch, so going to "none" brings the stored pairs up to date. As a side
  // effect the context is no longer loaded afterwards. A result of 0 may also mean an unknown
  // context or a tag it does not hold.
  if (CurrentOf(ppdev) == lId) vGlintSwitchContext(ppdev, -1);
  for (ULONG i = 0; i < c->cTags; ++i)
    if (pulContextPairs(c)[2 * i] == ulTag) return pulContextPairs(c)[2 * i + 1];
  return 0;
}

// Only stores the mode; the chip sees it at the next Load of this context on a Gamma board.
VOID vUpdateCtxtMXClockSelect_GL(PDEV* ppdev, LONG lId, ULONG ulMode) {
  if (GlintContext* c = Find(ppdev, lId)) c->ulMXClockMode = ulMode;
}

// Returns the number of words written. A pair that does not fit whole is left out, so the buffer
// never ends in a lone tag. With 202 tags and the second-chip block the full stream takes 404 + 2
// + 64 + 2 = 472 words. The loaded context is not saved first, so its values are those last
// stored.
ULONG pGlintCopyContextIntoBuffer(PDEV* ppdev, PULONG pulBuffer, ULONG cWords, LONG lId) {
  const GlintContext* c = Find(ppdev, lId);
  if (!c || !pulBuffer) return 0;
  ULONG n = 0;
  auto put = [&](ULONG tag, ULONG value) {
    if (n + 2 > cWords) return;
    pulBuffer[n++] = tag;
    pulBuffer[n++] = value;
  };
  for (ULONG i = 0; i < c->cTags; ++i) put(pulContextPairs(c)[2 * i], pulContextPairs(c)[2 * i + 1]);
  if (c->pulDual) {
    put(GLTAG_BROADCAST_MASK, Interleaved(ppdev) ? kBroadcastChip1 : ~TwoDMask(ppdev));
    for (ULONG k = 0; k < kDualWords; ++k) put(GLINT_CHIP1_TAG_FIRST + k, c->pulDual[k]);
    put(GLTAG_BROADCAST_MASK, T_GLintGetBroadcastMask(ppdev));
  }
  return n;
}

// ---- The client library's register contexts ----

LONG lAllocateVOXARlibCtxt_GL(PDEV* ppdev) {
  // With no chip class set, no context is made and the present id is returned as it is.
  if (!ppdev->flChipClass) return ppdev->lVxrlibContext;
  BOARDSET* pbs = ppdev->pbs;
  const ULONG boards = pbs ? (pbs->ulBoardCount < TROVAD_MAX_BOARDS ? pbs->ulBoardCount : TROVAD_MAX_BOARDS) : 0;
  bool selected = false;
  for (ULONG i = 0; i < boards; ++i) {
    PDEV* p = pbs->ppdev[i];
    if (!p || p->lVxrlibContext >= 0 || !p->pGLInfo || !TAVO_SetCurrentBoard(p, i)) continue;
    selected = true;
    // Unloading saves the context that is in use, so its values are stored before the library's
    // takes its place.
    if (lGlintCurrentContext(p->ulBoard) != -1) vGlintSwitchContext(p, -1);
    // No sub-buffers and no owner means this context gets neither a queue nor a Gamma image.
    const LONG id = GlintAllocateNewContext(p, kLibraryTags, 2, 0, 0);
    if (id < 0) continue;
    p->lVxrlibContext = id;
    vGlintSwitchContext(p, id);
  }
  if (selected) TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard);
  MEMBASES* mb = MemBases(ppdev);
  // The buffer is made once per PDEV, with the address of its lVxrlibContext field as the key. A
  // negative index means there is none yet, so a repeated call adds no second aperture entry.
  if (ppdev->lVxrlibContext >= 0 && mb && mb->count >= 0 && mb->count < static_cast<LONG>(GFX_MAX_APERTURES) &&
      T_GLintDMABuffersGetIndexOf(ppdev, LibraryKey(ppdev)) < 0) {
    DMA_BUFFER_DESC d{};
    if (T_GLintDMABuffersAlloc(ppdev, &d, LibraryKey(ppdev))) {
      MEMBASES_ENTRY& e = mb->entry[mb->count++];
      e.mapped = e.mapped2 = static_cast<u32>(reinterpret_cast<ULONG_PTR>(d.pvKernelAddress));
      e.phys = d.ulBusAddressLow;
      e.size = e.length = d.ulSize;
      // This kind is what RemoveLibraryEntries looks for when the library's entries are taken out
      // again.
      e.kind = GFX_AP_KEEP;
      e.w22 = 0;
    }
  }
  PageFlipUpdate(ppdev);
  return ppdev->lVxrlibContext;
}

LONG lFreeVOXARlibCtxt_GL(PDEV* ppdev) {
  RemoveLibraryEntries(ppdev);
  T_GLintDMABuffersFree(ppdev, LibraryKey(ppdev));
  BOARDSET* pbs = ppdev->pbs;
  const ULONG boards = pbs ? (pbs->ulBoardCount < TROVAD_MAX_BOARDS ? pbs->ulBoardCount : TROVAD_MAX_BOARDS) : 0;
  bool selected = false;
  for (ULONG i = 0; i < boards; ++i) {
    PDEV* p = pbs->ppdev[i];
    if (!p || p->lVxrlibContext < 0 || !TAVO_SetCurrentBoard(p, i)) continue;
    selected = true;
    vGlintFreeContext(p, p->lVxrlibContext);
    p->lVxrlibContext = -1;
  }
  if (selected) TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard);
  // A PDEV outside the board set (or one whose board could not be
  // selected) gives its own context back all the same.
  if (ppdev->lVxrlibContext >= 0) {
    vGlintFreeContext(ppdev, ppdev->lVxrlibContext);
    ppdev->lVxrlibContext = -1;
  }
  PageFlipUpdate(ppdev);
  return ppdev->lVxrlibContext;
}

VOID vSwitchVOXARlibCtxt_GL(PDEV* ppdev) {
  if (!ppdev->flChipClass || !ppdev->pbs) return;
  BOARDSET* pbs = ppdev->pbs;
  bool selected = false;
  for (ULONG i = 0; i < pbs->ulBoardCount && i < TROVAD_MAX_BOARDS; ++i) {
    PDEV* p = pbs->ppdev[i];
    // Boards that already hold their library context are skipped, so a repeated call does not save
    // and reload it.
    if (!p || p->lVxrlibContext < 0 || lGlintCurrentContext(p->ulBoard) == p->lVxrlibContext) continue;
    if (!TAVO_SetCurrentBoard(p, i)) continue;
    selected = true;
    vGlintSwitchContext(p, p->lVxrlibContext);
  }
  if (selected) TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard);
}

VOID vGlintSetVOXARlibContextDoubleWrite(PDEV* ppdev) {
  if (!ppdev->pbs) return;
  BOARDSET* pbs = ppdev->pbs;
  for (ULONG i = 0; i < pbs->ulBoardCount && i < TROVAD_MAX_BOARDS; ++i) {
    PDEV* p = pbs->ppdev[i];
    if (!p || !p->pGLInfo || !TAVO_SetCurrentBoard(p, i)) continue;
    // The switch runs even if the context is loaded, as Load is what passes the PDEV's setting on.
    // The 2-D context comes second so that it is the one left in the chip.
    if (p->lVxrlibContext >= 0) vGlintSwitchContext(p, p->lVxrlibContext);
    if (p->pGLInfo->l2DContext >= 0) vGlintSwitchContext(p, p->pGLInfo->l2DContext);
  }
  TAVO_SetCurrentBoard(ppdev, ppdev->ulBoard);
}

// ---- Hand-over of the chip between its owners ----
// Through the PDEV's slots: on a GLINT-family board both sync slots are the
// full sync and the 2-D context slot loads the GDI register context.

namespace {

VOID CallSync(PDEV* ppdev) {
  if (ppdev->fn.pfnSync) ppdev->fn.pfnSync(ppdev);
}
VOID CallSyncOwnerChange(PDEV* ppdev) {
  if (ppdev->fn.pfnSyncOwnerChange) ppdev->fn.pfnSyncOwnerChange(ppdev);
}

}  // namespace

BOOL bSync_HW(PDEV* ppdev, ULONG ulNewOwner) {
  const ULONG old = ppdev->ulChipOwner;
  // The new owner is recorded before any sync or switch, so code run from them, such as the
  // write-mask choice in Load, already sees it.
  ppdev->ulChipOwner = ulNewOwner;
  // Owners are bit masks, and one bit in common is enough to count as no change. FALSE tells the
  // caller that nothing was synced or switched.
  if (old & ulNewOwner) return FALSE;
  if (old & OWNER_GDI_SIDE) {
    // A change among owners on the GDI side needs no sync. As soon as the new mask has a bit
    // outside that side, one of the two steps below follows.
    if (!(ulNewOwner & ~OWNER_GDI_SIDE)) return FALSE;
    if (ulNewOwner & OWNER_CLIENT_LIBRARY) {
      vSwitchVOXARlibCtxt_GL(ppdev);
      return TRUE;
    }
    CallSync(ppdev);
    return TRUE;
  }
  if (old & OWNER_OPENGL) {
    CallSyncOwnerChange(ppdev);
    if (ulNewOwner & OWNER_CLIENT_LIBRARY) vSwitchVOXARlibCtxt_GL(ppdev);
    return TRUE;
  }
  // An old owner of 0, or one not handled above, gets both syncs, as the client library does. Only
  // CPU access and the one reserved owner get by with the plain sync below.
  if ((old & OWNER_CLIENT_LIBRARY) || !(old & (OWNER_CPU_ACCESS | OWNER_RESERVED_800000))) {
    CallSync(ppdev);
    CallSyncOwnerChange(ppdev);
    return TRUE;
  }
  CallSync(ppdev);
  return TRUE;
}

BOOL bSyncMulti_HW(BOARDSET* pbs, ULONG ulNewOwner) {
  if (!pbs) return TRUE;
  // Read before the loop, because selecting each board in turn changes it. The board is selected
  // again at the end if it still has a PDEV.
  const LONG current = pbs->lCurrentBoard;
  for (ULONG i = 0; i < pbs->ulBoardCount && i < TROVAD_MAX_BOARDS; ++i) {
    PDEV* p = pbs->ppdev[i];
    if (!p || !TAVO_SetCurrentBoard(p, i)) continue;
    bSync_HW(p, ulNewOwner);
  }
  if (current >= 0 && current < static_cast<LONG>(TROVAD_MAX_BOARDS) && pbs->ppdev[current])
    TAVO_SetCurrentBoard(pbs->ppdev[current], static_cast<ULONG>(current));
  return TRUE;
}

BOOL bSyncEscape_HW(PDEV* ppdev) {
  if (!bOption(ppdev, GFX_OPT_GLINT_CHIP)) return FALSE;
  // The 2-D context is brought in first, and the owner then decides which syncs follow. The owner
  // itself is only read here, unlike in bSync_HW.
  if (ppdev->fn.pfnValidate2DContext) ppdev->fn.pfnValidate2DContext(ppdev);
  const ULONG owner = ppdev->ulChipOwner;
  if (owner & (OWNER_OPENGL | OWNER_RESERVED_200000)) {
    CallSyncOwnerChange(ppdev);
  } else if (owner & OWNER_CLIENT_LIBRARY) {
    CallSync(ppdev);
    CallSyncOwnerChange(ppdev);
  } else if (owner & (OWNER_RESERVED_1000000 | OWNER_RESERVED_2000000)) {
    CallSync(ppdev);
  }
  return TRUE;
}

VOID vValidate2DContext_GL(PDEV* ppdev) {
  GlintInfo* gli = ppdev->pGLInfo;
  // The input is drained even when the 2-D context is already loaded. The switch, which saves and
  // loads every register, happens only when another context or none is in the chip.
  vGlintInputDrain(ppdev);
  if (gli && lGlintCurrentContext(ppdev->ulBoard) != gli->l2DContext) vGlintSwitchContext(ppdev, gli->l2DContext);
}

VOID vValidate2DContext_HW(PDEV*) {}

BOOL bSyncGDI_HW(PDEV* ppdev) {
  // A PDEV that is not enabled is left alone, and the result is TRUE all the same.
  if (ppdev->ulEnableState == PDEV_ENABLED) CallSync(ppdev);
  return TRUE;
}
