// The request dispatcher: every device request of the display drivers, the
// standard video requests and the miniport's private requests
// (IOCTL_VIDEO_TAVO_*), served for the board last selected, whichever board's device the
// request arrived on. Every handler tests its buffer lengths before it reads
// or writes and bounds every index it takes from the buffer.
#include <cstring>
#include <initializer_list>

#include "tavodma.h"
#include "trovam.h"

// Request log: a ring of the codes served, each followed by 0x5555. Nothing
// reads it.
ULONG gaIOControlCode[512];
// Index of the next slot to write, kept between 0 and 511 by vLogCode. A dispatched request uses
// two slots, its code and the 0x5555 marker, so the ring covers the last 256 requests before old
// ones are overwritten.
ULONG giControlCode;

namespace {

// Private codes start here and rise by 4 per function number. The lookup tests a code against this
// range before it turns the code into a table index.
constexpr ULONG kPrivateFirst = IOCTL_VIDEO_TAVO_FIRST;
constexpr ULONG kPrivateCount = TAVO_IOCTL_FUNCTIONS;
constexpr ULONG kStandardFirst = IOCTL_VIDEO_QUERY_AVAIL_MODES;
// Number of slots from the first to the last standard code, both included. Codes step by 4 because
// the two low bits of a control code hold the transfer method. If the last code lay 20 above the
// first, this would give (20 >> 2) + 1 = 6 slots.
constexpr ULONG kStandardCount = ((IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY - kStandardFirst) >> 2) + 1;
constexpr LONGLONG kMaxSleep = 10000000;  // 1 s in 100 ns units

constexpr ULONG kModeRecordBytes = sizeof(VIDEO_MODE_INFORMATION);
// Two records, in a fixed order shared by the query and the free request: the I/O ports first, the
// register window second.
constexpr ULONG kPublicRangesBytes = 2 * sizeof(VIDEO_PUBLIC_ACCESS_RANGES);
constexpr ULONG kVersionInfoBytes = sizeof(TT_VERSION_INFO);
constexpr ULONG kIcdNameBytes = sizeof(TT_OPENGLICD_NAME);
// Counts characters without the terminator; the handler that reads the name allocates one
// character more.
constexpr ULONG kIcdNameChars = 520;   // registry read buffer, characters
constexpr ULONG kAdminBlockBytes = sizeof(VoxarlibAdminBlock);

// Handlers that refuse a short buffer often leave the size they need here, so the sender can retry
// with enough room. S3StartIO clears the field before dispatch, so a handler that never calls this
// reports zero bytes.
inline void vSetInformation(PVIDEO_REQUEST_PACKET rp, ULONG bytes) { rp->StatusBlock->Information = bytes; }

// Yields null both for a missing extension and for an extension without a context, so callers need
// a single null test before they use board or library state.
PHW_CONTEXT pContext(PHW_DEVICE_EXTENSION hwde) { return hwde ? hwde->pContext : nullptr; }

// Fetches the first 4 input bytes. The length is not tested here: a caller must have refused
// inputs shorter than 4 bytes beforehand. The copy makes no demand on the alignment of the buffer.
ULONG InputWord(PVIDEO_REQUEST_PACKET rp) {
  ULONG v = 0;
  std::memcpy(&v, rp->InputBuffer, sizeof v);
  return v;
}

// ---- Standard requests ---------------------------------------------------------------

VP_STATUS TAVO_IoctlQueryAvailModes(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  // One pass over the candidates: the list is counted while the records
  // that fit in the output are written, never more than fit.
  const ULONG room = rp->OutputBufferLength / kModeRecordBytes;
  // The return value counts the valid modes, not just the records written, so it can exceed room.
  // With room for 3 records and 10 valid modes, 3 records at most are written and the count is
  // still 10.
  const ULONG count = ulGetValidVideoModes(hwde, static_cast<PVIDEO_MODE_INFORMATION>(rp->OutputBuffer), room);
  // Multiplied in 64 bits so that the product cannot wrap before it is compared with the output
  // length.
  const ULONGLONG bytes = static_cast<ULONGLONG>(count) * kModeRecordBytes;
  vSetInformation(rp, static_cast<ULONG>(bytes));
  if (rp->OutputBufferLength < bytes) return ERROR_INSUFFICIENT_BUFFER;
  // An empty list needs 0 bytes and therefore passes the length test above. It is caught here and
  // reported as an error rather than as a successful empty answer.
  if (!count) {
    vSetInformation(rp, 0);
    return ERROR_INVALID_PARAMETER;
  }
  return NO_ERROR;
}

// Gives the sender what it needs to size the buffer for the mode list: the number of valid modes
// and the size of one record. Their product is the byte count TAVO_IoctlQueryAvailModes asks for,
// as long as the set of valid modes has not changed in between.
VP_STATUS TAVO_IoctlQueryNumAvailModes(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, sizeof(VIDEO_NUM_MODES));
  if (rp->OutputBufferLength < sizeof(VIDEO_NUM_MODES)) return ERROR_INSUFFICIENT_BUFFER;
  VIDEO_NUM_MODES n{ulGetNumOfValidVideoModes(hwde), kModeRecordBytes};
  std::memcpy(rp->OutputBuffer, &n, sizeof n);
  return NO_ERROR;
}

// Reports the mode record held in the board's extension; the hardware is not consulted.
VP_STATUS TAVO_IoctlQueryCurrentMode(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, kModeRecordBytes);
  if (rp->OutputBufferLength < kModeRecordBytes) return ERROR_INSUFFICIENT_BUFFER;
  VideoPortMoveMemory(rp->OutputBuffer, &hwde->CurrentMode, kModeRecordBytes);
  return NO_ERROR;
}

VP_STATUS TAVO_IoctlSetCurrentMode(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  // The length must match exactly: a longer input is refused just like a shorter one, unlike in
  // the other handlers, which accept extra bytes.
  if (rp->InputBufferLength != kModeRecordBytes) return ERROR_INSUFFICIENT_BUFFER;
  VIDEO_MODE_INFORMATION record;
  std::memcpy(&record, rp->InputBuffer, sizeof record);
  return bSetVideoMode(hwde, &record) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

VP_STATUS TAVO_IoctlResetDevice(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET) {
  return bVgaModeSet(hwde, FALSE) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

// Chooses the palette routine by the kind of board. Only the first 4 bytes are vouched for here;
// the full input length is passed on so that the chosen routine can bound the colour entries that
// follow the header.
VP_STATUS TAVO_IoctlSetColorRegisters(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  const auto* clut = static_cast<const VIDEO_CLUT*>(rp->InputBuffer);
  if (rp->InputBufferLength < 4) return ERROR_INSUFFICIENT_BUFFER;
  // Without a handle the option cannot be queried, so such a board takes the S3 path.
  if (hwde->pHandle && GfxOptionQuery(hwde->pHandle, GFX_OPT_GLINT_BOARD))
    return T_PaletteSet_GLINT(hwde, clut, rp->InputBufferLength);
  return T_PaletteSet_S3(hwde, clut, rp->InputBufferLength);
}

// Maps a physical range into the requesting process.
VP_STATUS stsMapIntoCaller(PHW_DEVICE_EXTENSION hwde, ULONG phys, ULONG length, ULONG space, PVOID* address,
                           ULONG* mapped_length) {
  PHYSICAL_ADDRESS p;
  p.QuadPart = phys;
  // VideoPortMapMemory takes the length and the address space by pointer and may change both, so
  // it works on copies and the arguments of this function stay as given.
  ULONG len = length;
  ULONG io = space;
  PVOID va = nullptr;  // no process handle: the caller
  VP_STATUS st = VideoPortMapMemory(hwde, p, &len, &io, &va);
  *address = st == NO_ERROR ? va : nullptr;
  // Written on failure as well, so a caller may use the length only after it has tested the
  // status. Passing null means the caller does not want it.
  if (mapped_length) *mapped_length = len;
  return st;
}

// The input word names an aperture of the board, not an address. TAVO_GetRequestedPhysAddrAndRange
// turns it into a physical range, which is then mapped into the requesting process. Every failure
// past the length test resets the information to 0, as no record is returned.
VP_STATUS TAVO_IoctlMapVideoMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, sizeof(VIDEO_MEMORY_INFORMATION));
  if (rp->OutputBufferLength < sizeof(VIDEO_MEMORY_INFORMATION) || rp->InputBufferLength < 4)
    return ERROR_INSUFFICIENT_BUFFER;
  const ULONG kind = InputWord(rp);
  ULONG phys = 0, length = 0;
  // The range test comes before the cast to 16 bits. Without it a word such as 0x10001 would be
  // cut to 1 and quietly select another aperture. A range of length zero is refused too, since
  // there is nothing to map.
  if (kind > 0xFFFF || !TAVO_GetRequestedPhysAddrAndRange(hwde->pHandle, static_cast<USHORT>(kind), &phys, &length) ||
      !length) {
    vSetInformation(rp, 0);
    return ERROR_INVALID_PARAMETER;
  }
  PVOID va = nullptr;
  ULONG mapped = length;
  VP_STATUS st = stsMapIntoCaller(hwde, phys, length, VIDEO_MEMORY_SPACE_MEMORY, &va, &mapped);
  if (st != NO_ERROR) {
    vSetInformation(rp, 0);
    return st;
  }
  // The same address and length fill both halves of the record, so the video memory and the frame
  // buffer are reported as one mapping. The length is the one the port driver returned, which may
  // differ from the one requested.
  VIDEO_MEMORY_INFORMATION info{va, mapped, va, mapped};
  std::memcpy(rp->OutputBuffer, &info, sizeof info);
  return NO_ERROR;
}

VP_STATUS TAVO_IoctlUnmapVideoMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < sizeof(VIDEO_MEMORY)) return ERROR_INSUFFICIENT_BUFFER;
  // The input holds the address that the map request returned. The null passed as process handle
  // to the port driver stands for the calling process, matching the way stsMapIntoCaller maps.
  PVOID address = nullptr;
  std::memcpy(&address, rp->InputBuffer, sizeof address);
  return VideoPortUnmapMemory(hwde, address, nullptr);
}

// Maps two windows into the caller, the I/O ports and the memory-mapped registers, and returns
// both or neither. The caller gives them back with TAVO_IoctlFreePublicAccessRanges, passing the
// same two records in the same order.
VP_STATUS TAVO_IoctlQueryPublicAccessRanges(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, kPublicRangesBytes);
  if (rp->OutputBufferLength < kPublicRangesBytes) return ERROR_INSUFFICIENT_BUFFER;
  // The register window is looked up first, so that a board without one
  // gets nothing mapped at all.
  ULONG mmio = 0, mmio_length = 0;
  // The older aperture number is tried first and the newer one only when the first lookup fails,
  // so a board that knows either of them is served.
  if (!TAVO_GetRequestedPhysAddrAndRange(hwde->pHandle, GFX_AP_S3_MMIO, &mmio, &mmio_length) &&
      !TAVO_GetRequestedPhysAddrAndRange(hwde->pHandle, GFX_AP_S3_MMIO_NEW, &mmio, &mmio_length)) {
    vSetInformation(rp, 0);
    return ERROR_INVALID_PARAMETER;
  }
  if (!mmio_length) {
    vSetInformation(rp, 0);
    return ERROR_INVALID_PARAMETER;
  }
  VIDEO_PUBLIC_ACCESS_RANGES ranges[2]{};
  PVOID io = nullptr, regs = nullptr;
  VP_STATUS st = stsMapIntoCaller(hwde, ulPortsGetPhysAddr(hwde), ulPortsGetSize(hwde), VIDEO_MEMORY_SPACE_IO, &io,
                                  nullptr);
  if (st != NO_ERROR) {
    vSetInformation(rp, 0);
    return st;
  }
  st = stsMapIntoCaller(hwde, mmio, mmio_length, VIDEO_MEMORY_SPACE_MEMORY, &regs, nullptr);
  if (st != NO_ERROR) {
    // The ports are already mapped at this point. They are released again because the sender gets
    // no addresses on failure and could never unmap them itself.
    VideoPortUnmapMemory(hwde, io, nullptr);
    vSetInformation(rp, 0);
    return st;
  }
  // The first two members of each record say whether the range lies in I/O space and whether it is
  // mapped there: 1, 1 for the ports and 0, 0 for the registers.
  ranges[0] = {1, 1, io};
  ranges[1] = {0, 0, regs};
  std::memcpy(rp->OutputBuffer, ranges, sizeof ranges);
  return NO_ERROR;
}

VP_STATUS TAVO_IoctlFreePublicAccessRanges(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < kPublicRangesBytes) return ERROR_INSUFFICIENT_BUFFER;
  VIDEO_PUBLIC_ACCESS_RANGES ranges[2];
  std::memcpy(ranges, rp->InputBuffer, sizeof ranges);
  // Takes the records as the query returned them, ports first. The registers are unmapped only
  // once the ports have been released successfully; otherwise the first status is returned.
  VP_STATUS st = VideoPortUnmapMemory(hwde, ranges[0].VirtualAddress, nullptr);
  if (st != NO_ERROR) return st;
  return VideoPortUnmapMemory(hwde, ranges[1].VirtualAddress, nullptr);
}

VP_STATUS TAVO_IoctlShareVideoMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  // The whole share record is read, so the whole record must be there.
  if (rp->OutputBufferLength < sizeof(VIDEO_SHARE_MEMORY_INFORMATION) ||
      rp->InputBufferLength < sizeof(VIDEO_SHARE_MEMORY))
    return ERROR_INSUFFICIENT_BUFFER;
  VIDEO_SHARE_MEMORY share;
  std::memcpy(&share, rp->InputBuffer, sizeof share);
  // The order of the two tests below matters: the offset is checked first, so the subtraction
  // cannot go below zero. With 0x400000 bytes of memory, an offset of 0x300000 leaves 0x100000,
  // and a size of 0x200000 is refused. A plain sum could wrap: 0x1000 + 0xFFFFF000 is 0 in 32 bits
  // and would pass.
  const ULONG memory = ulVideoMemoryGetSize(hwde);
  // Compared without wrapping: offset + size must not pass the memory.
  if (share.ViewOffset > memory || share.ViewSize > memory - share.ViewOffset) return ERROR_INVALID_PARAMETER;
  vSetInformation(rp, sizeof(VIDEO_SHARE_MEMORY_INFORMATION));
  const ULONG fb = ulLinAddrGetPhysAddr(hwde);
  // A board without a linear frame buffer address has nothing to share, and an empty view is
  // refused rather than mapped.
  if (!fb || !share.ViewSize) {
    vSetInformation(rp, 0);
    return ERROR_INVALID_PARAMETER;
  }
  PHYSICAL_ADDRESS p;
  p.QuadPart = fb;
  ULONG length = share.ViewSize, space = VIDEO_MEMORY_SPACE_MEMORY;
  // This variable serves both ways: it carries the target process handle into VideoPortMapMemory
  // and the mapped address out of it. This is what makes the mapping appear in the other process
  // instead of the caller.
  PVOID va = share.ProcessHandle;
  VP_STATUS st = VideoPortMapMemory(hwde, p, &length, &space, &va);
  if (st != NO_ERROR) {
    vSetInformation(rp, 0);
    return st;
  }
  VIDEO_SHARE_MEMORY_INFORMATION info{share.ViewOffset, length, va};
  std::memcpy(rp->OutputBuffer, &info, sizeof info);
  return NO_ERROR;
}

VP_STATUS TAVO_IoctlUnshareVideoMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < sizeof(VIDEO_SHARE_MEMORY)) return ERROR_INSUFFICIENT_BUFFER;
  VIDEO_SHARE_MEMORY share;
  std::memcpy(&share, rp->InputBuffer, sizeof share);
  // The handle must name the process the view was mapped into, since the address has a meaning
  // only in that process.
  return VideoPortUnmapMemory(hwde, share.RequestedVirtualAddress, share.ProcessHandle);
}

// ---- Boards ----------------------------------------------------------------------------

VP_STATUS TAVO_IoctlQueryAvailBoards(PHW_DEVICE_EXTENSION, PVIDEO_REQUEST_PACKET) { return ERROR_INSUFFICIENT_BUFFER; }

// Without a context the answer is 0 boards with success, not an error.
VP_STATUS TAVO_IoctlQueryNumAvailBoards(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, 4);
  if (rp->OutputBufferLength < 4) return ERROR_INSUFFICIENT_BUFFER;
  ULONG n = pContext(hwde) ? pContext(hwde)->ulBoardCount : 0;
  std::memcpy(rp->OutputBuffer, &n, 4);
  return NO_ERROR;
}

// Reports the index that S3StartIO uses to choose the serving board. S3StartIO has already reset
// an index out of range to 0 by the time this runs.
VP_STATUS TAVO_IoctlQueryCurrentBoard(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, 4);
  if (rp->OutputBufferLength < 4) return ERROR_INSUFFICIENT_BUFFER;
  ULONG n = pContext(hwde) ? pContext(hwde)->ulCurrentBoard : 0;
  std::memcpy(rp->OutputBuffer, &n, 4);
  return NO_ERROR;
}

VP_STATUS TAVO_IoctlSetCurrentBoard(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < 4) return ERROR_INSUFFICIENT_BUFFER;
  PHW_CONTEXT ctx = pContext(hwde);
  const ULONG index = InputWord(rp);
  // A board that does not exist is refused, so a sender never believes it
  // selected a board that is not serving its requests.
  if (!ctx || index >= TAVO_MAX_BOARDS || index >= ctx->ulBoardCount) return ERROR_INVALID_PARAMETER;
  // Selecting the board that is already current succeeds at once and skips the switch.
  if (index == ctx->ulCurrentBoard) return NO_ERROR;
  // The choice takes effect from the next request on: the extension serving this one was fixed by
  // S3StartIO before the handler was called.
  vSelectBoard(hwde, index);
  return NO_ERROR;
}

// ---- Memory bases -----------------------------------------------------------------------

VP_STATUS T_IoctlMapMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, 4);
  if (rp->OutputBufferLength < 4 || rp->InputBufferLength < 4) return ERROR_INSUFFICIENT_BUFFER;
  // One word carries two things: the masked part is an index into the board's table of memory
  // bases, and a separate flag asks for write combining.
  const ULONG word = InputWord(rp);
  const ULONG index = word & TAVO_MAP_MEMORY_INDEX_MASK;
  const MEMBASES* mb = hwde->pHandle ? hwde->pHandle->membases : nullptr;
  // Only entries the library filled.
  if (!mb || mb->count <= 0 || index >= static_cast<ULONG>(mb->count) || index >= GFX_MAX_APERTURES) {
    vSetInformation(rp, 0);
    return ERROR_INVALID_PARAMETER;
  }
  // Address and length both come from the table, so a sender can choose among known ranges but
  // cannot name a physical address of its own.
  const MEMBASES_ENTRY& e = mb->entry[index];
  PVOID va = nullptr;
  VP_STATUS st = stsMapIntoCaller(
      hwde, e.phys, e.length,
      (word & TAVO_MAP_MEMORY_WRITE_COMBINED) ? VIDEO_MEMORY_SPACE_P6CACHE : VIDEO_MEMORY_SPACE_MEMORY, &va, nullptr);
  if (st != NO_ERROR) {
    vSetInformation(rp, 0);
    return st;
  }
  // Only the address goes back, as 4 bytes. The mapped length is not reported.
  std::memcpy(rp->OutputBuffer, &va, 4);
  return NO_ERROR;
}

// Counterpart of T_IoctlMapMemory: the input is the 4-byte address that request returned.
VP_STATUS T_IoctlUnmapMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < 4) return ERROR_INSUFFICIENT_BUFFER;
  PVOID address = nullptr;
  std::memcpy(&address, rp->InputBuffer, sizeof address);
  return VideoPortUnmapMemory(hwde, address, nullptr);
}

// ---- Registry values ---------------------------------------------------------------------

VP_STATUS T_IoctlRegQueryULong(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  // The record has a variable length: a header followed by the name, with ulTotalSize covering
  // both. The 4-byte test has to come first, because the size field is read before the rest of the
  // record is known to be present.
  auto* req = static_cast<RegValueRequest*>(rp->InputBuffer);
  if (rp->InputBufferLength < 4 || rp->OutputBufferLength < 4) return ERROR_INSUFFICIENT_BUFFER;
  const ULONG total = req->ulTotalSize;
  if (rp->InputBufferLength < total) return ERROR_INSUFFICIENT_BUFFER;
  vSetInformation(rp, total);
  if (rp->OutputBufferLength < total) return ERROR_INSUFFICIENT_BUFFER;
  // Runs after the size tests and before the name is used. The information was already set to the
  // full record size, so a refusal must take it back to 0.
  if (!bRegValueRequestIsValid(req, rp->InputBufferLength)) {
    vSetInformation(rp, 0);
    return ERROR_INVALID_PARAMETER;
  }
  ULONG value = 0;
  NTSTATUS st = Reg_GetValue_REG_DWORD(hwde, req->wcName, &value, req->ulDefault, req->ulKeySelector);
  // The value is stored in the request record itself, and only on success; on failure the field
  // keeps what the sender put there.
  if (NT_SUCCESS(st)) req->ulValue = value;
  // STATUS_SUCCESS and NO_ERROR are both 0, so success carries over unchanged. A failure is passed
  // on as the raw NTSTATUS value.
  return static_cast<VP_STATUS>(st);
}

// Uses the same record as the query, with ulValue as input. Nothing is returned, so the
// information stays at the 0 S3StartIO put there.
VP_STATUS T_IoctlRegSetULong(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  auto* req = static_cast<RegValueRequest*>(rp->InputBuffer);
  if (rp->InputBufferLength < 4 || rp->InputBufferLength < req->ulTotalSize) return ERROR_INSUFFICIENT_BUFFER;
  if (!bRegValueRequestIsValid(req, rp->InputBufferLength)) return ERROR_INVALID_PARAMETER;
  return static_cast<VP_STATUS>(Reg_SetValue_REG_DWORD(hwde, req->wcName, req->ulValue, req->ulKeySelector));
}

// The string value named by a registry request. Input and output may be one
// buffer, so the name is copied before the text is written; a value larger
// than the output is refused whole, never cut.
VP_STATUS T_IoctlRegQueryString(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, 0);
  auto* req = static_cast<RegValueRequest*>(rp->InputBuffer);
  if (rp->InputBufferLength < 4 || rp->InputBufferLength < req->ulTotalSize) return ERROR_INSUFFICIENT_BUFFER;
  if (rp->OutputBufferLength < sizeof(WCHAR)) return ERROR_INSUFFICIENT_BUFFER;
  if (!bRegValueRequestIsValid(req, rp->InputBufferLength)) return ERROR_INVALID_PARAMETER;
  // The selector and the name length are read into locals along with the name copy, because
  // writing the text may overwrite the request they came from.
  const ULONG selector = req->ulKeySelector;
  const ULONG name_bytes = req->ulTotalSize - TAVO_REG_REQUEST_HEADER;
  const ULONG text_bytes = TAVO_REG_STRING_MAX_BYTES + sizeof(WCHAR);
  // Rounded up to whole characters so that the text area behind the name starts on a character
  // boundary. A name of 7 bytes gives (7 + 1) / 2 = 4 characters, so the text starts 8 bytes into
  // the allocation.
  const ULONG name_chars = (name_bytes + 1) / sizeof(WCHAR);
  // One allocation holds the name followed by the text, so a single free at the end releases both.
  // Every path after this point must reach that free.
  auto* name = static_cast<PWSTR>(ExAllocatePool(PagedPool, name_chars * sizeof(WCHAR) + text_bytes));
  if (!name) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(name, req->wcName, name_bytes);
  PWSTR text = name + name_chars;
  NTSTATUS st = Reg_GetRequiredValue_REG_SZ(hwde, name, text, text_bytes, selector);
  // Longer than any answer of this request.
  VP_STATUS status = st == STATUS_BUFFER_TOO_SMALL ? ERROR_MORE_DATA : static_cast<VP_STATUS>(st);
  if (NT_SUCCESS(st)) {
    ULONG n = 0;
    while (n < TAVO_REG_STRING_MAX_BYTES / sizeof(WCHAR) && text[n]) ++n;
    // Counts the terminator: the text "abc" needs (3 + 1) * 2 = 8 bytes. The scan above stops at
    // the longest permitted text, so it ends inside the buffer even when no terminator is found.
    const ULONG bytes = (n + 1) * sizeof(WCHAR);
    if (bytes > rp->OutputBufferLength) {
      status = ERROR_MORE_DATA;
      // Nothing is copied, but the size needed is reported so that the sender can repeat the
      // request with a larger buffer. When the registry read itself found the text too long, the
      // status is the same but the information stays 0.
      vSetInformation(rp, bytes);
    } else {
      std::memcpy(rp->OutputBuffer, text, bytes);
      vSetInformation(rp, bytes);
      status = NO_ERROR;
    }
  }
  ExFreePool(name);
  return status;
}

// ---- Client library block, version, OpenGL client name, stereo, MX clock --------------------

VP_STATUS T_IoctlGetVoxarlibAdminBlock(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, kAdminBlockBytes);
  if (rp->OutputBufferLength < kAdminBlockBytes) return ERROR_INSUFFICIENT_BUFFER;
  PHW_CONTEXT ctx = pContext(hwde);
  if (!ctx) return ERROR_DEV_NOT_EXIST;
  // The block lives in the context, not in the extension of a board, so a change of current board
  // does not change it as long as the boards share that context.
  VideoPortMoveMemory(rp->OutputBuffer, &ctx->AdminBlock, kAdminBlockBytes);
  return NO_ERROR;
}

VP_STATUS T_IoctlSetVoxarlibAdminBlock(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < kAdminBlockBytes) return ERROR_INSUFFICIENT_BUFFER;
  PHW_CONTEXT ctx = pContext(hwde);
  if (!ctx) return ERROR_DEV_NOT_EXIST;
  VideoPortMoveMemory(&ctx->AdminBlock, rp->InputBuffer, kAdminBlockBytes);
  // The library name always ends inside the block.
  ctx->AdminBlock.szLibraryName[sizeof ctx->AdminBlock.szLibraryName - 1] = 0;
  return NO_ERROR;
}

VP_STATUS vstatIoctlQueryTT_VERSION_INFO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  // Unlike several other handlers, this one does not report the size needed when it refuses; the
  // information stays 0.
  if (rp->OutputBufferLength < kVersionInfoBytes) return ERROR_INSUFFICIENT_BUFFER;
  auto* v = static_cast<TT_VERSION_INFO*>(rp->OutputBuffer);
  PHW_CONTEXT ctx = pContext(hwde);
  // The path is cut to the 259 characters the field holds.
  T_StrCpyUStr(v->szRegistryPath, sizeof v->szRegistryPath, ctx ? &ctx->RegistryPathCopy : nullptr);
  // Cleared before the copy so that the bytes behind the version string do not carry over earlier
  // contents of the output buffer.
  std::memset(v->szVersion, 0, sizeof v->szVersion);
  std::memcpy(v->szVersion, TT_VERSION_STRING, sizeof TT_VERSION_STRING);
  v->ulSize = kVersionInfoBytes;
  v->ulZero = 0;
  v->ulMajor = TT_VERSION_MAJOR;
  v->ulMinor = TT_VERSION_MINOR;
  v->ulZero20 = 0;
  v->ulBuild = TT_VERSION_BUILD;
  vSetInformation(rp, kVersionInfoBytes);
  return NO_ERROR;
}

VP_STATUS vstatIoctlQueryTT_OPENGLICD_NAME(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->OutputBufferLength < kIcdNameBytes) return ERROR_INSUFFICIENT_BUFFER;
  // 521 characters, or 1042 bytes. The scan below stops at index 520 at the latest, so the string
  // length is at most 1040 bytes and fits the 16-bit fields of UNICODE_STRING.
  const ULONG bytes = (kIcdNameChars + 1) * sizeof(WCHAR);
  auto* text = static_cast<PWSTR>(ExAllocatePool(PagedPool, bytes));
  if (!text) return ERROR_INVALID_FUNCTION;
  NTSTATUS st = Reg_GetValue_REG_SZ(hwde, pwTavoWide(u"ICDInterface.ICDDLLName"), text, bytes, TAVO_KEY_SERVICE);
  if (NT_SUCCESS(st)) {
    // The registry text is wrapped in a counted string because T_StrCpyUStr takes its source in
    // that form. The wrapper owns nothing; the buffer is freed through text below.
    UNICODE_STRING u;
    ULONG n = 0;
    while (n < kIcdNameChars && text[n]) ++n;
    u.Buffer = text;
    u.Length = static_cast<USHORT>(n * sizeof(WCHAR));
    u.MaximumLength = static_cast<USHORT>(bytes);
    auto* out = static_cast<TT_OPENGLICD_NAME*>(rp->OutputBuffer);
    // The whole record is cleared first, so no earlier buffer contents remain behind a short name.
    std::memset(out, 0, sizeof *out);
    // Cut to the 259 characters the field holds.
    T_StrCpyUStr(out->szName, sizeof out->szName, &u);
    vSetInformation(rp, kIcdNameBytes);
  }
  ExFreePool(text);
  return static_cast<VP_STATUS>(st);
}

VP_STATUS OnIOCTLMxClockSelect(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < 4) {
    vSetInformation(rp, 4);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  const ULONG mode = InputWord(rp);
  // The two known mode words become 0 and 1 for the library. Any other word, or a board without a
  // handle, changes nothing and still succeeds.
  if (hwde->pHandle && (mode == TAVO_MX_CLOCK_FIRST || mode == TAVO_MX_CLOCK_SECOND))
    GfxMxMCLKAdapt(hwde->pHandle, mode == TAVO_MX_CLOCK_FIRST ? 0 : 1);
  return NO_ERROR;
}

VP_STATUS stsIoctlSetStereoModes(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < 4) {
    vSetInformation(rp, 4);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  PHW_CONTEXT ctx = pContext(hwde);
  if (!ctx) return ERROR_DEV_NOT_EXIST;
  // Any value other than zero turns the flag on and zero turns it off. Only this bit changes; the
  // other flags of the context are kept.
  if (InputWord(rp))
    ctx->ulFlags |= TAVO_FLAG_STEREO;
  else
    ctx->ulFlags &= ~static_cast<ULONG>(TAVO_FLAG_STEREO);
  return NO_ERROR;
}

// ---- DMA buffers, interrupt block, line buffer, transfers, locks --------------------------

VP_STATUS stsDmaAvailable(PHW_DEVICE_EXTENSION hwde) {
  // Both conditions are needed: the board must be able to do DMA, and an adapter object must have
  // been obtained for it. Either one missing gives the same error.
  return (hwde->ulCapabilities & GLINT_CAPS_DMA) && hwde->pAdapterObject ? NO_ERROR : ERROR_DEV_NOT_EXIST;
}

VP_STATUS stsIoctlQueryLineBuffer(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->OutputBufferLength < sizeof(LINE_BUFFER_INFO)) return ERROR_INSUFFICIENT_BUFFER;
  // Works on a copy so that the reserved field goes out as 0 while the record in the extension
  // stays untouched.
  LINE_BUFFER_INFO out = hwde->LineBuffer;
  out.ulReserved = 0;
  std::memcpy(rp->OutputBuffer, &out, sizeof out);
  vSetInformation(rp, sizeof out);
  return NO_ERROR;
}

// Shared by several private codes in the table. The handler is not told which one it serves, so
// GlintDMAStartIo has only the request packet to tell them apart.
VP_STATUS stsIoctlGlintDMAStartIo(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return GlintDMAStartIo(hwde, rp);
}

// ---- Tables ---------------------------------------------------------------------------------

struct StandardRow {
  // Must lie between the first and the last standard code, since it is turned into an index into
  // the standard table without a further test.
  ULONG code;
  TAVO_HANDLER handler;
};
constexpr StandardRow kStandard[] = {
    {IOCTL_VIDEO_QUERY_AVAIL_MODES, TAVO_IoctlQueryAvailModes},
    {IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, TAVO_IoctlQueryNumAvailModes},
    {IOCTL_VIDEO_QUERY_CURRENT_MODE, TAVO_IoctlQueryCurrentMode},
    {IOCTL_VIDEO_SET_CURRENT_MODE, TAVO_IoctlSetCurrentMode},
    {IOCTL_VIDEO_RESET_DEVICE, TAVO_IoctlResetDevice},
    {IOCTL_VIDEO_SET_COLOR_REGISTERS, TAVO_IoctlSetColorRegisters},
    {IOCTL_VIDEO_MAP_VIDEO_MEMORY, TAVO_IoctlMapVideoMemory},
    {IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, TAVO_IoctlUnmapVideoMemory},
    {IOCTL_VIDEO_QUERY_PUBLIC_ACCESS_RANGES, TAVO_IoctlQueryPublicAccessRanges},
    {IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES, TAVO_IoctlFreePublicAccessRanges},
    {IOCTL_VIDEO_SHARE_VIDEO_MEMORY, TAVO_IoctlShareVideoMemory},
    {IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY, TAVO_IoctlUnshareVideoMemory},
};

// Private requests by function number n (code IOCTL_VIDEO_TAVO_FIRST + 4 n),
// and the standard requests, filled once. Every other code has no handler.
struct PrivateTable {
  // Starts out all null. A function number that the constructor does not set stays null, and
  // S3StartIO answers it with ERROR_INVALID_FUNCTION.
  TAVO_HANDLER handler[kPrivateCount] = {};
  TAVO_HANDLER standard[kStandardCount] = {};
  PrivateTable() {
    // Turns a code into its slot: a code 12 above the first lands in slot 3. The index is not
    // tested, so a new request must have a function number below TAVO_IOCTL_FUNCTIONS. Setting the
    // same code twice keeps the later handler.
    auto set = [this](ULONG code, TAVO_HANDLER h) { handler[(code - kPrivateFirst) / 4] = h; };
    set(IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS, TAVO_IoctlQueryAvailBoards);
    set(IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS, TAVO_IoctlQueryNumAvailBoards);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, TAVO_IoctlQueryCurrentBoard);
    set(IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, TAVO_IoctlSetCurrentBoard);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDL, TAVO_IoctlQueryCurrentHDL);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_GDC, TAVO_IoctlQueryCurrentGDC);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_GHW, TAVO_IoctlQueryCurrentGHW);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_CRT, TAVO_IoctlQueryCurrentCRT);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_HDW, TAVO_IoctlQueryCurrentHDW);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_OPT, TAVO_IoctlQueryCurrentOPT);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_MBS, TAVO_IoctlQueryCurrentMBS);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_MEMBASES, TAVO_IoctlQueryCurrentMEMBASES);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_LAD, TAVO_IoctlQueryCurrentLAD);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_MIO, TAVO_IoctlQueryCurrentMIO);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_IO, TAVO_IoctlQueryCurrentIO);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_OFF, TAVO_IoctlQueryCurrentOFF);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_EXT, TAVO_IoctlQueryCurrentEXT);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_CBFT, TAVO_IoctlQueryCurrentCBFT);
    set(IOCTL_VIDEO_TAVO_QUERY_CURRENT_BUF, TAVO_IoctlQueryCurrentBUF);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDL, TAVO_IoctlQuerySizeOfCurrentHDL);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GDC, TAVO_IoctlQuerySizeOfCurrentGDC);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_GHW, TAVO_IoctlQuerySizeOfCurrentGHW);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CRT, TAVO_IoctlQuerySizeOfCurrentCRT);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_HDW, TAVO_IoctlQuerySizeOfCurrentHDW);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OPT, TAVO_IoctlQuerySizeOfCurrentOPT);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MBS, TAVO_IoctlQuerySizeOfCurrentMBS);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MEMBASES, TAVO_IoctlQuerySizeOfCurrentMEMBASES);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_LAD, TAVO_IoctlQuerySizeOfCurrentLAD);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_MIO, TAVO_IoctlQuerySizeOfCurrentMIO);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_IO, TAVO_IoctlQuerySizeOfCurrentIO);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_OFF, TAVO_IoctlQuerySizeOfCurrentOFF);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_EXT, TAVO_IoctlQuerySizeOfCurrentEXT);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CBFT, TAVO_IoctlQuerySizeOfCurrentCBFT);
    set(IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_BUF, TAVO_IoctlQuerySizeOfCurrentBUF);
    set(IOCTL_VIDEO_TAVO_MAP_MEMORY, T_IoctlMapMemory);
    set(IOCTL_VIDEO_TAVO_UNMAP_MEMORY, T_IoctlUnmapMemory);
    set(IOCTL_VIDEO_TAVO_REG_QUERY_ULONG, T_IoctlRegQueryULong);
    set(IOCTL_VIDEO_TAVO_MAP_FILE_HANDLE, T_IoctlMapFileHandle);
    set(IOCTL_VIDEO_TAVO_GET_VOXARLIB_ADMIN_BLOCK, T_IoctlGetVoxarlibAdminBlock);
    set(IOCTL_VIDEO_TAVO_SET_VOXARLIB_ADMIN_BLOCK, T_IoctlSetVoxarlibAdminBlock);
    set(IOCTL_VIDEO_TAVO_REG_SET_ULONG, T_IoctlRegSetULong);
    set(IOCTL_VIDEO_TAVO_REG_QUERY_STRING, T_IoctlRegQueryString);
    set(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, TAVO_IoctlQueryNumDmaBuffers);
    set(IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, TAVO_IoctlQueryDmaBuffers);
    set(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, TAVO_IoctlMapInterruptCmdBuf);
    set(IOCTL_VIDEO_TAVO_QUERY_TT_VERSION_INFO, vstatIoctlQueryTT_VERSION_INFO);
    set(IOCTL_VIDEO_TAVO_QUERY_TT_OPENGLICD_NAME, vstatIoctlQueryTT_OPENGLICD_NAME);
    set(IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER, stsIoctlQueryLineBuffer);
    set(IOCTL_VIDEO_TAVO_DMA_TRANSFER, OnIOCTLVideoDMATransfer);
    set(IOCTL_VIDEO_TAVO_SLEEP, OnIOCTLVideoSleep);
    set(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, OnIOCTLVideoGammaLockMemory);
    set(IOCTL_VIDEO_TAVO_GAMMA_UNLOCK_MEMORY, OnIOCTLVideoGammaUnlockMemory);
    set(IOCTL_VIDEO_TAVO_LOCK_USER_MEMORY, OnIOCTLVideoLockUserMemory);
    set(IOCTL_VIDEO_TAVO_UNLOCK_USER_MEMORY, OnIOCTLVideoUnlockUserMemory);
    set(IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, stsIoctlGlintDMAStartIo);
    set(IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, stsIoctlGlintDMAStartIo);
    set(IOCTL_VIDEO_TAVO_MAP_USER_INTERRUPT_CMD_BUF, stsIoctlGlintDMAStartIo);
    set(IOCTL_VIDEO_TAVO_CLAIM_DMA_BUFFER, stsIoctlGlintDMAStartIo);
    set(IOCTL_VIDEO_TAVO_RELEASE_DMA_BUFFER, stsIoctlGlintDMAStartIo);
    set(IOCTL_VIDEO_TAVO_MX_CLOCK_SELECT, OnIOCTLMxClockSelect);
    set(IOCTL_VIDEO_TAVO_SET_STEREO_MODES, stsIoctlSetStereoModes);
    // Codes between the first and last standard request that have no row keep a null handler and
    // are refused like unknown ones.
    for (const StandardRow& r : kStandard) standard[(r.code - kStandardFirst) / 4] = r.handler;
  }
};
// Filled by its constructor and constant afterwards, so lookups need no lock. Its construction
// must be complete before the first request arrives.
const PrivateTable kTable;

}  // namespace

// ---- Named handlers of the DMA, interrupt-block, transfer and lock requests ----------------

VP_STATUS T_IoctlMapFileHandle(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, sizeof(ULONG));
  if (rp->OutputBufferLength < sizeof(ULONG) || rp->InputBufferLength < sizeof(TAVO_MAP_FILE_REQUEST))
    return ERROR_INSUFFICIENT_BUFFER;
  TAVO_MAP_FILE_REQUEST in;
  std::memcpy(&in, rp->InputBuffer, sizeof in);
  // The section handle travels as a 32-bit number and is widened through ULONG_PTR before it
  // becomes a handle. The view's address makes the same way back, and a null view is returned to
  // the sender as 0.
  PVOID view = GlintMapFileHandle(hwde, in.ulSize, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(in.ulSection)));
  const ULONG out = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(view));
  std::memcpy(rp->OutputBuffer, &out, sizeof out);
  return NO_ERROR;
}

VP_STATUS TAVO_IoctlQueryNumDmaBuffers(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  // The test for DMA support comes first, so a board without it is refused before GlintDMAStartIo
  // sees the request.
  const VP_STATUS st = stsDmaAvailable(hwde);
  return st == NO_ERROR ? GlintDMAStartIo(hwde, rp) : st;
}

VP_STATUS TAVO_IoctlQueryDmaBuffers(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  const VP_STATUS st = stsDmaAvailable(hwde);
  return st == NO_ERROR ? GlintDMAStartIo(hwde, rp) : st;
}

VP_STATUS TAVO_IoctlMapInterruptCmdBuf(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->OutputBufferLength < sizeof(ULONG)) return ERROR_INSUFFICIENT_BUFFER;
  PInterruptCmdBuf icb = pTavoInterruptBlock(hwde);
  // The block is handed out only when the board has the interrupt capability and the block exists.
  // The information is set after this test, so a refusal reports 0 bytes.
  if (!(hwde->ulCapabilities & GLINT_CAPS_INTERRUPTS) || !icb) return ERROR_INVALID_PARAMETER;
  const ULONG out = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(icb));
  std::memcpy(rp->OutputBuffer, &out, sizeof out);
  vSetInformation(rp, sizeof out);
  return NO_ERROR;
}

VP_STATUS OnIOCTLVideoDMATransfer(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < sizeof(TAVO_DMA_TRANSFER)) return ERROR_INSUFFICIENT_BUFFER;
  // Nothing comes back; the information never claims more than the output holds.
  vSetInformation(rp, rp->OutputBufferLength >= sizeof(TAVO_DMA_TRANSFER) ? sizeof(TAVO_DMA_TRANSFER) : 0);
  TAVO_DMA_TRANSFER in;
  std::memcpy(&in, rp->InputBuffer, sizeof in);
  // The record is copied to a local first, so the address, length and direction all come from one
  // snapshot of the input. Any nonzero ulToHost counts as true.
  return DoDMATransfer(hwde, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(in.ulUserAddress)), in.ulLength,
                       in.ulToHost != 0)
             ? NO_ERROR
             : ERROR_INVALID_PARAMETER;
}

VP_STATUS OnIOCTLVideoSleep(PHW_DEVICE_EXTENSION, PVIDEO_REQUEST_PACKET rp) {
  LONGLONG interval;
  if (rp->InputBufferLength < sizeof interval) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(&interval, rp->InputBuffer, sizeof interval);
  // Bounded: a sender cannot park the start-I/O path for long.
  SendDriverToSleep(interval > kMaxSleep ? kMaxSleep : interval);
  return NO_ERROR;
}

// Tests the capability before the buffers, and each refusal leaves a different size in the
// information: that of a word, of the request or of the reply, depending on which test failed.
VP_STATUS OnIOCTLVideoGammaLockMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  if (!(hwde->ulCapabilities & GLINT_CAPS_GAMMA_TABLE)) {
    vSetInformation(rp, sizeof(ULONG));
    return ERROR_INVALID_PARAMETER;
  }
  if (rp->InputBufferLength < sizeof(TAVO_GAMMA_LOCK_REQUEST)) {
    vSetInformation(rp, sizeof(TAVO_GAMMA_LOCK_REQUEST));
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (rp->OutputBufferLength < sizeof(TAVO_GAMMA_LOCK_REPLY)) {
    vSetInformation(rp, sizeof(TAVO_GAMMA_LOCK_REPLY));
    return ERROR_INSUFFICIENT_BUFFER;
  }
  TAVO_GAMMA_LOCK_REQUEST in;
  std::memcpy(&in, rp->InputBuffer, sizeof in);
  // Passed by pointer, so the lock may change it. The reply carries the value after the call,
  // which need not equal the size requested.
  ULONG length = in.ulSize;
  const ULONG logical = GammaLockMemoryBuffer(hwde, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(in.ulAddress)),
                                              &length, 1, in.ulWritable != 0);
  vSetInformation(rp, sizeof(TAVO_GAMMA_LOCK_REPLY));
  // Failure is signalled by a reserved value in place of a logical address, so it must be tested
  // before the reply is built.
  if (logical == GAMMA_LOCK_FAILED) return ERROR_INVALID_PARAMETER;
  const TAVO_GAMMA_LOCK_REPLY out{logical, length};
  std::memcpy(rp->OutputBuffer, &out, sizeof out);
  return NO_ERROR;
}

VP_STATUS OnIOCTLVideoGammaUnlockMemory(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  vSetInformation(rp, sizeof(ULONG));
  if (!(hwde->ulCapabilities & GLINT_CAPS_GAMMA_TABLE)) return ERROR_INVALID_PARAMETER;
  if (rp->InputBufferLength < sizeof(ULONG)) return ERROR_INSUFFICIENT_BUFFER;
  // The size set at the top describes the input word a refused sender must supply. Once that word
  // is present, nothing is returned and the information goes back to 0.
  vSetInformation(rp, 0);
  return GammaUnlockClientBuffer(hwde, InputWord(rp)) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

VP_STATUS OnIOCTLVideoLockUserMemory(PHW_DEVICE_EXTENSION, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < sizeof(TAVO_USER_LOCK) || rp->OutputBufferLength < sizeof(TAVO_USER_LOCK))
    return ERROR_INSUFFICIENT_BUFFER;
  TAVO_USER_LOCK rec;
  std::memcpy(&rec, rp->InputBuffer, sizeof rec);
  // Cleared so that a handle value sent by the caller is not taken for one given out by the lock.
  rec.ulLockHandle = 0;
  PVOID system = nullptr;
  if (!GlintLockUserBfr(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(rec.ulAddress)), rec.ulLength, &system,
                        &rec.ulLockHandle))
    return ERROR_INVALID_PARAMETER;
  // The same record serves as request and reply: the user address is replaced by the system
  // address and the handle is filled in. The sender must keep that handle, because the unlock
  // request works from it.
  rec.ulAddress = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(system));
  std::memcpy(rp->OutputBuffer, &rec, sizeof rec);
  vSetInformation(rp, sizeof rec);
  return NO_ERROR;
}

VP_STATUS OnIOCTLVideoUnlockUserMemory(PHW_DEVICE_EXTENSION, PVIDEO_REQUEST_PACKET rp) {
  if (rp->InputBufferLength < sizeof(TAVO_USER_LOCK)) return ERROR_INSUFFICIENT_BUFFER;
  TAVO_USER_LOCK rec;
  std::memcpy(&rec, rp->InputBuffer, sizeof rec);
  // Unlocked by the handle the lock gave out.
  return GlintUnlockUserBfr(rec.ulLockHandle) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

// Maps a control code to its handler, or to null when none serves it. The two ranges are tested
// before any indexing, so an arbitrary code from a sender cannot reach outside the tables.
TAVO_HANDLER pfnTavoRequestHandler(ULONG code) {
  // The table has one slot per function number, so the division by 4 would drop the two low bits.
  // Without this test a code 1 above a known one would reach the same handler.
  if (code & 3) return nullptr;
  if (code >= kPrivateFirst && code < kPrivateFirst + 4 * kPrivateCount)
    return kTable.handler[(code - kPrivateFirst) / 4];
  if (code >= kStandardFirst && code < kStandardFirst + 4 * kStandardCount)
    return kTable.standard[(code - kStandardFirst) / 4];
  return nullptr;
}

namespace {

void vLogCode(ULONG code) {
  // The modulo here keeps the write inside the ring whatever value the global index holds; the one
  // below makes slot 0 follow slot 511.
  gaIOControlCode[giControlCode % 512] = code;
  giControlCode = (giControlCode + 1) % 512;
}

}  // namespace

// Entry point for every request: it picks the serving board, looks up the handler and stores its
// result in the status block. The return value is TRUE in all cases, so the outcome is told by the
// status alone.
BOOLEAN S3StartIO(PVOID hw_device_extension, PVIDEO_REQUEST_PACKET rp) {
  if (!rp || !rp->StatusBlock) return TRUE;
  auto* arrived = static_cast<PHW_DEVICE_EXTENSION>(hw_device_extension);
  // Cleared before anything else, so handlers that never touch the field report no returned bytes.
  rp->StatusBlock->Information = 0;
  PHW_CONTEXT ctx = arrived ? arrived->pContext : nullptr;
  // Served by the current board, whichever device the request came to.
  PHW_DEVICE_EXTENSION hwde = arrived;
  if (ctx) {
    // An index that no longer names a board falls back to board 0. This must precede the array
    // access in the next line, which relies on the index being in range.
    if (ctx->ulCurrentBoard >= ctx->ulBoardCount || ctx->ulCurrentBoard >= TAVO_MAX_BOARDS) ctx->ulCurrentBoard = 0;
    // If the slot is empty, the device the request arrived on serves it instead.
    if (ctx->pExtension[ctx->ulCurrentBoard]) hwde = ctx->pExtension[ctx->ulCurrentBoard];
  }
  vLogCode(rp->IoControlCode);
  // The answer when there is no extension or no handler for the code; a handler replaces it with
  // its own status.
  VP_STATUS status = ERROR_INVALID_FUNCTION;
  if (TAVO_HANDLER h = hwde ? pfnTavoRequestHandler(rp->IoControlCode) : nullptr) {
    // Buffers are only touched behind their length tests; a zero length
    // with a NULL buffer never reaches a read.
    status = h(hwde, rp);
  }
  // Written after the handler has returned, so a code in the ring without this marker behind it
  // belongs to a request that had not finished.
  vLogCode(0x5555);
  rp->StatusBlock->Status = status;
  return TRUE;
}
