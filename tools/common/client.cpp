// The simulator as a client of the loaded miniport (see common/client.h).
#include "common/client.h"

#include <cstring>

#include "gfxhw.h"
#include "gfxlib.h"
#include "hal.h"
#include "hw/machine.h"
#include "ntsimio.h"
#include "tavoif.h"

namespace simclient {

namespace {

constexpr u16 kDacTi3026 = 3026;  // DAC code of the TVP3026
constexpr u32 kLocalBufferWidth = 32;
constexpr u16 kPermediaPciCode = 0x3D04;  // the PERMEDIA by its PCI device code

// RAMDAC kinds of the device record by DAC code.
struct DacKind {
  u16 dac;
  u32 kind;
};
// The kind is looked up from the DAC code of device 0; a code of 3026, for example, gives kind 8.
constexpr DacKind kDacKinds[] = {{528, 4},  {GLINT_DAC_P2, 12},        {GLINT_DAC_P2V, 13},       {GLINT_DAC_RGB526DB, 2},
                                 {GLINT_DAC_RGB624DB, 6}, {kDacTi3026, 8}, {GLINT_DAC_RGB640, 7}};
// Marks a DAC that is not in the table. It differs from 0, which the field holds in the all-zero
// record of a board without a GLINT chip.
constexpr u32 kNoDacKind = 0xFFFFFFFF;

}  // namespace

std::vector<uint32_t> DeviceRecord(HDL* h) {
  GL_DEVICE_INFO info{};
  if (h && GfxOptionQuery(h, GFX_OPT_GLINT_CHIP)) {
    u32 chip;
    switch (GfxHwQueryGlintChipCode(h)) {
      case GLINT_CHIP_300SX: chip = GLINT_CHIP_300SX; break;
      case GLINT_CHIP_MX: chip = GLINT_CHIP_MX; break;
      case GLINT_CHIP_P2V: chip = GLINT_CHIP_P2V; break;
      // Both codes become the PCI code, so the PERMEDIA test after the switch has a single value
      // to compare.
      case GLINT_CHIP_PERMEDIA:
      case kPermediaPciCode: chip = kPermediaPciCode; break;
      case GLINT_CHIP_P2: chip = GLINT_CHIP_P2; break;
      default: chip = GLINT_CHIP_500TX; break;
    }
    const bool permedia = chip == kPermediaPciCode || chip == GLINT_CHIP_P2V || chip == GLINT_CHIP_P2;
    info.ulVendorId = GLINT_VENDOR;
    info.ulChipId = chip;
    // The rendering chip is device 1 behind a Delta or Gamma; a PERMEDIA is device 0.
    if (const HDW* rev = permedia ? h->hdw[0] : h->hdw[1]) info.ulChipRev = rev->chip_rev;
    info.ulDelta = GfxOptionQuery(h, GFX_OPT_DELTA);
    // On other chips the flag stays 0, whatever the option query would answer.
    if (chip == GLINT_CHIP_MX) info.ulGamma = GfxOptionQuery(h, GFX_OPT_GAMMA);
    info.ulSize = GL_DEVICE_INFO_WORDS;
    if (!permedia) {
      info.ulLocalBufferBytes = h->hdw[1] ? h->hdw[1]->mem_size * 1024 : 0;
      info.ulLocalBufferWidth = kLocalBufferWidth;
    }
    info.ulDacKind = kNoDacKind;
    if (h->hdw[0])
      for (const DacKind& k : kDacKinds)
        if (k.dac == h->hdw[0]->dac_code) info.ulDacKind = k.kind;
  }
  // The copy below takes sizeof info bytes, so GL_DEVICE_INFO must not outgrow
  // GL_DEVICE_INFO_WORDS 32-bit words, or it would write past the vector.
  std::vector<uint32_t> words(GL_DEVICE_INFO_WORDS);
  std::memcpy(words.data(), &info, sizeof info);
  return words;
}

Board::Board(const nt::VideoDeviceInfo& device, uint32_t index) : index_(index) {
  if (!NT_SUCCESS(nt::OpenVideoDevice(device.number, &handle_))) {
    handle_ = nullptr;
    return;
  }
  // Without the previous board there would be nothing to go back to, so no switch is tried. The
  // handle stays open for the destructor to close, and ok() is false.
  if (Io(IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, nullptr, 0, &previous_, sizeof previous_) != NO_ERROR) return;
  if (previous_ == index_) {
    selected_ = true;
    return;
  }
  ULONG want = index_;
  selected_ = Io(IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &want, sizeof want, nullptr, 0) == NO_ERROR;
  // Restoring is due only after a switch that succeeded; a board that was already current is left
  // alone.
  restore_ = selected_;
}

Board::~Board() {
  // Must come before the close, since the request goes through the handle. Objects that overlap in
  // lifetime have to end in reverse order, or the wrong board is left current.
  if (restore_) Io(IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &previous_, sizeof previous_, nullptr, 0);
  if (handle_) nt::CloseVideoDevice(handle_);
}

// A device that did not open answers ERROR_DEV_NOT_EXIST, which Capabilities reads as no DMA. The
// returned length is passed on for failed requests too, because the Gamma lock test needs it.
ULONG Board::Io(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* info) const {
  ULONG returned = 0;
  const ULONG st = handle_ ? VideoDeviceIoControl(handle_, code, const_cast<void*>(in), in_len, out, out_len, &returned)
                           : ERROR_DEV_NOT_EXIST;
  if (info) *info = returned;
  return st;
}

// Asks for the record's size, then for its bytes. Request codes lie 4 apart per kind, so kind 3 is
// 12 above the first code; the index goes along only for the kinds that have several records.
bool Description::Fetch(const Board& board, ULONG kind, ULONG index, std::vector<uint8_t>* out, size_t at_least) {
  const bool indexed = kind == TAVO_REC_HDW || kind == TAVO_REC_EXT;
  ULONG size = 0;
  if (board.Io(TAVO_IOCTL_SIZE_FIRST + 4 * kind, indexed ? &index : nullptr, indexed ? sizeof index : 0, &size,
               sizeof size) != NO_ERROR ||
      size == 0)
    return false;
  // Room for the whole structure, so an accessor never reads past a short record.
  out->assign(size > at_least ? size : at_least, 0);
  // The request names the record's own size, not the padded one, and a partial copy counts as
  // failure. With a record of 40 bytes and at_least 64, the buffer has 64 bytes, got must be 40
  // and the last 24 stay zero.
  ULONG got = 0;
  return board.Io(TAVO_IOCTL_COPY_FIRST + 4 * kind, indexed ? &index : nullptr, indexed ? sizeof index : 0,
                  out->data(), size, &got) == NO_ERROR &&
         got == size;
}

// Only the handle record is required. Any other record that cannot be fetched leaves its pointer
// null while handle() still works, so callers must test hdw[0], mbs and the like before use.
Description::Description(const Board& board) {
  std::vector<uint8_t> hdl;
  if (!board.ok() || !Fetch(board, TAVO_REC_HDL, 0, &hdl, sizeof(HDL))) return;
  std::memcpy(&hdl_, hdl.data(), sizeof hdl_);
  // Pointers of the copy lead into the miniport's memory: none is kept.
  HDL clean{};
  clean.hdr = hdl_.hdr;
  hdl_ = clean;
  // The pointers lead into this object's own vectors, which must not be resized afterwards; a
  // copied Description would still point into the original's buffers.
  for (ULONG d = 0; d < GFX_MAX_DEVICES; d++)
    if (Fetch(board, TAVO_REC_HDW, d, &hdw_[d], sizeof(HDW))) hdl_.hdw[d] = reinterpret_cast<HDW*>(hdw_[d].data());
  if (Fetch(board, TAVO_REC_OPT, 0, &opt_, sizeof(OPT))) hdl_.opt = reinterpret_cast<OPT*>(opt_.data());
  if (Fetch(board, TAVO_REC_MBS, 0, &mbs_, sizeof(MBS))) hdl_.mbs = reinterpret_cast<MBS*>(mbs_.data());
  if (Fetch(board, TAVO_REC_MEMBASES, 0, &membases_, sizeof(MEMBASES)))
    hdl_.membases = reinterpret_cast<MEMBASES*>(membases_.data());
  valid_ = true;
}

// The requests are answered for the current board, so the Board must stay selected and h must
// describe that same board.
uint32_t Capabilities(const Board& board, HDL* h) {
  uint32_t caps = 0;
  if (!h) return 0;
  if (h->hdw[0] && h->hdw[0]->dac_code == kDacTi3026) caps |= GLINT_CAPS_TI3026;
  if (h->hdw[0] && h->hdw[0]->dac_code == GLINT_DAC_RGB640) caps |= GLINT_CAPS_RGB640;
  if (!GfxOptionQuery(h, GFX_OPT_GLINT_CHIP)) return caps;
  if (GfxOptionQuery(h, GFX_OPT_GAMMA)) caps |= GLINT_CAPS_GAMMA;
  if (GfxOptionQuery(h, GFX_OPT_GLINT_BOARD) && GfxOptionQuery(h, GFX_OPT_DUAL_GLINT)) caps |= GLINT_CAPS_DUAL_GLINT;
  // The Gamma lock is refused with 4 bytes of information without the
  // table, and asks for its 12 input bytes with it.
  ULONG info = 0;
  if (board.Io(IOCTL_VIDEO_TAVO_GAMMA_LOCK_MEMORY, nullptr, 0, nullptr, 0, &info) == ERROR_INSUFFICIENT_BUFFER &&
      info == sizeof(TAVO_GAMMA_LOCK_REQUEST))
    caps |= GLINT_CAPS_GAMMA_TABLE;
  // The interrupt block is handed out with interrupts only.
  ULONG icb = 0;
  if (board.Io(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, nullptr, 0, &icb, sizeof icb) == NO_ERROR && icb)
    caps |= GLINT_CAPS_INTERRUPTS;
  // The pool requests answer "no device" without DMA.
  TAVO_NUM_DMA_BUFFERS n{};
  // Any other status, even an error, sets the DMA bit, so the bit does not promise a pool:
  // DmaBuffers may still return an empty list, which leaves the AGP bit clear.
  if (board.Io(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &n, sizeof n) != ERROR_DEV_NOT_EXIST) {
    caps |= GLINT_CAPS_DMA;
    if (PoolIsWriteCombined(DmaBuffers(board))) caps |= GLINT_CAPS_AGP;
  }
  return caps;
}

std::vector<DmaBuffer> DmaBuffers(const Board& board) {
  std::vector<DmaBuffer> out;
  TAVO_NUM_DMA_BUFFERS n{};
  // The descriptor size must match ours, because the reply is read as an array with that stride.
  if (board.Io(IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &n, sizeof n) != NO_ERROR || !n.ulCount ||
      n.ulDescriptorBytes != sizeof(DMA_BUFFER_DESC))
    return out;
  std::vector<DMA_BUFFER_DESC> desc(n.ulCount);
  if (board.Io(IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, nullptr, 0, desc.data(),
               static_cast<ULONG>(desc.size() * sizeof(DMA_BUFFER_DESC))) != NO_ERROR)
    return out;
  for (const DMA_BUFFER_DESC& d : desc) {
    DmaBuffer b;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low
    // 0x2000 give 0x100002000.
    b.bus = static_cast<uint64_t>(d.ulBusAddressHigh) << 32 | d.ulBusAddressLow;
    b.kernel = d.pvKernelAddress;
    b.size = d.ulSize;
    b.physical = nt::VirtualToPhysical(nullptr, d.pvKernelAddress);
    out.push_back(b);
  }
  return out;
}

// The first buffer decides for the whole pool: its kernel address must equal the host address of a
// successful write-combined mapping in the log.
bool PoolIsWriteCombined(const std::vector<DmaBuffer>& pool) {
  if (pool.empty()) return false;
  u32 host = 0;
  // Takes the first four bytes of the pointer, its low half on a little-endian 64-bit host, to
  // compare with the log's host addresses.
  std::memcpy(&host, &pool[0].kernel, sizeof host);
  for (const hw::MapLogEntry& e : hw::MapLog())
    if (!e.unmap && e.ok && e.host == host && e.cache == MmWriteCombined) return true;
  return false;
}

}  // namespace simclient
