// Export of the hardware library's description of the current board: size
// and copy requests over the records that the board's handle points to, and
// the first-aperture-of-a-kind lookup of the standard map request.
#include <cstring>

#include "trovam.h"

namespace {

struct RecordKind {
  // One entry per record kind. A nonzero limit does two jobs: it marks the kind as needing an
  // index, and it is the first index that gets refused.
  ULONG max_index;  // 0: no index input; else the index must be below it
};

// The table is subscripted directly by the kind, so its order must follow the enum. The limits sit
// at positions 4 and 12, which must be the values of TAVO_REC_HDW and TAVO_REC_EXT. A kind
// inserted in the middle of the enum means moving entries here and in kFixedCopy too.
const RecordKind kKinds[TAVO_REC_KINDS] = {
    {0}, {0}, {0}, {0}, {TAVO_REC_HDW_INDEXES}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {TAVO_REC_EXT_INDEXES}, {0}, {0},
};

// Ties the limits to the arrays they protect. The ext limit must equal the number of pointers in
// HDL::ext, so an index that passes the check stays inside the array. Growing the array without
// the constant stops the build.
static_assert(TAVO_REC_HDW_INDEXES == GFX_MAX_DEVICES && TAVO_REC_EXT_INDEXES == sizeof(HDL::ext) / sizeof(void*));

// Subscripts the table without a check, so the caller must already have refused a kind of
// TAVO_REC_KINDS or above.
bool TakesIndex(TAVO_RECORD_KIND kind) { return kKinds[kind].max_index != 0; }

// Reads the 4-byte index input of HDW and EXT requests.
bool ReadIndex(PVIDEO_REQUEST_PACKET rp, ULONG* index) {
  // The length must be exactly four bytes; a longer input is refused as well. Both request
  // handlers turn false into ERROR_INSUFFICIENT_BUFFER.
  if (rp->InputBufferLength != sizeof(ULONG) || !rp->InputBuffer) return false;
  // Copied bytewise, so the input buffer needs no particular alignment.
  std::memcpy(index, rp->InputBuffer, sizeof(ULONG));
  return true;
}

}  // namespace

// The single place that maps a kind to a pointer in the handle; the size requests, copy requests
// and named accessors go through it. It returns the record itself and not a copy, so the pointer
// is good only as long as the handle's record is. Null stands for a null handle, a bad kind, a bad
// index or an empty slot alike.
const void* pvTavoRecordGet(HDL* h, TAVO_RECORD_KIND kind, ULONG index, USHORT* size) {
  // Cleared before the checks, so a caller that ignores the returned pointer still reads size 0
  // after a failure.
  if (size) *size = 0;
  if (!h || kind >= TAVO_REC_KINDS) return nullptr;
  // For kinds without an index the argument is ignored, whatever its value. This check must come
  // before the switch, which subscripts hdw and ext directly.
  if (TakesIndex(kind) && index >= kKinds[kind].max_index) return nullptr;
  const void* p = nullptr;
  switch (kind) {
    case TAVO_REC_HDL: p = h; break;
    case TAVO_REC_GDC: p = h->gdc; break;
    case TAVO_REC_GHW: p = h->ghw; break;
    case TAVO_REC_CRT: p = h->crt; break;
    case TAVO_REC_HDW: p = h->hdw[index]; break;
    case TAVO_REC_OPT: p = h->opt; break;
    case TAVO_REC_MBS: p = h->mbs; break;
    case TAVO_REC_MEMBASES: p = h->membases; break;
    case TAVO_REC_LAD: p = h->lad; break;
    case TAVO_REC_MIO: p = h->mio; break;
    case TAVO_REC_IO: p = h->io; break;
    case TAVO_REC_OFF: p = h->off; break;
    case TAVO_REC_EXT: p = h->ext[index]; break;
    case TAVO_REC_CBFT: p = h->cbft; break;
    case TAVO_REC_BUF: p = h->buf; break;
    default: break;
  }
  // The size comes from the record's own header, not from sizeof, so it can differ from the
  // structure this code was built with. It relies on a struct_header standing at the very start of
  // the record.
  if (p && size) *size = static_cast<const struct_header*>(p)->size;
  return p;
}

// Size request: the record's size in exactly 4 output bytes. An index out of
// range is refused; an empty slot reports size 0.
VP_STATUS TAVO_IoctlQuerySizeOfCurrentRecord(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp,
                                             TAVO_RECORD_KIND kind) {
  if (!rp || !rp->StatusBlock || kind >= TAVO_REC_KINDS) return ERROR_INVALID_PARAMETER;
  // Set before the buffer checks, so a caller refused for a wrong output length learns that four
  // bytes are wanted. On success the same value serves as the count of bytes returned.
  rp->StatusBlock->Information = sizeof(ULONG);
  ULONG index = 0;
  if (rp->OutputBufferLength != sizeof(ULONG) || !rp->OutputBuffer) return ERROR_INSUFFICIENT_BUFFER;
  if (TakesIndex(kind) && !ReadIndex(rp, &index)) return ERROR_INSUFFICIENT_BUFFER;
  // pvTavoRecordGet would also refuse this index, but only with a null pointer and size 0, just
  // like an empty slot. Checking here keeps the two apart: a bad index is an error, an empty slot
  // is NO_ERROR with size 0.
  if (TakesIndex(kind) && index >= kKinds[kind].max_index) {
    rp->StatusBlock->Information = 0;
    return ERROR_INVALID_PARAMETER;
  }
  // A missing extension and an extension without a handle are treated the same: there is no board
  // to describe.
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h) {
    rp->StatusBlock->Information = 0;
    return ERROR_DEV_NOT_EXIST;
  }
  USHORT size = 0;
  pvTavoRecordGet(h, kind, index, &size);
  // Record sizes are 16 bits wide while the reply is four bytes, so the value is widened before it
  // is copied out.
  ULONG out = size;
  std::memcpy(rp->OutputBuffer, &out, sizeof out);
  return NO_ERROR;
}

// Copy request: the record's bytes; information is the record's size.
VP_STATUS TAVO_IoctlQueryCurrentRecord(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp, TAVO_RECORD_KIND kind) {
  if (!rp || !rp->StatusBlock || kind >= TAVO_REC_KINDS) return ERROR_INVALID_PARAMETER;
  // The index is copied into a local before any output is written, so a request that uses one
  // buffer for input and output still works.
  ULONG index = 0;
  if (TakesIndex(kind) && !ReadIndex(rp, &index)) {
    // Here information tells the needed size of the index input, not of the record, because
    // without an index no record has been chosen yet.
    rp->StatusBlock->Information = sizeof(ULONG);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  rp->StatusBlock->Information = 0;
  if (TakesIndex(kind) && index >= kKinds[kind].max_index) return ERROR_INVALID_PARAMETER;
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h) return ERROR_DEV_NOT_EXIST;
  // The size is taken into a local once, and the information value, the length check and the move
  // below all use it.
  USHORT size = 0;
  const void* record = pvTavoRecordGet(h, kind, index, &size);
  // Stored before the length check, so a caller can probe with a short buffer. With a 156-byte
  // record and a 100-byte buffer the request fails, but information says 156. A larger buffer is
  // accepted and only the record's bytes are written. An empty slot has size 0, passes with any
  // buffer and ends in NO_ERROR.
  rp->StatusBlock->Information = size;
  if (rp->OutputBufferLength < size || (size && !rp->OutputBuffer)) return ERROR_INSUFFICIENT_BUFFER;
  // The size is read again for the copy, so both agree.
  if (record && size) VideoPortMoveMemory(rp->OutputBuffer, const_cast<void*>(record), size);
  return NO_ERROR;
}

// The return value says whether the code belongs to the export ranges, not whether the request
// worked; the outcome goes to status. On FALSE status is left untouched, so the caller can go on
// to other handlers.
BOOLEAN bTavoExportRequest(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp, VP_STATUS* status) {
  if (!rp) return FALSE;
  const ULONG code = rp->IoControlCode;
  VP_STATUS st;
  // Codes run in steps of four, one per kind, because the two low bits of a Windows control code
  // hold the transfer method. TAVO_IOCTL_COPY_FIRST + 16 gives kind 4, while TAVO_IOCTL_COPY_FIRST
  // + 18 fails the remainder test and is not taken. The range test comes first, so the subtraction
  // cannot wrap.
  if (code >= TAVO_IOCTL_COPY_FIRST && code < TAVO_IOCTL_COPY_FIRST + 4 * TAVO_REC_KINDS &&
      (code - TAVO_IOCTL_COPY_FIRST) % 4 == 0) {
    st = TAVO_IoctlQueryCurrentRecord(hwde, rp, static_cast<TAVO_RECORD_KIND>((code - TAVO_IOCTL_COPY_FIRST) / 4));
  } else if (code >= TAVO_IOCTL_SIZE_FIRST && code < TAVO_IOCTL_SIZE_FIRST + 4 * TAVO_REC_KINDS &&
             (code - TAVO_IOCTL_SIZE_FIRST) % 4 == 0) {
    st = TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp,
                                            static_cast<TAVO_RECORD_KIND>((code - TAVO_IOCTL_SIZE_FIRST) / 4));
  } else {
    return FALSE;
  }
  // The status pointer is optional; the request has been carried out even if the caller passes
  // null.
  if (status) *status = st;
  return TRUE;
}

// Null arguments return FALSE with the outputs untouched; after that check both outputs start at
// 0, so a kind that is not found reads as an empty range.
BOOLEAN TAVO_GetRequestedPhysAddrAndRange(HDL* h, USHORT kind, PULONG phys, PULONG length) {
  if (!h || !h->membases || !phys || !length) return FALSE;
  *phys = 0;
  *length = 0;
  const MEMBASES* mb = h->membases;
  // The count comes from the record, so it is held between 0 and GFX_MAX_APERTURES before it
  // bounds the loop. A count of -1 searches nothing, and one too large stops at the end of the
  // entry array.
  int count = mb->count < 0 ? 0 : (mb->count > GFX_MAX_APERTURES ? GFX_MAX_APERTURES : mb->count);
  for (int i = 0; i < count; i++) {
    if (mb->entry[i].kind != kind) continue;
    *phys = mb->entry[i].phys;
    *length = mb->entry[i].length;
    // The search ends at the first match even if that entry is empty. Its zero address and length
    // then give FALSE, and a later entry of the same kind is not tried.
    break;
  }
  // One nonzero value is enough, so an aperture at physical address 0 with a length still counts
  // as found.
  return *phys != 0 || *length != 0;
}

// ---- Named accessors and request handlers ------------------------------------------------

namespace {

// Fixed copy sizes of the copy accessors, by record kind.
const USHORT kFixedCopy[TAVO_REC_KINDS] = {156, 120, 48, 52, 120, 28, 560, 340, 36, 28, 56, 28, 44, 40, 28};

// A result of 0 covers a null handle, an empty slot and an index out of range; callers of the size
// accessors cannot tell these apart.
ULONG ulRecordSize(HDL* h, TAVO_RECORD_KIND kind, ULONG index) {
  USHORT size = 0;
  pvTavoRecordGet(h, kind, index, &size);
  return size;
}

// Copies the kind's fixed size; a record shorter than that is copied as far
// as it goes and the rest of the buffer zeroed, so nothing past the record
// is read.
BOOLEAN bRecordCopyFixed(HDL* h, TAVO_RECORD_KIND kind, ULONG index, PVOID buffer) {
  USHORT size = 0;
  const void* record = pvTavoRecordGet(h, kind, index, &size);
  // On FALSE the buffer has not been touched. A non-null record also proves that the kind was in
  // range, which the subscript of kFixedCopy below depends on.
  if (!record || !buffer) return FALSE;
  // No buffer length is passed in, so the caller must supply at least this many bytes for the
  // kind.
  const USHORT fixed = kFixedCopy[kind];
  // With a fixed size of 120, a 100-byte record gives 100 bytes and 20 zeros, and a 130-byte
  // record is cut at 120. Since n is at most the fixed size, the length of the zero fill cannot go
  // negative.
  const USHORT n = size < fixed ? size : fixed;
  std::memcpy(buffer, record, n);
  std::memset(static_cast<PUCHAR>(buffer) + n, 0, fixed - n);
  return TRUE;
}

}  // namespace

// The size accessors report the length from the record's header, which may differ from the fixed
// number of bytes that the copy accessors below write.
ULONG TAVO_HDL_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_HDL, 0); }
ULONG TAVO_GDC_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_GDC, 0); }
ULONG TAVO_GHW_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_GHW, 0); }
ULONG TAVO_CRT_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_CRT, 0); }
// The index picks a device slot; one at or above the limit gives 0 like an empty slot.
ULONG TAVO_HDW_GetSizeOf(HDL* h, ULONG index) { return ulRecordSize(h, TAVO_REC_HDW, index); }
ULONG TAVO_OPT_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_OPT, 0); }
ULONG TAVO_MBS_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_MBS, 0); }
ULONG TAVO_MEMBASES_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_MEMBASES, 0); }
ULONG TAVO_LAD_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_LAD, 0); }
ULONG TAVO_MIO_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_MIO, 0); }
ULONG TAVO_IO_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_IO, 0); }
ULONG TAVO_OFF_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_OFF, 0); }
ULONG TAVO_EXT_GetSizeOf(HDL* h, ULONG index) { return ulRecordSize(h, TAVO_REC_EXT, index); }
ULONG TAVO_CBFT_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_CBFT, 0); }
ULONG TAVO_BUF_GetSizeOf(HDL* h) { return ulRecordSize(h, TAVO_REC_BUF, 0); }

// The buffer must hold the kind's entry in kFixedCopy, here 156 bytes, whatever TAVO_HDL_GetSizeOf
// reports.
BOOLEAN TAVO_HDL_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_HDL, 0, buffer); }
BOOLEAN TAVO_GDC_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_GDC, 0, buffer); }
BOOLEAN TAVO_GHW_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_GHW, 0, buffer); }
BOOLEAN TAVO_CRT_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_CRT, 0, buffer); }
// The index comes last here but before the buffer in the helper, so keep the order in mind when
// adding an accessor for an indexed kind.
BOOLEAN TAVO_HDW_Get(HDL* h, PVOID buffer, ULONG index) { return bRecordCopyFixed(h, TAVO_REC_HDW, index, buffer); }
BOOLEAN TAVO_OPT_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_OPT, 0, buffer); }
BOOLEAN TAVO_MBS_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_MBS, 0, buffer); }
BOOLEAN TAVO_MEMBASES_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_MEMBASES, 0, buffer); }
BOOLEAN TAVO_LAD_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_LAD, 0, buffer); }
BOOLEAN TAVO_MIO_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_MIO, 0, buffer); }
BOOLEAN TAVO_IO_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_IO, 0, buffer); }
BOOLEAN TAVO_OFF_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_OFF, 0, buffer); }
BOOLEAN TAVO_EXT_Get(HDL* h, PVOID buffer, ULONG index) { return bRecordCopyFixed(h, TAVO_REC_EXT, index, buffer); }
BOOLEAN TAVO_CBFT_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_CBFT, 0, buffer); }
BOOLEAN TAVO_BUF_Get(HDL* h, PVOID buffer) { return bRecordCopyFixed(h, TAVO_REC_BUF, 0, buffer); }

// The named handlers bind one kind each and share one signature. They give the same result as the
// matching code in bTavoExportRequest, including the information value.
VP_STATUS TAVO_IoctlQueryCurrentHDL(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_HDL);
}
VP_STATUS TAVO_IoctlQueryCurrentGDC(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_GDC);
}
VP_STATUS TAVO_IoctlQueryCurrentGHW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_GHW);
}
VP_STATUS TAVO_IoctlQueryCurrentCRT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_CRT);
}
// The device index is not a parameter; it is read from the packet's input buffer.
VP_STATUS TAVO_IoctlQueryCurrentHDW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_HDW);
}
VP_STATUS TAVO_IoctlQueryCurrentOPT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_OPT);
}
VP_STATUS TAVO_IoctlQueryCurrentMBS(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_MBS);
}
VP_STATUS TAVO_IoctlQueryCurrentMEMBASES(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_MEMBASES);
}
VP_STATUS TAVO_IoctlQueryCurrentLAD(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_LAD);
}
VP_STATUS TAVO_IoctlQueryCurrentMIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_MIO);
}
VP_STATUS TAVO_IoctlQueryCurrentIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_IO);
}
VP_STATUS TAVO_IoctlQueryCurrentOFF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_OFF);
}
// Like HDW, this needs the four-byte index as input.
VP_STATUS TAVO_IoctlQueryCurrentEXT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_EXT);
}
VP_STATUS TAVO_IoctlQueryCurrentCBFT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_CBFT);
}
VP_STATUS TAVO_IoctlQueryCurrentBUF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQueryCurrentRecord(hwde, rp, TAVO_REC_BUF);
}

// The size handlers want an output buffer of exactly four bytes, unlike the copy handlers, which
// accept a larger one.
VP_STATUS TAVO_IoctlQuerySizeOfCurrentHDL(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_HDL);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentGDC(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_GDC);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentGHW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_GHW);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentCRT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_CRT);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentHDW(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_HDW);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentOPT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_OPT);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentMBS(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_MBS);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentMEMBASES(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_MEMBASES);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentLAD(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_LAD);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentMIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_MIO);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentIO(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_IO);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentOFF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_OFF);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentEXT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_EXT);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentCBFT(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_CBFT);
}
VP_STATUS TAVO_IoctlQuerySizeOfCurrentBUF(PHW_DEVICE_EXTENSION hwde, PVIDEO_REQUEST_PACKET rp) {
  return TAVO_IoctlQuerySizeOfCurrentRecord(hwde, rp, TAVO_REC_BUF);
}
