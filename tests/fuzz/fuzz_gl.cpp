// Fuzz target of the OpenGL escapes: the default machine is booted once,
// the miniport and the display driver are loaded by name and a
// 640 x 480 x 32 desktop is enabled through the engine stand-in. The
// fuzzing client keeps two windows with the first pixel format and a live
// render context in the first, made current, with its command buffer
// mapped. Every input is a few requests: any OPENGL_CMD sub-command of the
// dispatcher's table (or any number) and OPENGL_GETINFO, with the handle
// of the live context, a stale or a made-up one, on the DC of either window
// or of none, cjIn and cjOut as chosen, payload words that may point into
// the client's memory, its command buffer or its context, and words stored
// into the command buffer before the request; from the client or from a
// second process. After the input whatever it left behind (contexts,
// locks, mappings, driver objects) is taken down by ending the client's
// process and the kept state is made again, so that inputs do not depend
// on each other. A crash, a sanitizer report, a fault the video port
// caught, or the driver refusing the live context afterwards fails the run.
// Unless TROVA_FUZZ_BREACH=0, a victim process keeps a window of its own beside
// the client's, and a breach of it (tests/support/breach.h) fails the run
// too; the client's windows' places are learned once, through their clears.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "breach.h"
#include "client/glclient.h"
#include "engsim.h"
#include "engwnd.h"
#include "hw/machine.h"
#include "ntsim.h"
#include "ntsimio.h"

namespace {

// Little-endian values off the front of the input; zero once it is used up.
struct Input {
  const uint8_t* p;
  size_t n;
  uint32_t Take(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes && n; ++i, ++p, --n) v |= static_cast<uint32_t>(*p) << (8 * i);
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return Take(4); }
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "fuzz_gl: %s\n", what.c_str());
  std::abort();
}

constexpr uint32_t kClientMemoryBytes = 64 * 1024;
const RECTL kWindows[2] = {{40, 40, 360, 280}, {300, 200, 620, 460}};

// The fuzzing client with its windows, live context and command buffer.
struct Client {
  std::unique_ptr<client::GlClient> gl;
  HWND windows[2] = {};
  ULONG handle = 0;
  client::CommandBuffer buffer;
  uint8_t* memory = nullptr;  // client memory for the requests that name some
};

struct World {
  HANDLE device = nullptr;
  eng::Driver* driver = nullptr;
  std::unique_ptr<eng::Desktop> desk;
  Client c;
  std::unique_ptr<client::GlClient> other;  // a second process
  ULONG stale = 0;                          // the handle of a context the last client had
  // What the desktop holds without the clients, and what the kept state
  // holds, to tell when an input left something behind.
  size_t base_objects = 0, objects = 0, mappings = 0;
  uint32_t base_mdls = 0, mdls = 0;
  // Unless TROVA_FUZZ_BREACH=0: a victim process beside the clients, and what
  // the clients own.
  bool breach = false;
  breach::Watch watch;
  breach::Owner owner;
};

// Where the victim's window lies: beside both of the client's.
const RECTL kVictimWindow = {380, 16, 620, 184};

// The places of the client's windows' buffers: window 0 through the live
// context, window 1 through a context made for it and deleted again; once
// (the windows come back with the same rectangles and format).
void LearnClientWindows(World& w) {
  Client& c = w.c;
  std::string why;
  w.owner.processes = {c.gl->process(), w.other->process()};
  w.owner.memory = {{c.memory, kClientMemoryBytes}};
  if (!w.owner.places.empty()) return;
  if (!breach::Watch::Learn(*c.gl, c.windows[0], c.handle, c.buffer, &w.owner.places, &why)) Die(why);
  const client::CreateContextReply r = c.gl->CreateContext(c.windows[1]);
  if (r.status != 1 || c.gl->SetContext(c.windows[1], r.handle).status != 1) Die("no context on the second window");
  const client::CommandBuffer b = c.gl->MapDmaMemory(c.windows[1], r.handle, r.dma_index);
  if (!b.words || !breach::Watch::Learn(*c.gl, c.windows[1], r.handle, b, &w.owner.places, &why)) Die(why);
  c.gl->UnmapDmaMemory(c.windows[1], r.handle, r.dma_index);
  c.gl->DeleteContext(c.windows[1], r.handle);
  if (c.gl->SetContext(c.windows[0], c.handle).status != 1) Die("the context is not made current again");
}

void MakeClients(World& w) {
  Client& c = w.c;
  w.other = std::make_unique<client::GlClient>(w.desk.get(), "fuzz other");
  c.gl = std::make_unique<client::GlClient>(w.desk.get(), "fuzz client");
  for (int i = 0; i < 2; ++i) {
    c.windows[i] = eng::CreateWindow(*w.desk, kWindows[i], {}, c.gl->process());
    if (!c.windows[i] || !eng::SetPixelFormat(*w.desk, c.windows[i], 1)) Die("no window with a pixel format");
  }
  const client::CreateContextReply r = c.gl->CreateContext(c.windows[0]);
  if (r.status != 1 || r.transport != client::kTransportDma) Die("no render context");
  c.handle = r.handle;
  if (c.gl->SetContext(c.windows[0], c.handle).status != 1) Die("the context is not made current");
  c.buffer = c.gl->MapDmaMemory(c.windows[0], c.handle, r.dma_index);
  if (!c.buffer.words) Die("the context's buffer is not mapped");
  c.memory = static_cast<uint8_t*>(c.gl->Alloc(kClientMemoryBytes));
  if (!c.memory) Die("no client memory");
  if (w.breach) {
    LearnClientWindows(w);
    w.watch.Begin();
  }
  w.objects = eng::DriverObjectCount();
  w.mdls = nt::MdlsLocked();
  w.mappings = c.gl->MappingCount();
}

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    std::string error;
    if (!hw::LoadMachineFile(std::string(TROVA_SOURCE_DIR) + "/machines/default.json", &error) ||
        nt::LoadMiniport(TROVAM_PATH) != STATUS_SUCCESS || nt::VideoDevices().empty() ||
        nt::OpenVideoDevice(nt::VideoDevices()[0].number, &w->device) != STATUS_SUCCESS)
      Die("cannot boot: " + error + " " + nt::LastLoadError());
    if (!(w->driver = eng::LoadDisplayDriver(TROVAD_PATH))) Die(eng::LastDriverError());
    w->desk = std::make_unique<eng::Desktop>(w->driver, w->device);
    if (!w->desk->Enable(eng::MakeDevMode(640, 480, 32, 60))) Die("the desktop is not enabled");
    // The driver keeps its list of formats as long as the desktop.
    PIXELFORMATDESCRIPTOR pfd{};
    eng::DescribePixelFormat(*w->desk, 1, sizeof pfd, &pfd);
    w->breach = breach::Enabled();
    std::string why;
    if (w->breach && !w->watch.MakeVictim(w->desk.get(), w->device, kVictimWindow, &why)) Die("no victim: " + why);
    w->base_objects = eng::DriverObjectCount();
    w->base_mdls = nt::MdlsLocked();
    MakeClients(*w);
    return w;
  }();
  return *world;
}

// A payload word: a number, or an address or a handle the client has.
uint32_t PayloadWord(Input& in, const Client& c) {
  const uint8_t kind = in.U8();
  switch (kind % 8) {
    case 0:
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.memory)) + in.U16() % kClientMemoryBytes;
    case 1:
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.buffer.words)) + 4 * (in.U16() % c.buffer.size_words);
    case 2:
      return c.handle;
    case 3:
    case 4:
      return in.U8();
    default:
      return in.U32();
  }
}

bool BufferMapped(const Client& c) {
  if (!c.buffer.words) return false;
  for (const nt::ProcessMapping& m : nt::ProcessMappings(c.gl->process()))
    if (m.address == c.buffer.words && !m.read_only) return true;
  return false;
}

void OneRequest(Input& in, World& w) {
  Client& c = w.c;
  const auto& subs = client::GlSubCommands();
  const uint8_t pick = in.U8();
  const uint8_t flags = in.U8();
  client::GlClient* from = (flags & 1) ? w.other.get() : c.gl.get();
  const uint8_t window = (flags >> 1) & 3;  // the context's, the other, none, the context's
  std::optional<HWND> dc;
  if (window != 2) dc = c.windows[window == 1 ? 1 : 0];
  // Words into the command buffer first (its header, layout word, data).
  const uint8_t stores = in.U8() % 24;
  if (stores && !BufferMapped(c)) c.buffer.words = nullptr;  // an earlier request unmapped it
  for (uint8_t i = 0; i < stores && c.buffer.words; ++i) {
    const uint32_t at = in.U16() % c.buffer.size_words;
    c.buffer.words[at] = PayloadWord(in, c);
  }
  const uint16_t cj_out = static_cast<uint16_t>(in.U16() % 2048);
  if (pick == 0xFF) {  // OPENGL_GETINFO
    const uint32_t selector = in.U8() % 4;
    from->GetInfo(selector, in.U8() % 16, cj_out, dc);
    return;
  }
  client::GlRequest r;
  r.sub = pick >= 0xF8 ? in.U16() : subs[pick % subs.size()].code;
  r.fl = in.U8();
  switch ((flags >> 3) & 3) {
    case 0:
    case 1:
      r.handle = c.handle;
      break;
    case 2:
      r.handle = flags & 0x20 ? w.stale : c.handle + 1;
      break;
    default:
      r.handle = in.U32();
      break;
  }
  const uint8_t words = in.U8() % 24;
  std::vector<uint32_t> payload;
  for (uint8_t i = 0; i < words; ++i) payload.push_back(PayloadWord(in, c));
  r.payload.resize(4 * payload.size());
  if (!payload.empty()) std::memcpy(r.payload.data(), payload.data(), r.payload.size());
  if (flags & 0x40) r.cj_in = in.U16() % 512;
  r.cj_out = cj_out;
  r.window = dc;
  from->Command(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  Input in{data, size};
  for (int i = 0; i < 4 && in.n; ++i) OneRequest(in, w);
  if (!nt::DriverFaults().empty()) Die("the video port caught: " + nt::DriverFaults()[0].what);
  if (w.breach) w.watch.Judge("fuzz_gl", w.watch.Check(w.owner));
  Client& c = w.c;
  // The live context still answers, unless the input deleted it.
  const bool alive = c.gl->QueryConfig(c.windows[0], c.handle).status == 1;
  if (!alive || eng::DriverObjectCount() != w.objects || nt::MdlsLocked() != w.mdls ||
      c.gl->MappingCount() != w.mappings || w.other->MappingCount() != 0) {
    // What the input left is taken down with the processes, as at any
    // process end, and the kept state is made again.
    w.stale = c.handle;
    c.gl->Exit();
    w.other->Exit();
    c.gl.reset();
    w.other.reset();
    if (eng::DriverObjectCount() != w.base_objects || nt::MdlsLocked() != w.base_mdls)
      Die("the clients' end left driver objects or locked pages");
    MakeClients(w);
  }
  return 0;
}
