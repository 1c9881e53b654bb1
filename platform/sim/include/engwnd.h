// Windows of the graphics-engine stand-in, as a user makes and moves them,
// and the engine's OpenGL calls on them.
//
// A window has a client rectangle and a visible part (the rectangles of
// the client area not covered by anything; by default the whole client
// rectangle within the desktop). A display driver asks for a WNDOBJ of a
// window with EngCreateWnd (in DrvSetPixelFormat); from then on every
// change made here reaches the driver's change callback in the engine's
// order, per window WOC_RGN_CLIENT_DELTA, WOC_RGN_CLIENT and
// WOC_RGN_SURFACE_DELTA (each only when the WNDOBJ asked for it) and then
// one WOC_CHANGED; coClient.iUniq changes with each region. Destroying the
// window, ending the process that owns it or disabling the desktop's PDEV
// sends WOC_DELETE and frees the WNDOBJ.
#pragma once
#include <vector>

#include "engsim.h"
#include "winddi.h"

namespace nt {
struct Process;
}

namespace eng {

// A window on a desktop, owned by a process (nullptr: by none). An empty
// visible list means the whole client rectangle; the visible part is cut
// to the client rectangle and the desktop. nullptr when the desktop has no
// surface or the client rectangle is inverted.
HWND CreateWindow(Desktop& desktop, const RECTL& client, const std::vector<RECTL>& visible = {},
                  nt::Process* owner = nullptr);
// Moves and/or resizes the client rectangle (the visible part as given, or
// the whole new client rectangle when visible is nullptr).
bool MoveWindow(HWND hwnd, const RECTL& client, const std::vector<RECTL>* visible = nullptr);
// Changes what is visible of the client area (another window covers part
// of it, or it is uncovered again); an empty list: nothing is visible.
bool ClipWindow(HWND hwnd, const std::vector<RECTL>& visible);
bool DestroyWindow(HWND hwnd);

// The window's WNDOBJ (nullptr: none yet).
WNDOBJ* WindowObject(HWND hwnd);

struct WindowInfo {
  HWND hwnd = nullptr;
  RECTL client{};
  std::vector<RECTL> visible;  // the visible region, in bands
  bool has_wndobj = false;
  int iPixelFormat = 0;
  PVOID consumer = nullptr;
  ULONG iUniq = 0;
};
std::vector<WindowInfo> Windows();
size_t LiveWindowObjects();

// The engine's pixel-format calls on a desktop: DrvDescribePixelFormat
// with the caller's buffer of cjpfd bytes (nullptr: count only), and
// DrvSetPixelFormat on a window (called in the window's own process when
// it has one), after which the engine reports the window's region to a
// WNDOBJ the driver made. DrvSwapBuffers with the
// window's WNDOBJ (nullptr when it has none). 0 / FALSE when the driver
// has no such entry or the desktop no PDEV.
LONG DescribePixelFormat(Desktop& desktop, LONG iPixelFormat, ULONG cjpfd, PIXELFORMATDESCRIPTOR* ppfd);
BOOL SetPixelFormat(Desktop& desktop, HWND hwnd, LONG iPixelFormat);
BOOL SwapBuffers(Desktop& desktop, HWND hwnd);

}  // namespace eng
