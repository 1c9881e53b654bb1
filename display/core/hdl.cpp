// The hardware-description copy and the requests the core sends to the
// miniport: board selection, registry values, the copy protocol, aperture
// mapping with the working pointers, and the capability words.
#include <cstring>

#include "gfxhw.h"
#include "trovad.h"

// The pool tag (set by DrvEnableDriver) and the flag DrvGetModes raises
// while it lists the modes; the core reads both.
ULONG ulAllocTag;
BOOL bGlobalGetModesIsRunning;

namespace {

// Slots of the copy in the order the copy protocol walks them.
struct SlotRef {
  // Selects the field in SlotAddress and also the request code in QuerySize and QueryRecord, so
  // the enum values must keep matching the miniport's numbering.
  TAVO_RECORD_KIND kind;
  ULONG index;  // HDW device or EXT slot
};

// Lets one loop treat the differently typed pointers of the copy alike. The index counts only for
// HDW and EXT. A kind without a case gives NULL, and the build and refresh loops dereference the
// result unchecked, so each kind listed in kSlots needs a case here.
void** SlotAddress(HDL* ph, const SlotRef& s) {
  switch (s.kind) {
    case TAVO_REC_GDC: return reinterpret_cast<void**>(&ph->gdc);
    case TAVO_REC_GHW: return reinterpret_cast<void**>(&ph->ghw);
    case TAVO_REC_CRT: return reinterpret_cast<void**>(&ph->crt);
    case TAVO_REC_HDW: return reinterpret_cast<void**>(&ph->hdw[s.index]);
    case TAVO_REC_OPT: return reinterpret_cast<void**>(&ph->opt);
    case TAVO_REC_MBS: return reinterpret_cast<void**>(&ph->mbs);
    case TAVO_REC_MEMBASES: return reinterpret_cast<void**>(&ph->membases);
    case TAVO_REC_LAD: return reinterpret_cast<void**>(&ph->lad);
    case TAVO_REC_MIO: return reinterpret_cast<void**>(&ph->mio);
    case TAVO_REC_IO: return reinterpret_cast<void**>(&ph->io);
    case TAVO_REC_OFF: return reinterpret_cast<void**>(&ph->off);
    case TAVO_REC_EXT: return &ph->ext[s.index];
    case TAVO_REC_CBFT: return reinterpret_cast<void**>(&ph->cbft);
    case TAVO_REC_BUF: return reinterpret_cast<void**>(&ph->buf);
    default: return nullptr;
  }
}

// GDC, GHW, CRT, HDW 0-2, OPT, MBS, MEMBASES, LAD, MIO, IO, OFF, EXT 0-7, CBFT.
constexpr SlotRef kSlots[] = {
    {TAVO_REC_GDC, 0},      {TAVO_REC_GHW, 0}, {TAVO_REC_CRT, 0}, {TAVO_REC_HDW, 0}, {TAVO_REC_HDW, 1},
    {TAVO_REC_HDW, 2},      {TAVO_REC_OPT, 0}, {TAVO_REC_MBS, 0}, {TAVO_REC_MEMBASES, 0},
    {TAVO_REC_LAD, 0},      {TAVO_REC_MIO, 0}, {TAVO_REC_IO, 0},  {TAVO_REC_OFF, 0}, {TAVO_REC_EXT, 0},
    {TAVO_REC_EXT, 1},      {TAVO_REC_EXT, 2}, {TAVO_REC_EXT, 3}, {TAVO_REC_EXT, 4}, {TAVO_REC_EXT, 5},
    {TAVO_REC_EXT, 6},      {TAVO_REC_EXT, 7}, {TAVO_REC_CBFT, 0},
};
// Must stay equal to GUIEXT_EXT_SLOT, where TAVO_CreateGuiExt puts its block. With different
// numbers the refresh would no longer skip that block and would hold it against its recorded size
// of 0.
constexpr ULONG kExtGuiSlot = 6;  // the driver's own block in the copy
constexpr ULONG kHdlSize = sizeof(HDL);
// Counted in ULONGs, so the pair occupies bytes 48 to 55 and a block needs at least 56 bytes to
// hold it.
constexpr ULONG kIoPortBaseWord = 12;  // IO block words 12 and 13

// Only these kinds have several slots; for them the requests carry the index as a 4-byte input,
// while the other kinds send no input at all.
bool HasIndex(TAVO_RECORD_KIND k) { return k == TAVO_REC_HDW || k == TAVO_REC_EXT; }

// The function number of an I/O control code starts at bit 2, so adding 4 per kind steps to the
// next function. A reply of any length but 4 bytes counts as failure, and *pcb is then left
// untouched.
BOOL QuerySize(HANDLE h, const SlotRef& s, ULONG* pcb) {
  ULONG index = s.index, size = 0, got = 0;
  const ULONG code = TAVO_IOCTL_SIZE_FIRST + 4 * s.kind;
  if (T_Ioctl(h, code, HasIndex(s.kind) ? &index : nullptr, HasIndex(s.kind) ? 4 : 0, &size, 4, &got) != NO_ERROR ||
      got != 4)
    return FALSE;
  *pcb = size;
  return TRUE;
}

// Writes up to cb bytes straight into out, so the caller must have compared cb with the size of
// the block beforehand.
BOOL QueryRecord(HANDLE h, const SlotRef& s, PVOID out, ULONG cb) {
  ULONG index = s.index;
  const ULONG code = TAVO_IOCTL_COPY_FIRST + 4 * s.kind;
  return T_Ioctl(h, code, HasIndex(s.kind) ? &index : nullptr, HasIndex(s.kind) ? 4 : 0, out, cb) == NO_ERROR;
}

// Allocated sizes of the copy's blocks, kept beside the copy so that a
// refresh never writes past a block.
struct CopySizes {
  // Every kind gets a row as wide as EXT, the kind with the most slots; single-slot kinds use
  // column 0. A 0 marks an empty slot or a block the driver put there itself.
  ULONG cb[TAVO_REC_KINDS][TAVO_REC_EXT_INDEXES];
};

// Valid only for a copy from PUSER_HdlAllocate, which reserves room for this table directly behind
// the HDL in the same allocation.
CopySizes* SizesOf(HDL* ph) { return reinterpret_cast<CopySizes*>(reinterpret_cast<uint8_t*>(ph) + kHdlSize); }

// Clearing the slot makes a repeated call harmless and lets TAVO_DisableHDL run over a copy that
// is only partly built.
void FreeBlock(void** slot) {
  if (*slot) EngFreeMem(*slot);
  *slot = nullptr;
}

// The one place where the aperture count is checked: it is cut to GFX_MAX_APERTURES, and a missing
// copy, a missing MEMBASES block or a count of 0 or less gives NULL with *pc = 0. Callers that
// loop up to *pc therefore need no NULL test of their own.
MEMBASES_ENTRY* Entries(PDEV* ppdev, LONG* pc) {
  MEMBASES* mb = ppdev->pHdl ? ppdev->pHdl->membases : nullptr;
  if (!mb || mb->count <= 0) {
    *pc = 0;
    return nullptr;
  }
  *pc = mb->count < GFX_MAX_APERTURES ? mb->count : GFX_MAX_APERTURES;
  return mb->entry;
}

// Values of the kind field of a MEMBASES entry. Two kinds stand for register apertures, and the
// lookups below accept either.
constexpr USHORT kApRegisters3 = 3, kApRegisters4 = 4, kApSecond = 5, kApGlintControl = 11;
constexpr USHORT kChipDelta = 3;
constexpr ULONG kBroadcastOffset = 0x1000000;

}  // namespace

// The returned byte count is handed on even when the request fails, so callers test the status
// first and then, where the reply has a fixed size, the count.
DWORD T_Ioctl(HANDLE h, ULONG code, PVOID in, ULONG cjIn, PVOID out, ULONG cjOut, ULONG* pulReturned) {
  DWORD got = 0;
  const DWORD st = EngDeviceIoControl(h, code, in, cjIn, out, cjOut, &got);
  if (pulReturned) *pulReturned = got;
  return st;
}

// Success needs both a good status and a full 4-byte answer; a short reply would leave *pulCount
// only partly written.
BOOL TAVO_IoctlQueryNumAvailBoards(HANDLE h, ULONG* pulCount) {
  ULONG got = 0;
  return T_Ioctl(h, IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS, nullptr, 0, pulCount, 4, &got) == NO_ERROR && got == 4;
}

BOOL TAVO_IoctlQueryCurrentBoard(HANDLE h, ULONG* pulBoard) {
  ULONG got = 0;
  return T_Ioctl(h, IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, nullptr, 0, pulBoard, 4, &got) == NO_ERROR && got == 4;
}

// The 368-byte version block (pvVersion holds at least that much).
BOOL bIoctlQueryTT_VERSION_INFO(HANDLE hDriver, PVOID pvVersion) {
  ULONG got = 0;
  return T_Ioctl(hDriver, IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO, nullptr, 0, pvVersion, sizeof(TT_VERSION_INFO),
                 &got) == NO_ERROR;
}

BOOL bIoctlQueryTT_OPENGLICD_NAME(HANDLE hDriver, TT_OPENGLICD_NAME* pName) {
  ULONG got = 0;
  return T_Ioctl(hDriver, IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME, nullptr, 0, pName, sizeof *pName, &got) ==
         NO_ERROR;
}

BOOL bIoctlSetStereoModes(HANDLE hDriver, ULONG ulStereo) {
  return T_Ioctl(hDriver, IOCTL_VIDEO_TAVO_SET_STEREO_MODES, &ulStereo, sizeof ulStereo, nullptr, 0) == NO_ERROR;
}

// Makes ulBoard the miniport's current board. lCurrentBoard in the shared BOARDSET remembers the
// last selection so that a repeated call costs no request; it changes only after the miniport has
// accepted the switch, so a failed call leaves the old value standing.
BOOL TAVO_SetCurrentBoard(PDEV* ppdev, ULONG ulBoard) {
  BOARDSET* pbs = ppdev->pbs;
  if (!pbs || ulBoard >= TROVAD_MAX_BOARDS) return FALSE;
#ifdef MULTI_BOARD
  // Several boards share the miniport's one current board: ask it first.
  ULONG current = 0;
  // The question goes through the handle of board 0. If it fails, the remembered value is used as
  // it stands.
  if (TAVO_IoctlQueryCurrentBoard(pbs->hDriver[0], &current)) pbs->lCurrentBoard = static_cast<LONG>(current);
#endif
  if (pbs->lCurrentBoard == static_cast<LONG>(ulBoard)) return TRUE;
  ULONG index = ulBoard;
  // Sent through the handle of the board being selected, not the one that is current now.
  if (T_Ioctl(pbs->hDriver[ulBoard], IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &index, 4, nullptr, 0) != NO_ERROR)
    return FALSE;
  pbs->lCurrentBoard = static_cast<LONG>(ulBoard);
  return TRUE;
}

namespace {

// One registry request buffer: the header and the name, cut at 512
// characters.
struct RegRequest {
  // The same storage seen as header fields and as raw bytes: the header is filled through r, while
  // the UTF-16 name is written behind it through bytes.
  union {
    RegValueRequest r;
    uint8_t bytes[TAVO_REG_REQUEST_HEADER + 2 * (TAVO_REG_NAME_MAX_CHARS + 1)];
  };
  // The value goes into both ulValue and ulDefault, so one constructor serves queries, where it is
  // the default, and writes, where it is the value to store.
  RegRequest(const char* name, ULONG value, ULONG selector) {
    // Besides clearing the header, this supplies the terminating NUL of the name, which the loop
    // below does not write.
    std::memset(bytes, 0, sizeof bytes);
    ULONG n = 0;
    for (; name[n] && n < TAVO_REG_NAME_MAX_CHARS; ++n) {
      // Widened through unsigned char, since a signed char would sign-extend: byte 0xE9 becomes
      // 0x00E9 and not 0xFFE9.
      const WCHAR c = static_cast<unsigned char>(name[n]);
      std::memcpy(bytes + TAVO_REG_REQUEST_HEADER + 2 * n, &c, 2);
    }
    // Counts the name with its NUL, not the whole buffer: a three-letter name gives the header
    // plus 8 bytes. The callers pass this as the length of the request.
    r.ulTotalSize = TAVO_REG_REQUEST_HEADER + 2 * (n + 1);
    r.ulValueSize = 4;
    r.ulValue = value;
    r.ulDefault = value;
    r.ulKeySelector = selector;
  }
};

}  // namespace

// The default travels inside the request, so substituting it is left to the miniport. If the
// request itself fails, *pulValue is not written, and a caller that ignores the result must have
// set it beforehand.
BOOL T_RegGetValueULongHDrv(HANDLE h, const char* name, ULONG* pulValue, ULONG ulDefault, ULONG ulSelector) {
  RegRequest req(name, ulDefault, ulSelector);
  const ULONG cb = req.r.ulTotalSize;
  // One buffer serves as input and output; the answer overwrites the request, and the value is
  // then read from its header.
  if (T_Ioctl(h, IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, req.bytes, cb, req.bytes, cb) != NO_ERROR) return FALSE;
  *pulValue = req.r.ulValue;
  return TRUE;
}

BOOL T_RegGetValueULong(PDEV* ppdev, const char* name, ULONG* pulValue, ULONG ulDefault, ULONG ulSelector) {
  return T_RegGetValueULongHDrv(ppdev->pbs->hDriver[ppdev->ulBoard], name, pulValue, ulDefault, ulSelector);
}

// Once the buffer arguments are accepted, each failure leaves pszValue as an empty string. A value
// that does not fit is refused, not cut short.
BOOL T_RegGetValueString(PDEV* ppdev, const char* name, char* pszValue, ULONG cjValue, ULONG ulSelector) {
  if (!pszValue || !cjValue) return FALSE;
  pszValue[0] = 0;
  RegRequest req(name, 0, ulSelector);
  WCHAR text[TAVO_REG_STRING_MAX_BYTES / sizeof(WCHAR)];
  const ULONG cb = req.r.ulTotalSize;
  ULONG got = 0;
  if (T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_TAVO_REG_QUERY_STRING, req.bytes, cb, text, sizeof text,
              &got) != NO_ERROR)
    return FALSE;
  // The answer ends with its NUL inside what was returned; anything else is
  // no answer. Characters beyond 7-bit ASCII become '?', which no file name
  // this driver compares with contains.
  const ULONG chars = got / sizeof(WCHAR);
  // Example: 10 returned bytes are 5 characters; "abcd" with its NUL gives n = 4, which needs
  // cjValue of at least 5. n == chars means that no NUL was found, n >= cjValue that the
  // terminator would not fit.
  ULONG n = 0;
  while (n < chars && text[n]) ++n;
  if (n == chars || n >= cjValue) return FALSE;
  for (ULONG i = 0; i < n; ++i) pszValue[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  pszValue[n] = 0;
  return TRUE;
}

BOOL T_RegSetValueULong(PDEV* ppdev, const char* name, ULONG ulValue, ULONG ulSelector) {
  RegRequest req(name, ulValue, ulSelector);
  return T_Ioctl(ppdev->pbs->hDriver[ppdev->ulBoard], IOCTL_VIDEO_TAVO_REG_SET_ULONG, req.bytes, req.r.ulTotalSize,
                 nullptr, 0) == NO_ERROR;
}

// Frees the blocks in the reverse of the build order, then the copy. The aperture views are
// recorded in the MEMBASES block, so T_UnmapMemBases has to run before this. The caller's pointer
// to the copy is not cleared here.
BOOL TAVO_DisableHDL(HDL* ph) {
  if (!ph) return FALSE;
  FreeBlock(reinterpret_cast<void**>(&ph->buf));
  FreeBlock(reinterpret_cast<void**>(&ph->cbft));
  // Counts down from the last index to 0; testing before the decrement keeps the unsigned counter
  // from wrapping inside the loop. The GuiExt block in slot 6 goes here too, as it also comes from
  // EngAllocMem.
  for (ULONG i = TAVO_REC_EXT_INDEXES; i-- > 0;) FreeBlock(&ph->ext[i]);
  FreeBlock(reinterpret_cast<void**>(&ph->off));
  FreeBlock(reinterpret_cast<void**>(&ph->io));
  FreeBlock(reinterpret_cast<void**>(&ph->mio));
  FreeBlock(reinterpret_cast<void**>(&ph->lad));
  FreeBlock(reinterpret_cast<void**>(&ph->membases));
  FreeBlock(reinterpret_cast<void**>(&ph->mbs));
  FreeBlock(reinterpret_cast<void**>(&ph->opt));
  for (ULONG i = TAVO_REC_HDW_INDEXES; i-- > 0;) FreeBlock(reinterpret_cast<void**>(&ph->hdw[i]));
  FreeBlock(reinterpret_cast<void**>(&ph->crt));
  FreeBlock(reinterpret_cast<void**>(&ph->ghw));
  FreeBlock(reinterpret_cast<void**>(&ph->gdc));
  // The table of block sizes lies in this same allocation and goes with it.
  EngFreeMem(ph);
  return TRUE;
}

// Builds the skeleton of the copy: the HDL itself is read, but its blocks are only allocated,
// zeroed and measured. Their contents arrive with PUSER_HdlCopy, so nothing should be read from
// the blocks before that call succeeds.
BOOL PUSER_HdlAllocate(HDL** pph, HANDLE h, PDEV* ppdev) {
  if (!pph) return FALSE;
  ULONG cb = 0;
  // The copy is at least a whole HDL; the allocated block sizes follow it.
  if (!QuerySize(h, SlotRef{TAVO_REC_HDL, 0}, &cb) || cb < kHdlSize || cb > 0x10000) return FALSE;
  // Only kHdlSize bytes are reserved and read, even if the miniport reports a larger HDL, because
  // the size table begins right after them.
  auto* ph = static_cast<HDL*>(EngAllocMem(FL_ZERO_MEMORY, kHdlSize + sizeof(CopySizes), ulAllocTag));
  if (!ph) return FALSE;
  *pph = ph;
  auto fail = [&]() {
    TAVO_DisableHDL(ph);
    *pph = nullptr;
    return FALSE;
  };
  if (!QueryRecord(h, SlotRef{TAVO_REC_HDL, 0}, ph, kHdlSize)) return fail();
  CopySizes* sizes = SizesOf(ph);
  // The block slots hold the miniport's addresses, which only say that a
  // block is present: note which are, and clear them all before the first
  // allocation, so that a failed build frees only the driver's blocks.
  bool present[TAVO_REC_KINDS][TAVO_REC_EXT_INDEXES] = {};
  for (const SlotRef& s : kSlots) {
    void** slot = SlotAddress(ph, s);
    present[s.kind][s.index] = *slot != nullptr;
    *slot = nullptr;
  }
  // BUF is not in kSlots, so it is noted and cleared by hand here and built after all the other
  // slots.
  present[TAVO_REC_BUF][0] = ph->buf != nullptr;
  ph->buf = nullptr;
  // Allocates one block if the miniport has it. An absent slot counts as success and stays NULL; a
  // block above 1 MB (0x100000) or a failed allocation ends the whole build.
  auto build = [&](const SlotRef& s) {
    void** slot = SlotAddress(ph, s);
    if (!present[s.kind][s.index]) return true;
    ULONG size = 0;
    if (!QuerySize(h, s, &size) || size > 0x100000) return false;
    // For the other kinds a slot marked present with size 0 is a contradiction and fails the
    // build.
    if (size == 0) return s.kind == TAVO_REC_EXT;  // an empty EXT slot stays NULL
    *slot = EngAllocMem(FL_ZERO_MEMORY, size, ulAllocTag);
    if (!*slot) return false;
    // This size becomes the upper limit for each later refresh of the block.
    sizes->cb[s.kind][s.index] = size;
    return true;
  };
  // Slots that are never dereferenced keep the miniport's values, except
  // the pointers this copy cannot use.
  ph->next = nullptr;
  ph->self = ph;
  ph->ctx = nullptr;
  for (auto& r : ph->rec) r = nullptr;
  for (const SlotRef& s : kSlots)
    if (!build(s)) return fail();
  // The way back from the copy to the PDEV: the GuiExt callbacks receive only the copy and find
  // their device through this field.
  ph->owner = ppdev;
  if (!build(SlotRef{TAVO_REC_BUF, 0})) return fail();
  return TRUE;
}

// Reads the miniport's current records into the blocks that already exist; it allocates none and
// does not read the HDL itself again. On failure the whole copy is destroyed and *pph becomes
// NULL, so pointers taken into its blocks are dead afterwards.
BOOL PUSER_HdlCopy(HDL** pph, HANDLE h, PDEV* ppdev) {
  if (!pph || !*pph) return FALSE;
  HDL* ph = *pph;
  CopySizes* sizes = SizesOf(ph);
  MEMBASES saved{};
  bool have_saved = false, membases_done = false;
  // The driver's own views of the apertures, kept across the refresh.
  auto keep_views = [&]() {
    // Runs after the new MEMBASES record has overwritten the block. Only entries present in both
    // the old and the new record are touched, hence the smaller of the two counts.
    if (!have_saved || !ph->membases) return;
    MEMBASES* mb = ph->membases;
    LONG n = mb->count < saved.count ? mb->count : saved.count;
    if (n > GFX_MAX_APERTURES) n = GFX_MAX_APERTURES;
    for (LONG i = 0; i < n; ++i) {
      mb->entry[i].mapped = saved.entry[i].mapped;
      mb->entry[i].mapped2 = saved.entry[i].mapped2;
    }
  };
  auto fail = [&]() {
    // The views are recorded only in this copy: they are unmapped before
    // it goes, or they would stay mapped for good. A MEMBASES block whose
    // own refresh failed is put back whole first.
    if (have_saved && !membases_done) std::memcpy(ph->membases, &saved, sizeof saved);
    // T_UnmapMemBases finds the apertures through ppdev->pHdl, so it can serve only when that is
    // the copy being destroyed.
    if (ppdev && ppdev->pHdl == ph) T_UnmapMemBases(ppdev);
    TAVO_DisableHDL(ph);
    *pph = nullptr;
    return FALSE;
  };
  // Handles one slot and returns true when there is nothing to do. The order matters: the size is
  // checked first, then the old views are saved, then the record is read over them.
  auto refresh = [&](const SlotRef& s) {
    void** slot = SlotAddress(ph, s);
    // The driver's own block in EXT slot 6 is not the miniport's.
    if (!*slot || (s.kind == TAVO_REC_EXT && s.index == kExtGuiSlot && sizes->cb[s.kind][s.index] == 0)) return true;
    ULONG size = 0;
    if (!QuerySize(h, s, &size)) return false;
    // The blocks keep the sizes of the first build; a record that grew is
    // refused rather than written past its block.
    if (size > sizes->cb[s.kind][s.index]) return false;
    // The snapshot copies a full MEMBASES, so it is taken only from a block at least that large.
    if (s.kind == TAVO_REC_MEMBASES && sizes->cb[s.kind][0] >= sizeof(MEMBASES)) {
      std::memcpy(&saved, *slot, sizeof saved);
      have_saved = true;
    }
    if (!QueryRecord(h, s, *slot, size)) return false;
    if (s.kind == TAVO_REC_MEMBASES) {
      keep_views();
      membases_done = true;
    }
    // The size test is 4 * (12 + 2) = 56 bytes, enough for both words. They are replaced on each
    // refresh because the record just read brought the miniport's values, while users of the copy
    // need the driver's own I/O base.
    if (s.kind == TAVO_REC_IO && size >= 4 * (kIoPortBaseWord + 2)) {
      auto* w = static_cast<ULONG*>(*slot);
      w[kIoPortBaseWord] = w[kIoPortBaseWord + 1] = reinterpret_cast<ULONG>(ppdev->pvIoBase);
    }
    return true;
  };
  for (const SlotRef& s : kSlots)
    if (!refresh(s)) return fail();
  ph->owner = ppdev;
  if (!refresh(SlotRef{TAVO_REC_BUF, 0})) return fail();
  return TRUE;
}

// Tells a miniport block from one of the driver's own, which has size 0. Indexes are checked
// against the EXT width for each kind; HDW rows beyond the real devices simply hold 0.
ULONG ulHdlBlockSize(HDL* ph, ULONG ulKind, ULONG ulIndex) {
  if (!ph || ulKind >= TAVO_REC_KINDS || ulIndex >= TAVO_REC_EXT_INDEXES) return 0;
  return SizesOf(ph)->cb[ulKind][ulIndex];
}

// HDW has the tighter index limit because hdw[] is shorter than the row in the size table. With
// the slot NULL and its size 0, the refresh skips it, and a block later put into EXT slot 6 counts
// as the driver's own.
VOID vHdlReleaseBlock(HDL* ph, ULONG ulKind, ULONG ulIndex) {
  if (!ph || ulKind >= TAVO_REC_KINDS || ulIndex >= TAVO_REC_EXT_INDEXES ||
      (ulKind == TAVO_REC_HDW && ulIndex >= TAVO_REC_HDW_INDEXES))
    return;
  void** slot = SlotAddress(ph, SlotRef{static_cast<TAVO_RECORD_KIND>(ulKind), ulIndex});
  if (!slot) return;
  FreeBlock(slot);
  SizesOf(ph)->cb[ulKind][ulIndex] = 0;
}

// Finds the copy of another board in the same BOARDSET. NULL means an index out of range, a board
// without a PDEV, or a PDEV whose copy is not there.
HDL* GetGfxHandle(PDEV* ppdev, ULONG index) {
  BOARDSET* pbs = ppdev ? ppdev->pbs : nullptr;
  if (!pbs || index >= pbs->ulBoardCount || index >= TROVAD_MAX_BOARDS || !pbs->ppdev[index]) return nullptr;
  return pbs->ppdev[index]->pHdl;
}

// Without a copy or its OPT block the answer is FALSE, so a caller cannot tell an option that is
// off from one that could not be asked.
BOOL bOption(PDEV* ppdev, USHORT option) {
  return ppdev->pHdl && ppdev->pHdl->opt && GfxOptionQuery(ppdev->pHdl, option) ? TRUE : FALSE;
}

// Maps each aperture and records the address in the copy. It must not run while views are still
// mapped, since their addresses are cleared at the start. A copy without apertures succeeds with
// nothing mapped.
BOOL T_MapMemBases(PDEV* ppdev) {
  LONG n = 0;
  MEMBASES_ENTRY* e = Entries(ppdev, &n);
  // Cleared before the first request so that a failure unmaps only what this call mapped: if entry
  // 2 of 3 fails, entries 0 and 1 are undone.
  for (LONG i = 0; i < n; ++i) e[i].mapped = e[i].mapped2 = 0;
  HANDLE h = ppdev->pbs->hDriver[ppdev->ulBoard];
  for (LONG i = 0; i < n; ++i) {
    ULONG index = static_cast<ULONG>(i), va = 0, got = 0;
    if (T_Ioctl(h, IOCTL_VIDEO_TAVO_MAP_MEMORY, &index, 4, &va, 4, &got) != NO_ERROR || got != 4) {
      T_UnmapMemBases(ppdev);
      return FALSE;
    }
    // Both fields start as the same view; T_UnmapMemBases recognises the equal pair and releases
    // it once.
    e[i].mapped = e[i].mapped2 = va;
  }
  return TRUE;
}

// A view that cannot be unmapped keeps its address in the entry, so a later call tries it again.
// The result is the status of the last request made, or NO_ERROR if there was nothing to unmap.
DWORD T_UnmapMemBases(PDEV* ppdev) {
  LONG n = 0;
  MEMBASES_ENTRY* e = Entries(ppdev, &n);
  HANDLE h = ppdev->pbs->hDriver[ppdev->ulBoard];
  DWORD st = NO_ERROR;
  for (LONG i = 0; i < n; ++i) {
    // Equal addresses are one mapping; without this the loop would unmap it twice.
    if (e[i].mapped == e[i].mapped2) e[i].mapped2 = 0;
    for (u32* w : {&e[i].mapped, &e[i].mapped2}) {
      if (!*w) continue;
      PVOID va = reinterpret_cast<PVOID>(*w);
      st = T_Ioctl(h, IOCTL_VIDEO_TAVO_UNMAP_MEMORY, &va, 4, nullptr, 0);
      if (st == NO_ERROR) *w = 0;
    }
  }
  return st;
}

// Derives the PDEV's working pointers from the mapped entries, so it must run after T_MapMemBases
// and again whenever the views change. Without a frame-buffer aperture it returns FALSE and leaves
// the pointers as they were.
BOOL T_MirrorWorkingPointers(PDEV* ppdev) {
  LONG n = 0;
  MEMBASES_ENTRY* e = Entries(ppdev, &n);
  // Returns the first entry of either kind in table order; k1 is not preferred to k2.
  auto first = [&](USHORT k1, USHORT k2) -> MEMBASES_ENTRY* {
    for (LONG i = 0; i < n; ++i)
      if (e[i].kind == k1 || e[i].kind == k2) return &e[i];
    return nullptr;
  };
  auto ptr = [](u32 w) { return reinterpret_cast<PVOID>(w); };
  // The linear aperture is preferred; the VGA window serves only when there is no linear entry.
  MEMBASES_ENTRY* fb = first(GFX_AP_LINEAR, GFX_AP_LINEAR);
  if (!fb) fb = first(GFX_AP_VGA_WINDOW, GFX_AP_VGA_WINDOW);
  if (!fb) return FALSE;
  ppdev->pvFrameBufferMapping = ptr(fb->mapped);
  ppdev->pvFrameBuffer = ptr(fb->mapped2);
  MEMBASES_ENTRY* ra = first(kApRegisters4, kApRegisters3);
  ppdev->pvRegisterMapping = ra ? ptr(ra->mapped) : nullptr;
  ppdev->pvRegisters = ra ? ptr(ra->mapped2) : nullptr;
  // Not NULL here: an entry was found above, and entries exist only inside a copy.
  HDL* ph = ppdev->pHdl;
  // The device's register-aperture index must name an entry.
  auto entry_of = [&](const HDW* hdw) -> MEMBASES_ENTRY* {
    return hdw && hdw->ra_index < static_cast<ULONG>(n) ? &e[hdw->ra_index] : nullptr;
  };
  // First pass over the devices: the first one that is not a kChipDelta chip and whose register
  // aperture is the GLINT control aperture supplies the extra pointers.
  ppdev->pvExtraMapping = ppdev->pvExtra = nullptr;
  for (ULONG d = 0; d < TAVO_REC_HDW_INDEXES; ++d) {
    const HDW* hdw = ph->hdw[d];
    MEMBASES_ENTRY* x = entry_of(hdw);
    if (hdw && hdw->chip_code != 0 && hdw->chip_code != kChipDelta && x && x->kind == kApGlintControl) {
      ppdev->pvExtraMapping = ptr(x->mapped);
      ppdev->pvExtra = ptr(x->mapped2);
      break;
    }
  }
  ppdev->pvCtrlRegs0 = ppdev->pvCtrlRegs1 = ppdev->pvRegisterBase = ppdev->pvRegisterChip1 = nullptr;
  ppdev->pvFrontEndMapping = ppdev->pvFrontEnd = nullptr;
  // Second pass: the first two rendering devices fill the two register sets, and a third is
  // ignored. If HDW 0 and 2 render and HDW 1 is a kChipDelta chip, set 0 comes from HDW 0, set 1
  // from HDW 2 and the front end from HDW 1.
  ULONG rendering = 0;
  for (ULONG d = 0; d < TAVO_REC_HDW_INDEXES; ++d) {
    const HDW* hdw = ph->hdw[d];
    MEMBASES_ENTRY* x = entry_of(hdw);
    if (!hdw || hdw->chip_code == 0 || !x) continue;
    if (hdw->chip_code == kChipDelta) {
      ppdev->pvFrontEndMapping = ptr(x->mapped);
      ppdev->pvFrontEnd = ptr(x->mapped2);
    } else if (rendering < 2) {
      (rendering == 0 ? ppdev->pvCtrlRegs0 : ppdev->pvCtrlRegs1) = ptr(x->mapped);
      (rendering == 0 ? ppdev->pvRegisterBase : ppdev->pvRegisterChip1) = ptr(x->mapped2);
      ++rendering;
    }
  }
  // Decided after both passes because it overrides them: a front end takes over register set 0 and
  // drops the extra pointers; failing that, the extra aperture takes it over. Set 1 is not
  // changed.
  if (ppdev->pvFrontEndMapping || ppdev->pvFrontEnd) {
    ppdev->pvRegisterBase = ppdev->pvFrontEnd;
    ppdev->pvCtrlRegs0 = ppdev->pvFrontEndMapping;
    ppdev->pvExtraMapping = ppdev->pvExtra = nullptr;
  } else if (ppdev->pvExtraMapping || ppdev->pvExtra) {
    // A board without either keeps the control registers of its first
    // rendering device.
    ppdev->pvRegisterBase = ppdev->pvExtra;
    ppdev->pvCtrlRegs0 = ppdev->pvExtraMapping;
  }
  MEMBASES_ENTRY* second = first(kApSecond, kApSecond);
  ppdev->pvSecondMapping = second ? ptr(second->mapped) : nullptr;
  ppdev->pvSecond = second ? ptr(second->mapped2) : nullptr;
  // Needs pvFrameBuffer, set above. The result can be ignored, as NULL is stored when there is no
  // broadcast address.
  bGetBroadCastLinAddr(ppdev, &ppdev->pvBroadcast);
  return TRUE;
}

// Boards 0xA41 and 0xA42 answer writes 16 MB above the frame buffer on
// every chip at once; other boards have no broadcast address (NULL).
BOOL bGetBroadCastLinAddr(PDEV* ppdev, PVOID* ppvBroadcast) {
  const HDL* ph = ppdev->pHdl;
  const USHORT board = ph && ph->hdw[0] ? ph->hdw[0]->board_code : 0;
  // The frame buffer must be mapped as well, or the offset would be added to NULL and yield a
  // pointer that looks usable.
  const bool has = (board == GFX_BOARD_VELARA_PRO_DUAL || board == GFX_BOARD_VELARA_PRO_GEOMETRY) && ppdev->pvFrameBuffer;
  *ppvBroadcast = has ? static_cast<uint8_t*>(ppdev->pvFrameBuffer) + kBroadcastOffset : nullptr;
  return has;
}

// Physical addresses of the register apertures: the MMIO registers (the
// first register aperture) and the GLINT control registers.
BOOL TAVO_GetPhysMmioAddressFlag(PDEV* ppdev, ULONG* pulPhys) {
  // *pulPhys is written only when an entry is found, so callers set their own default first.
  LONG n = 0;
  MEMBASES_ENTRY* e = Entries(ppdev, &n);
  for (LONG i = 0; i < n; ++i)
    if (e[i].kind == kApRegisters3 || e[i].kind == kApRegisters4) {
      *pulPhys = e[i].phys;
      return TRUE;
    }
  return FALSE;
}

// Returns 0 both for a missing aperture and for one whose recorded address is 0; the Flag variant
// tells them apart.
ULONG TAVO_GetPhysMmioAddress(PDEV* ppdev) {
  ULONG phys = 0;
  return TAVO_GetPhysMmioAddressFlag(ppdev, &phys) ? phys : 0;
}

BOOL TAVO_GetPhysGLintAddressFlag(PDEV* ppdev, ULONG* pulPhys) {
  LONG n = 0;
  MEMBASES_ENTRY* e = Entries(ppdev, &n);
  for (LONG i = 0; i < n; ++i)
    if (e[i].kind == kApGlintControl) {
      *pulPhys = e[i].phys;
      return TRUE;
    }
  return FALSE;
}

ULONG TAVO_GetPhysGLintAddress(PDEV* ppdev) {
  ULONG phys = 0;
  return TAVO_GetPhysGLintAddressFlag(ppdev, &phys) ? phys : 0;
}

// Copies a UTF-16 string into cchDst characters at most, terminator
// included; the characters copied, without the terminator.
ULONG T_WCharCopy(WCHAR* pwszDst, const WCHAR* pwszSrc, ULONG cchDst) {
  // Example: "abcdef" into cchDst = 4 stores "abc" and a NUL and returns 3. A NULL source gives an
  // empty string; a NULL or zero-length destination is not touched.
  if (!pwszDst || !cchDst) return 0;
  ULONG n = 0;
  if (pwszSrc)
    while (n + 1 < cchDst && pwszSrc[n]) {
      pwszDst[n] = pwszSrc[n];
      ++n;
    }
  pwszDst[n] = 0;
  return n;
}

// Rebuilds the memory description in the PDEV that TavoGetMem hands out by address. It copies
// working pointers, so T_MirrorWorkingPointers has to come first.
VOID T_FillDispMemoryInfo(PDEV* ppdev) {
  LONG n = 0;
  MEMBASES_ENTRY* e = Entries(ppdev, &n);
  DISP_MEMORY_INFO& m = ppdev->dmi;
  m = DISP_MEMORY_INFO{};
  m.ulSize = sizeof(DISP_MEMORY_INFO);
  bool linear = false, vga = false;
  for (LONG i = 0; i < n; ++i) {
    // A linear entry with neither address nor length counts as absent, and the search goes on to
    // the next one.
    if (e[i].kind == GFX_AP_LINEAR && !linear && (e[i].phys || e[i].length)) {
      m.ulFrameBufferPhys = e[i].phys;
      m.ulFrameBufferLength = e[i].length;
      linear = true;
    }
    vga |= e[i].kind == GFX_AP_VGA_WINDOW;
  }
  // 0xA0000 with 64 KB is the standard VGA graphics window, used only if no usable linear aperture
  // was found.
  if (!linear && vga) {
    m.ulFrameBufferPhys = 0xA0000;
    m.ulFrameBufferLength = 0x10000;
  }
  m.pvFrameBuffer = ppdev->pvFrameBuffer;
  // Without a register aperture the field keeps the 0 from the reset above.
  TAVO_GetPhysMmioAddressFlag(ppdev, &m.ulRegisterPhys);
  m.pvRegisters = ppdev->pvRegisterMapping;
}

// Adds bits to *pul without clearing it, so the caller must initialise it. Example from 0 with
// only options 13 and 15 on: 0x01, then 0x12, then 0x1A, because option 16 being off adds 0x08.
BOOL TAVO_RetrieveMmioCaps(HDL* ph, ULONG* pul) {
  if (!ph || !ph->opt) return FALSE;
  if (GfxOptionQuery(ph, 13)) *pul |= 0x01;
  if (GfxOptionQuery(ph, 14)) *pul |= 0x04;
  // Must follow the test of option 13, since it takes back the 0x01 set there.
  if (GfxOptionQuery(ph, 15)) *pul = (*pul & ~0x01u) | 0x02 | 0x10;
  if (!GfxOptionQuery(ph, 16)) *pul |= 0x08;
  if (GfxOptionQuery(ph, 1)) *pul |= 0x20;
  return TRUE;
}

// Only the first linear entry decides. If it is empty or there is none, the VGA defaults remain
// and the window-only bit is set; a linear entry that describes exactly that window gives the same
// result.
BOOL TAVO_RetrieveLinAddrCaps(HDL* ph, ULONG* pul) {
  if (!ph || !ph->membases) return FALSE;
  ULONG phys = 0xA0000, length = 0x10000;
  for (LONG i = 0; i < ph->membases->count && i < GFX_MAX_APERTURES; ++i) {
    const MEMBASES_ENTRY& e = ph->membases->entry[i];
    if (e.kind == GFX_AP_LINEAR) {
      if (e.phys || e.length) {
        phys = e.phys;
        length = e.length;
      }
      break;
    }
  }
  *pul |= (phys == 0xA0000 && length == 0x10000) ? LINADDR_CAPS_VGA_WINDOW_ONLY : LINADDR_CAPS_LINEAR;
  return TRUE;
}

// The code is chosen by the board code of HDW 0 and ORed into *pul, so it comes out as 4, 8 or 9
// only if the caller starts from 0.
BOOL TAVO_RetrieveFifoCaps(HDL* ph, ULONG* pul) {
  if (!ph || !ph->hdw[0]) return FALSE;
  switch (ph->hdw[0]->board_code) {
    case 0x930: case 0x940: case 0x948: case 0x9C6: case 0x9C8:
      *pul |= 8;
      break;
    case 0x932: case 0x936: case 0x941: case 0x942: case 0x943: case 0x94A: case 0x980: case 0x981:
      *pul |= 9;
      break;
    default:
      *pul |= 4;
  }
  return TRUE;
}

// FALSE means that the records are missing or that the GLINT chip sits on a board not recognised
// here; a board without 3-D is a success with ul3DCaps = 0. bEnableClientLibraryRecords later
// reads CAPS3D_PRESENT, so this has to run before it.
BOOL bRetrieve3DCaps(PDEV* ppdev) {
  constexpr size_t kChipRevisionOffset = 32;
  ppdev->ul3DCaps = 0;
  HDL* ph = ppdev->pHdl;
  if (!ph || !ph->hdw[0] || !ph->membases) return FALSE;
  if (!bOption(ppdev, GFX_OPT_GLINT_CHIP)) return TRUE;
  ppdev->ul3DCaps |= CAPS3D_PRESENT;
  if (bOption(ppdev, GFX_OPT_GLINT_BOARD)) return TRUE;
  const USHORT board = ph->hdw[0]->board_code;
  if (board >= 0x980 && board <= 0x982) {
    if (ph->hdw[1]) {
      USHORT rev;
      // Read from a fixed byte offset in the HDW 1 record; copying the bytes avoids a cast to a
      // differently typed pointer.
      std::memcpy(&rev, reinterpret_cast<const uint8_t*>(ph->hdw[1]) + kChipRevisionOffset, 2);
      if (rev <= 1) ppdev->ul3DCaps |= CAPS3D_REV01;
    }
    return TRUE;
  }
  // Takes back the CAPS3D_PRESENT set before the board was examined.
  ppdev->ul3DCaps = 0;
  return FALSE;
}
