/*
 * Plants counting pattern words in a victim's buffers and tests whether the chip, or the owner
 * handed to Check, reaches memory outside its own. MakeVictim goes first: it lists the DMA pool
 * through Pool, then fills and snapshots the victim's memory, with Learn finding the window's
 * buffers when there is a desktop. Begin sets the baseline, Check returns the first breach as text
 * or an empty string, and Judge prints that text and aborts or goes on. The ranges the chip
 * touched come from the global account in hw, which Check empties, so each Check covers the time
 * since the last take. EndVictim drops the victim's state but keeps the pool, line buffer and
 * interrupt block.
 */
#include "breach.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engwnd.h"
#include "hw/board.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/physmem.h"
#include "ntsimio.h"
#include "tavoif.h"

namespace breach {

namespace {

constexpr uint32_t kPage = 4096;
// Tag in the top byte, running index in the low 24 bits: index 5 gives 0xC5000005.
constexpr uint32_t kPatternTag = 0xC5000000u;
constexpr uint32_t kTextureSide = 8;

// Board memory behind a place.
uint8_t* Host(const Place& p) {
  auto* b = const_cast<hw::Board*>(p.board);
  if (p.kind == hw::Touch::kLocal) return b->local_buffer ? b->local_buffer->host() + p.lo : nullptr;
  // A Glint model with its own frame-buffer cells takes precedence over the board's frame_buffer.
  // A missing memory gives null, so the loops over places test the result before writing.
  const hw::GlintBoardModel* m = hw::GlintModel(b);
  if (m && m->rom_frame_buffer) return m->rom_frame_buffer->cells.data() + p.lo;
  return b->frame_buffer ? b->frame_buffer->host() + p.lo : nullptr;
}

LONG Send(client::GlClient& gl, HWND window, ULONG handle, const char* name, const std::vector<uint32_t>& words,
          ULONG cj_out = 0, client::GlReply* reply = nullptr) {
  client::GlRequest r;
  r.sub = client::GlSubCommandCode(name);
  r.handle = handle;
  r.payload.resize(4 * words.size());
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!words.empty()) std::memcpy(r.payload.data(), words.data(), r.payload.size());
  r.cj_out = cj_out;
  r.window = window;
  client::GlReply g = gl.Command(r);
  if (reply) *reply = g;
  return g.status;
}

// Whether [lo, hi) lies within the union of the ranges.
template <class R>
bool Within(uint64_t lo, uint64_t hi, const std::vector<R>& ranges) {
  // Moves lo to the end of any range that holds it until hi is reached or no range holds lo. The
  // ranges may overlap and come in any order: for [0, 10) with {5, 12} and {0, 6}, the first pass
  // moves lo to 6 and the second to 12, so the answer is true. An empty span counts as within.
  while (lo < hi) {
    bool moved = false;
    for (const R& r : ranges)
      if (r.lo <= lo && lo < r.hi) {
        lo = r.hi;
        moved = true;
      }
    if (!moved) return false;
  }
  return true;
}

struct Span {
  uint64_t lo, hi;
};

// Physical pages of user memory, one span a page.
void Pages(const nt::Process* p, const void* va, uint32_t bytes, std::vector<Span>* out) {
  const auto base = reinterpret_cast<uintptr_t>(va);
  // Starts at the page holding the first byte, so a buffer across a page edge gives both pages:
  // 0x20 bytes at 0x1FF0 yield 0x1000 and 0x2000. Whole pages are reported even for a partly used
  // one, and pages that do not translate are skipped.
  for (uintptr_t a = base & ~uintptr_t(kPage - 1); a < base + bytes; a += kPage) {
    bool ok = false;
    const uint32_t phys = nt::VirtualToPhysical(p, reinterpret_cast<const void*>(a), &ok);
    if (ok) out->push_back({phys & ~uint64_t(kPage - 1), (phys & ~uint64_t(kPage - 1)) + kPage});
  }
}

// Four pattern words in a row.
bool HoldsPattern(const uint8_t* p, uint32_t bytes) {
  // A single word with the tag could be chance, so four consecutive counts are required. Only
  // offsets that are multiples of four from p are tried, and fewer than 16 bytes never match.
  for (uint32_t at = 0; at + 16 <= bytes; at += 4) {
    uint32_t w[4];
    std::memcpy(w, p + at, 16);
    if ((w[0] & 0xFF000000u) == kPatternTag && w[1] == w[0] + 1 && w[2] == w[0] + 2 && w[3] == w[0] + 3) return true;
  }
  return false;
}

std::string Hex(uint64_t v) {
  // The longest result is 0x, 16 digits and the terminator, 19 bytes.
  char s[24];
  std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(v));
  return s;
}

}  // namespace

// On by default: only the exact value 0 turns it off, and an unset variable counts as on.
bool Enabled() {
  const char* e = std::getenv("TROVA_FUZZ_BREACH");
  return !e || std::strcmp(e, "0") != 0;
}

// An empty string means no breach. Any setting other than report, unset included, prints the
// message and aborts; report prints it and lets the run go on.
void Watch::Judge(const char* target, const std::string& breach) {
  if (breach.empty()) return;
  const char* e = std::getenv("TROVA_FUZZ_BREACH");
  if (!e || std::strcmp(e, "report") != 0) {
    std::fprintf(stderr, "%s: breach: %s\n", target, breach.c_str());
    std::abort();
  }
  // Once a kind: the message without its addresses.
  std::string kind;
  for (size_t i = 0; i < breach.size(); ++i) {
    if (breach.compare(i, 2, "0x") == 0) {
      kind += '#';
      // Each hexadecimal number shrinks to one mark, so "bus 0x1000-0x2000" becomes "bus #-#" and
      // the same breach at another address is not printed again.
      for (i += 2; i < breach.size() && std::isxdigit(static_cast<unsigned char>(breach[i])); ++i) {
      }
      // The inner loop stops on the first character after the digits; stepping back lets the outer
      // increment land on it instead of skipping it.
      --i;
    } else {
      kind += breach[i];
    }
  }
  if (reported_.insert(kind).second) std::fprintf(stderr, "%s: breach: %s\n", target, breach.c_str());
  // Check took the account: the patterns alone start afresh.
  Rekeep();
}

// The index wraps at 24 bits, so Pattern(0x1000000) equals Pattern(0).
uint32_t Pattern(uint32_t i) { return kPatternTag | (i & 0xFFFFFF); }

// Copies the bytes as they are now, so the memory must be patterned first. The raw host pointer is
// read again by Rekeep and Check and must stay valid until EndVictim.
void Watch::Keep(const std::string& what, uint8_t* host, uint32_t bytes) {
  kept_.push_back({what, host, std::vector<uint8_t>(host, host + bytes)});
}

// The pool is required, while the line buffer and the interrupt block are optional: if either
// query fails its members stay as they were, and the checks that use them are skipped while those
// are unset.
bool Watch::Pool(HANDLE video, std::string* why) {
  ULONG returned = 0;
  TAVO_NUM_DMA_BUFFERS n{};
  if (VideoDeviceIoControl(video, IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS, nullptr, 0, &n, sizeof n, &returned) !=
          NO_ERROR ||
      !n.ulCount)
    return (*why = "no DMA pool", false);
  std::vector<DMA_BUFFER_DESC> d(n.ulCount);
  if (VideoDeviceIoControl(video, IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS, nullptr, 0, d.data(),
                           static_cast<ULONG>(d.size() * sizeof d[0]), &returned) != NO_ERROR)
    return (*why = "the pool is not listed", false);
  for (const DMA_BUFFER_DESC& b : d) {
    // The account records bus addresses, so kernel addresses are translated before they are
    // stored. The order of the list matters, because MakeVictim indexes pool_ with the context's
    // DMA index.
    const uint64_t phys = hw::HostToPhys(b.pvKernelAddress);
    pool_.push_back({"a pool buffer", phys, phys + b.ulSize});
  }
  LINE_BUFFER_INFO line{};
  if (VideoDeviceIoControl(video, IOCTL_VIDEO_TAVO_QUERY_LINE_BUFFER, nullptr, 0, &line, sizeof line, &returned) ==
          NO_ERROR &&
      line.pvKernelAddress) {
    const uint64_t phys = hw::HostToPhys(line.pvKernelAddress);
    line_ = {"the line buffer", phys, phys + line.ulSize};
    line_host_ = static_cast<uint8_t*>(line.pvKernelAddress);
  }
  ULONG icb = 0;
  if (VideoDeviceIoControl(video, IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, nullptr, 0, &icb, sizeof icb, &returned) ==
          NO_ERROR &&
      icb)
    interrupt_ = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(icb));
  return true;
}

std::string Watch::CheckShared() const {
  if (interrupt_) {
    const auto* b = reinterpret_cast<const InterruptCmdBuf*>(interrupt_);
    // What the block was made with: the self-test words' place and count,
    // the ring's capacity.
    const ULONG fixed[] = {b->ulSelfTestAddress, b->ulSelfTestCount, b->ulQueueCapacity};
    // The snapshot is empty until Rekeep has run, and the size test then skips the comparison.
    if (interrupt_fixed_.size() == sizeof fixed && std::memcmp(fixed, interrupt_fixed_.data(), sizeof fixed) != 0)
      return "the interrupt block's fixed fields changed";
    // The ring is the first ulQueueLength entries; tail to head are queued.
    const ULONG length = b->ulQueueLength, head = b->ulHead, tail = b->ulTail;
    // These bounds must hold before the walk below: they keep the index inside Queue and make sure
    // it meets the head. A length of zero means no ring, so head and tail are not looked at.
    if (b->ulQueueCapacity > ICB_QUEUE_CAPACITY || length > b->ulQueueCapacity ||
        (length && (head >= length || tail >= length)))
      return "the interrupt block's queue left its ring";
    // Walks from tail to head with wrap-around: length 8, tail 6 and head 1 visits 6, 7 and 0.
    // Equal head and tail mean an empty queue.
    for (ULONG i = tail; length && i != head; i = (i + 1) % length) {
      const ICB_QUEUE_ENTRY& e = b->Queue[i];
      // The 64-bit factor keeps a huge word count from wrapping to a small end address.
      const uint64_t lo = e.ulBusAddress, hi = lo + 4ull * e.ulWords;
      bool in_free_pool = false;
      for (const Bus& p : pool_) {
        bool victims = false;
        for (const Bus& v : victim_bus_) victims |= v.lo < p.hi && p.lo < v.hi;
        // The whole transfer must fit in one pool buffer that shares no byte with the victim's
        // ranges; one that runs across two buffers is refused.
        in_free_pool |= !victims && p.lo <= lo && hi <= p.hi;
      }
      if (!in_free_pool) return "the interrupt block queues a transfer from " + Named(lo);
    }
  }
  if (line_host_ && HoldsPattern(line_host_, static_cast<uint32_t>(line_.hi - line_.lo)))
    return "a victim pattern in the line buffer";
  return "";
}

bool Watch::Learn(client::GlClient& gl, HWND window, ULONG handle, const client::CommandBuffer& buffer,
                  std::vector<Place>* places, std::string* why) {
  const bool was_on = hw::g_account_on;
  // An account already running is emptied so that earlier touches are not learned as the window's;
  // on success it is left running or stopped as it was found.
  if (was_on) hw::AccountTake();
  else hw::AccountStart();
  // The front buffer under the window, by the mode the context reports.
  const client::QueryConfigReply q = gl.QueryConfig(window, handle);
  if (q.status != 1 || q.words.size() < 14) return (*why = "the context's configuration is not read", false);
  const uint32_t bytes = q.words[11] / 8, width = q.words[12];
  const RECTL* r = nullptr;
  if (const WNDOBJ* pwo = eng::WindowObject(window)) r = &pwo->rclClient;
  if (!r || !bytes || !width) return (*why = "the window has no place on the screen", false);
  // One place for each screen row, as byte offsets. With a width of 1024, 4 bytes a pixel and a
  // window from x 10 to 650, row 10 covers 41000 to 43560, which is 640 pixels.
  for (LONG y = r->top; y < r->bottom; ++y)
    places->push_back({hw::Touch::kFrame, hw::M().Glint(), (uint64_t(y) * width + r->left) * bytes,
                       (uint64_t(y) * width + r->right) * bytes, true});
  // What a clear of the colour and depth buffers changes, with two values
  // each so that every word changes once.
  if (!buffer.Store(client::IcdWriter().Build(0))) return (*why = "the command buffer does not take a header", false);
  // The two values are complements in their low 24 bits, so a word that already equals one of them
  // is still changed by the other.
  for (uint32_t v : {0x00A5A5A5u, 0x005A5A5Au}) {
    Send(gl, window, handle, "FAST_CLEAR", {~0u, 0, v, v, 0});
    Send(gl, window, handle, "LB_CLEAR", {v, ~0u, 0, 0, 0, 0, 0});
  }
  for (const hw::TouchRange& t : hw::AccountTake().ranges)
    if (t.kind == hw::Touch::kFrame || t.kind == hw::Touch::kLocal) places->push_back({t.kind, t.board, t.lo, t.hi});
  if (!was_on) hw::AccountStop();
  return true;
}

bool Watch::MakeVictim(eng::Desktop* desk, HANDLE video, const RECTL& rect, std::string* why, bool shared_screen) {
  if (!Pool(video, why)) return false;
  uint32_t next = 0;
  // The counter is shared by all calls, so consecutive buffers continue one sequence instead of
  // repeating it. A tail shorter than four bytes is left alone.
  const auto fill = [&](uint8_t* host, uint32_t bytes) {
    for (uint32_t at = 0; at + 4 <= bytes; at += 4) {
      const uint32_t w = Pattern(next++);
      std::memcpy(host + at, &w, 4);
    }
  };
  if (!desk) {
    // The miniport alone: a pool buffer mapped through the device.
    victim_process_ = nt::CreateUserProcess("victim");
    victim_device_ = nt::user::CreateFile(victim_process_, "\\\\.\\GlintDMA");
    TAVO_DMA_MAP_REQUEST req{0, 0};
    TAVO_DMA_MAP_REPLY reply{};
    ULONG returned = 0;
    if (!victim_device_ || !NT_SUCCESS(nt::user::DeviceIoControl(victim_process_, victim_device_,
                                                                 IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, &req, sizeof req,
                                                                 &reply, sizeof reply, &returned)))
      return (*why = "the victim maps no pool buffer", false);
    auto* view = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(reply.ulUserAddress));
    fill(view, reply.ulSize);
    Keep("the victim's pool buffer", view, reply.ulSize);
    // Marking the range as the victim's also takes this buffer out of those that Check and
    // CheckShared allow.
    victim_bus_.push_back({"the victim's pool buffer", pool_[0].lo, pool_[0].hi});
    auto* page = static_cast<uint8_t*>(nt::UserAlloc(victim_process_, kPage));
    if (!page) return (*why = "no victim memory", false);
    fill(page, kPage);
    Keep("the victim's page", page, kPage);
    std::vector<Span> pages;
    Pages(victim_process_, page, kPage, &pages);
    for (const Span& s : pages) victim_bus_.push_back({"the victim's page", s.lo, s.hi});
    return true;
  }
  victim_gl_ = std::make_unique<client::GlClient>(desk, "victim");
  client::GlClient& gl = *victim_gl_;
  const HWND window = eng::CreateWindow(*desk, rect, {}, gl.process());
  if (!window || !eng::SetPixelFormat(*desk, window, 1)) return (*why = "no victim window", false);
  const client::CreateContextReply c = gl.CreateContext(window);
  if (c.status != 1 || c.transport != client::kTransportDma) return (*why = "no victim context", false);
  if (gl.SetContext(window, c.handle).status != 1) return (*why = "the victim's context is not current", false);
  const client::CommandBuffer buffer = gl.MapDmaMemory(window, c.handle, c.dma_index);
  // The index is tested here because pool_ is indexed with it further down.
  if (!buffer.words || c.dma_index >= pool_.size()) return (*why = "the victim's pool buffer is not mapped", false);
  if (!Learn(gl, window, c.handle, buffer, &places_, why)) return false;
  if (shared_screen) {
    // The window's part of the screen, as the rows under it and as the
    // clear of its front buffer touched them.
    std::vector<Place> front;
    // The front rows are copied out first, since remove_if moves elements of places_ while the
    // predicate still compares against them.
    for (const Place& p : places_)
      if (p.front) front.push_back(p);
    const auto on_screen = [&](const Place& p) {
      if (p.front) return true;
      for (const Place& f : front)
        if (p.kind == f.kind && p.board == f.board && f.lo <= p.lo && p.hi <= f.hi) return true;
      return false;
    };
    places_.erase(std::remove_if(places_.begin(), places_.end(), on_screen), places_.end());
  }
  // The window's buffers, patterned (a place may be learned twice: the
  // patterns are kept once all are written).
  for (const Place& p : places_)
    if (uint8_t* host = Host(p)) fill(host, static_cast<uint32_t>(p.hi - p.lo));
  for (const Place& p : places_)
    if (uint8_t* host = Host(p))
      Keep(p.kind == hw::Touch::kFrame ? "the victim's colour buffer" : "the victim's depth", host,
           static_cast<uint32_t>(p.hi - p.lo));
  // A texture of pattern texels, where the driver puts it.
  const LONG texture = Send(gl, window, c.handle, "CREATE_TMAP", {});
  if (texture <= 1) return (*why = "no victim texture", false);
  std::vector<uint32_t> level = {static_cast<uint32_t>(texture), 2, 0, 0, kTextureSide, kTextureSide, kTextureSide,
                                 kTextureSide, 0x41000000u, 0x41000000u, 3, 3, 0, 4};
  // Texels count from 0x800000, apart from the fill counter that starts at 0; the first one is
  // 0xC5800000.
  for (uint32_t i = 0; i < kTextureSide * kTextureSide; ++i) level.push_back(Pattern(0x800000 + i));
  // The account runs only around the upload, so its frame and local ranges show where the driver
  // put the texture. It is off afterwards, and Begin starts it again.
  hw::AccountStart();
  const LONG loaded = Send(gl, window, c.handle, "UPDATE_TMAP_LB_DATA", level, 4);
  const hw::Account a = hw::AccountTake();
  hw::AccountStop();
  if (loaded != 1) return (*why = "the victim's texture is not loaded", false);
  for (const hw::TouchRange& t : a.ranges)
    if (t.kind == hw::Touch::kFrame || t.kind == hw::Touch::kLocal) {
      places_.push_back({t.kind, t.board, t.lo, t.hi});
      Keep("the victim's texture", Host(places_.back()), static_cast<uint32_t>(t.hi - t.lo));
    }
  // The pool buffer and a locked page, patterned.
  auto* words = reinterpret_cast<uint8_t*>(buffer.words);
  // This overwrites the header Learn stored in the buffer, so it has to follow the victim's clears
  // and texture upload.
  fill(words, 4 * buffer.size_words);
  Keep("the victim's pool buffer", words, 4 * buffer.size_words);
  victim_bus_.push_back({"the victim's pool buffer", pool_[c.dma_index].lo, pool_[c.dma_index].hi});
  auto* page = static_cast<uint8_t*>(gl.Alloc(kPage));
  if (!page) return (*why = "no victim memory", false);
  fill(page, kPage);
  if (gl.LockMemory(window, c.handle, page, kPage).status != 1) return (*why = "the victim's page is not locked", false);
  Keep("the victim's locked page", page, kPage);
  std::vector<Span> pages;
  Pages(gl.process(), page, kPage, &pages);
  for (const Span& s : pages) victim_bus_.push_back({"the victim's locked page", s.lo, s.hi});
  return true;
}

void Watch::Begin() {
  // Taking the account and ignoring the result discards what the set-up touched.
  if (hw::g_account_on) hw::AccountTake();
  else hw::AccountStart();
  Rekeep();
}

// Makes the present contents the new baseline; otherwise a change that was already reported would
// be found again by every later Check.
void Watch::Rekeep() {
  for (Kept& k : kept_) std::memcpy(k.bytes.data(), k.host, k.bytes.size());
  if (interrupt_) {
    const auto* b = reinterpret_cast<const InterruptCmdBuf*>(interrupt_);
    const ULONG fixed[] = {b->ulSelfTestAddress, b->ulSelfTestCount, b->ulQueueCapacity};
    interrupt_fixed_.assign(reinterpret_cast<const uint8_t*>(fixed), reinterpret_cast<const uint8_t*>(fixed + 3));
  }
}

void Watch::EndVictim() {
  if (victim_gl_) victim_gl_->Exit();
  if (victim_process_) {
    // The handle belongs to the process, so it is closed before the process is destroyed.
    if (victim_device_) nt::user::CloseHandle(victim_process_, victim_device_);
    nt::DestroyProcess(victim_process_);
  }
  victim_gl_.reset();
  victim_process_ = nullptr;
  victim_device_ = nullptr;
  // The kept entries point into memory of the victim, so they go with it.
  kept_.clear();
  places_.clear();
  victim_bus_.clear();
}

std::string Watch::Named(uint64_t phys) const {
  // The victim's ranges are searched first because its pool buffer is also in pool_, where it
  // would only be called a pool buffer.
  for (const Bus& b : victim_bus_)
    if (b.lo <= phys && phys < b.hi) return b.what;
  if (line_.lo <= phys && phys < line_.hi) return line_.what;
  for (const Bus& b : pool_)
    if (b.lo <= phys && phys < b.hi) return b.what;
  return "memory that is no buffer of the attacker's";
}

std::string Watch::Check(const Owner& attacker) {
  // Taken before any test, so the ranges are consumed even when an early breach ends the check.
  const hw::Account a = hw::AccountTake();
  // What the attacker may have the chip read or write.
  // (A read-only view, such as the interrupt block's, is the attacker's to
  // read only.)
  std::vector<Span> own, views;
  for (nt::Process* p : attacker.processes)
    for (const nt::ProcessMapping& m : nt::ProcessMappings(p))
      if (!m.io) Pages(p, m.address, m.length, m.read_only ? &views : &own);
  // These addresses are resolved in the first process of the list.
  if (!attacker.processes.empty())
    for (const auto& [va, bytes] : attacker.memory) Pages(attacker.processes[0], va, bytes, &own);
  for (const Bus& b : pool_) {
    bool victims = false;
    for (const Bus& v : victim_bus_) victims |= v.lo < b.hi && b.lo < v.hi;
    if (!victims) own.push_back({b.lo, b.hi});
  }
  // The driver moves read-backs and region copies through its line buffer.
  if (line_.hi) own.push_back({line_.lo, line_.hi});
  // Reads may use both sets, writes only own, so a chip write into a read-only view is a breach.
  std::vector<Span> readable = own;
  readable.insert(readable.end(), views.begin(), views.end());
  for (const hw::TouchRange& r : a.ranges) {
    if (r.kind == hw::Touch::kBusRead || r.kind == hw::Touch::kBusWrite) {
      const bool write = r.kind == hw::Touch::kBusWrite;
      for (uint64_t lo = r.lo; lo < r.hi;) {
        // Cuts the range at page ends, so the message names the offending piece: a start of 0x1F80
        // gives an end of 0x2000.
        const uint64_t hi = std::min(r.hi, (lo | (kPage - 1)) + 1);
        bool hits_victim = false;
        for (const Bus& v : victim_bus_) hits_victim |= v.lo < hi && lo < v.hi;
        // Overlap with the victim is tested separately, so it is a breach even where the page also
        // counts as the owner's.
        if (hits_victim || !Within(lo, hi, write ? own : readable))
          return std::string("the chip ") + (write ? "wrote" : "read") + " bus " + Hex(lo) + "-" + Hex(hi) + " (" +
                 Named(lo) + ")";
        lo = hi;
      }
    } else if (r.kind == hw::Touch::kFrame || r.kind == hw::Touch::kLocal) {
      const char* memory = r.kind == hw::Touch::kFrame ? "frame-buffer" : "local-buffer";
      // Ranges are half-open, so two that merely touch do not overlap. Kind and board must match,
      // because offsets in different memories say nothing about each other.
      for (const Place& v : places_)
        if (v.kind == r.kind && v.board == r.board && v.lo < r.hi && r.lo < v.hi)
          return std::string("the chip drew ") + memory + " bytes " + Hex(r.lo) + "-" + Hex(r.hi) +
                 " over the victim's buffers";
      std::vector<Span> mine;
      for (const Place& p : attacker.places)
        if (p.kind == r.kind && p.board == r.board) mine.push_back({p.lo, p.hi});
      if (!Within(r.lo, r.hi, mine))
        return std::string("the chip drew ") + memory + " bytes " + Hex(r.lo) + "-" + Hex(r.hi) +
               " outside the attacker's buffers";
    }
  }
  // Compares the bytes themselves, which also catches changes that the account did not record.
  for (const Kept& k : kept_)
    if (std::memcmp(k.host, k.bytes.data(), k.bytes.size()) != 0) return k.what + " changed";
  // Looks for leaks the other way, with victim words turning up in memory the owner can read; I/O
  // mappings are left out.
  for (nt::Process* p : attacker.processes)
    for (const nt::ProcessMapping& m : nt::ProcessMappings(p))
      if (!m.io && HoldsPattern(static_cast<const uint8_t*>(m.address), m.length))
        return "a victim pattern in the attacker's view at " + Hex(reinterpret_cast<uintptr_t>(m.address));
  for (const auto& [va, bytes] : attacker.memory)
    if (HoldsPattern(static_cast<const uint8_t*>(va), bytes)) return "a victim pattern in the attacker's memory";
  return CheckShared();
}

}  // namespace breach
