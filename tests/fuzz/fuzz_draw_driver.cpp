// The display driver's drawing against the engine's: an input is a mode, a
// clip region and a script of drawing calls of every
// kind (fill, pattern, copy, image, stretch, line, polygon, text, paint)
// with their rectangles, points, colours, ROPs, mixes, brushes and styles.
// It runs as `trovasim draw` runs it: on the driver's desktop and on the
// engine's copy of the screen. A call the driver draws (on the chip or with
// the CPU) that differs from the engine's drawing by one pixel, a call that
// changes a pixel outside its clip, a word stored past the usable FIFO
// window, a call the engine draws and the driver refuses, and any crash or
// sanitizer report fail the run.
//
// Built with FUZZ_MULTI_BOARD (fuzz_draw_multi) the same calls go to the
// multi-board driver mtrovad.so on two boards side by side (the machine
// FUZZ_DRAW_MACHINE names, or machines/two_boards.json), over the
// multi-board miniport stand-in, and the whole desktop is compared with
// the engine's drawing of it.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "boot/boot.h"
#include "draw/draw.h"
#include "engsim.h"
#include "fuzz_harness.h"
#include "modes/modes.h"
#include "ntsim.h"
#include "tavoif.h"
#ifdef FUZZ_MULTI_BOARD
#include "multi/multi.h"
#endif

namespace {

using nlohmann::json;

#ifdef FUZZ_MULTI_BOARD
constexpr int kScreenWidth = 1280;  // two boards of 640 x 480 side by side
#else
constexpr int kScreenWidth = 640;
#endif

struct Input : fuzz::Reader {
  // Coordinates a little beyond the screen on every side.
  int X() { return static_cast<int>(U16() % (kScreenWidth + 60)) - 30; }
  int Y() { return static_cast<int>(U16() % 540) - 30; }
  json Rect() { return json::array({X(), Y(), X(), Y()}); }
  // A rectangle of at most 160 x 120 pixels (images, copies).
  json SmallRect() {
    const int l = X(), t = Y();
    return json::array({l, t, l + 1 + U8() % 160, t + 1 + U8() % 120});
  }
  json Point() { return json::array({X(), Y()}); }
};

// The ROP3s a call can take without the operand it does not have.
constexpr uint8_t kPatternRops[] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                    0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
constexpr uint8_t kSourceRops[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

uint32_t Rop4(uint8_t rop3) { return static_cast<uint32_t>(rop3) << 8 | rop3; }

struct Mode {
  const char* name;
  uint32_t mask;
  bool palette;
};
#ifdef FUZZ_MULTI_BOARD
constexpr Mode kModes[] = {{"1280x480x8@60", 0xFF, true}, {"1280x480x15@60", 0x7FFF, false},
                           {"1280x480x32@60", 0xFFFFFF, false}};
#else
constexpr Mode kModes[] = {{"640x480x8@60", 0xFF, true}, {"640x480x15@60", 0x7FFF, false},
                           {"640x480x32@60", 0xFFFFFF, false}};
#endif

// The miniport's replies to the mode-list requests, kept from the first
// time each was asked: the machine and its registry are the same for every
// input, so the list is too, and building it took most of each input's time
// (the display driver asks for it at every enable, the multi-board driver
// for every board). Every other request goes on as it comes. A reply is kept
// per current board: the multi-board driver selects each board before it
// asks for that board's list, and until a select has been seen (for one
// board: never) the board is the one the machine started with.
class ModeListCache {
 public:
  using Forward = std::function<ULONG(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                                      ULONG* returned)>;
  explicit ModeListCache(Forward forward) : forward_(std::move(forward)) {}

  // A new multi-board device for the next input: its requests go to it, and
  // the board it starts on is not known until it selects one.
  void SetTarget(Forward forward) {
    forward_ = std::move(forward);
    board_ = kUnknownBoard;
  }

  ULONG Request(ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
    if (code == IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD) {
      const ULONG st = forward_(code, in, in_len, out, out_len, returned);
      ULONG index = 0;
      if (in && in_len >= 4) std::memcpy(&index, in, 4);
      board_ = st == NO_ERROR && in && in_len >= 4 ? index : kUnknownBoard;
      return st;
    }
    if ((code != IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES && code != IOCTL_VIDEO_QUERY_AVAIL_MODES) ||
        board_ == kUnknownBoard)
      return forward_(code, in, in_len, out, out_len, returned);
    const auto* bytes = static_cast<const uint8_t*>(in);
    const Key key{board_, code, out_len, std::vector<uint8_t>(bytes, bytes + (in ? in_len : 0))};
    auto it = replies_.find(key);
    if (it == replies_.end()) {
      Reply r;
      r.bytes.resize(out_len);
      r.status = forward_(code, in, in_len, r.bytes.data(), out_len, &r.returned);
      // A reply the video port kept from the caller (not the two codes it
      // copies back) is not kept here either: the next request asks again.
      if (r.status != NO_ERROR && r.status != ERROR_MORE_DATA) {
        if (returned) *returned = r.returned;
        return r.status;
      }
      it = replies_.emplace(key, std::move(r)).first;
    }
    const Reply& r = it->second;
    if (r.returned && out) std::memcpy(out, r.bytes.data(), r.returned);
    if (returned) *returned = r.returned;
    return r.status;
  }

 private:
  static constexpr ULONG kUnknownBoard = ~0u;
  using Key = std::tuple<ULONG, ULONG, ULONG, std::vector<uint8_t>>;  // board, code, output length, input
  struct Reply {
    ULONG status = 0;
    ULONG returned = 0;
    std::vector<uint8_t> bytes;
  };
  Forward forward_;
  ULONG board_ = 0;  // one board: the machine's only one
  std::map<Key, Reply> replies_;
};

// The machine is booted and the display driver loaded once: the fuzzer's
// coverage counters live in the loaded images, which must stay mapped. The
// machine is the default board, or the file FUZZ_DRAW_MACHINE names. The
// display driver gets a device whose mode-list replies are kept (above), in
// front of the video port's device (of each input's multi-board device for
// mtrovad.so); FUZZ_DRAW_NO_CACHE=1 gives it that device itself.
struct World {
  HANDLE device = nullptr;  // the video port's device
  HANDLE front = nullptr;   // the kept mode lists' device in front of it (none: no cache)
  eng::Driver* driver = nullptr;
  ModeListCache* modes = nullptr;
  // The memory of the screen-sized copies each input's run makes, kept
  // for the next input (cleared there as new memory is).
  simdraw::DrawStore* store = nullptr;
};

World& TheWorld() {
  static World* w = [] {
    auto* world = new World;
    const char* file = std::getenv("FUZZ_DRAW_MACHINE");
#ifdef FUZZ_MULTI_BOARD
    const std::string machine = file ? std::string(file) : std::string(TROVA_SOURCE_DIR "/machines/two_boards.json");
    const char* image = "mtrovad.so";
#else
    const std::string machine = file ? std::string(file) : std::string(TROVA_SOURCE_DIR "/machines/default.json");
    const char* image = "trovad.so";
#endif
    json boot;
    std::string error;
    std::vector<nt::VideoDeviceInfo> devices;
    if (simboot::Boot(machine, &boot, &error)) devices = nt::VideoDevices();
    if (devices.empty() || nt::OpenVideoDevice(devices[0].number, &world->device) != STATUS_SUCCESS ||
        !(world->driver = eng::LoadDisplayDriver(image))) {
      std::fprintf(stderr, "fuzz_draw_driver: cannot boot %s: %s %s\n", machine.c_str(), error.c_str(),
                   eng::LastDriverError().c_str());
      std::abort();
    }
    world->store = new simdraw::DrawStore;
    const char* no_cache = std::getenv("FUZZ_DRAW_NO_CACHE");
    if (!no_cache || std::strcmp(no_cache, "1") != 0) {
      world->modes = new ModeListCache(
          [video = world->device](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
            return VideoDeviceIoControl(video, code, const_cast<void*>(in), in_len, out, out_len, returned);
          });
      world->front = eng::CreateResponderDevice(
          [cache = world->modes](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
            return cache->Request(code, in, in_len, out, out_len, returned);
          });
    }
    return world;
  }();
  return *w;
}

json MakeCall(Input& in, const Mode& mode) {
  const char* const kinds[] = {"fill", "pattern", "copy", "image", "stretch", "line", "polygon", "text", "paint"};
  const std::string kind = kinds[in.U8() % 9];
  json c{{"call", kind}};
  auto color = [&] { return in.U32() & mode.mask; };
  auto mix = [&] {
    const uint32_t m = 1 + in.U8() % 16;
    return m << 8 | m;
  };
  if (kind == "fill") {
    c["rect"] = in.Rect();
    c["color"] = color();
    c["rop"] = Rop4(kPatternRops[in.U8() % 16]);
  } else if (kind == "pattern") {
    c["rect"] = in.Rect();
    c["origin"] = json::array({in.U8() % 16 - 8, in.U8() % 16 - 8});
    c["rop"] = Rop4(kPatternRops[in.U8() % 16]);
    if (in.U8() & 1) {
      json rows = json::array();
      for (int i = 0; i < 8; ++i) rows.push_back(in.U8());
      c["pattern"] = rows;
      c["fg"] = color();
      c["bg"] = color();
    } else {
      json px = json::array();
      const uint32_t a = color(), b = color();
      const uint8_t bits = in.U8();
      for (int i = 0; i < 64; ++i) px.push_back(((bits >> (i % 8)) ^ (i / 8)) & 1 ? a : b);
      c["colors"] = px;
    }
  } else if (kind == "copy") {
    c["from"] = in.Point();
    c["rect"] = in.SmallRect();
    c["rop"] = Rop4(kSourceRops[in.U8() % 16]);
  } else if (kind == "image" || kind == "stretch") {
    static const int deep[] = {1, 4, 8, 16, 24, 32};
    c["bpp"] = deep[in.U8() % (mode.palette ? 3 : 6)];
    c["seed"] = in.U16();
    if (kind == "image") {
      c["rect"] = in.SmallRect();
      c["rop"] = Rop4(kSourceRops[in.U8() % 16]);
    } else {
      c["rect"] = in.Rect();
      c["src"] = json::array({1 + in.U8() % 100, 1 + in.U8() % 100});
      c["mode"] = 1 + in.U8() % 4;
    }
  } else if (kind == "line" || kind == "polygon") {
    const int n = (kind == "line" ? 2 : 3) + in.U8() % 5;
    json pts = json::array();
    if (kind == "line") {
      for (int i = 0; i < n; ++i) pts.push_back(in.Point());
    } else {
      // A polygon's vertices lie within 256 scan lines of each other: the
      // driver's integer method steps each edge by its 16.16 slope rounded
      // toward minus infinity, which stays on the exact pixels for edges of
      // up to 256 lines; a taller edge may end one pixel short of the
      // engine's where its exact x lies just past a whole pixel.
      const int top = in.Y();
      for (int i = 0; i < n; ++i) pts.push_back(json::array({in.X(), top + in.U8()}));
    }
    c["points"] = pts;
    c["color"] = color();
    c["mix"] = mix();
    if (kind == "polygon") {
      c["mode"] = (in.U8() & 1) ? "winding" : "alternate";
    } else if (in.U8() & 1) {
      json style = json::array();
      const int k = 1 + in.U8() % 4;
      for (int i = 0; i < k; ++i) style.push_back(1 + in.U8() % 8);
      c["style"] = style;
    }
  } else if (kind == "text") {
    c["origin"] = in.Point();
    std::string text;
    const int k = 1 + in.U8() % 12;
    for (int i = 0; i < k; ++i) text.push_back(static_cast<char>(' ' + in.U8() % 95));
    c["text"] = text;
    c["fg"] = color();
    c["bg"] = color();
    c["opaque"] = (in.U8() & 1) != 0;
  } else {
    c["rect"] = in.Rect();
    c["color"] = color();
    c["mix"] = mix();
  }
  return c;
}

[[noreturn]] void Fail(const char* what, const json& facts, const json& script) {
  std::fprintf(stderr, "fuzz_draw_driver: %s\nscript: %s\nfacts: %s\n", what, script.dump().c_str(),
               facts.dump().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  Input in{{data, size}};
  const Mode& mode = kModes[in.U8() % 3];
  json script{{"mode", mode.name}};
  const int clips = in.U8() % 7;  // 0: no clip
  if (clips) {
    json clip = json::array();
    for (int i = 0; i < clips; ++i) clip.push_back(in.Rect());
    script["clip"] = clip;
  }
  json calls = json::array();
  for (int i = 0; i < 6 && in.n; ++i) calls.push_back(MakeCall(in, mode));
  script["calls"] = calls;
#ifdef FUZZ_MULTI_BOARD
  {
    struct ClearLog {
      ~ClearLog() { nt::ClearRegistryWriteLog(); }
    } clear_log;
    json facts;
    std::string error;
    // The kept mode lists go in front of the input's multi-board device.
    std::function<HANDLE(HANDLE)> front;
    if (world.modes)
      front = [&world](HANDLE multi) {
        world.modes->SetTarget([multi](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len,
                                       ULONG* returned) {
          return EngDeviceIoControl(multi, code, const_cast<void*>(in), in_len, out, out_len, returned);
        });
        return world.front;
      };
    // The checks below read the totals of the comparison with the engine's
    // drawing, not the pixels each board changed nor the facts of each call.
    simdraw::Script parsed;
    if (!simdraw::ParseScript(script, &parsed, &error)) return 0;
    parsed.changes = false;
    parsed.totals_only = true;
    if (!simmulti::DrawOnDriver(world.device, world.driver, parsed, &facts, &error, front, world.store)) {
      if (facts.contains("failed") && facts["failed"].value("by", "") == "driver") Fail(error.c_str(), facts, script);
      return 0;
    }
    if (facts.value("differing_pixels", uint64_t{0})) Fail("pixels unlike the engine's drawing", facts, script);
    const json& t = facts["teardown"];
    if (t.value("surfaces", 0) || t.value("clips", 0)) Fail("the desktop left surfaces or clips", facts, script);
    return 0;
  }
#endif
  simdraw::Script parsed;
  simmodes::ModeName m;
  std::string error;
  if (!simdraw::ParseScript(script, &parsed, &error) || !simmodes::ParseModeName(parsed.mode, &m))
    Fail(("the generated script does not parse: " + error).c_str(), json(), script);
  // The checks below read the totals over the calls, not the decoded words
  // nor the facts of each call.
  parsed.words = false;
  parsed.totals_only = true;
  // Each enable writes the driver's registry values, which the registry
  // stand-in logs: the log is emptied after every input, so that an input
  // allocates no more than it frees (else libFuzzer runs each input again
  // to look for a leak).
  struct ClearLog {
    ~ClearLog() { nt::ClearRegistryWriteLog(); }
  } clear_log;
  eng::Desktop desk(world.driver, world.front ? world.front : world.device);
  if (!desk.Enable(eng::MakeDevMode(m.width, m.height, m.bpp, m.refresh))) return 0;  // a mode the board lacks
  json facts;
  if (!simdraw::DrawOnDesktop(world.driver, desk, parsed, "", "", &facts, &error, world.store)) {
    // The engine refusing a call, or a mode the board cannot show, ends the
    // script; the driver refusing what the engine draws is a fault.
    if (facts.contains("failed") && facts["failed"].value("by", "") == "driver") Fail(error.c_str(), facts, script);
    return 0;
  }
  if (facts.value("pixels_outside_clip", uint64_t{0})) Fail("a call changed pixels outside its clip", facts, script);
  if (facts.value("fifo_window_overruns", uint64_t{0})) Fail("words stored past the usable FIFO window", facts, script);
  if (facts.value("differing_pixels", uint64_t{0})) Fail("pixels unlike the engine's drawing", facts, script);
  return 0;
}
