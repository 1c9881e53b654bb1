// trovasim modes and setmode (see modes/modes.h).
#include "modes/modes.h"

#include <cerrno>
#include <cstring>

#include <png.h>

#include <cstdio>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "boot/boot.h"
#include "gfxrec.h"
#include "hw/glint.h"
#include "hw/glint_modes.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "ntsim.h"
#include "tavoif.h"

using nlohmann::json;

namespace simmodes {

namespace {

// Boots a simulated machine, asks its miniport for display modes through video IOCTLs, optionally
// sets one, and collects the findings as JSON facts. Booting comes first, because Device opens an
// entry of the video device list that the boot fills. After a mode set the facts are drawn from
// two sides: what the miniport answers over IOCTLs, and what the simulated chips hold, read
// directly from the hardware model. The text functions work from those facts alone and touch no
// device. The mode-name helpers form a separate layer that parses, compares and ranks modes as
// plain numbers, with a refusal naming the nearest ones.
constexpr ULONG kMapVideoMemory = IOCTL_VIDEO_MAP_VIDEO_MEMORY, kUnmapVideoMemory = IOCTL_VIDEO_UNMAP_VIDEO_MEMORY;
constexpr ULONG kSizeCrt = IOCTL_VIDEO_TAVO_QUERY_SIZE_OF_CURRENT_CRT, kCopyCrt = IOCTL_VIDEO_TAVO_QUERY_CURRENT_CRT;
constexpr ULONG kKindLinear = 2;

// `digits` is a minimum width, zero padded, and a wider value still prints in full: Hex(0xF800, 6)
// gives "0x00F800". Widths up to 8 need at most 11 bytes of the buffer.
std::string Hex(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

// Video device `index` (default the first), opened (booting already ran its initialize).
class Device {
 public:
  // An index past the device list leaves h_ null, which ok() reports; callers check ok() before
  // the first Io.
  explicit Device(size_t index = 0) {
    auto devices = nt::VideoDevices();
    if (index < devices.size()) nt::OpenVideoDevice(devices[index].number, &h_);
  }
  ~Device() {
    if (h_) nt::CloseVideoDevice(h_);
  }
  // The destructor closes the handle, so a copy would close it a second time.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool ok() const { return h_ != nullptr; }
  // Returns the request's status code. `info`, when given, receives the returned byte count
  // whatever the status, starting from 0. The const_cast is there because the call takes its input
  // as a non-const pointer.
  ULONG Io(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* info = nullptr) const {
    ULONG r = 0;
    ULONG st = VideoDeviceIoControl(h_, code, const_cast<void*>(in), in_len, out, out_len, &r);
    if (info) *info = r;
    return st;
  }

 private:
  HANDLE h_ = nullptr;
};

// Two requests: the count sizes the vector, then the records fill it. A count of zero is a failure
// too. If the second request fails the vector still holds zeroed records, so go by the result and
// not by its size.
bool ListModes(const Device& d, std::vector<VIDEO_MODE_INFORMATION>* modes) {
  VIDEO_NUM_MODES n{};
  if (d.Io(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n) != NO_ERROR || !n.NumModes) return false;
  modes->assign(n.NumModes, VIDEO_MODE_INFORMATION{});
  return d.Io(IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, modes->data(), n.NumModes * sizeof(VIDEO_MODE_INFORMATION)) ==
         NO_ERROR;
}

// Depth is planes times bits per plane, so 1 plane of 32 bits and 4 planes of 8 both give 32. The
// masks and attributes become hex strings, which readers of the facts must take as text.
json ModeJson(const VIDEO_MODE_INFORMATION& m) {
  return json{{"width", m.VisScreenWidth},
              {"height", m.VisScreenHeight},
              {"bpp", m.NumberOfPlanes * m.BitsPerPlane},
              {"refresh", m.Frequency},
              {"stride", m.ScreenStride},
              {"frame_width", m.VideoMemoryBitmapWidth},
              {"frame_height", m.VideoMemoryBitmapHeight},
              {"red_mask", Hex(m.RedMask, 6)},
              {"green_mask", Hex(m.GreenMask, 6)},
              {"blue_mask", Hex(m.BlueMask, 6)},
              {"palette", (m.AttributeFlags & VIDEO_MODE_PALETTE_DRIVEN) != 0},
              {"attributes", Hex(m.DriverSpecificAttributeFlags, 8)}};
}

// A boot that succeeds can still leave no video device; that counts as failure here, with the
// error built from the refusals recorded during the boot. Callers may therefore take the device
// list as non-empty after true.
bool BootMachine(const std::string& machine_path, const std::string& miniport, json* facts, std::string* error) {
  json boot;
  if (!simboot::Boot(machine_path, &boot, error, miniport)) return false;
  (*facts)["machine"] = boot.value("machine", "");
  if (nt::VideoDevices().empty()) {
    if (error) *error = simboot::NoBoardClaimed(simboot::Refusals(machine_path, boot));
    return false;
  }
  return true;
}

hw::GlintBoardModel* FirstGlint() { return hw::GlintModel(hw::M().Glint()); }

// What the first GLINT board's chips hold: the timing generator of the
// display chip, the RAMDAC's pixel format and PLLs, the clock chip.
json BoardState() {
  json out;
  const hw::GlintModeState st = hw::DescribeGlintMode(hw::M().Glint());
  // The result is then a null json, over which SetMode's merge loop runs zero times, so the
  // board's keys are simply absent from the facts.
  if (!st.valid) return out;
  json regs = json::object();
  // Registers lie 8 bytes apart, so i = 11 is keyed "0x3058". The json object sorts its keys as
  // text, and the fixed four digits keep that the same as address order.
  for (unsigned i = 0; i < 12; ++i) regs[Hex(0x3000 + 8 * i, 4)] = st.timing.regs[i];
  out["timing_registers"] = regs;
  out["timing"] = json{{"chip", st.chip},
                       {"htotal", st.timing.htotal},
                       {"hsync_start", st.timing.hsync_start},
                       {"hsync_end", st.timing.hsync_end},
                       {"hblank_end", st.timing.hblank_end},
                       {"vtotal", st.timing.vtotal},
                       {"vsync_start", st.timing.vsync_start},
                       {"vsync_end", st.timing.vsync_end},
                       {"vblank_end", st.timing.vblank_end},
                       {"polarity", Hex(st.timing.polarity, 4)}};
  const hw::RamdacMode& r = st.ramdac;
  out["ramdac"] = json{{"name", r.part},
                       {"bpp", r.bpp},
                       {"format", r.format},
                       {"pixel_mask", r.pixel_mask},
                       {"reference_hz", r.reference_hz},
                       {"pixel_clock_hz", r.pixel_clock_hz},
                       {"memory_clock_hz", r.memory_clock_hz},
                       {"hsync_high", r.hsync_high},
                       {"vsync_high", r.vsync_high}};
  json icd = json::array();
  for (u32 hz : st.icd_hz) icd.push_back(hz);
  // An empty chip name marks a board without this clock chip; SetModeText tests it to leave out
  // the clock line.
  out["clock"] = json{{"chip", st.has_icd ? "ICD2061A" : ""}, {"registers_hz", icd}, {"words", st.icd_words}};
  return out;
}

// A channel of a pixel by its mask, scaled to 8 bits.
uint8_t Channel(uint32_t v, uint32_t mask) {
  // A zero mask has no set bit for the first loop below to stop at.
  if (!mask) return 0;
  unsigned shift = 0, bits = 0;
  while (!((mask >> shift) & 1)) ++shift;
  while ((mask >> (shift + bits)) & 1) ++bits;
  // `shift` is the mask's lowest set bit and `bits` the length of the run of ones from there:
  // 0x7E0 gives shift 5 and bits 6.
  uint32_t c = (v & mask) >> shift;
  // Channels wider than 8 bits keep their top 8.
  if (bits >= 8) return static_cast<uint8_t>(c >> (bits - 8));
  // The top bits are repeated in the freed low bits so that full intensity reaches 255. With 5
  // bits, 31 gives 31 << 3 | 31 >> 2 = 248 | 7 = 255, and 16 gives 128 | 4 = 132.
  return static_cast<uint8_t>((c << (8 - bits)) | (c >> (2 * bits > 8 ? 2 * bits - 8 : 0)));
}

// The visible frame buffer through the driver's own mapping of it, in the
// mode's pixel format (palette modes through the RAMDAC's palette).
bool Screenshot(const Device& d, const VIDEO_MODE_INFORMATION& mode, const std::string& path, std::string* error) {
  ULONG kind = kKindLinear;
  VIDEO_MEMORY_INFORMATION fb{};
  if (d.Io(kMapVideoMemory, &kind, 4, &fb, sizeof fb) != NO_ERROR || !fb.FrameBufferBase) {
    if (error) *error = "the frame buffer cannot be mapped";
    return false;
  }
  const uint32_t w = mode.VisScreenWidth, h = mode.VisScreenHeight;
  const uint32_t bpp = mode.NumberOfPlanes * mode.BitsPerPlane;
  // Rounded up to whole bytes: 15 bits take 2 bytes, 24 take 3.
  const uint32_t bytes = bpp == 15 ? 2 : (bpp + 7) / 8;
  // The last row counts only its visible pixels, since the padding after it is never read. For
  // 800x600 at 8 bits with a stride of 1024 that is 1024 * 599 + 800 = 614176 bytes. The sum is
  // made in 64 bits so that large modes do not wrap.
  const uint64_t needed = uint64_t(mode.ScreenStride) * (h ? h - 1 : 0) + uint64_t(w) * bytes;
  // These limits are what the loops below rely on: pixels of at most 4 bytes fit the memcpy into
  // v, and the last pixel read lies inside the mapping. The mapping is already held here, so this
  // exit has to release it.
  if (!w || !h || !bytes || bytes > 4 || needed > fb.FrameBufferLength) {
    d.Io(kUnmapVideoMemory, &fb.FrameBufferBase, 4, nullptr, 0);
    if (error) *error = "the mode does not fit the frame buffer";
    return false;
  }
  hw::GlintBoardModel* model = FirstGlint();
  const bool six_bit = mode.NumberRedBits == 6;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  const auto* base = static_cast<const uint8_t*>(fb.FrameBufferBase);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = base + size_t(y) * mode.ScreenStride;
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = 0;
      // Copied bytewise because a 3-byte pixel need not be aligned. v starts at zero, so the bytes
      // a narrow pixel lacks stay zero.
      std::memcpy(&v, row + size_t(x) * bytes, bytes);
      uint8_t* out = &rgb[(size_t(y) * w + x) * 3];
      if (mode.AttributeFlags & VIDEO_MODE_PALETTE_DRIVEN) {
        // Without a board model or RAMDAC there is no palette to look in, and the pixel comes out
        // black.
        const auto& e = model && model->ramdac ? model->ramdac->palette[v & 0xFF] : std::array<hw::u8, 3>{};
        // Entries of 6-bit palettes are widened by repeating their top bits: 63 gives 252 | 3 =
        // 255, and 32 gives 128 | 2 = 130.
        for (int i = 0; i < 3; ++i) out[i] = six_bit ? static_cast<uint8_t>(e[i] << 2 | e[i] >> 4) : e[i];
      } else {
        out[0] = Channel(v, mode.RedMask);
        out[1] = Channel(v, mode.GreenMask);
        out[2] = Channel(v, mode.BlueMask);
      }
    }
  }
  // The pixels are in `rgb` by now, so the mapping is released before encoding and a failed write
  // cannot leave it behind.
  d.Io(kUnmapVideoMemory, &fb.FrameBufferBase, 4, nullptr, 0);
  return WritePng(path, w, h, rgb, error);
}

}  // namespace

namespace {

// Where libpng's writes go: the file, and the first failure's errno (a
// full disk shows in the middle of the rows as well as at the close).
struct PngSink {
  FILE* f = nullptr;
  // The sink is a local of WritePng, the function that calls setjmp. A non-volatile local changed
  // between setjmp and longjmp has an indeterminate value afterwards; `f` is set before setjmp and
  // needs no such care.
  volatile int write_errno = 0;  // read again after the long jump
};

// libpng's write callback. A short write does not return: png_error calls PngFail, which jumps
// back into WritePng, so the errno must be stored in the sink first.
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  // Cleared so that a stale value is not reported for this write; if the failure sets no errno,
  // EIO stands in for it.
  errno = 0;
  if (std::fwrite(data, 1, n, sink->f) != n) {
    sink->write_errno = errno ? errno : EIO;
    png_error(png, "write");
  }
}

void PngFlush(png_structp png) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fflush(sink->f) != 0) {
    sink->write_errno = errno ? errno : EIO;
    png_error(png, "flush");
  }
}

// libpng's messages stay inside: the caller says what failed.
void PngQuiet(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return. The jump lands at the setjmp in WritePng,
// which then yields 1 and takes the cleanup branch.
void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

// `rgb` must hold at least w * h * 3 bytes, rows top first without padding. Opening the file
// truncates it, so an earlier picture at `path` is gone even when encoding fails later.
bool WritePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb, std::string* error) {
  PngSink sink;
  sink.f = std::fopen(path.c_str(), "wb");
  if (!sink.f) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // The order matters: png_jmpbuf needs a live png, so setjmp runs only once both structures
  // exist. Control comes back here a second time when a libpng call below fails. The cleanup
  // accepts either pointer being null, so the one branch serves creation failures and write
  // failures alike.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(sink.f);
    if (error)
      *error = sink.write_errno ? "cannot write " + path + ": " + std::strerror(sink.write_errno)
                                : "cannot encode the picture as PNG for " + path;
    return false;
  }
  // Must precede png_write_info, the first call that produces output.
  png_set_write_fn(png, &sink, PngWrite, PngFlush);
  // 8-bit RGB without alpha is 3 bytes per pixel, matching the w * 3 step between rows below.
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[size_t(y) * w * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A full disk shows at the flush or the close.
  errno = 0;
  bool failed = std::fflush(sink.f) != 0 || std::ferror(sink.f);
  // fclose stands on the left of the || so that it runs even after a failed flush; the other way
  // round, the stream would stay open.
  failed = std::fclose(sink.f) != 0 || failed;
  if (failed) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno ? errno : EIO);
    return false;
  }
  return true;
}

// Reads number and separator in turn. "1024x768x32" ends after the third number and takes the
// default refresh, "1024x768" ends too early and is refused, and "1024x768x32@" is refused for its
// missing fourth number. `mode` may be null for a mere check, and is left untouched on failure.
bool ParseModeName(const std::string& text, ModeName* mode) {
  ModeName m;
  uint32_t* fields[4] = {&m.width, &m.height, &m.bpp, &m.refresh};
  // The separator expected after each field; the 0 after the refresh means that nothing may follow
  // it.
  const char seps[4] = {'x', 'x', '@', 0};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = 0;
    size_t digits = 0;
    // Stopping at 6 digits keeps v at 999999 or less, so it cannot overflow before the range test.
    // A seventh digit is left in the text and fails as a separator.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      v = v * 10 + uint32_t(text[at++] - '0');
      ++digits;
    }
    if (!digits || !v || v >= 100000) return false;
    *fields[i] = v;
    if (at == text.size()) {
      if (i < 2) return false;
      if (i == 2) m.refresh = kDefaultRefreshHz, m.refresh_given = false;
      if (mode) *mode = m;
      return true;
    }
    if (!seps[i] || text[at] != seps[i]) return false;
    ++at;
  }
  return false;
}

// The refresh is written even if it was defaulted: "1024x768x32" parsed and printed again reads
// "1024x768x32@75".
std::string ModeNameText(const ModeName& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.bpp) + "@" +
         std::to_string(m.refresh);
}

// Borrows the caller's handle and leaves it open. A null handle, a failed request and a device
// without modes all give the same empty list.
std::vector<ModeName> ListedModes(HANDLE device) {
  std::vector<ModeName> out;
  VIDEO_NUM_MODES n{};
  ULONG info = 0;
  // The limit of 4096 bounds the allocation below, as the count comes from the driver.
  if (!device ||
      VideoDeviceIoControl(device, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &n, sizeof n, &info) != NO_ERROR ||
      !n.NumModes || n.NumModes > 4096)
    return out;
  std::vector<VIDEO_MODE_INFORMATION> modes(n.NumModes);
  if (VideoDeviceIoControl(device, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, modes.data(),
                           ULONG(modes.size() * sizeof(VIDEO_MODE_INFORMATION)), &info) != NO_ERROR)
    return out;
  for (const VIDEO_MODE_INFORMATION& v : modes)
    out.push_back(ModeName{v.VisScreenWidth, v.VisScreenHeight, v.NumberOfPlanes * v.BitsPerPlane, v.Frequency});
  return out;
}

// The three distances compare in order, so depth matters only between equal size distances, and
// refresh only between equal depths as well. For a wanted 1000x700, 1024x768 is 24 + 68 = 92 away
// and 800x600 is 300 away, so the first leads whatever its depth. Full ties keep the device's
// order.
std::vector<ModeName> NearestModes(const std::vector<ModeName>& listed, const ModeName& want, size_t count) {
  // Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to a
  // huge distance.
  auto gap = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
  auto key = [&](const ModeName& m) {
    return std::array<uint32_t, 3>{gap(m.width, want.width) + gap(m.height, want.height), gap(m.bpp, want.bpp),
                                   gap(m.refresh, want.refresh)};
  };
  std::vector<ModeName> out = listed;
  std::stable_sort(out.begin(), out.end(), [&](const ModeName& a, const ModeName& b) { return key(a) < key(b); });
  if (out.size() > count) out.resize(count);
  return out;
}

namespace {

// refresh_given plays no part: a name without a refresh matches only a listed mode at exactly the
// default rate, not the same size at 60 Hz.
bool Same(const ModeName& a, const ModeName& b) {
  return a.width == b.width && a.height == b.height && a.bpp == b.bpp && a.refresh == b.refresh;
}

// Takes the list already fetched, so a refusal costs no further requests to the device. A null
// `error` makes it do nothing.
void NotOffered(const std::vector<ModeName>& listed, const ModeName& want, std::string* error) {
  if (error) {
    *error = ModeNameText(want) + " is not a mode of this board";
    if (listed.empty()) {
      *error += "; it lists no modes";
    } else {
      *error += "; nearest:";
      const char* sep = " ";
      for (const ModeName& m : NearestModes(listed, want)) {
        *error += sep + ModeNameText(m);
        sep = ", ";
      }
      *error += " (trovasim modes lists them all)";
    }
  }
}

}  // namespace

bool Offered(HANDLE device, const ModeName& want, std::string* error) {
  const std::vector<ModeName> listed = ListedModes(device);
  for (const ModeName& m : listed)
    if (Same(m, want)) return true;
  NotOffered(listed, want, error);
  return false;
}

// `facts` is assigned only on success; the failures before that leave the caller's object as it
// was.
bool Modes(const std::string& machine_path, json* facts, std::string* error, const std::string& miniport,
           unsigned board) {
  json f;
  if (!BootMachine(machine_path, miniport, &f, error)) return false;
  // At least 1 after a successful BootMachine, so count - 1 in the message below cannot wrap.
  const size_t count = nt::VideoDevices().size();
  if (board >= count) {
    if (error)
      *error = "board " + std::to_string(board) + ": this machine has " + std::to_string(count) +
               (count == 1 ? " board (0)" : " boards (0.." + std::to_string(count - 1) + ")");
    return false;
  }
  f["board"] = board;
  Device d(board);
  std::vector<VIDEO_MODE_INFORMATION> modes;
  if (!d.ok() || !ListModes(d, &modes)) {
    if (error) *error = "the miniport lists no modes";
    return false;
  }
  json list = json::array();
  for (const auto& m : modes) list.push_back(ModeJson(m));
  f["count"] = modes.size();
  f["modes"] = list;
  *facts = f;
  return true;
}

// The name is parsed before the boot, so a malformed one fails at once. `facts` stays untouched
// until the mode set is attempted; after that a failed set or screenshot still hands over what was
// gathered, including the status.
bool SetMode(const std::string& machine_path, const std::string& mode, const std::string& screenshot_path,
             json* facts, std::string* error, const std::string& miniport) {
  ModeName want;
  if (!ParseModeName(mode, &want)) {
    if (error) *error = "a mode is WIDTHxHEIGHTxBPP[@HZ], not \"" + mode + "\"";
    return false;
  }
  json f;
  if (!BootMachine(machine_path, miniport, &f, error)) return false;
  f["mode"] = ModeNameText(want);
  Device d;
  std::vector<VIDEO_MODE_INFORMATION> modes;
  if (!d.ok() || !ListModes(d, &modes)) {
    if (error) *error = "the miniport lists no modes";
    return false;
  }
  // Points into `modes`, which must therefore not change before the set request is made.
  const VIDEO_MODE_INFORMATION* pick = nullptr;
  std::vector<ModeName> listed;
  for (const auto& m : modes) {
    listed.push_back(ModeName{m.VisScreenWidth, m.VisScreenHeight, m.NumberOfPlanes * m.BitsPerPlane, m.Frequency});
    // The loop goes on after a match because NotOffered needs the complete list; if records repeat
    // the same four numbers, the last one is set.
    if (Same(listed.back(), want)) pick = &m;
  }
  if (!pick) {
    NotOffered(listed, want, error);
    return false;
  }
  const ULONG status = d.Io(IOCTL_VIDEO_SET_CURRENT_MODE, pick, sizeof *pick, nullptr, 0);
  f["status"] = status;
  if (status != NO_ERROR) {
    if (error) *error = "the mode set failed with status " + std::to_string(status);
    *facts = f;
    return false;
  }
  // Read back from the miniport so that the facts and the screenshot follow what it reports and
  // not what was asked for. A record left at zero has no width, which Screenshot refuses.
  VIDEO_MODE_INFORMATION current{};
  d.Io(IOCTL_VIDEO_QUERY_CURRENT_MODE, nullptr, 0, &current, sizeof current);
  f["current"] = ModeJson(current);

  ULONG size = 0;
  CRT crt{};
  // The size is asked for first, and the record is copied only if it matches this CRT layout. A
  // miniport that answers otherwise is no failure: "crt" is just missing from the facts.
  if (d.Io(kSizeCrt, nullptr, 0, &size, 4) == NO_ERROR && size == sizeof crt &&
      d.Io(kCopyCrt, nullptr, 0, &crt, sizeof crt) == NO_ERROR) {
    f["crt"] = json{{"pixel_clock_hz", crt.pixel_clock}, {"hfreq_hz", crt.hfreq}, {"refresh", crt.refresh},
                    {"htotal", crt.htotal},           {"hfp", crt.hfp},         {"hsync", crt.hsync},
                    {"hbp", crt.hbp},                 {"vtotal", crt.vtotal},   {"vfp", crt.vfp},
                    {"vsync", crt.vsync},             {"vbp", crt.vbp},         {"sync_flags", crt.sync_flags}};
  }
  // Kept in a named variable because items() refers to the json it is called on; a temporary could
  // be gone before the loop reads it.
  const json state = BoardState();
  for (const auto& [key, value] : state.items()) f[key] = value;
  if (!screenshot_path.empty()) {
    if (!Screenshot(d, current, screenshot_path, error)) {
      *facts = f;
      return false;
    }
    f["screenshot"] = screenshot_path;
  }
  *facts = f;
  return true;
}

// Missing keys print as empty or 0, but `f` must be a json object, since value() throws on null.
std::string ModesText(const json& f) {
  std::string s = "machine " + f.value("machine", "") + ", board " + std::to_string(f.value("board", 0)) + ": " +
                  std::to_string(f.value("count", 0)) + " modes\n";
  for (const auto& m : f.value("modes", json::array())) {
    char b[160];
    // The defaults are written 0u because value() returns the type of its default, and %u needs an
    // unsigned argument.
    std::snprintf(b, sizeof b, "  %5ux%-5u %2u bpp %3u Hz  stride %5u  frame %ux%u%s\n", m.value("width", 0u),
                  m.value("height", 0u), m.value("bpp", 0u), m.value("refresh", 0u), m.value("stride", 0u),
                  m.value("frame_width", 0u), m.value("frame_height", 0u), m.value("palette", false) ? "  palette" : "");
    s += b;
  }
  return s;
}

// After the first line each section appears only if its key exists, so the partial facts of a
// failed mode set print as the machine, the mode and the status.
std::string SetModeText(const json& f) {
  std::string s = "machine " + f.value("machine", "") + ": mode " + f.value("mode", "") + ", status " +
                  std::to_string(f.value("status", 0u)) + "\n";
  if (f.contains("current")) {
    const json& m = f["current"];
    s += "  current " + std::to_string(m.value("width", 0u)) + "x" + std::to_string(m.value("height", 0u)) + "x" +
         std::to_string(m.value("bpp", 0u)) + "@" + std::to_string(m.value("refresh", 0u)) + ", stride " +
         std::to_string(m.value("stride", 0u)) + ", attributes " + m.value("attributes", "") + "\n";
  }
  if (f.contains("crt")) {
    const json& c = f["crt"];
    char b[256];
    std::snprintf(b, sizeof b,
                  "  crt: pixel clock %u Hz, hfreq %u Hz, refresh %u Hz\n"
                  "       h total %u front %u sync %u back %u; v total %u front %u sync %u back %u; sync flags 0x%X\n",
                  c.value("pixel_clock_hz", 0u), c.value("hfreq_hz", 0u), c.value("refresh", 0u), c.value("htotal", 0u),
                  c.value("hfp", 0u), c.value("hsync", 0u), c.value("hbp", 0u), c.value("vtotal", 0u),
                  c.value("vfp", 0u), c.value("vsync", 0u), c.value("vbp", 0u), c.value("sync_flags", 0u));
    s += b;
  }
  if (f.contains("timing_registers")) {
    s += "  timing registers:";
    for (const auto& [reg, v] : f["timing_registers"].items()) s += " " + reg + "=" + std::to_string(v.get<uint32_t>());
    s += "\n";
  }
  if (f.contains("ramdac")) {
    const json& r = f["ramdac"];
    s += "  ramdac " + r.value("name", "") + ": " + r.value("format", "") + " (" + std::to_string(r.value("bpp", 0u)) +
         " bpp), pixel clock " + std::to_string(r.value("pixel_clock_hz", 0u)) + " Hz, memory clock " +
         std::to_string(r.value("memory_clock_hz", 0u)) + " Hz, reference " +
         std::to_string(r.value("reference_hz", 0u)) + " Hz, pixel mask " + Hex(r.value("pixel_mask", 0u), 2) + "\n";
  }
  // The "clock" key can be present with an empty chip name, so testing for the key alone would
  // print a line for a chip the board lacks.
  if (f.contains("clock") && !f["clock"].value("chip", "").empty()) {
    s += "  clock " + f["clock"].value("chip", "") + ":";
    for (const auto& v : f["clock"]["registers_hz"]) s += " " + std::to_string(v.get<uint32_t>());
    s += " Hz\n";
  }
  if (f.contains("screenshot")) s += "  screenshot " + f.value("screenshot", "") + "\n";
  return s;
}

}  // namespace simmodes
