#include "draw/draw.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "boot/boot.h"
#include "desktop/desktop.h"
#include "draw/compare.h"
#include "engdraw.h"
#include "engsim.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "modes/modes.h"
#include "ntsim.h"
#include "rectops.h"

using nlohmann::json;

namespace simdraw {
namespace {

using I64 = long long;

// ---- The engine's drawing of one call ----

uint32_t Next(uint32_t* s) {
  *s = *s * 1103515245u + 12345u;
  return (*s >> 8) ^ (*s << 11);
}

ULONG FormatOf(ULONG bpp) {
  switch (bpp) {
    case 1: return BMF_1BPP;
    case 4: return BMF_4BPP;
    case 8: return BMF_8BPP;
    case 16: return BMF_16BPP;
    case 24: return BMF_24BPP;
  }
  return BMF_32BPP;
}

struct Bitmap {
  HBITMAP h = nullptr;
  SURFOBJ* so = nullptr;
  Bitmap(SIZEL size, ULONG format, DrawStore* store = nullptr, size_t index = 0) {
    h = store ? store->Bitmap(index, size, format) : EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
    so = h ? EngLockSurface(h) : nullptr;
  }
  ~Bitmap() {
    if (so) EngUnlockSurface(so);
    if (h) EngDeleteSurface(h);
  }
};

// The desktop's pixels, from the default palette the driver gave the
// engine in DEVINFO: the colour masks of a bitfield palette at 16, 24 and
// 32 bpp (all zero for a palette screen), the colours of an indexed one at
// 8 bpp (none above). Set for each run of a script (ScreenPaletteScope).
struct ScreenPalette {
  FLONG red = 0, green = 0, blue = 0;
  std::vector<ULONG> colors;  // 0x00BBGGRR
} g_screen;

ScreenPalette DevicePalette(const eng::Desktop& desk) {
  for (const eng::PaletteInfo& p : eng::Palettes()) {
    if (p.hpal != desk.devinfo().hpalDefault) continue;
    if (p.mode & PAL_BITFIELDS) return ScreenPalette{p.red, p.green, p.blue, {}};
    if (p.mode & PAL_INDEXED) return ScreenPalette{0, 0, 0, p.colors};
  }
  return ScreenPalette{};
}

}  // namespace

ScreenPaletteScope::ScreenPaletteScope(const eng::Desktop& desk) { g_screen = DevicePalette(desk); }
// The palette goes with the scope: a caller that runs script after script
// (the draw fuzz target) then frees what each run allocated.
ScreenPaletteScope::~ScreenPaletteScope() { g_screen = {}; }

namespace {

// The screen's pixels as a palette spec for translating colours into it:
// a palette screen's own colours (the engine then picks the nearest entry),
// false when the screen's palette is not known.
bool ScreenSpec(ULONG format, eng::PaletteSpec* spec) {
  if (format <= BMF_8BPP) {
    if (g_screen.colors.empty()) return false;
    *spec = eng::PaletteSpec::Indexed(g_screen.colors);
    return true;
  }
  if (g_screen.red | g_screen.green | g_screen.blue) {
    *spec = eng::PaletteSpec::Bitfields(g_screen.red, g_screen.green, g_screen.blue);
    return true;
  }
  if (format == BMF_16BPP) {
    *spec = eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F);
    return true;
  }
  *spec = eng::PaletteSpec::Bgr();
  return true;
}

// A pseudo-random DIB and its translation to the target.
bool MakeImage(const Call& c, SIZEL size, const SURFOBJ* target, std::unique_ptr<Bitmap>* dib,
               std::unique_ptr<eng::Xlate>* xlate, std::string* error) {
  const ULONG format = FormatOf(c.bpp);
  *dib = std::make_unique<Bitmap>(size, format);
  if (!(*dib)->so) {
    *error = "the engine could not make the image";
    return false;
  }
  uint32_t s = c.seed;
  SURFOBJ* so = (*dib)->so;
  for (LONG y = 0; y < size.cy; ++y) {
    auto* row = static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    for (LONG i = 0; i < std::abs(so->lDelta); ++i) row[i] = static_cast<uint8_t>(Next(&s));
  }
  if (c.bpp <= 8) {
    std::vector<ULONG> table(1u << c.bpp);
    const ULONG mask = target->iBitmapFormat == BMF_8BPP ? 0xFF : target->iBitmapFormat == BMF_16BPP ? 0xFFFF : 0xFFFFFF;
    for (ULONG& e : table) e = Next(&s) & mask;
    *xlate = std::make_unique<eng::Xlate>(table);
    return true;
  }
  // An image of the screen's format is in the screen's layout (5-5-5 at 15
  // bpp) and needs no translation.
  if (format == target->iBitmapFormat) {
    *xlate = std::make_unique<eng::Xlate>();
    return true;
  }
  eng::PaletteSpec dst;
  if (!ScreenSpec(target->iBitmapFormat, &dst)) {
    *error = "no translation from a " + std::to_string(c.bpp) + "-bpp image to a screen whose palette is not known";
    return false;
  }
  const eng::PaletteSpec src = format == BMF_16BPP ? eng::PaletteSpec::Bitfields(0xF800, 0x07E0, 0x001F)
                                                   : eng::PaletteSpec::Bgr();
  *xlate = std::make_unique<eng::Xlate>(src, dst);
  return true;
}

bool Refused(const char* what, std::string* error) {
  *error = std::string("the engine refused the ") + what;
  return false;
}

}  // namespace

ULONG EntryPoint(const Call& c) {
  if (c.call == "copy") return c.rop == 0xCCCC ? INDEX_DrvCopyBits : INDEX_DrvBitBlt;
  if (c.call == "stretch") return INDEX_DrvStretchBlt;
  if (c.call == "line")
    return c.points.size() == 2 && !c.styled && !c.fix && !c.closed && !c.line_attrs && c.width == 1
               ? INDEX_DrvLineTo
               : INDEX_DrvStrokePath;
  if (c.call == "polygon") return INDEX_DrvFillPath;
  if (c.call == "text") return INDEX_DrvTextOut;
  if (c.call == "paint") return INDEX_DrvPaint;
  return INDEX_DrvBitBlt;
}

bool RunOnEngine(const Call& c, SURFOBJ* target, CLIPOBJ* pco, std::string* error, LONG* plStyleState) {
  return RunCall(c, target, pco, eng::DrawCalls::Engine(), error, plStyleState);
}

namespace {

// The call's pattern brush.
std::unique_ptr<eng::Brush> PatternBrush(const Call& c, const SURFOBJ* target) {
  return c.mono ? std::make_unique<eng::Brush>(c.pattern.data(), c.fg, c.bg)
                : std::make_unique<eng::Brush>(target->iBitmapFormat, c.colors);
}

}  // namespace

bool RunCall(const Call& c, SURFOBJ* target, CLIPOBJ* pco, const eng::DrawCalls& calls, std::string* error,
             LONG* plStyleState) {
  if (c.call == "fill") {
    eng::Brush brush(c.color);
    return calls.BitBlt(target, nullptr, pco, nullptr, c.rect, nullptr, &brush, nullptr, c.rop) ||
           Refused("fill", error);
  }
  if (c.call == "pattern") {
    std::unique_ptr<eng::Brush> brush = PatternBrush(c, target);
    POINTL org = c.origin;
    return calls.BitBlt(target, nullptr, pco, nullptr, c.rect, nullptr, brush.get(), &org, c.rop) ||
           Refused("pattern", error);
  }
  if (c.call == "copy") return calls.Copy(target, pco, c.rect, c.from, c.rop) || Refused("copy", error);
  if (c.call == "image" || c.call == "stretch") {
    const RECTL o = c.rect;
    const I64 w = c.call == "image" ? std::abs(I64{o.right} - o.left) : c.src.cx,
              h = c.call == "image" ? std::abs(I64{o.bottom} - o.top) : c.src.cy;
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return true;  // nothing to draw
    const SIZEL size{static_cast<LONG>(w), static_cast<LONG>(h)};
    std::unique_ptr<Bitmap> dib;
    std::unique_ptr<eng::Xlate> xlate;
    if (!MakeImage(c, size, target, &dib, &xlate, error)) return false;
    if (c.call == "image") {
      POINTL zero{0, 0};
      return calls.BitBlt(target, dib->so, pco, xlate->get(), c.rect, &zero, nullptr, nullptr, c.rop) ||
             Refused("image", error);
    }
    return calls.StretchBlt(target, dib->so, pco, xlate->get(), c.rect, RECTL{0, 0, size.cx, size.cy}, c.mode) ||
           Refused("stretch", error);
  }
  if (c.call == "line" || c.call == "polygon") {
    eng::Brush pen(c.color);
    if (c.call == "line" && EntryPoint(c) == INDEX_DrvLineTo)
      return calls.LineTo(target, pco, pen.get(), c.points[0].x / 16, c.points[0].y / 16, c.points[1].x / 16,
                          c.points[1].y / 16, c.mix) ||
             Refused("line", error);
    eng::Path path;
    path.MoveTo(c.points[0]);
    for (size_t i = 1; i < c.points.size(); ++i) path.LineTo(c.points[i]);
    if (c.call == "polygon") {
      path.Close();
      std::unique_ptr<eng::Brush> pattern = c.brushed ? PatternBrush(c, target) : nullptr;
      POINTL org = c.origin;
      return calls.FillPath(target, path.get(), pco, pattern ? pattern.get() : &pen, &org, c.mix,
                            c.winding ? FP_WINDINGMODE : FP_ALTERNATEMODE) ||
             Refused("polygon", error);
    }
    if (c.closed) path.Close();
    std::vector<FLOAT_LONG> style(c.style.begin(), c.style.end());
    LINEATTRS la{};
    la.fl = c.line_attrs;
    la.elWidth = static_cast<FLOAT_LONG>(c.width);
    la.cstyle = static_cast<ULONG>(style.size());
    la.pstyle = style.empty() ? nullptr : style.data();
    la.elStyleState = static_cast<FLOAT_LONG>(c.style_state);
    const BOOL ok = calls.StrokePath(target, path.get(), pco, pen.get(), &la, c.mix);
    if (plStyleState) *plStyleState = la.elStyleState;
    return ok || Refused("line", error);
  }
  if (c.call == "text") {
    eng::Font font;
    eng::Text text(font, c.origin, c.text);
    eng::Brush fg(c.fg), bg(c.bg);
    RECTL opaque = text.get()->rclBkGround;
    return calls.TextOut(target, text.get(), font.get(), pco, c.opaque ? &opaque : nullptr, fg.get(), bg.get(),
                         0x0D0D) ||
           Refused("text", error);
  }
  if (c.call == "paint") {
    eng::Brush brush(c.color);
    return calls.Paint(target, pco, c.rect, brush.get(), c.mix) || Refused("paint", error);
  }
  *error = "not a known call: " + c.call;
  return false;
}

std::vector<uint8_t> SurfaceRgb(const SURFOBJ* so, hw::GlintBoardModel* model, bool green5) {
  const unsigned g = green5 ? 5 : 6;
  const LONG w = so->sizlBitmap.cx, h = so->sizlBitmap.cy;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (LONG y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    for (LONG x = 0; x < w; ++x) {
      uint8_t* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      uint32_t v = 0;
      if (so->iBitmapFormat == BMF_8BPP) {
        const auto e = model && model->ramdac ? model->ramdac->palette[row[x]] : std::array<hw::u8, 3>{};
        for (int i = 0; i < 3; ++i) out[i] = e[i];
        continue;
      }
      if (so->iBitmapFormat == BMF_16BPP) {
        std::memcpy(&v, row + 2 * x, 2);
        out[0] = static_cast<uint8_t>(((v >> (5 + g)) & 0x1F) << 3);
        out[1] = static_cast<uint8_t>(((v >> 5) & ((1u << g) - 1)) << (8 - g));
        out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
        continue;
      }
      if (so->iBitmapFormat == BMF_24BPP) v = row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
      if (so->iBitmapFormat == BMF_32BPP) std::memcpy(&v, row + 4 * x, 4);
      out[0] = static_cast<uint8_t>(v >> 16);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v);
    }
  }
  return rgb;
}

namespace {

// The visible screen of the machine's board in RGB.
std::vector<uint8_t> Rgb(const SURFOBJ* so, bool green5) {
  return SurfaceRgb(so, hw::GlintModel(hw::M().Glint()), green5);
}

const char* EntryName(ULONG index) {
  switch (index) {
    case INDEX_DrvBitBlt: return "DrvBitBlt";
    case INDEX_DrvCopyBits: return "DrvCopyBits";
    case INDEX_DrvStretchBlt: return "DrvStretchBlt";
    case INDEX_DrvStrokePath: return "DrvStrokePath";
    case INDEX_DrvLineTo: return "DrvLineTo";
    case INDEX_DrvFillPath: return "DrvFillPath";
    case INDEX_DrvTextOut: return "DrvTextOut";
    case INDEX_DrvPaint: return "DrvPaint";
  }
  return "?";
}

// The chips of the machine's GLINT board whose words a call is read from:
// the first rendering chip's log gives the words (a front end forwards
// everything to it), every rendering chip's the render words, every chip's
// the stores past the usable FIFO window.
struct ChipWatch {
  hw::GlintChip* lead = nullptr;
  std::vector<hw::GlintChip*> rendering, all;
  uint64_t words = 0, renders = 0, overruns = 0, syncs = 0;
  size_t kept = kCallWords;  // words of a call decoded into its facts

  ChipWatch() {
    hw::GlintBoardModel* model = hw::GlintModel(hw::M().Glint());
    if (!model) return;
    for (hw::GlintChip* c : model->chips) {
      all.push_back(c);
      if (c->IsFrontEnd()) continue;
      rendering.push_back(c);
      if (!lead) lead = c;
    }
  }
  uint64_t Renders() const {
    uint64_t n = 0;
    for (const hw::GlintChip* c : rendering) n += c->tag_log.Renders();
    return n;
  }
  uint64_t Syncs() const {
    uint64_t n = 0;
    for (const hw::GlintChip* c : all) n += c->syncs;
    return n;
  }
  uint64_t Overruns() const {
    uint64_t n = 0;
    for (const hw::GlintChip* c : all) n += c->fifo_window_overruns;
    return n;
  }
  void Start() {
    if (lead) {
      lead->tag_log.Capture(static_cast<uint32_t>(kept));
      words = lead->tag_log.Total();
    }
    renders = Renders();
    overruns = Overruns();
    syncs = Syncs();
  }
  // The call's words into jc (when given): the first kCallWords decoded,
  // and the counts. True when a Sync reached the chips during the call.
  bool Finish(json* jc, uint64_t* render_words, uint64_t* fifo_window_overruns) {
    json list = json::array();
    uint64_t total = 0;
    if (lead) {
      if (jc)
        for (const hw::GlintTagLog::Entry& e : lead->tag_log.Captured()) {
          const char* name = hw::GlintTagName(e.tag);
          list.push_back({{"tag", e.tag}, {"name", name ? name : ""}, {"value", e.value}});
        }
      total = lead->tag_log.Total() - words;
      lead->tag_log.Capture(0);
    }
    *render_words = Renders() - renders;
    *fifo_window_overruns = Overruns() - overruns;
    if (jc) {
      (*jc)["words"] = list;
      (*jc)["word_count"] = total;
      (*jc)["render_words"] = *render_words;
      (*jc)["fifo_window_overruns"] = *fifo_window_overruns;
    }
    return Syncs() != syncs;
  }
};

// Whether a call stays on the screen (the engine then hands no clip).
bool WithinScreen(const Call& c, const RECTL& all) {
  auto inside = [&](const RECTL& r) {
    return r.left >= all.left && r.top >= all.top && r.right <= all.right && r.bottom <= all.bottom;
  };
  const RECTL r = rects::Ordered(c.rect);
  if (c.call == "fill" || c.call == "pattern" || c.call == "image" || c.call == "stretch" || c.call == "paint")
    return inside(r);
  if (c.call == "copy")  // the source's far corner in 64 bits
    return inside(r) && c.from.x >= all.left && c.from.y >= all.top &&
           I64{c.from.x} + (I64{r.right} - r.left) <= all.right && I64{c.from.y} + (I64{r.bottom} - r.top) <= all.bottom;
  if (c.call == "line" || c.call == "polygon") {
    if (c.points.empty()) return true;
    LONG l = c.points[0].x, t = c.points[0].y, rt = l, b = t;
    for (const POINTFIX& p : c.points) {
      l = std::min(l, p.x);
      t = std::min(t, p.y);
      rt = std::max(rt, p.x);
      b = std::max(b, p.y);
    }
    // 28.4 to the pixels that can be touched: from the floor of the least
    // coordinate to the ceiling of the greatest.
    return inside(RECTL{l >> 4, t >> 4, ((rt + 15) >> 4) + 1, ((b + 15) >> 4) + 1});
  }
  return false;  // text: its glyphs' extent is the font's
}

// The pixels a call may change: the script's clip, within the call's
// The rectangles of pixels a call may change: the script's clip, within
// the call's rectangle for the calls that have one.
std::vector<RECTL> Allowed(const Script& script, const Call& c, LONG w, LONG h) {
  RECTL bound{0, 0, w, h};
  if (c.call != "line" && c.call != "polygon" && c.call != "text") {
    const RECTL& r = c.rect;
    bound = RECTL{std::max(std::min(r.left, r.right), 0L), std::max(std::min(r.top, r.bottom), 0L),
                  std::min(std::max(r.left, r.right), w), std::min(std::max(r.top, r.bottom), h)};
  }
  std::vector<RECTL> in;
  const std::vector<RECTL> all{RECTL{0, 0, w, h}};
  for (const RECTL& r : script.clipped ? script.clip : all)
    if (!rects::Empty(rects::Intersect(r, bound))) in.push_back(rects::Intersect(r, bound));
  return in;
}

// One script's calls on an enabled desktop, made one at a time so that a
// script read from a file is never held whole: the engine's copy of the
// starting screen, the clips, the chips watched, the totals over every
// call and the facts of the first kCallsKept calls.
class Session {
 public:
  Session(eng::Driver* driver, eng::Desktop& desk, const Script& head, DrawStore* store = nullptr)
      : driver_(driver),
        head_(head),
        screen_(desk.primary()),
        driver_calls_(eng::DrawCalls::OfDriver(driver)),
        store_(store),
        compare_(store ? store->Compare() : own_compare_),
        palette_(desk) {
    if (!head.words || head.totals_only) chips_.kept = 0;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The copy of the starting screen and the clips; false when the desktop
  // has nothing to compare.
  bool Start(std::string* error) {
    if (!screen_ || !screen_->pvScan0) {
      *error = "the desktop surface has no bits to compare with the engine's drawing (a multi-board desktop: "
               "draw --driver mtrovad compares the boards' pictures)";
      return false;
    }
    ref_ = std::make_unique<Bitmap>(screen_->sizlBitmap, screen_->iBitmapFormat, store_);
    if (!ref_->so) {
      *error = "the engine could not make its copy of the screen";
      return false;
    }
    w_ = screen_->sizlBitmap.cx;
    h_ = screen_->sizlBitmap.cy;
    const size_t row_bytes = std::min<size_t>(static_cast<size_t>(std::abs(ref_->so->lDelta)),
                                              static_cast<size_t>(std::abs(screen_->lDelta)));
    for (LONG y = 0; y < h_; ++y)
      CopyRow(static_cast<uint8_t*>(ref_->so->pvScan0) + static_cast<ptrdiff_t>(y) * ref_->so->lDelta,
              static_cast<const uint8_t*>(screen_->pvScan0) + static_cast<ptrdiff_t>(y) * screen_->lDelta, row_bytes);
    // The engine's clip regions lie within the surface: the script's clip
    // is cut to the screen, and a call that reaches beyond the screen
    // without a clip gets the screen as its clip.
    all_ = RECTL{0, 0, w_, h_};
    std::vector<RECTL> region;
    for (const RECTL& r : head_.clip)
      if (!rects::Empty(rects::Intersect(r, all_))) region.push_back(rects::Intersect(r, all_));
    if (head_.clipped && region.empty()) region.push_back(RECTL{0, 0, 0, 0});
    clip_ = std::make_unique<eng::Clip>(region);
    whole_ = std::make_unique<eng::Clip>(std::vector<RECTL>{all_});
    // The bits of a pixel that carry colour (the mode's masks).
    const FLONG masks = g_screen.red | g_screen.green | g_screen.blue;
    compare_.Start(screen_, ref_->so, masks ? masks : ~0u);
    started_ = true;
    return true;
  }

  // One call on the engine's copy, then through the driver's entry point
  // when it has one (the engine's software drawing otherwise), and the
  // comparison. False when the call failed: *error and "failed" say why,
  // and the script ends there.
  bool Make(const Call& c, std::string* error) {
    const ULONG entry = EntryPoint(c);
    // Past the first kCallsKept calls (or for none with totals_only) only
    // the totals and the count grow.
    const bool keep = !head_.totals_only && calls_.size() < kCallsKept;
    json jc;
    if (keep) jc = json{{"call", c.call}, {"entry", EntryName(entry)}};
    CLIPOBJ* pco = head_.clipped ? clip_->get() : WithinScreen(c, all_) ? nullptr : whole_->get();
    const bool has_entry = eng::DriverFunction(driver_, entry) != nullptr;
    auto where = [&] { return "call " + std::to_string(count_) + " (" + c.call + "): "; };
    std::string why;
    LONG style_state = 0, engine_style_state = 0;
    if (!RunOnEngine(c, ref_->so, pco, &why, &engine_style_state)) {
      *error = where() + why;
      failed_ = json{{"call", count_}, {"by", "engine"}};
      return false;
    }
    const uint32_t soft_before = eng::SoftwareDrawCalls();
    chips_.Start();
    const bool drawn = RunCall(c, screen_, pco, has_entry ? driver_calls_ : eng::DrawCalls::Engine(), &why,
                               &style_state);
    const bool software = !has_entry || eng::SoftwareDrawCalls() != soft_before;
    uint64_t render_words = 0, overruns = 0;
    // A driver that draws with the CPU first waits for the chip to go
    // idle: it puts a Sync into the chip's stream.
    const bool cpu_access = chips_.Finish(keep ? &jc : nullptr, &render_words, &overruns);
    if (!drawn) {
      *error = where() + "the engine drew it, but " + EntryName(entry) + " returned FALSE";
      failed_ = json{{"call", count_}, {"by", "driver"}};
      return false;
    }
    const PixelCounts n = compare_.Compare(Allowed(head_, c, w_, h_));
    total_ += n.differ;
    total_outside_ += n.outside;
    total_overruns_ += overruns;
    ++count_;
    if (!keep) return true;
    jc["path"] = PathOf(software, render_words, cpu_access, n.changed);
    if (!has_entry)
      jc["note"] = std::string("the driver has no ") + EntryName(entry) + ": the engine drew it";
    else if (software)
      jc["note"] = std::string("the driver's ") + EntryName(entry) + " handed it to the engine";
    else if (render_words)
      jc["note"] = "the chip drew it";
    else if (cpu_access || n.changed)
      jc["note"] = "the driver drew it with the CPU through the aperture";
    else
      jc["note"] = "the driver took it and nothing was drawn";
    jc["changed_pixels"] = n.changed;
    jc["pixels_outside_clip"] = n.outside;
    jc["differing_pixels"] = n.differ;
    if (n.unused) jc["differing_in_unused_bits"] = n.unused;
    if (entry == INDEX_DrvStrokePath) {
      // The style state the stroke hands back, and the engine's.
      jc["style_state"] = static_cast<ULONG>(style_state);
      jc["engine_style_state"] = static_cast<ULONG>(engine_style_state);
    }
    calls_.push_back(std::move(jc));
    return true;
  }

  // The facts, and the screenshot and diff when every call was made (ok).
  bool Finish(bool ok, const std::string& screenshot_path, const std::string& diff_path, json* facts,
              std::string* error) {
    json f;
    f["mode"] = head_.mode;
    if (!started_) {
      *facts = f;
      return false;
    }
    if (!failed_.is_null()) f["failed"] = failed_;
    if (!head_.totals_only) f["calls"] = std::move(calls_);
    f["call_count"] = count_;
    f["differing_pixels"] = total_;
    f["pixels_outside_clip"] = total_outside_;
    f["fifo_window_overruns"] = total_overruns_;
    if (ok && !screenshot_path.empty()) {
      if (simmodes::WritePng(screenshot_path, static_cast<uint32_t>(w_), static_cast<uint32_t>(h_),
                             Rgb(screen_, g_screen.green == 0x3E0), error))
        f["screenshot"] = screenshot_path;
      else
        ok = false;
    }
    if (ok && !diff_path.empty()) {
      if (simmodes::WritePng(diff_path, static_cast<uint32_t>(w_), static_cast<uint32_t>(h_), compare_.DiffImage(),
                             error))
        f["diff"] = diff_path;
      else
        ok = false;
    }
    *facts = std::move(f);
    return ok;
  }

 private:
  eng::Driver* driver_;
  const Script& head_;  // mode and clip (its calls are not read)
  SURFOBJ* screen_;
  eng::DrawCalls driver_calls_;
  ChipWatch chips_;
  DrawStore* store_;
  ScreenCompare own_compare_;
  ScreenCompare& compare_;  // own_compare_, or the store's
  ScreenPaletteScope palette_;  // the desktop's palette for the images, for the session
  bool started_ = false;
  std::unique_ptr<Bitmap> ref_;  // the engine's copy
  std::unique_ptr<eng::Clip> clip_, whole_;
  RECTL all_{0, 0, 0, 0};
  LONG w_ = 0, h_ = 0;
  json calls_ = json::array();
  json failed_;
  uint64_t count_ = 0, total_ = 0, total_outside_ = 0, total_overruns_ = 0;
};

// Boots the machine, enables the desktop in the script's mode and makes
// the calls that make_calls makes on the session.
bool DrawOnBoard(const std::string& machine_path, const Script& head,
                 const std::function<bool(Session&, std::string*)>& make_calls, const std::string& screenshot_path,
                 const std::string& diff_path, json* facts, std::string* error) {
  simmodes::ModeName m;
  simdesktop::BoardDriver board;
  if (!simdesktop::OpenBoardDriver(machine_path, head.mode, &m, &board, error)) return false;
  const json& boot = board.boot;
  eng::Driver* driver = board.driver;
  HANDLE h = board.device;
  bool ok = true;
  {
    eng::Desktop desk(driver, h);
    if (!desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) {
      *error = "the display driver did not enable " + head.mode;
      *facts = json{{"machine", boot["machine"]}, {"mode", head.mode}};
      ok = false;
    } else {
      Session session(driver, desk, head);
      ok = session.Start(error) && make_calls(session, error);
      ok = session.Finish(ok, screenshot_path, diff_path, facts, error) && ok;
      (*facts)["machine"] = boot["machine"];
    }
  }
  simdesktop::CloseBoardDriver(&board);
  return ok;
}

}  // namespace

DrawStore::DrawStore() : compare_(std::make_unique<ScreenCompare>()) {}
DrawStore::~DrawStore() = default;

HBITMAP DrawStore::Bitmap(size_t i, SIZEL size, ULONG format) {
  static const uint32_t kBits[] = {0, 1, 4, 8, 16, 24, 32};
  if (size.cx <= 0 || size.cy <= 0 || size.cx > 0x4000 || size.cy > 0x4000 || format < BMF_1BPP || format > BMF_32BPP)
    return EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr);  // the engine's answer to it
  // The engine's own stride of a new bitmap: rows of whole 32-bit words.
  const uint32_t stride = ((static_cast<uint32_t>(size.cx) * kBits[format] + 31) / 32) * 4;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(size.cy);
  if (bits_.size() <= i) bits_.resize(i + 1);
  std::vector<uint8_t>& b = bits_[i];
  if (b.size() < bytes) {
    b.assign(bytes, 0);
  } else {
    ClearRow(b.data(), bytes);
  }
  return EngCreateBitmap(size, static_cast<LONG>(stride), format, BMF_TOPDOWN, b.data());
}

const char* PathOf(bool software, uint64_t render_words, bool cpu_access, uint64_t changed) {
  if (software) return "punted";
  if (render_words) return "accelerated";
  if (cpu_access || changed) return "cpu";
  return "accelerated";
}

bool Draw(const std::string& machine_path, const std::string& script_path, const std::string& screenshot_path,
          const std::string& diff_path, json* facts, std::string* error) {
  // The file is read twice, its calls never held: once to check it before
  // the machine boots, then to make its calls.
  Script head;
  if (!ReadScriptFile(script_path, nullptr, &head, error)) return false;
  return DrawOnBoard(
      machine_path, head,
      [&](Session& s, std::string* e) {
        Script again;
        return ReadScriptFile(
            script_path, [&s](const Call& c, std::string* ce) { return s.Make(c, ce); }, &again, e);
      },
      screenshot_path, diff_path, facts, error);
}

bool DrawScript(const std::string& machine_path, const json& j, const std::string& screenshot_path,
                const std::string& diff_path, json* facts, std::string* error) {
  Script script;
  if (!ParseScript(j, &script, error)) return false;
  return DrawOnBoard(
      machine_path, script,
      [&](Session& s, std::string* e) {
        for (const Call& c : script.calls)
          if (!s.Make(c, e)) return false;
        return true;
      },
      screenshot_path, diff_path, facts, error);
}

bool DrawOnDesktop(eng::Driver* driver, eng::Desktop& desk, const Script& script, const std::string& screenshot_path,
                   const std::string& diff_path, json* facts, std::string* error, DrawStore* store) {
  Session session(driver, desk, script, store);
  bool ok = session.Start(error);
  for (size_t i = 0; ok && i < script.calls.size(); ++i) ok = session.Make(script.calls[i], error);
  return session.Finish(ok, screenshot_path, diff_path, facts, error) && ok;
}

}  // namespace simdraw
