// The DirectDraw runtime stand-in: what the graphics engine's DirectDraw
// side does with a display driver, for one desktop and one user process at
// a time.
//
// A DirectDraw object (eng::DirectDraw) belongs to a process and a
// desktop. Open() asks DrvGetDirectDrawInfo twice (first without the
// FOURCC buffer, then with one of the count the first call gave), calls
// DrvEnableDirectDraw when it is the device's first object, and maps the
// frame buffer into the process through the driver's MapMemory. Every
// other call goes through the callbacks the driver returned, with the
// object's own DD_DIRECTDRAW_GLOBAL, in the object's process.
//
// Surfaces: the primary is the runtime's own (fpVidMem 0, no driver record,
// the display's size and format); every other surface (back buffers of a
// flipping chain, offscreen plain surfaces) is placed by the driver's
// CreateSurface, one surface per call. A surface the driver does not place
// fails with DDERR_OUTOFVIDEOMEMORY (the driver reports no heap), and what
// the request had made is undone. Ids are the object's: another object's
// id, an unknown id or a rectangle past its surface (64-bit arithmetic) is
// refused with DDERR_INVALIDPARAMS before the driver is called.
//
// Flips rotate the memory of a flipping chain (front, back 1, back 2 ...)
// as the runtime does: after a flip the front names the memory the first
// back buffer had. A lock the driver leaves to the runtime (NOTHANDLED
// with DD_OK) gets the address in the process's mapping, which the caller
// may write through until Unlock.
//
// Close() (also at the object's end and when its process ends) destroys
// every surface of the object, undoes its mapping and, for the device's
// last object, calls DrvDisableDirectDraw.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "winddi.h"

namespace nt {
struct Process;
}

namespace eng {

class Desktop;

struct DdSurfaceSpec {
  DWORD caps = 0;            // DDSCAPS bits
  DWORD back_buffers = 0;    // a flipping primary: its back buffers
  DWORD width = 0;           // 0: the display's (a primary always has it)
  DWORD height = 0;
  bool has_format = false;   // false: the display's pixel format
  DDPIXELFORMAT format{};
};

// What one runtime call got: whether the driver's callback ran (false: the
// runtime refused first, or the driver has no such callback), what it
// returned, and the data block's ddRVal (or the runtime's own refusal).
struct DdResult {
  bool called = false;
  DWORD handled = 0;
  HRESULT ddRVal = DD_OK;
};

struct DdSurfaceInfo {
  uint32_t id = 0;
  bool primary = false;
  DWORD caps = 0;
  DWORD width = 0, height = 0;
  FLATPTR fpVidMem = 0;
  LONG lPitch = 0;
  LONG xHint = 0, yHint = 0;
  ULONG_PTR driver_record = 0;  // dwReserved1
  DWORD bits_per_pixel = 0;
  bool locked = false;
};

class DirectDraw {
 public:
  DirectDraw(Desktop& desktop, nt::Process* process);
  ~DirectDraw();
  DirectDraw(const DirectDraw&) = delete;
  DirectDraw& operator=(const DirectDraw&) = delete;

  bool Open();
  void Close();
  bool is_open() const { return open_; }

  // What DrvGetDirectDrawInfo returned (the second call) and the first
  // call's FOURCC count.
  const DD_HALINFO& halinfo() const { return hal_; }
  DWORD heaps() const { return heaps_; }
  DWORD fourcc_count_first() const { return fourcc_first_; }
  const std::vector<DWORD>& fourcc() const { return fourcc_; }
  const DD_CALLBACKS& callbacks() const;
  const DD_SURFACECALLBACKS& surface_callbacks() const;
  const DD_PALETTECALLBACKS& palette_callbacks() const;
  // The frame buffer's address in the process (0: not mapped) and the
  // map request's result.
  FLATPTR mapping() const { return mapping_; }
  HRESULT map_result() const { return map_result_; }

  DdResult CanCreate(const DdSurfaceSpec& spec);
  // Ids of what it made: the front first, then the back buffers in order.
  DdResult Create(const DdSurfaceSpec& spec, std::vector<uint32_t>* ids);
  // Destroys a surface (a flipping chain goes with its front).
  DdResult Destroy(uint32_t id);
  // rect NULL: the whole surface. On success *address is the first byte
  // of the rectangle in the process's mapping.
  DdResult Lock(uint32_t id, const RECTL* rect, DWORD flags, uint8_t** address, LONG* pitch);
  DdResult Unlock(uint32_t id);
  // Flips a chain's front to its next buffer (target 0) or to the given
  // member of its chain.
  DdResult Flip(uint32_t front, uint32_t target, DWORD flags);
  DdResult GetFlipStatus(uint32_t id, DWORD flags);
  DdResult GetBltStatus(uint32_t id, DWORD flags);
  DdResult WaitForVerticalBlank(DWORD flags, DWORD* in_vblank);
  DdResult GetScanLine(DWORD* line);
  DdResult SetColorKey(uint32_t id, DWORD flags, DDCOLORKEY key);
  // src 0: no source (a colour fill). The rectangles are checked against
  // their surfaces first.
  DdResult Blt(uint32_t dest, const RECTL& rDest, uint32_t src, const RECTL* rSrc, DWORD flags, const DDBLTFX& fx);
  DdResult MapMemory(bool map);

  std::vector<DdSurfaceInfo> surfaces() const;
  bool surface(uint32_t id, DdSurfaceInfo* info) const;
  // The memory of a surface's pixel (x, y) in the process's mapping
  // (nullptr: no such surface or pixel, or no mapping).
  uint8_t* PixelAddress(uint32_t id, LONG x, LONG y) const;
  nt::Process* process() const { return process_; }
  Desktop& desktop() const { return desktop_; }
  DD_DIRECTDRAW_GLOBAL* global() { return &global_; }
  // The driver's view of a surface (tests that call callbacks themselves).
  DD_SURFACE_LOCAL* local(uint32_t id) const;

  struct Surface;

 private:
  Surface* Find(uint32_t id) const;
  void DestroyOne(Surface* s);
  DdResult Refused(HRESULT hr) const;

  Desktop& desktop_;
  nt::Process* process_;
  bool open_ = false;
  DD_DIRECTDRAW_GLOBAL global_{};
  DD_HALINFO hal_{};
  DWORD heaps_ = 0;
  DWORD fourcc_first_ = 0;
  std::vector<DWORD> fourcc_;
  FLATPTR mapping_ = 0;
  HRESULT map_result_ = DD_OK;
  uint32_t next_id_ = 1;
  std::vector<Surface*> surfaces_;
};

// The callback tables the device's driver returned (one set per device,
// shared by its objects), and the count of open objects of a device.
size_t DirectDrawObjectCount();
// The DDRVAL name of a result code ("DD_OK", "DDERR_WASSTILLDRAWING", a hex
// number for others).
std::string DdResultName(HRESULT hr);

}  // namespace eng
