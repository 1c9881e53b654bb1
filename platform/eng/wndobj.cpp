// Windows and their WNDOBJs: the engine's side of an OpenGL window. The
// window's visible region is kept in bands as every engine region is
// (eng::Clip); its WNDOBJ's coClient enumerates that region (or, during
// WOC_RGN_CLIENT_DELTA, the part that became visible) through
// CLIPOBJ_cEnumStart / CLIPOBJ_bEnum as well as WNDOBJ_cEnumStart /
// WNDOBJ_bEnum.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "eng/draw.h"
#include "eng/engint.h"
#include "engwnd.h"
#include "ntsim.h"
#include "standins/registry.h"

namespace eng::detail {

namespace {

// Held through a unique_ptr, so its address stays put while the list grows; drivers keep pointers
// to wo. The window outlives its WNDOBJ: has_wndobj says whether wo is in use.
struct Window {
  WNDOBJ wo{};  // first, so that a WNDOBJ* is the window's address
  ClipObject clip;  // what coClient enumerates (its own co is not used)
  HWND hwnd = nullptr;
  HDEV hdev = nullptr;
  nt::Process* owner = nullptr;
  RECTL client{};
  std::vector<RECTL> region;  // the visible region, in bands
  bool has_wndobj = false;
  WNDOBJCHANGEPROC pfn = nullptr;
  FLONG fl = 0;
  int iPixelFormat = 0;
};

struct State : hw::StandInState {
  std::vector<std::unique_ptr<Window>> windows;
  // Reset winds this back, so an HWND kept across a reset may name a new window.
  uintptr_t next_hwnd = 0x10010;
  // Starts far above the counter used for surfaces and other clips, so the two sets of iUniq
  // values stay apart. Reset does not wind it back.
  ULONG next_uniq = 0x40000001;
  // The drivers went with the engine's state: nothing is called back.
  void Reset() override {
    std::lock_guard g(Lock());
    windows.clear();
    next_hwnd = 0x10010;
  }
};

State& S() {
  static auto* s = &hw::StandIns().Get<State>(hw::StandIn::kWindows);
  return *s;
}

// The pointer is good only until the window is destroyed. Code that calls a driver in between must
// look the handle up again.
Window* Find(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (auto& w : S().windows)
    if (w->hwnd == hwnd) return w.get();
  return nullptr;
}

// Compares addresses without reading pwo, so a pointer to a deleted WNDOBJ gives null.
Window* FindObject(const WNDOBJ* pwo) {
  if (!pwo) return nullptr;
  for (auto& w : S().windows)
    if (w->has_wndobj && &w->wo == pwo) return w.get();
  return nullptr;
}

// Empty rectangles are dropped first, and if none remain the result is an empty list without a
// Clip being built.
std::vector<RECTL> Banded(const std::vector<RECTL>& rects) {
  std::vector<RECTL> nonempty;
  for (const RECTL& r : rects)
    if (!Empty(r)) nonempty.push_back(r);
  if (nonempty.empty()) return {};
  Clip c(nonempty);
  return c.rects();
}

// The visible region of a client rectangle on the desktop.
std::vector<RECTL> VisibleRegion(const Window& w, const RECTL& client, const std::vector<RECTL>& visible) {
  // Without a desktop or primary surface the screen stays empty, and so does the region.
  RECTL screen{0, 0, 0, 0};
  if (Desktop* d = DesktopOf(w.hdev))
    if (SURFOBJ* so = d->primary()) screen = RECTL{0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
  const RECTL bound = Intersect(client, screen);
  std::vector<RECTL> cut;
  // Here an empty list means nothing covers the window: the whole on-screen client area is
  // visible. ClipWindow gives an empty list the opposite meaning and handles it before calling.
  if (visible.empty()) {
    cut.push_back(bound);
  } else {
    for (const RECTL& r : visible) cut.push_back(Intersect(r, bound));
  }
  return Banded(cut);
}

// a less b, in rectangles.
std::vector<RECTL> Subtract(const std::vector<RECTL>& a, const std::vector<RECTL>& b) {
  std::vector<RECTL> out = a;
  for (const RECTL& s : b) {
    std::vector<RECTL> next;
    for (const RECTL& r : out) {
      // Each overlap splits r into at most four pieces: full-width strips above and below, then
      // the sides between them. Taking {2,3,5,6} from {0,0,10,10} leaves {0,0,10,3}, {0,6,10,10},
      // {0,3,2,6} and {5,3,10,6}.
      const RECTL i = Intersect(r, s);
      if (Empty(i)) {
        next.push_back(r);
        continue;
      }
      if (r.top < i.top) next.push_back(RECTL{r.left, r.top, r.right, i.top});
      if (i.bottom < r.bottom) next.push_back(RECTL{r.left, i.bottom, r.right, r.bottom});
      if (r.left < i.left) next.push_back(RECTL{r.left, i.top, i.left, i.bottom});
      if (i.right < r.right) next.push_back(RECTL{i.right, i.top, r.right, i.bottom});
    }
    out = std::move(next);
  }
  return Banded(out);
}

// Points coClient at a region: complexity, bounds and a fresh iUniq.
void SetRegion(Window& w, const std::vector<RECTL>& region) {
  CLIPOBJ& co = w.wo.coClient;
  w.clip.rects = region;
  // Drops the order and position of an enumeration in progress, which would otherwise index the
  // old rectangles.
  w.clip.order.clear();
  w.clip.next = 0;
  RECTL b{0, 0, 0, 0};
  for (size_t i = 0; i < region.size(); ++i) {
    const RECTL& r = region[i];
    if (i == 0) {
      b = r;
      continue;
    }
    b = RECTL{std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
              std::max(b.bottom, r.bottom)};
  }
  co.rclBounds = b;
  const bool whole = region.size() == 1 && region[0].left == w.client.left && region[0].top == w.client.top &&
                     region[0].right == w.client.right && region[0].bottom == w.client.bottom;
  // Trivial needs one rectangle equal to the whole client area, so w.client must be current before
  // this runs. An empty region comes out as DC_RECT with zero bounds.
  co.iDComplexity = region.size() > 1 ? DC_COMPLEX : whole ? DC_TRIVIAL : DC_RECT;
  co.iFComplexity = region.size() > 4 ? FC_COMPLEX : region.size() > 1 ? FC_RECT4 : FC_RECT;
  co.iMode = TC_RECTANGLES;
  co.fjOptions = 0;
  // A new number for each region set, so a driver that caches by iUniq sees that the clip changed.
  co.iUniq = S().next_uniq++;
}

// Tells the WNDOBJ's owner of a change of the window, in the engine's
// order; the callback runs outside the engine's lock (it calls back in).
void Report(Window* w, const std::vector<RECTL>& before) {
  if (!w->has_wndobj || !w->pfn) return;
  WNDOBJCHANGEPROC pfn = w->pfn;
  const FLONG fl = w->fl;
  const HWND hwnd = w->hwnd;
  // Copied, because a callback may move or destroy the window while this is still running.
  const std::vector<RECTL> now = w->region;
  w->wo.rclClient = w->client;
  if (fl & WO_RGN_CLIENT_DELTA) {
    // Only the newly visible part: if the region grows from {0,0,10,10} to {0,0,15,10}, the driver
    // enumerates {10,0,15,10}.
    SetRegion(*w, Subtract(now, before));
    pfn(&w->wo, WOC_RGN_CLIENT_DELTA);
    // The callback may have destroyed the window or its object, so w is looked up afresh by handle
    // before it is used again.
    if (!(w = Find(hwnd)) || !w->has_wndobj) return;
  }
  // From here on coClient describes the full region again, also for the surface delta call below.
  SetRegion(*w, now);
  if (fl & WO_RGN_CLIENT) {
    pfn(&w->wo, WOC_RGN_CLIENT);
    if (!(w = Find(hwnd)) || !w->has_wndobj) return;
  }
  if (fl & WO_RGN_SURFACE_DELTA) {
    pfn(&w->wo, WOC_RGN_SURFACE_DELTA);
    if (!(w = Find(hwnd)) || !w->has_wndobj) return;
  }
  // Closes the sequence whatever flags were asked for, and carries no WNDOBJ.
  pfn(nullptr, WOC_CHANGED);
}

// Sends WOC_DELETE for the window's WNDOBJ and forgets the object.
void DeleteObject(Window* w) {
  if (!w->has_wndobj) return;
  WNDOBJCHANGEPROC pfn = w->pfn;
  // Sent while the object is still filled in, so the driver can reach its pvConsumer; the fields
  // are wiped only afterwards.
  if (pfn) pfn(&w->wo, WOC_DELETE);
  w->has_wndobj = false;
  w->pfn = nullptr;
  w->wo = WNDOBJ{};
}

// Frees the window, so w must not be used after this.
void Forget(Window* w) {
  std::erase_if(S().windows, [&](const auto& p) { return p.get() == w; });
}

// Works from handles, not pointers, since a WOC_DELETE callback may itself remove windows. Handles
// already gone are skipped.
void DestroyAll(const std::vector<HWND>& hwnds) {
  for (HWND h : hwnds) {
    Window* w = Find(h);
    if (!w) continue;
    DeleteObject(w);
    if ((w = Find(h))) Forget(w);
  }
}

void ProcessEnded(nt::Process* p) {
  std::lock_guard g(Lock());
  // Collected first, because DestroyAll erases from the list being walked.
  std::vector<HWND> owned;
  for (auto& w : S().windows)
    if (w->owner == p) owned.push_back(w->hwnd);
  DestroyAll(owned);
}

// Its initializer registers ProcessEnded during static initialization; the variable's value is not
// used.
[[maybe_unused]] const bool g_hooked = [] {
  nt::AddProcessEndHook(ProcessEnded);
  return true;
}();

}  // namespace

hw::StandInState* MakeWindowState() { return new State; }

ClipObject* WindowClipOf(CLIPOBJ* pco) {
  // The cast works because coClient is the first member of WNDOBJ, so both share one address.
  Window* w = FindObject(reinterpret_cast<WNDOBJ*>(pco));
  return w ? &w->clip : nullptr;
}

WNDOBJ* WindowObjectOf(HDEV hdev, HWND hwnd) {
  std::lock_guard g(Lock());
  Window* w = Find(hwnd);
  return w && w->has_wndobj && w->hdev == hdev ? &w->wo : nullptr;
}

// The windows themselves stay. The pointers are gathered up front, and each is checked against the
// list before use in case an earlier callback destroyed that window.
void DeleteWindowObjectsOf(HDEV hdev) {
  std::lock_guard g(Lock());
  std::vector<Window*> of;
  for (auto& w : S().windows)
    if (w->hdev == hdev && w->has_wndobj) of.push_back(w.get());
  for (Window* w : of)
    if (std::any_of(S().windows.begin(), S().windows.end(), [&](const auto& p) { return p.get() == w; }))
      DeleteObject(w);
}

}  // namespace eng::detail

namespace eng {

namespace d = eng::detail;

HWND CreateWindow(Desktop& desktop, const RECTL& client, const std::vector<RECTL>& visible, nt::Process* owner) {
  std::lock_guard g(d::Lock());
  // A client area of zero size is allowed; only an inverted one is refused.
  if (!desktop.primary() || client.right < client.left || client.bottom < client.top) return nullptr;
  auto w = std::make_unique<d::Window>();
  w->hwnd = reinterpret_cast<HWND>(d::S().next_hwnd);
  d::S().next_hwnd += 4;
  // Must be set before VisibleRegion, which finds the screen size through the window's hdev.
  w->hdev = desktop.hdev();
  w->owner = owner;
  w->client = client;
  w->region = d::VisibleRegion(*w, client, visible);
  d::S().windows.push_back(std::move(w));
  return d::S().windows.back()->hwnd;
}

bool MoveWindow(HWND hwnd, const RECTL& client, const std::vector<RECTL>* visible) {
  std::lock_guard g(d::Lock());
  d::Window* w = d::Find(hwnd);
  if (!w || client.right < client.left || client.bottom < client.top) return false;
  const std::vector<RECTL> before = w->region;
  w->client = client;
  // No list passed means nothing covers the window, which VisibleRegion expects as an empty list.
  w->region = d::VisibleRegion(*w, client, visible ? *visible : std::vector<RECTL>{});
  d::Report(w, before);
  return true;
}

// The client rectangle stays as it is; only the visible part changes, and the driver hears of it
// through the same Report.
bool ClipWindow(HWND hwnd, const std::vector<RECTL>& visible) {
  std::lock_guard g(d::Lock());
  d::Window* w = d::Find(hwnd);
  if (!w) return false;
  const std::vector<RECTL> before = w->region;
  // An empty list: nothing of the client area is visible.
  w->region = visible.empty() ? std::vector<RECTL>{} : d::VisibleRegion(*w, w->client, visible);
  d::Report(w, before);
  return true;
}

bool DestroyWindow(HWND hwnd) {
  std::lock_guard g(d::Lock());
  if (!d::Find(hwnd)) return false;
  d::DestroyAll({hwnd});
  return true;
}

WNDOBJ* WindowObject(HWND hwnd) {
  std::lock_guard g(d::Lock());
  d::Window* w = d::Find(hwnd);
  return w && w->has_wndobj ? &w->wo : nullptr;
}

std::vector<WindowInfo> Windows() {
  std::lock_guard g(d::Lock());
  std::vector<WindowInfo> out;
  for (auto& w : d::S().windows)
    out.push_back(WindowInfo{w->hwnd, w->client, w->region, w->has_wndobj, w->iPixelFormat, w->wo.pvConsumer,
                             w->wo.coClient.iUniq});
  return out;
}

size_t LiveWindowObjects() {
  std::lock_guard g(d::Lock());
  return static_cast<size_t>(
      std::count_if(d::S().windows.begin(), d::S().windows.end(), [](const auto& w) { return w->has_wndobj; }));
}

LONG DescribePixelFormat(Desktop& desktop, LONG iPixelFormat, ULONG cjpfd, PIXELFORMATDESCRIPTOR* ppfd) {
  auto fn = reinterpret_cast<PFN_DrvDescribePixelFormat>(DriverFunction(desktop.driver(), INDEX_DrvDescribePixelFormat));
  // 0 tells the caller there is no such format, no driver function or no device yet.
  if (!fn || !desktop.dhpdev()) return 0;
  return fn(desktop.dhpdev(), iPixelFormat, cjpfd, ppfd);
}

BOOL SetPixelFormat(Desktop& desktop, HWND hwnd, LONG iPixelFormat) {
  auto fn = reinterpret_cast<PFN_DrvSetPixelFormat>(DriverFunction(desktop.driver(), INDEX_DrvSetPixelFormat));
  if (!fn || !desktop.primary()) return FALSE;
  // Held while the driver runs. EngCreateWnd takes the same lock on this thread, so it has to be
  // one that a thread can take again.
  std::lock_guard g(d::Lock());
  d::Window* w = d::Find(hwnd);
  if (!w) return FALSE;
  // The driver is called in the process that asks for the format: the
  // window's own (a window of no process: the caller's).
  std::optional<nt::ProcessScope> scope;
  // Lives until the function returns, so the callbacks made by Report also run in the owner's
  // process.
  if (w->owner) scope.emplace(w->owner);
  if (!fn(desktop.primary(), iPixelFormat, hwnd)) return FALSE;
  // The engine reports the window's region to the WNDOBJ just made.
  if (d::Window* w = d::Find(hwnd)) d::Report(w, {});
  return TRUE;
}

BOOL SwapBuffers(Desktop& desktop, HWND hwnd) {
  auto fn = reinterpret_cast<PFN_DrvSwapBuffers>(DriverFunction(desktop.driver(), INDEX_DrvSwapBuffers));
  if (!fn || !desktop.primary()) return FALSE;
  // The driver gets a null WNDOBJ when the window has none.
  return fn(desktop.primary(), WindowObject(hwnd));
}

}  // namespace eng

namespace d = eng::detail;

PLAT_API WNDOBJ* EngCreateWnd(SURFOBJ* pso, HWND hwnd, WNDOBJCHANGEPROC pfn, FLONG fl, int iPixelFormat) {
  std::lock_guard g(d::Lock());
  d::Window* w = d::Find(hwnd);
  // Only a surface of the window's own desktop.
  if (!w || !pso || pso->hdev != w->hdev) return nullptr;
  // An existing object is reported as -1 and other failures as null, so a caller must test for
  // both.
  if (w->has_wndobj) return reinterpret_cast<WNDOBJ*>(static_cast<intptr_t>(-1));
  if (eng::Fault(eng::EngFault::Window).Hit(0)) return nullptr;
  w->has_wndobj = true;
  w->pfn = pfn;
  w->fl = fl;
  w->iPixelFormat = iPixelFormat;
  // Clears what an earlier object left, pvConsumer included. SetRegion comes last and fills
  // coClient; no callback is made from here.
  w->wo = WNDOBJ{};
  w->wo.rclClient = w->client;
  w->wo.psoOwner = pso;
  d::SetRegion(*w, w->region);
  return &w->wo;
}

PLAT_API VOID WNDOBJ_vSetConsumer(WNDOBJ* pwo, PVOID pvConsumer) {
  std::lock_guard g(d::Lock());
  if (d::Window* w = d::FindObject(pwo)) w->wo.pvConsumer = pvConsumer;
}

// Checks that the object is live, then enumerates coClient as an ordinary clip; ClipOf leads from
// it to the window's rectangles.
PLAT_API ULONG WNDOBJ_cEnumStart(WNDOBJ* pwo, ULONG iType, ULONG iDirection, ULONG cLimit) {
  std::lock_guard g(d::Lock());
  if (!d::FindObject(pwo)) return 0;
  return CLIPOBJ_cEnumStart(&pwo->coClient, TRUE, iType, iDirection, cLimit);
}

PLAT_API BOOL WNDOBJ_bEnum(WNDOBJ* pwo, ULONG cj, ULONG* pul) {
  std::lock_guard g(d::Lock());
  if (!d::FindObject(pwo)) return FALSE;
  return CLIPOBJ_bEnum(&pwo->coClient, cj, pul);
}
