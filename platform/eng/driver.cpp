// Display drivers as the engine drives them: loading by name, the DDI
// table, the device requests (EngDeviceIoControl into the video port, or a
// responder for unit tests) and the desktop: the DDI calls in the engine's
// order with the engine's buffers, serialized per desktop.
#include <algorithm>
#include <cstring>

#include "eng/engint.h"
#include "engdraw.h"
#include "engwnd.h"
#include "hw/machine.h"
#include "ntsim.h"

namespace eng {

// One loaded driver. The rows keep the driver's own table order for listing, while the table is
// indexed by DDI number, with null for a function the driver does not offer.
struct Driver {
  std::string name;
  nt::image::Image image;
  bool alive = true;  // false once the machine it was loaded on went away
  DRVENABLEDATA ded{};
  std::vector<std::pair<ULONG, PFN>> rows;
  PFN table[INDEX_LAST + 1] = {};
};

namespace {

// Once the log holds 65536 entries, further requests still run but are no longer recorded.
constexpr size_t kRequestLogLimit = 1u << 16;
// Logical pixels per inch of the desktop's (small) font size.
constexpr USHORT kLogPixels = 96;

// The engine's slot: its drivers and requests here; its reset also resets
// the surfaces, pool, images and faults of the other engine modules.
struct State : hw::StandInState {
  std::vector<std::unique_ptr<Driver>> drivers;
  std::string driver_error;
  // Each responder sits in its own allocation because its address is the device handle; growth of
  // the vector must not move it.
  std::vector<std::unique_ptr<Responder>> responders;
  std::vector<Request> requests;
  // Not owned: the Desktop constructor enters itself and the destructor takes itself out.
  std::map<HDEV, Desktop*> desktops;
  // Counts up by 0x10 for each desktop and is not set back by Reset, so a stale handle does not
  // come to name a newer desktop.
  uintptr_t next_hdev = 0x8000;
  void Reset() override;
};

State& S() {
  static auto* s = &hw::StandIns().Get<State>(hw::StandIn::kEngine);
  return *s;
}

// Handles are only compared, never dereferenced, so any value may be passed. Null means the
// request belongs to the video port. The caller holds the lock.
Responder* FindResponder(HANDLE h) {
  for (auto& r : S().responders)
    if (r.get() == h) return r.get();
  return nullptr;
}

// Clearing alive makes DriverFunction answer null from then on, since the table still holds
// pointers into the unloaded image.
void UnloadImageOf(Driver* d) {
  nt::image::Unload(&d->image);
  d->alive = false;
}

}  // namespace

namespace detail {
hw::StandInState* MakeEngineState() { return new State; }
}  // namespace detail

namespace {

void State::Reset() {
  // Taken once here for all three steps, as the Reset functions do not lock for themselves.
  std::lock_guard g(detail::Lock());
  // The surfaces, pool and images are the next slots' (standins/registry.h).
  detail::ResetDrivers();
  detail::ResetRequests();
  detail::ResetFaults();
}

}  // namespace

namespace detail {

// Recursive because locked code calls the driver, which may call back: a DrvEnableDriver that
// issues EngDeviceIoControl takes it again on the same thread. The mutex is never destroyed, so it
// stays usable during static destruction.
std::recursive_mutex& Lock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

// Takes no lock itself. The pointer is good only while that desktop exists.
Desktop* DesktopOf(HDEV hdev) {
  auto it = S().desktops.find(hdev);
  return it == S().desktops.end() ? nullptr : it->second;
}

DHPDEV DhpdevOf(HDEV hdev) {
  auto it = S().desktops.find(hdev);
  return it == S().desktops.end() ? nullptr : it->second->dhpdev();
}

void ResetDrivers() {
  // Desktops still alive keep their driver record, which no longer calls
  // anything.
  for (auto& d : S().drivers) UnloadImageOf(d.get());
  S().driver_error.clear();
}

void ResetRequests() {
  S().requests.clear();
  S().responders.clear();
}

}  // namespace detail

// ---- Requests ----

HANDLE CreateResponderDevice(Responder responder) {
  std::lock_guard g(detail::Lock());
  S().responders.push_back(std::make_unique<Responder>(std::move(responder)));
  return S().responders.back().get();
}

// Destroys the responder, so its handle must not be in use by a running request. An unknown handle
// is ignored.
void DeleteResponderDevice(HANDLE device) {
  std::lock_guard g(detail::Lock());
  std::erase_if(S().responders, [&](const auto& r) { return r.get() == device; });
}

// Refers to the live log, not a copy, so later requests and clearing show through it.
const std::vector<Request>& RequestLog() { return S().requests; }

void ClearRequestLog() {
  std::lock_guard g(detail::Lock());
  S().requests.clear();
}

// ---- Drivers ----

namespace {
bool EnableDriver(Driver* d, PFN_DrvEnableDriver enable);
}  // namespace

// Returns null with the reason in the driver error. The record joins the list only after its table
// passed the checks, so the list holds no half-enabled driver.
Driver* LoadDisplayDriver(const std::string& name_or_path) {
  std::lock_guard g(detail::Lock());
  State& s = S();
  auto d = std::make_unique<Driver>();
  if (!detail::OpenImage(name_or_path, &d->image, &s.driver_error)) return nullptr;
  d->name = d->image.name;
  // The argument may be driver_error itself, as in the EnableDriver case below; the joined string
  // is built in full before the assignment, so the old reason survives behind the path.
  auto fail = [&](const std::string& why) -> Driver* {
    s.driver_error = d->image.path + ": " + why;
    nt::image::Unload(&d->image);
    return nullptr;
  };
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(nt::image::Symbol(d->image, "DrvEnableDriver"));
  if (!enable) return fail("no DrvEnableDriver");
  if (!EnableDriver(d.get(), enable)) return fail(s.driver_error);
  s.drivers.push_back(std::move(d));
  return s.drivers.back().get();
}

// For a driver linked into the program: the entry point comes from the caller and only the image's
// name and path are filled in. From EnableDriver on it is treated like a loaded one.
Driver* LoadLinkedDisplayDriver(const std::string& name, PFN_DrvEnableDriver enable) {
  std::lock_guard g(detail::Lock());
  auto d = std::make_unique<Driver>();
  d->name = d->image.name = d->image.path = name;
  if (!enable) {
    S().driver_error = name + ": no DrvEnableDriver";
    return nullptr;
  }
  if (!EnableDriver(d.get(), enable)) {
    S().driver_error = name + ": " + S().driver_error;
    return nullptr;
  }
  S().drivers.push_back(std::move(d));
  return S().drivers.back().get();
}

namespace {

// DrvEnableDriver and the checks of its table (the reason of a failure in
// the driver error).
bool EnableDriver(Driver* d, PFN_DrvEnableDriver enable) {
  State& s = S();
  auto fail = [&](const std::string& why) {
    s.driver_error = why;
    return false;
  };
  if (!enable(ENGINE_VERSION, sizeof(DRVENABLEDATA), &d->ded)) return fail("DrvEnableDriver failed");
  // Accepts versions from 1 up to the engine's own; a newer driver could expect calls this engine
  // does not know.
  if (d->ded.iDriverVersion == 0 || d->ded.iDriverVersion > ENGINE_VERSION)
    return fail("unknown driver version");
  // No index may occur twice, so a valid table cannot have more rows than there are indexes.
  if (!d->ded.pdrvfn || d->ded.c == 0 || d->ded.c > INDEX_LAST + 1) return fail("no usable function table");
  for (ULONG i = 0; i < d->ded.c; ++i) {
    const DRVFN& f = d->ded.pdrvfn[i];
    if (f.iFunc > INDEX_LAST || !f.pfn) return fail("bad table row " + std::to_string(i));
    // A filled slot means an earlier row had the same index. Refusing it avoids having to choose
    // which of the two functions counts.
    if (d->table[f.iFunc]) return fail("DDI index " + std::to_string(f.iFunc) + " twice");
    d->table[f.iFunc] = f.pfn;
    d->rows.emplace_back(f.iFunc, f.pfn);
  }
  // These five carry a desktop from enabling to disabling. Other functions are optional, and their
  // callers test for null at the time of use.
  for (ULONG need : {INDEX_DrvEnablePDEV, INDEX_DrvCompletePDEV, INDEX_DrvDisablePDEV, INDEX_DrvEnableSurface,
                     INDEX_DrvDisableSurface})
    if (!d->table[need]) return fail("required DDI index " + std::to_string(need) + " missing");
  // Drops the reason of an earlier failed load, so a success does not leave a stale error.
  s.driver_error.clear();
  return true;
}

}  // namespace

// Unlike ResetDrivers this destroys the record, so the desktops using it must be gone or disabled
// first. The pointer is only compared, and an unknown one is ignored.
void UnloadDisplayDriver(Driver* driver) {
  std::lock_guard g(detail::Lock());
  auto& v = S().drivers;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == driver; });
  if (it == v.end()) return;
  UnloadImageOf(it->get());
  v.erase(it);
}

const std::string& LastDriverError() { return S().driver_error; }

// The one gate to the table: null for no driver, an unloaded one, an index out of range or a
// function not offered, so callers need a single test.
PFN DriverFunction(const Driver* driver, ULONG index) {
  if (!driver || !driver->alive || index > INDEX_LAST) return nullptr;
  return driver->table[index];
}

const DRVENABLEDATA& DriverEnableData(const Driver* driver) { return driver->ded; }

std::vector<std::pair<ULONG, PFN>> DriverTable(const Driver* driver) { return driver->rows; }

DEVMODEW MakeDevMode(uint32_t width, uint32_t height, uint32_t bpp, uint32_t frequency) {
  DEVMODEW dm{};
  const char* name = "DISPLAY";
  // Widens the ASCII name by plain casts. The terminator comes from the zeroed structure, as the
  // loop stops before copying it.
  for (size_t i = 0; name[i]; ++i) dm.dmDeviceName[i] = static_cast<WCHAR>(name[i]);
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmDriverVersion = DM_SPECVERSION;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = DM_LOGPIXELS | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  dm.dmLogPixels = kLogPixels;
  dm.dmBitsPerPel = bpp;
  dm.dmPelsWidth = width;
  dm.dmPelsHeight = height;
  dm.dmDisplayFrequency = frequency;
  return dm;
}

bool IsDesktopHdev(HDEV hdev) {
  std::lock_guard g(detail::Lock());
  return S().desktops.count(hdev) != 0;
}

// ---- Desktop ----

Desktop::Desktop(Driver* driver, HANDLE device) : driver_(driver), device_(device) {
  std::lock_guard g(detail::Lock());
  // Registered before any driver call, so engine functions that the driver calls with this handle
  // can already find the desktop.
  hdev_ = reinterpret_cast<HDEV>(S().next_hdev);
  S().next_hdev += 0x10;
  S().desktops[hdev_] = this;
}

Desktop::~Desktop() {
  // Shuts the driver's side down while the handle is still registered, because the driver may call
  // the engine with it on the way. Erasing first would make those lookups fail.
  Disable();
  std::lock_guard g(detail::Lock());
  S().desktops.erase(hdev_);
}

namespace {

// The DEVMODE as the engine hands it to DrvEnablePDEV: the logical pixels
// per inch of the desktop's font size always filled in.
DEVMODEW EngineDevMode(const DEVMODEW& dm) {
  DEVMODEW copy = dm;
  copy.dmLogPixels = kLogPixels;
  copy.dmFields |= DM_LOGPIXELS;
  return copy;
}

// The engine's device name and logical address strings.
WCHAR g_device_name[] = {'\\', '\\', '.', '\\', 'D', 'I', 'S', 'P', 'L', 'A', 'Y', '1', 0};

}  // namespace

bool Desktop::EnablePDEV(const DEVMODEW& dm) {
  std::lock_guard g(lock_);
  // A desktop has at most one PDEV; a mode change goes through ResetPDEV.
  if (dhpdev_) return false;
  auto enable = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
  auto complete = Fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV);
  if (!enable || !complete) return false;
  DEVMODEW copy = EngineDevMode(dm);
  gdiinfo_ = {};
  devinfo_ = {};
  patterns_.assign(HS_DDI_MAX, nullptr);
  DHPDEV p = enable(&copy, nullptr, HS_DDI_MAX, patterns_.data(), sizeof(GDIINFO), reinterpret_cast<ULONG*>(&gdiinfo_),
                    sizeof(DEVINFO), &devinfo_, hdev_, g_device_name, device_);
  if (!p) return false;
  // Stored before DrvCompletePDEV runs, so engine calls made from inside it already see the PDEV.
  dhpdev_ = p;
  complete(p, hdev_);
  return true;
}

bool Desktop::EnableSurface() {
  std::lock_guard g(lock_);
  auto enable = Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface);
  // Needs a PDEV and no surface yet, so a second call fails without reaching the driver.
  if (!dhpdev_ || hsurf_ || !enable) return false;
  HSURF h = enable(dhpdev_);
  if (!h) return false;
  primary_ = EngLockSurface(h);
  if (!primary_) return false;
  // Set only once the lock succeeded, so a set hsurf_ implies a usable primary_. The other methods
  // rely on that.
  hsurf_ = h;
  return true;
}

// Leaves either both PDEV and surface or neither: when the surface fails, the new PDEV is disabled
// again.
bool Desktop::Enable(const DEVMODEW& dm) {
  if (!EnablePDEV(dm)) return false;
  if (EnableSurface()) return true;
  DisablePDEV();
  return false;
}

bool Desktop::PaintBackground() {
  std::lock_guard g(lock_);
  if (!primary_) return false;
  // The colour as a pixel of the device's palette.
  PaletteSpec device = PaletteSpec::Rgb();
  // Without a default palette the device is taken as plain RGB.
  if (const detail::Palette* p = detail::FindPalette(devinfo_.hpalDefault)) {
    device.mode = p->mode;
    device.colors = p->colors;
    device.red = p->red;
    device.green = p->green;
    device.blue = p->blue;
  }
  // A source palette of one colour: translating its index 0 gives the device's pixel value for the
  // background, which then makes a solid brush.
  Xlate to_device(PaletteSpec::Indexed({kBackgroundColor}), device);
  Brush brush(XLATEOBJ_iXlate(to_device.get(), 0));
  const RECTL screen{0, 0, primary_->sizlBitmap.cx, primary_->sizlBitmap.cy};
  // Both halves of the rop4 are 0xF0, pattern copy, so the call needs neither source nor mask.
  return DrawCalls::OfDriver(driver_).BitBlt(primary_, nullptr, nullptr, nullptr, screen, nullptr, &brush, nullptr,
                                             0xF0F0) != FALSE;
}

bool Desktop::AssertMode(bool enable) {
  std::lock_guard g(lock_);
  auto fn = Fn<PFN_DrvAssertMode>(INDEX_DrvAssertMode);
  if (!dhpdev_ || !fn) return false;
  return fn(dhpdev_, enable ? TRUE : FALSE) != FALSE;
}

// Switches mode by building the new PDEV beside the old one. The old one is given up only after
// the steps in which the driver may refuse, so a refusal up to there keeps the desktop as it was.
bool Desktop::ResetPDEV(const DEVMODEW& dm) {
  std::lock_guard g(lock_);
  // Enable takes lock_ again on this thread, so the mutex has to stay recursive.
  if (!dhpdev_) return Enable(dm);
  auto enable = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
  auto complete = Fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV);
  auto disable = Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV);
  auto assert_mode = Fn<PFN_DrvAssertMode>(INDEX_DrvAssertMode);
  auto reset = Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV);
  if (!enable || !complete || !disable) return false;
  DEVMODEW copy = EngineDevMode(dm);
  // The driver's answers go to locals first; writing the members now would lose the old PDEV's
  // data if a later step fails.
  GDIINFO gi{};
  DEVINFO di{};
  std::vector<HSURF> pats(HS_DDI_MAX, nullptr);
  DHPDEV p = enable(&copy, nullptr, HS_DDI_MAX, pats.data(), sizeof(GDIINFO), reinterpret_cast<ULONG*>(&gi),
                    sizeof(DEVINFO), &di, hdev_, g_device_name, device_);
  if (!p) return false;
  complete(p, hdev_);
  // The old PDEV gives up the display before its state is handed over. If it refuses, the new one
  // is dropped and the old one carries on.
  if (assert_mode && !assert_mode(dhpdev_, FALSE)) {
    disable(p);
    return false;
  }
  // On refusal the new PDEV goes first, then the old one, switched off above, gets the display
  // back.
  if (reset && !reset(dhpdev_, p)) {
    disable(p);
    if (assert_mode) assert_mode(dhpdev_, TRUE);
    return false;
  }
  // Must run while dhpdev_ still names the old PDEV, since that handle is passed to
  // DrvDisableSurface. The desktop's bitmaps are deleted with it.
  DisableSurface();
  disable(dhpdev_);
  // The driver handed its state to the new PDEV; so do its driver objects.
  detail::MoveDriverObjects(dhpdev_, p);
  dhpdev_ = p;
  gdiinfo_ = gi;
  devinfo_ = di;
  patterns_ = pats;
  // A failure here leaves the new PDEV enabled without a surface, as there is no old one to return
  // to.
  return EnableSurface();
}

void Desktop::DisableSurface() {
  std::lock_guard g(lock_);
  if (!hsurf_) return;
  // What depends on the surface goes first: DirectDraw, then the bitmaps, whose deletion may still
  // call the driver. Each DeleteBitmap drops its list entry, which ends the loop.
  detail::CloseDirectDrawOf(hdev_);
  while (!bitmaps_.empty()) DeleteBitmap(bitmaps_.back());
  // The engine's lock and both members are released before the driver destroys the surface, so no
  // member is left pointing at it.
  EngUnlockSurface(primary_);
  primary_ = nullptr;
  hsurf_ = nullptr;
  if (auto fn = Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)) fn(dhpdev_);
}

void Desktop::DisablePDEV() {
  std::lock_guard g(lock_);
  // Makes repeated calls harmless, which the destructor relies on after an explicit Disable.
  if (!dhpdev_) return;
  // The desktop's windows lose their WNDOBJs while the surface still exists.
  detail::DeleteWindowObjectsOf(hdev_);
  DisableSurface();
  // The PDEV's driver objects are cleaned up while it still exists.
  detail::CleanUpDriverObjectsOf(dhpdev_);
  if (auto fn = Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)) fn(dhpdev_);
  dhpdev_ = nullptr;
}

void Desktop::Disable() { DisablePDEV(); }

std::vector<DEVMODEW> Desktop::GetModes() {
  std::lock_guard g(lock_);
  std::vector<DEVMODEW> out;
  auto fn = Fn<PFN_DrvGetModes>(INDEX_DrvGetModes);
  if (!fn) return out;
  // Asks twice: with no buffer for the size in bytes, then with a buffer of that size. Only the
  // device is needed, so modes can be listed before a PDEV exists.
  const ULONG need = fn(device_, 0, nullptr);
  // An answer of 0 or above 1 MB gives an empty list instead of an allocation.
  if (need == 0 || need > (1u << 20)) return out;
  std::vector<uint8_t> buf(need);
  // Capped at the buffer's size, so the walk below cannot leave it even if the driver reports
  // more.
  const ULONG got = std::min(fn(device_, need, reinterpret_cast<DEVMODEW*>(buf.data())), need);
  for (size_t off = 0; off + sizeof(DEVMODEW) <= got;) {
    DEVMODEW dm;
    std::memcpy(&dm, buf.data() + off, sizeof dm);
    // Each record may carry private data: with dmDriverExtra 8 the next one starts dmSize + 8
    // bytes on. The copy by memcpy allows for the odd alignment this can give.
    const size_t step = static_cast<size_t>(dm.dmSize) + dm.dmDriverExtra;
    // A step shorter than the structure would overlap records, and a step of 0 would never end the
    // loop.
    if (step < sizeof(DEVMODEW)) break;
    out.push_back(dm);
    off += step;
  }
  return out;
}

BOOL Desktop::SetPalette(const std::vector<ULONG>& entries, ULONG start, ULONG count) {
  std::lock_guard g(lock_);
  auto fn = Fn<PFN_DrvSetPalette>(INDEX_DrvSetPalette);
  if (!dhpdev_ || !fn || entries.empty()) return FALSE;
  std::vector<ULONG> colors = entries;
  // The palette exists for this one call and is deleted right after it, so the driver has to take
  // the colours before it returns.
  HPALETTE h = EngCreatePalette(PAL_INDEXED, static_cast<ULONG>(colors.size()), colors.data(), 0, 0, 0);
  if (!h) return FALSE;
  const BOOL r = fn(dhpdev_, reinterpret_cast<PALOBJ*>(h), 0, start, count);
  EngDeletePalette(h);
  return r;
}

ULONG Desktop::DitherColor(ULONG mode, ULONG rgb, ULONG* out64) {
  std::lock_guard g(lock_);
  auto fn = Fn<PFN_DrvDitherColor>(INDEX_DrvDitherColor);
  if (!dhpdev_ || !fn) return DCR_SOLID;
  return fn(dhpdev_, mode, rgb, out64);
}

ULONG Desktop::SetPointerShape(const std::vector<uint8_t>* mask, LONG cx, LONG cy, LONG xHot, LONG yHot, LONG x,
                               LONG y, FLONG fl) {
  std::lock_guard g(lock_);
  auto fn = Fn<PFN_DrvSetPointerShape>(INDEX_DrvSetPointerShape);
  if (!primary_) return SPS_DECLINE;
  // Recorded before the driver is asked, so position and size are known even when it has no
  // pointer function.
  pointer_ = Pointer{true, true, x, y, cx, cy};
  if (!fn) return SPS_DECLINE;
  SURFOBJ* pso_mask = nullptr;
  HSURF hmask = nullptr;
  if (mask) {
    if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return SPS_ERROR;
    // Twice the height because the two mask halves lie one above the other: a 32 x 32 pointer
    // gives 64 rows.
    hmask = EngCreateBitmap(SIZEL{cx, 2 * cy}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    pso_mask = hmask ? EngLockSurface(hmask) : nullptr;
    if (!pso_mask) return SPS_ERROR;
    // The caller's rows are packed to whole bytes, 4 for a width of 32, while the bitmap has its
    // own lDelta, so the rows are copied one at a time.
    const size_t row = static_cast<size_t>(cx + 7) / 8;
    for (LONG r = 0; r < 2 * cy; ++r) {
      const size_t at = static_cast<size_t>(r) * row;
      // Rows the mask does not fully cover are skipped, which keeps the copy within the caller's
      // data.
      if (at + row <= mask->size())
        std::memcpy(static_cast<uint8_t*>(pso_mask->pvScan0) + r * pso_mask->lDelta, mask->data() + at, row);
    }
  }
  RECTL rcl{};
  const ULONG result = fn(primary_, pso_mask, nullptr, nullptr, xHot, yHot, x, y, &rcl, fl);
  if (pso_mask) EngUnlockSurface(pso_mask);
  if (hmask) EngDeleteSurface(hmask);
  // A declined or failed shape leaves the pointer to the engine, and MovePointer then stops
  // calling the driver.
  pointer_.software = result == SPS_DECLINE || result == SPS_ERROR;
  return result;
}

void Desktop::MovePointer(LONG x, LONG y) {
  std::lock_guard g(lock_);
  pointer_.x = x;
  pointer_.y = y;
  // The engine moves its own software pointer itself.
  if (pointer_.software) return;
  if (auto fn = Fn<PFN_DrvMovePointer>(INDEX_DrvMovePointer); fn && primary_) fn(primary_, x, y, nullptr);
}

ULONG Desktop::Escape(nt::Process* client, ULONG iEsc, const void* in, ULONG cjIn, void* out, ULONG cjOut) {
  return EscapeOn(client, Dc::kNoWindow, nullptr, nullptr, iEsc, in, cjIn, out, cjOut);
}

ULONG Desktop::WindowEscape(nt::Process* client, HWND hwnd, ULONG iEsc, const void* in, ULONG cjIn, void* out,
                            ULONG cjOut) {
  return EscapeOn(client, Dc::kWindow, hwnd, nullptr, iEsc, in, cjIn, out, cjOut);
}

ULONG Desktop::WndobjEscape(nt::Process* client, WNDOBJ* pwo, ULONG iEsc, const void* in, ULONG cjIn, void* out,
                            ULONG cjOut) {
  return EscapeOn(client, Dc::kWndobj, nullptr, pwo, iEsc, in, cjIn, out, cjOut);
}

// The common path of the three escapes, which differ only in the window passed on. Returns -1
// without a surface or for bad buffers, 0 when the driver has no DrvEscape, and otherwise the
// driver's answer.
ULONG Desktop::EscapeOn(nt::Process* client, Dc dc, HWND hwnd, WNDOBJ* given, ULONG iEsc, const void* in, ULONG cjIn,
                        void* out, ULONG cjOut) {
  std::lock_guard g(lock_);
  auto fn = Fn<PFN_DrvEscape>(INDEX_DrvEscape);
  if (!primary_) return static_cast<ULONG>(-1);
  if (!fn) return 0;
  // The engine probes the caller's buffers before it copies them.
  if ((cjIn && !in) || (cjOut && !out) || cjIn > (1u << 24) || cjOut > (1u << 24)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<ULONG>(-1);
  }
  // The driver works on copies, so the caller's input stays unchanged. A length of 0 gives a null
  // pointer.
  std::unique_ptr<uint8_t[]> kin(cjIn ? new uint8_t[cjIn] : nullptr);
  std::unique_ptr<uint8_t[]> kout(cjOut ? new uint8_t[cjOut]() : nullptr);
  if (cjIn) std::memcpy(kin.get(), in, cjIn);
  // The output's kernel copy starts as the caller's buffer: what the driver
  // does not write comes back as the caller had it.
  if (cjOut) std::memcpy(kout.get(), out, cjOut);
  if (iEsc == OPENGL_CMD) {
    // The engine's part of the header, as far as the input reaches.
    WNDOBJ* pwo = reinterpret_cast<WNDOBJ*>(~uintptr_t(0));
    // Three outcomes: all ones when no window is involved, null for a window without a WNDOBJ on
    // this desktop, and the given object for kWndobj.
    if (dc == Dc::kWindow) {
      // The window's WNDOBJ on this desktop only.
      pwo = WindowObject(hwnd);
      if (pwo && (!pwo->psoOwner || pwo->psoOwner->hdev != hdev_)) pwo = nullptr;
    } else if (dc == Dc::kWndobj) {
      pwo = given;
    }
    const ULONG words[2] = {static_cast<ULONG>(reinterpret_cast<uintptr_t>(pwo)), 0};
    for (ULONG i = 0; i < 2; ++i) {
      const ULONG at = offsetof(OPENGLCMD, pwo) + 4 * i;
      // Writes only what the input holds: if it ends two bytes into a word, two bytes are stored,
      // and words beyond it are skipped.
      if (cjIn > at) std::memcpy(kin.get() + at, &words[i], std::min<ULONG>(4, cjIn - at));
    }
  }
  ULONG r;
  if (client) {
    // Makes the client the current process for the driver call alone; the scope ends before the
    // reply is copied.
    nt::ProcessScope scope(client);
    r = fn(primary_, iEsc, cjIn, kin.get(), cjOut, kout.get());
  } else {
    r = fn(primary_, iEsc, cjIn, kin.get(), cjOut, kout.get());
  }
  // The reply goes back with every answer but 0 (not handled): a handler
  // may reply with a status other than success (a texture level placed in
  // the transient pool answers with its address).
  if (r && cjOut) std::memcpy(out, kout.get(), cjOut);
  return r;
}

ULONG Desktop::DrawEscape(nt::Process* client, ULONG iEsc, const RECTL* rcl, const void* in, ULONG cjIn) {
  std::lock_guard g(lock_);
  auto fn = Fn<PFN_DrvDrawEscape>(INDEX_DrvDrawEscape);
  if (!primary_) return static_cast<ULONG>(-1);
  if (!fn) return 0;
  if ((cjIn && !in) || cjIn > (1u << 24)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<ULONG>(-1);
  }
  std::unique_ptr<uint8_t[]> kin(cjIn ? new uint8_t[cjIn] : nullptr);
  if (cjIn) std::memcpy(kin.get(), in, cjIn);
  // Without a rectangle the whole screen is meant. The same rectangle serves as the clip and as
  // the target handed to the driver.
  RECTL r = rcl ? *rcl : RECTL{0, 0, primary_->sizlBitmap.cx, primary_->sizlBitmap.cy};
  Clip clip(std::vector<RECTL>{r});
  if (client) {
    nt::ProcessScope scope(client);
    return fn(primary_, iEsc, clip.get(), &r, cjIn, kin.get());
  }
  return fn(primary_, iEsc, clip.get(), &r, cjIn, kin.get());
}

}  // namespace eng

PLAT_API DWORD EngDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, PVOID lpInBuffer, DWORD nInBufferSize,
                                  PVOID lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned) {
  ULONG returned = 0;
  ULONG status;
  eng::Responder* responder;
  {
    // This scope covers the lookup only, so it does not hold up other threads while a responder or
    // the video port works.
    std::lock_guard g(eng::detail::Lock());
    responder = eng::FindResponder(hDevice);
  }
  if (responder) {
    status = (*responder)(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
    // A responder may claim more than the buffer holds: 64 returned for a 16 byte buffer is
    // reported and logged as 16.
    if (returned > nOutBufferSize) returned = nOutBufferSize;
  } else {
    status = VideoDeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                  &returned);
  }
  if (lpBytesReturned) *lpBytesReturned = returned;
  std::lock_guard g(eng::detail::Lock());
  auto& log = eng::S().requests;
  // Logged after the call, with status and size known, so failures appear too and nested requests
  // come before the one that caused them.
  if (log.size() < eng::kRequestLogLimit)
    log.push_back(eng::Request{hDevice, dwIoControlCode, nInBufferSize, nOutBufferSize, status, returned});
  return status;
}

// ---- Bitmaps of the desktop ----

namespace eng {

HBITMAP Desktop::CreateBitmap(LONG cx, LONG cy, ULONG format) {
  std::lock_guard g(lock_);
  if (!dhpdev_ || !hsurf_) return nullptr;
  HBITMAP hbm = nullptr;
  // The driver may decline by returning null; the engine then makes the bitmap itself.
  if (auto create = Fn<PFN_DrvCreateDeviceBitmap>(INDEX_DrvCreateDeviceBitmap))
    hbm = create(dhpdev_, SIZEL{cx, cy}, format);
  if (!hbm) {
    hbm = EngCreateBitmap(SIZEL{cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
    if (!hbm) return nullptr;
    // Ties the engine's bitmap to this desktop's device. If that fails the bitmap is deleted, so
    // no unattached one gets out.
    if (!EngAssociateSurface(hbm, hdev_, 0)) {
      EngDeleteSurface(hbm);
      return nullptr;
    }
  }
  // Both kinds are listed, so DisableSurface can delete what the caller left over.
  bitmaps_.push_back(hbm);
  return hbm;
}

bool Desktop::DeleteBitmap(HBITMAP hbm) {
  std::lock_guard g(lock_);
  auto it = std::find(bitmaps_.begin(), bitmaps_.end(), hbm);
  // Only bitmaps this desktop created and still lists are accepted, so a second delete returns
  // false without touching the handle.
  if (it == bitmaps_.end()) return false;
  bitmaps_.erase(it);
  // The driver frees its own part first, since dhsurf is read from the surface that
  // EngDeleteSurface removes. Engine bitmaps skip this step.
  SURFOBJ* so = PeekSurface(hbm);
  if (so && so->iType == STYPE_DEVBITMAP && so->dhsurf)
    if (auto del = Fn<PFN_DrvDeleteDeviceBitmap>(INDEX_DrvDeleteDeviceBitmap)) del(so->dhsurf);
  return EngDeleteSurface(hbm) != FALSE;
}

}  // namespace eng
