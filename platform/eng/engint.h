// Internal state of the graphics-engine stand-in, shared by its files.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engsim.h"
#include "nt/image.h"

namespace eng::detail {

struct Surface {
  SURFOBJ so{};  // first, so that a SURFOBJ* is the surface's address
  SurfaceKind kind = SurfaceKind::Bitmap;
  HDEV associated = nullptr;
  FLONG hooks = 0;
  uint32_t locks = 0;
  std::unique_ptr<uint8_t[]> bits;  // engine-allocated bits of a DIB
};

struct Palette {
  PALOBJ palo{};  // first, so that a PALOBJ* is the palette's address
  ULONG mode = 0;
  std::vector<ULONG> colors;
  FLONG red = 0, green = 0, blue = 0;
};

struct ClipObject {
  CLIPOBJ co{};  // first
  std::vector<RECTL> rects;  // the region, in CD_RIGHTDOWN order (draw_clip.cpp)
  std::vector<RECTL> order;  // the rectangles of the running enumeration
  size_t next = 0;  // enumeration position
  bool engine_owned = false;  // made by EngCreateClip
};

// The engine's one lock: the stand-in's tables are shared by all desktops.
std::recursive_mutex& Lock();

Surface* FindSurface(HSURF h);
Surface* SurfaceOf(SURFOBJ* pso);
Palette* PaletteOf(PALOBJ* ppalo);
Palette* FindPalette(HPALETTE h);
ClipObject* ClipOf(CLIPOBJ* pco);
// Registers a caller-owned clip object (with a fresh iUniq) / forgets it.
void AddClip(ClipObject* c);
bool RemoveClip(ClipObject* c);
// Closes the DirectDraw objects of a desktop (before its surface goes).
void CloseDirectDrawOf(HDEV hdev);
// The desktop of a HDEV (nullptr when none).
Desktop* DesktopOf(HDEV hdev);

// Opens an image through the platform's one loader, refusing an image
// still resident from an earlier load (its globals would not be fresh).
bool OpenImage(const std::string& name_or_path, nt::image::Image* out, std::string* error);

// Bytes per scan line of a DIB of the format (4-byte aligned), 0 for an
// unknown format.
uint32_t DibStride(ULONG format, LONG cx);
uint32_t FormatBits(ULONG format);

// Driver objects of a PDEV: cleaned up (callbacks in their owners'
// contexts) before it is disabled; moved to the new PDEV of a mode change.
void CleanUpDriverObjectsOf(DHPDEV dhpdev);
void MoveDriverObjects(DHPDEV from, DHPDEV to);
size_t DriverObjectCount();

// The region a window's WNDOBJ enumerates, when pco is a WNDOBJ's coClient.
ClipObject* WindowClipOf(CLIPOBJ* pco);
// Sends WOC_DELETE to every WNDOBJ of a desktop and frees them (the
// windows stay).
void DeleteWindowObjectsOf(HDEV hdev);
// The WNDOBJ that EngCreateWnd made for the window on the device (nullptr
// when it has none or the window is unknown).
struct _WNDOBJ* WindowObjectOf(HDEV hdev, HWND hwnd);

void ResetSurfaces();
void ResetPool();
void ResetImages();
void ResetDrivers();
void ResetRequests();
void ResetFaults();

}  // namespace eng::detail
