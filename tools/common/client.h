// The simulator as a client of the loaded miniport: it asks through device
// requests on the video device, as the display driver does, and reads the
// rest off the models and the stand-ins, as a person with a bus analyser
// would. Nothing here reads the miniport's private records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gfxrec.h"
#include "ntsim.h"

namespace simclient {

// An open video device of the miniport, with the board its requests go to.
class Board {
 public:
  // Opens the device and makes board `index` (the miniport's board number,
  // its position among the miniport's devices) the current board; the
  // board that was current is made current again on destruction.
  Board(const nt::VideoDeviceInfo& device, uint32_t index);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  bool ok() const { return handle_ != nullptr && selected_; }
  uint32_t index() const { return index_; }
  // One request; the status, the information in *info.
  ULONG Io(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* info = nullptr) const;

 private:
  HANDLE handle_ = nullptr;
  uint32_t index_ = 0;
  ULONG previous_ = 0;
  bool selected_ = false;
  bool restore_ = false;
};

// A copy of the board's hardware description, fetched through the export
// requests as the display driver keeps its own: the handle record with the
// device records, options, board set and apertures filled in from copies
// and every other pointer cleared, so the library's accessors run on the
// copies only.
class Description {
 public:
  explicit Description(const Board& board);
  HDL* handle() { return valid_ ? &hdl_ : nullptr; }

 private:
  bool Fetch(const Board& board, ULONG kind, ULONG index, std::vector<uint8_t>* out, size_t at_least);
  bool valid_ = false;
  HDL hdl_{};
  std::vector<uint8_t> hdw_[GFX_MAX_DEVICES], opt_, mbs_, membases_;
};

// The capability word as requests and the description show it (the mode
// record carries it only once a mode is set): the DAC and Gamma bits from
// the description, the Gamma-table, interrupt and DMA bits from the answers
// of the requests that depend on them, the AGP bit from the pool's memory.
uint32_t Capabilities(const Board& board, HDL* description);

// The board's device record in the layout of GL_DEVICE_INFO, built from the
// description as a client builds its own: zero without a GLINT chip; else
// vendor 0x3D3D, the chip's code (the PERMEDIA family by its PCI code, the
// other chips by theirs), the rendering chip's revision, the Delta and Gamma
// flags, the record's size in words, device 1's memory and the default
// local-buffer width (not for a PERMEDIA), and the RAMDAC's kind.
std::vector<uint32_t> DeviceRecord(HDL* description);

// The DMA buffers of the board (IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS); empty
// when the board has no pool.
struct DmaBuffer {
  uint64_t bus = 0;
  void* kernel = nullptr;
  uint32_t size = 0;
  uint32_t physical = 0;  // of the kernel address
};
std::vector<DmaBuffer> DmaBuffers(const Board& board);
// Whether the pool's memory is a write-combined mapping (an AGP pool).
bool PoolIsWriteCombined(const std::vector<DmaBuffer>& pool);

}  // namespace simclient
