// trovasim desktop / draw over the multi-board display driver (multi/multi.h).
#include "multi/multi.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "boot/boot.h"
#include "common/json_file.h"
#include "desktop/desktop.h"
#include "draw/compare.h"
#include "draw/draw.h"
#include "engdraw.h"
#include "engsim.h"
#include "hw/board.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "hw/region.h"
#include "modes/modes.h"
#include "mtrovam.h"
#include "ntsim.h"
#include "ntsimio.h"
#include "rectops.h"
#include "tavoif.h"

using json = nlohmann::json;

namespace simmulti {

namespace {

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

std::string Narrow(const WCHAR* w, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && w[i]; ++i) s += static_cast<char>(w[i] < 128 ? w[i] : '?');
  return s;
}

// The last value the driver wrote to a board's subkey under name.
const nt::RegValue* Written(size_t first, ULONG board, const std::string& name) {
  const auto& log = nt::RegistryWriteLog();
  const std::string tail = "\\Device" + std::to_string(board) + "\\" + name;
  const nt::RegValue* found = nullptr;
  for (size_t i = first; i < log.size(); ++i) {
    const std::string& p = log[i].path;
    if (!log[i].deleted && p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0)
      found = &log[i].value;
  }
  return found;
}

LONG WrittenLong(size_t first, ULONG board, const std::string& name) {
  const nt::RegValue* v = Written(first, board, name);
  return v ? static_cast<LONG>(v->Dword()) : 0;
}

// One board of the desktop as the tools see it.
struct BoardView {
  RECTL rect{0, 0, 0, 0};
  VIDEO_MODE_INFORMATION mode{};
  bool has_mode = false;
  hw::Board* board = nullptr;
};

// The boards: their rectangles from the registry, their modes from the
// miniport (each selected in turn, board 0 again at the end).
std::vector<BoardView> Boards(HANDLE multi, size_t registry_first) {
  std::vector<BoardView> out;
  ULONG n = 0, got = 0;
  if (EngDeviceIoControl(multi, IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS, nullptr, 0, &n, 4, &got) != NO_ERROR)
    return out;
  for (ULONG i = 0; i < n && i < 16; ++i) {
    BoardView b;
    const LONG x = WrittenLong(registry_first, i, "ScreenOriginX"), y = WrittenLong(registry_first, i, "ScreenOriginY");
    b.rect = RECTL{x, y, x + WrittenLong(registry_first, i, "ScreenSizeCX"),
                   y + WrittenLong(registry_first, i, "ScreenSizeCY")};
    ULONG index = i;
    if (EngDeviceIoControl(multi, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &index, 4, nullptr, 0, &got) == NO_ERROR)
      b.has_mode = EngDeviceIoControl(multi, IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &b.mode, sizeof b.mode,
                                      &got) == NO_ERROR &&
                   got == sizeof b.mode;
    b.board = hw::M().FindBoard(hw::BoardKind::kGlint, i);
    out.push_back(b);
  }
  ULONG zero = 0;
  EngDeviceIoControl(multi, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &zero, 4, nullptr, 0, &got);
  return out;
}

LONG BytesPerPixel(ULONG format) { return format >= BMF_8BPP && format <= BMF_32BPP ? LONG(format) - 2 : 0; }

// The visible pixels of every board in row y of the desktop (cx pixels of
// bpp bytes at row), at the boards' rectangles; the rest of the row is
// left as it is.
void ComposeRow(const std::vector<BoardView>& boards, LONG y, LONG cx, LONG bpp, uint8_t* desktop_row) {
  for (const BoardView& b : boards) {
    if (!b.board || !b.board->frame_buffer || !b.has_mode) continue;
    if (y < b.rect.top || y >= b.rect.bottom) continue;
    const LONG stride = static_cast<LONG>(b.mode.ScreenStride);
    const LONG right = b.rect.right < cx ? b.rect.right : cx;
    if (right <= b.rect.left) continue;
    const LONG bytes = (right - b.rect.left) * bpp;
    uint8_t* row = desktop_row + b.rect.left * bpp;
    const uint32_t base = static_cast<uint32_t>((y - b.rect.top) * stride);
    // A row within the frame buffer's memory is copied from the model's
    // view of it at once; one reaching beyond reads as the aperture reads
    // (a word at a time, the stride keeps rows word-aligned, the last
    // bytes one by one).
    hw::MemoryRegion* fb = b.board->frame_buffer;
    if (fb->host() && uint64_t{base} + static_cast<uint64_t>(bytes) <= fb->plain_bytes()) {
      simdraw::CopyRow(row, fb->host() + base, static_cast<size_t>(bytes));
      continue;
    }
    LONG k = 0;
    for (; k + 4 <= bytes && (base % 4) == 0; k += 4) {
      const uint32_t v = b.board->frame_buffer->Read(base + static_cast<uint32_t>(k), 4);
      std::memcpy(row + k, &v, 4);
    }
    for (; k < bytes; ++k) row[k] = static_cast<uint8_t>(b.board->frame_buffer->Read(base + static_cast<uint32_t>(k), 1));
  }
}

// The visible pixels of every board copied into a DIB of the desktop at
// the boards' rectangles.
void Compose(const std::vector<BoardView>& boards, SURFOBJ* dib) {
  const LONG bpp = BytesPerPixel(dib->iBitmapFormat);
  for (LONG y = 0; y < dib->sizlBitmap.cy; ++y)
    ComposeRow(boards, y, dib->sizlBitmap.cx, bpp,
               static_cast<uint8_t*>(dib->pvScan0) + static_cast<ptrdiff_t>(y) * dib->lDelta);
}

struct Dib {
  HSURF h = nullptr;
  SURFOBJ* so = nullptr;
  Dib(SIZEL size, ULONG format, simdraw::DrawStore* store = nullptr, size_t index = 0) {
    h = store ? store->Bitmap(index, size, format) : EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
    if (h) so = EngLockSurface(h);
  }
  ~Dib() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
};

// Pixels of r unlike between a and b: on the colour bits (mask), and apart
// those unlike only in the bits no colour uses.
struct Unlike {
  uint64_t colour = 0, unused = 0;
};

// Whether n bytes at a and at b are alike, 16 at a time. The rows compared
// lie within the desktop's pictures (Differ cuts its rectangles to them);
// the address checks' shadow reads took as long as the comparison.
__attribute__((no_sanitize("address"))) bool Alike(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m128i d = _mm_setzero_si128();
    for (size_t k = 0; k < 64; k += 16)
      d = _mm_or_si128(d, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + k)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + k))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Whether n bytes at a are all zero, 16 at a time (rows of the desktop's
// picture, as Alike).
__attribute__((no_sanitize("address"))) bool Zero(const uint8_t* a, size_t n) {
  size_t i = 0;
  __m128i d = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF) return false;
  for (; i < n; ++i)
    if (a[i]) return false;
  return true;
}

// Whether row y of the desktop as ComposeRow makes it (cx pixels of bpp
// bytes) is alike the engine's row rr, read straight from the boards'
// memory without composing it: each board's part against its memory, the
// rest against black. False (and *alike not set) where that does not
// tell: a board's row that reaches beyond its memory (read as the
// aperture reads), boards that overlap in the row (the later one shows), a
// board left of the desktop or more boards than kept here.
bool RowAlikeUncomposed(const std::vector<BoardView>& boards, LONG y, LONG cx, LONG bpp, const uint8_t* rr,
                        bool* alike) {
  struct Part {
    LONG left, right;
    const uint8_t* from;
  };
  Part parts[16];
  size_t n = 0;
  for (const BoardView& b : boards) {
    // The boards ComposeRow passes over.
    if (!b.board || !b.board->frame_buffer || !b.has_mode) continue;
    if (y < b.rect.top || y >= b.rect.bottom) continue;
    const LONG right = b.rect.right < cx ? b.rect.right : cx;
    if (right <= b.rect.left) continue;
    if (b.rect.left < 0 || n == 16) return false;
    const uint32_t base = static_cast<uint32_t>((y - b.rect.top) * static_cast<LONG>(b.mode.ScreenStride));
    const hw::MemoryRegion* fb = b.board->frame_buffer;
    const LONG bytes = (right - b.rect.left) * bpp;
    if (!fb->host() || uint64_t{base} + static_cast<uint64_t>(bytes) > fb->plain_bytes()) return false;
    Part p{b.rect.left, right, fb->host() + base};
    size_t at = n++;
    for (; at > 0 && parts[at - 1].left > p.left; --at) parts[at] = parts[at - 1];
    parts[at] = p;
  }
  LONG x = 0;
  bool same = true;
  for (size_t i = 0; i < n; ++i)
    if (parts[i].left < (i ? parts[i - 1].right : 0)) return false;  // overlapping boards
  for (size_t i = 0; i < n && same; ++i) {
    same = Zero(rr + x * bpp, static_cast<size_t>((parts[i].left - x) * bpp)) &&
           Alike(parts[i].from, rr + parts[i].left * bpp, static_cast<size_t>((parts[i].right - parts[i].left) * bpp));
    x = parts[i].right;
  }
  *alike = same && Zero(rr + x * bpp, static_cast<size_t>((cx - x) * bpp));
  return true;
}

// A pixel of bpp bytes (1 to 4), little-endian.
__attribute__((no_sanitize("address"))) inline uint32_t PixelAt(const uint8_t* p, LONG bpp) {
  switch (bpp) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] | p[1] << 8);
    case 3: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Adds the pixels of n unlike between rows a and b to *u: on the colour
// bits (mask), and apart those unlike only in the bits no colour uses.
// Pixels of 1, 2 and 4 bytes go 16 bytes at a time, the alike blocks
// passed over.
__attribute__((no_sanitize("address"))) void CountUnlike(const uint8_t* a, const uint8_t* b, LONG n, LONG bpp,
                                                         uint32_t mask, Unlike* u) {
  // Pixel k counted as unlike on the colour bits or only on the others.
  auto tally = [&](LONG k) {
    const uint32_t pa = PixelAt(a + k * bpp, bpp), pb = PixelAt(b + k * bpp, bpp);
    if (pa == pb) return;
    if ((pa ^ pb) & mask)
      ++u->colour;
    else
      ++u->unused;
  };
  LONG x = 0;
  if (bpp == 1 || bpp == 2 || bpp == 4) {
    const LONG per = 16 / bpp;
    for (; x + per <= n; x += per) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * bpp));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * bpp));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) == 0xFFFF) continue;
      for (LONG k = x; k < x + per; ++k) tally(k);
    }
  }
  for (; x < n; ++x) tally(x);
}

// After a call, in one pass over the desktop's rows: the desktop now (its
// boards' pixels row by row, composed in row, black where no board shows)
// against the engine's drawing of the call (ref) on the colour bits (mask),
// and per board the pixels of its rectangle the call changed (now against
// before; without before, none are counted and the pass reads two
// pictures, not three). Then the engine's copy and the desktop before the
// next call take the desktop's pixels (the rows that differ), so that the
// next call is compared on its own.
Unlike Differ(const std::vector<BoardView>& boards, SURFOBJ* ref, SURFOBJ* before, uint32_t mask,
              std::vector<uint8_t>* row, std::vector<uint64_t>* changed) {
  // The engine's copy and the desktop before are pictures of one size and format.
  const LONG bpp = BytesPerPixel(ref->iBitmapFormat);
  const LONG cx = ref->sizlBitmap.cx, cy = ref->sizlBitmap.cy;
  const size_t bytes = static_cast<size_t>(cx * bpp);
  row->resize(bytes);
  uint8_t* rn = row->data();
  changed->assign(boards.size(), 0);
  Unlike n;
  if (!before) {
    for (LONG y = 0; y < cy; ++y) {
      auto* rr = static_cast<uint8_t*>(ref->pvScan0) + static_cast<ptrdiff_t>(y) * ref->lDelta;
      // Most rows are alike: told from the boards' memory, without
      // composing them.
      bool alike = false;
      if (RowAlikeUncomposed(boards, y, cx, bpp, rr, &alike) && alike) continue;
      simdraw::ClearRow(rn, bytes);
      ComposeRow(boards, y, cx, bpp, rn);
      if (Alike(rn, rr, bytes)) continue;
      CountUnlike(rn, rr, cx, bpp, mask, &n);
      simdraw::CopyRow(rr, rn, bytes);
    }
    return n;
  }
  std::vector<RECTL> within(boards.size());
  for (size_t i = 0; i < boards.size(); ++i) within[i] = rects::Intersect(boards[i].rect, RECTL{0, 0, cx, cy});
  for (LONG y = 0; y < cy; ++y) {
    simdraw::ClearRow(rn, bytes);
    ComposeRow(boards, y, cx, bpp, rn);
    auto* rr = static_cast<uint8_t*>(ref->pvScan0) + static_cast<ptrdiff_t>(y) * ref->lDelta;
    auto* rb = static_cast<uint8_t*>(before->pvScan0) + static_cast<ptrdiff_t>(y) * before->lDelta;
    // Most rows are alike: they are passed over whole.
    bool unlike_engine = false, unlike_before = false;
    simdraw::RowDiffers(rn, rr, rb, bytes, &unlike_engine, &unlike_before);
    if (unlike_engine) {
      CountUnlike(rn, rr, cx, bpp, mask, &n);
      simdraw::CopyRow(rr, rn, bytes);
    }
    if (!unlike_before) continue;
    for (size_t i = 0; i < boards.size(); ++i) {
      const RECTL& r = within[i];
      if (y < r.top || y >= r.bottom || r.right <= r.left) continue;
      const size_t at = static_cast<size_t>(r.left * bpp);
      if (Alike(rn + at, rb + at, static_cast<size_t>((r.right - r.left) * bpp))) continue;
      Unlike u;
      CountUnlike(rn + at, rb + at, r.right - r.left, bpp, ~0u, &u);
      (*changed)[i] += u.colour;
    }
    simdraw::CopyRow(rb, rn, bytes);
  }
  return n;
}

// Copies the pixels of one DIB of the desktop into another of its size.
void CopyDib(const SURFOBJ* from, SURFOBJ* to) {
  const size_t row = static_cast<size_t>(from->sizlBitmap.cx * BytesPerPixel(from->iBitmapFormat));
  for (LONG y = 0; y < from->sizlBitmap.cy; ++y)
    simdraw::CopyRow(static_cast<uint8_t*>(to->pvScan0) + static_cast<ptrdiff_t>(y) * to->lDelta,
                     static_cast<const uint8_t*>(from->pvScan0) + static_cast<ptrdiff_t>(y) * from->lDelta, row);
}

std::vector<uint8_t> Rgb(const SURFOBJ* so, const std::vector<BoardView>& boards) {
  hw::GlintBoardModel* model = boards.empty() || !boards[0].board ? nullptr : hw::GlintModel(boards[0].board);
  const bool green5 = !boards.empty() && boards[0].mode.GreenMask == 0x3E0;
  return simdraw::SurfaceRgb(so, model, green5);
}

uint64_t BoardWords(const hw::Board* board) {
  hw::GlintBoardModel* model = board ? hw::GlintModel(board) : nullptr;
  uint64_t n = 0;
  if (model)
    for (const hw::GlintChip* c : model->chips)
      if (c) n += c->tag_log.Total();
  return n;
}

// A multi-board desktop enabled (or not) over the booted machine.
struct Session {
  json boot;
  HANDLE video = nullptr;
  HANDLE multi = nullptr;
  eng::Driver* driver = nullptr;
  std::unique_ptr<eng::Desktop> desk;
  size_t registry_first = 0;
  size_t mappings_before = 0;
  std::vector<BoardView> boards;
  bool owned = true;  // the machine, the video device and the driver are the session's
  bool totals_only = false;  // no list of the driver's functions in the facts
  std::function<HANDLE(HANDLE)> front;  // the device the desktop is enabled on, from multi

  bool Open(const std::string& machine_path, const std::string& mode_text, json* f, std::string* error) {
    simmodes::ModeName m;
    if (!simmodes::ParseModeName(mode_text, &m)) {
      *error = "not a mode name: " + mode_text + " (WxHxBPP[@HZ])";
      return false;
    }
    if (!simboot::Boot(machine_path, &boot, error)) return false;
    (*f)["machine"] = boot["machine"];
    (*f)["mode"] = simmodes::ModeNameText(m);
    auto devices = nt::VideoDevices();
    if (devices.empty() || nt::OpenVideoDevice(devices[0].number, &video) != STATUS_SUCCESS) {
      video = nullptr;
      *error = simboot::NoBoardClaimed(simboot::Refusals(machine_path, boot));
      return false;
    }
    mappings_before = nt::ProcessMappings(nt::SystemProcess()).size();
    driver = eng::LoadDisplayDriver("mtrovad.so");
    if (!driver) {
      *error = eng::LastDriverError();
      return false;
    }
    return Attach(m, f, error);
  }

  // The multi-board device over the open video device and the desktop
  // enabled on the loaded driver.
  bool Attach(const simmodes::ModeName& m, json* f, std::string* error) {
    multi = mtrovam::Create(video);
    if (!multi) {
      *error = "the miniport serves no board";
      return false;
    }
    if (!totals_only) {
      json functions = json::array();
      for (const auto& [index, fn] : eng::DriverTable(driver)) functions.push_back(simdesktop::DdiEntryName(index));
      (*f)["driver"] = json{{"name", "mtrovad.so"},
                            {"version", Hex(eng::DriverEnableData(driver).iDriverVersion)},
                            {"functions", functions}};
    }
    registry_first = nt::RegistryWriteLog().size();
    desk = std::make_unique<eng::Desktop>(driver, front ? front(multi) : multi);
    if (!desk->Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) {
      *error = "the display driver did not enable " + simmodes::ModeNameText(m);
      // A mode outside the combined list (every board's rectangle side by
      // side) is named with the nearest ones the driver lists.
      std::vector<simmodes::ModeName> listed;
      for (const DEVMODEW& d : desk->GetModes())
        listed.push_back({d.dmPelsWidth, d.dmPelsHeight, d.dmBitsPerPel, d.dmDisplayFrequency});
      bool offered = false;
      for (const simmodes::ModeName& l : listed)
        offered = offered || (l.width == m.width && l.height == m.height && l.bpp == m.bpp && l.refresh == m.refresh);
      if (!offered) {
        *error += ": it is not one of the desktop's " + std::to_string(listed.size()) + " combined modes";
        const std::vector<simmodes::ModeName> near = simmodes::NearestModes(listed, m);
        for (size_t i = 0; i < near.size(); ++i)
          *error += (i ? ", " : "; nearest: ") + simmodes::ModeNameText(near[i]);
      }
      return false;
    }
    boards = Boards(multi, registry_first);
    const SURFOBJ* so = desk->primary();
    (*f)["surface"] = json{{"cx", so->sizlBitmap.cx}, {"cy", so->sizlBitmap.cy}};
    return true;
  }

  json BoardFacts() const {
    json out = json::array();
    for (const BoardView& b : boards) {
      json slots = json::array();
      if (b.board)
        for (const hw::PciFunction* fn : b.board->functions) {
          char s[16];
          std::snprintf(s, sizeof s, "%02X:%02X.%u", fn->bus, fn->device, fn->function);
          slots.push_back(s);
        }
      char mode[48] = "";
      if (b.has_mode)
        std::snprintf(mode, sizeof mode, "%lux%lux%lu@%lu", b.mode.VisScreenWidth, b.mode.VisScreenHeight,
                      b.mode.BitsPerPlane * b.mode.NumberOfPlanes, b.mode.Frequency);
      out.push_back(json{{"rect", json::array({b.rect.left, b.rect.top, b.rect.right, b.rect.bottom})},
                         {"mode", b.has_mode ? json(mode) : json()},
                         {"slots", slots}});
    }
    return out;
  }

  bool Screenshot(const std::string& path, json* f, std::string* error) const {
    const SURFOBJ* so = desk->primary();
    Dib shot(so->sizlBitmap, so->iBitmapFormat);
    if (!shot.so) {
      *error = "the engine could not make the desktop's picture";
      return false;
    }
    Compose(boards, shot.so);
    if (!simmodes::WritePng(path, static_cast<uint32_t>(so->sizlBitmap.cx), static_cast<uint32_t>(so->sizlBitmap.cy),
                            Rgb(shot.so, boards), error))
      return false;
    (*f)["screenshot"] = path;
    return true;
  }

  // Tears the desktop down and records what is left.
  void Close(json* f) {
    if (desk) desk.reset();
    if (multi) {
      const mtrovam::Stats s = mtrovam::Statistics(multi);
      (*f)["selects"] = json{{"requests", s.selects}, {"failed", s.failed_selects}};
    }
    const eng::PoolStats pool = eng::PoolStatistics();
    const size_t mappings_after = nt::ProcessMappings(nt::SystemProcess()).size();
    (*f)["teardown"] = json{{"pool_bytes", pool.live_bytes},
                            {"pool_blocks", pool.live_blocks},
                            {"mappings", mappings_after > mappings_before ? mappings_after - mappings_before : 0},
                            {"surfaces", eng::Surfaces().size()},
                            {"palettes", eng::Palettes().size()},
                            {"clips", eng::LiveClipObjects()}};
    if (multi) mtrovam::Delete(multi);
    if (owned) {
      if (driver) eng::UnloadDisplayDriver(driver);
      if (video) nt::CloseVideoDevice(video);
    }
    driver = nullptr;
    multi = video = nullptr;
  }
};

json ModeFacts(eng::Desktop& desk) {
  json out = json::array();
  for (const DEVMODEW& d : desk.GetModes())
    out.push_back(json{{"dmSize", d.dmSize},
                       {"dmDeviceName", Narrow(d.dmDeviceName, 32)},
                       {"dmPelsWidth", d.dmPelsWidth},
                       {"dmPelsHeight", d.dmPelsHeight},
                       {"dmBitsPerPel", d.dmBitsPerPel},
                       {"dmDisplayFrequency", d.dmDisplayFrequency}});
  return out;
}

}  // namespace

bool Desktop(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             json* facts, std::string* error) {
  json f;
  Session s;
  bool ok = s.Open(machine_path, mode, &f, error);
  if (ok) {
    // The engine paints its background once the desktop is up.
    f["background"] = json{{"color", Hex(eng::Desktop::kBackgroundColor)}, {"painted", s.desk->PaintBackground()}};
    f["modes"] = ModeFacts(*s.desk);
    f["boards"] = s.BoardFacts();
    if (!screenshot_path.empty()) ok = s.Screenshot(screenshot_path, &f, error);
  } else if (s.desk) {
    f["modes"] = ModeFacts(*s.desk);
  }
  s.Close(&f);
  *facts = f;
  return ok;
}

namespace {

// The script's calls on the session's desktop (ok: it was enabled).
bool RunScript(Session& s, bool ok, const simdraw::Script& script, const std::string& screenshot_path, json& f,
               std::string* error, simdraw::DrawStore* store = nullptr) {
  if (ok) {
    SURFOBJ* desktop = s.desk->primary();
    // Images are translated into the desktop's pixels as on one board.
    const simdraw::ScreenPaletteScope palette(*s.desk);
    const SIZEL size = desktop->sizlBitmap;
    const ULONG format = desktop->iBitmapFormat;
    // The engine's copy, and the desktop before the call (for the pixels
    // each board changed, unless the script counts none); the boards change
    // only through the driver's calls, so the desktop after one call is the
    // desktop before the next.
    Dib ref(size, format, store, 0);
    std::unique_ptr<Dib> before = script.changes ? std::make_unique<Dib>(size, format, store, 1) : nullptr;
    std::vector<uint8_t> row;  // a row of the desktop now
    if (!ref.so || (before && !before->so)) {
      *error = "the engine could not make its copies of the desktop";
      ok = false;
    } else {
      Compose(s.boards, ref.so);
      if (before) CopyDib(ref.so, before->so);
      const RECTL all{0, 0, size.cx, size.cy};
      std::vector<RECTL> region;
      for (const RECTL& r : script.clip)
        if (!rects::Empty(rects::Intersect(r, all))) region.push_back(rects::Intersect(r, all));
      if (script.clipped && region.empty()) region.push_back(RECTL{0, 0, 0, 0});
      eng::Clip clip(region), whole(std::vector<RECTL>{all});
      // The bits of a pixel that carry colour (the boards' mode masks).
      const VIDEO_MODE_INFORMATION& m0 = s.boards.empty() ? VIDEO_MODE_INFORMATION{} : s.boards[0].mode;
      const uint32_t masks = m0.RedMask | m0.GreenMask | m0.BlueMask;
      const uint32_t colour_mask = masks ? masks : ~0u;
      const eng::DrawCalls calls = eng::DrawCalls::OfDriver(s.driver);
      json jcalls = json::array();
      std::vector<uint64_t> board_calls(s.boards.size(), 0);
      uint64_t total = 0, count = 0;
      // With totals_only: no facts of a call, nor the boards' words.
      const bool keep = !script.totals_only;
      for (const simdraw::Call& c : script.calls) {
        CLIPOBJ* pco = script.clipped ? clip.get() : whole.get();
        std::string why;
        auto where = [&] { return "call " + std::to_string(count) + " (" + c.call + "): "; };
        if (!simdraw::RunOnEngine(c, ref.so, pco, &why)) {
          *error = where() + why;
          f["failed"] = json{{"call", count}, {"by", "engine"}};
          ok = false;
          break;
        }
        std::vector<uint64_t> words(keep ? s.boards.size() : 0);
        for (size_t i = 0; i < words.size(); ++i) words[i] = BoardWords(s.boards[i].board);
        if (!simdraw::RunCall(c, desktop, pco, calls, &why)) {
          const ULONG entry = simdraw::EntryPoint(c);
          // A call the driver has no entry point for is the engine's own, and
          // the engine cannot draw on the desktop's bitless surface.
          const bool engine = !eng::DriverFunction(s.driver, entry);
          *error = where() + (engine ? std::string("the engine cannot draw it on the multi-board desktop (the driver has no ") +
                                         simdesktop::DdiEntryName(entry) + ")"
                                   : std::string("the engine drew it, but ") + simdesktop::DdiEntryName(entry) +
                                         " returned FALSE");
          f["failed"] = json{{"call", count}, {"by", engine ? "engine" : "driver"}};
          ok = false;
          break;
        }
        // The next call is compared on its own: the engine's copy takes the
        // desktop's pixels.
        std::vector<uint64_t> changes;
        const Unlike differ = Differ(s.boards, ref.so, before ? before->so : nullptr, colour_mask, &row, &changes);
        total += differ.colour;
        ++count;
        if (!keep) continue;
        json jb = json::array();
        for (size_t i = 0; i < s.boards.size(); ++i) {
          const uint64_t changed = changes[i];
          const uint64_t w = BoardWords(s.boards[i].board) - words[i];
          if (changed || w) ++board_calls[i];
          if (before)
            jb.push_back(json{{"board", i}, {"changed_pixels", changed}, {"words", w}});
          else
            jb.push_back(json{{"board", i}, {"words", w}});
        }
        json jc{{"call", c.call},
                {"entry", simdesktop::DdiEntryName(simdraw::EntryPoint(c))},
                {"differing_pixels", differ.colour},
                {"boards", jb}};
        if (differ.unused) jc["differing_in_unused_bits"] = differ.unused;
        jcalls.push_back(jc);
      }
      if (keep) f["calls"] = jcalls;
      f["call_count"] = count;
      f["differing_pixels"] = total;
      if (keep) {
        json boards = s.BoardFacts();
        for (size_t i = 0; i < boards.size(); ++i) boards[i]["calls"] = board_calls[i];
        f["boards"] = boards;
      }
      if (ok && !screenshot_path.empty()) ok = s.Screenshot(screenshot_path, &f, error);
    }
  }
  s.Close(&f);
  return ok;
}

}  // namespace

bool DrawScript(const std::string& machine_path, const json& script_json, const std::string& screenshot_path,
                json* facts, std::string* error) {
  simdraw::Script script;
  if (!simdraw::ParseScript(script_json, &script, error)) return false;
  json f;
  Session s;
  const bool opened = s.Open(machine_path, script.mode, &f, error);
  const bool ok = RunScript(s, opened, script, screenshot_path, f, error);
  *facts = f;
  return ok;
}

bool DrawOnDriver(HANDLE video, eng::Driver* driver, const json& script_json, json* facts, std::string* error,
                  const std::function<HANDLE(HANDLE multi)>& front, simdraw::DrawStore* store) {
  simdraw::Script script;
  if (!simdraw::ParseScript(script_json, &script, error)) return false;
  return DrawOnDriver(video, driver, script, facts, error, front, store);
}

bool DrawOnDriver(HANDLE video, eng::Driver* driver, const simdraw::Script& script, json* facts, std::string* error,
                  const std::function<HANDLE(HANDLE multi)>& front, simdraw::DrawStore* store) {
  simmodes::ModeName m;
  if (!simmodes::ParseModeName(script.mode, &m)) {
    *error = "not a mode name: " + script.mode;
    return false;
  }
  json f;
  Session s;
  s.owned = false;
  s.totals_only = script.totals_only;
  s.video = video;
  s.driver = driver;
  s.front = front;
  s.mappings_before = nt::ProcessMappings(nt::SystemProcess()).size();
  const bool attached = s.Attach(m, &f, error);
  const bool ok = RunScript(s, attached, script, "", f, error, store);
  *facts = f;
  return ok;
}

bool Draw(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
          json* facts, std::string* error) {
  json j;
  if (!simjson::ReadFile(script_path, &j, error)) return false;
  simdraw::Script script;
  if (!simdraw::ParseScript(j, &script, error) || !simdraw::PixelsFitMode(script, error)) return false;
  return DrawScript(machine_path, j, screenshot_path, facts, error);
}

struct MultiDesktop::Impl {
  Session s;
  std::vector<uint64_t> words;  // each board's input words at Open
};

MultiDesktop::MultiDesktop() : impl_(std::make_unique<Impl>()) {}
MultiDesktop::~MultiDesktop() {
  json ignored;
  if (impl_->s.multi || impl_->s.driver || impl_->s.video) Close(&ignored);
}

bool MultiDesktop::Open(const std::string& machine_path, const std::string& mode, json* facts, std::string* error) {
  const bool ok = impl_->s.Open(machine_path, mode, facts, error);
  impl_->words.clear();
  for (const BoardView& b : impl_->s.boards) impl_->words.push_back(BoardWords(b.board));
  return ok;
}

eng::Desktop* MultiDesktop::desktop() const { return impl_->s.desk.get(); }

json MultiDesktop::BoardFacts() const {
  json out = impl_->s.BoardFacts();
  for (size_t i = 0; i < out.size() && i < impl_->words.size(); ++i)
    out[i]["words"] = BoardWords(impl_->s.boards[i].board) - impl_->words[i];
  return out;
}

std::vector<uint32_t> MultiDesktop::Selections() const {
  std::vector<uint32_t> out;
  if (!impl_->s.multi) return out;
  const mtrovam::Stats st = mtrovam::Statistics(impl_->s.multi);
  for (size_t i = 0; i < impl_->s.boards.size() && i < 16; ++i) out.push_back(st.selected[i]);
  return out;
}

std::vector<uint64_t> MultiDesktop::Words() const {
  std::vector<uint64_t> out;
  for (const BoardView& b : impl_->s.boards) out.push_back(BoardWords(b.board));
  return out;
}

bool MultiDesktop::Screenshot(const std::string& path, json* facts, std::string* error) const {
  return impl_->s.Screenshot(path, facts, error);
}

void MultiDesktop::Close(json* facts) { impl_->s.Close(facts); }

std::string DesktopText(const json& f) {
  std::string out;
  char line[512];
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  add("machine %s, desktop %s\n", f["machine"].get<std::string>().c_str(), f["mode"].get<std::string>().c_str());
  if (f.contains("driver")) {
    add("driver %s, %zu entry points:", f["driver"]["name"].get<std::string>().c_str(),
        f["driver"]["functions"].size());
    for (const json& n : f["driver"]["functions"]) add(" %s", n.get<std::string>().c_str());
    out += "\n";
  }
  if (f.contains("surface"))
    add("desktop surface %dx%d\n", f["surface"]["cx"].get<int>(), f["surface"]["cy"].get<int>());
  if (f.contains("modes")) {
    add("modes (%zu):", f["modes"].size());
    for (const json& m : f["modes"])
      add(" %ux%ux%u@%u", m["dmPelsWidth"].get<unsigned>(), m["dmPelsHeight"].get<unsigned>(),
          m["dmBitsPerPel"].get<unsigned>(), m["dmDisplayFrequency"].get<unsigned>());
    out += "\n";
  }
  if (f.contains("boards"))
    for (size_t i = 0; i < f["boards"].size(); ++i) {
      const json& b = f["boards"][i];
      add("board %zu: rect (%d, %d, %d, %d), mode %s, slots", i, b["rect"][0].get<int>(), b["rect"][1].get<int>(),
          b["rect"][2].get<int>(), b["rect"][3].get<int>(),
          b["mode"].is_string() ? b["mode"].get<std::string>().c_str() : "?");
      for (const json& s : b["slots"]) add(" %s", s.get<std::string>().c_str());
      if (b.contains("calls")) add(", %u calls", b["calls"].get<unsigned>());
      out += "\n";
    }
  if (f.contains("calls"))
    for (const json& c : f["calls"]) {
      add("  %-10s %-16s differing %llu, boards:", c["call"].get<std::string>().c_str(),
          c["entry"].get<std::string>().c_str(), static_cast<unsigned long long>(c["differing_pixels"].get<uint64_t>()));
      for (const json& b : c["boards"])
        add(" [%u: %llu changed, %llu words]", b["board"].get<unsigned>(),
            static_cast<unsigned long long>(b.value("changed_pixels", uint64_t{0})),
            static_cast<unsigned long long>(b["words"].get<uint64_t>()));
      if (c.value("differing_in_unused_bits", uint64_t{0}))
        add(", %llu differing only in bits no colour uses",
            static_cast<unsigned long long>(c["differing_in_unused_bits"].get<uint64_t>()));
      out += "\n";
    }
  if (f.contains("differing_pixels"))
    add("calls %llu, differing pixels %llu\n", static_cast<unsigned long long>(f["call_count"].get<uint64_t>()),
        static_cast<unsigned long long>(f["differing_pixels"].get<uint64_t>()));
  if (f.contains("teardown")) {
    const json& t = f["teardown"];
    add("teardown: pool %u bytes in %u blocks, %u mappings, %u surfaces, %u palettes, %u clip objects left\n",
        t["pool_bytes"].get<unsigned>(), t["pool_blocks"].get<unsigned>(), t["mappings"].get<unsigned>(),
        t["surfaces"].get<unsigned>(), t["palettes"].get<unsigned>(), t["clips"].get<unsigned>());
  }
  if (f.contains("screenshot")) add("screenshot: %s\n", f["screenshot"].get<std::string>().c_str());
  return out;
}

std::string DrawText(const json& f) { return DesktopText(f); }

}  // namespace simmulti
