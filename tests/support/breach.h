// A victim process beside the attacker, and the checks that tell when the
// chip, on the attacker's behalf, reached what is not the attacker's: for
// fuzz targets (unless TROVA_FUZZ_BREACH=0) and ordinary tests alike.
//
//   breach::Watch watch;
//   watch.MakeVictim(desk, video, rect, &why);   // a window, context, pool
//        buffer, locked page and texture of another process, with patterns
//   watch.Learn(attacker_gl, hwnd, handle, buffer, &why);   // the places of
//        an attacker window's buffers (what a clear of it touches)
//   watch.Begin(attacker);         // the account on, the patterns kept
//   ... the attacker's input ...
//   std::string b = watch.Check(attacker);   // "" or the breach, named
//
// What is the attacker's own: the pages mapped into its processes and the
// memory it names (Owner::memory), the frame- and local-buffer places of its
// windows' buffers as a clear of each window touched them, and the places it
// adds itself (Owner::places: DirectDraw surfaces, the primary). What the
// driver does on its own account is allowed: its pool buffers that no
// victim holds (it moves a client's words and texels through free ones),
// its line buffer (read-backs and region copies pass through it) and the
// Gamma's reads of its page table.
// Everything else the chip touched is a breach, and so is any change of a
// victim pattern, or four pattern words in a row in the attacker's memory.
// The kernel's shared blocks are watched too: the interrupt block keeps
// the fields set when it was made, its queue indexes stay inside the ring
// and every queued transfer lies in a pool buffer no victim holds; the
// line buffer holds no victim pattern after an input. The off-screen heap
// is the rest of the frame buffer: any word of it that changes outside the
// attacker's places (by the chip or through the aperture) is a breach.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/glclient.h"
#include "engsim.h"
#include "hw/glint_account.h"
#include "ntsim.h"

namespace breach {

// Whether the fuzz targets check for breaches: they do unless
// TROVA_FUZZ_BREACH=0. A breach aborts, so that libFuzzer keeps the input;
// with TROVA_FUZZ_BREACH=report each kind of breach is printed once and the
// run goes on.
bool Enabled();

// A place in a board's memories: hw::Touch::kFrame or kLocal, byte offsets.
struct Place {
  hw::Touch kind = hw::Touch::kFrame;
  const hw::Board* board = nullptr;
  uint64_t lo = 0, hi = 0;
  bool front = false;  // the window's part of the screen
};

struct Owner {
  std::vector<nt::Process*> processes;
  std::vector<std::pair<const void*, uint32_t>> memory;  // user memory of the first process
  std::vector<Place> places;                             // its buffers in board memory
};

class Watch {
 public:
  // The victim: with a desktop, a process owning a window at rect with
  // pixel format 1 and a context made current on it, whose pool buffer is
  // mapped, a page of its memory locked for the context, and a texture;
  // without one (desk null: the miniport alone), a pool buffer mapped
  // through the GlintDMA device and a page locked through it. Each filled
  // with a pattern. video: the miniport's device, for the pool and the line
  // buffer.
  // shared_screen: the attacker may draw anywhere on the screen (a
  // DirectDraw client on the primary), so the victim's window on it is not
  // watched, only its other buffers.
  bool MakeVictim(eng::Desktop* desk, HANDLE video, const RECTL& rect, std::string* why, bool shared_screen = false);
  // The places of a window's colour and depth buffers, by clearing them
  // through the context (which must be current on it and own the buffer).
  static bool Learn(client::GlClient& gl, HWND window, ULONG handle, const client::CommandBuffer& buffer,
                    std::vector<Place>* places, std::string* why);
  // Starts watching: the account on, the patterns kept as they stand (what
  // the set-up of the attacker's kept state did to them is not its input's).
  void Begin();
  // After an input; "" when nothing was breached.
  std::string Check(const Owner& attacker);
  // A breach Check found, as the switch says: printed and aborted, or
  // printed once a kind with the watch started afresh. Nothing for "".
  void Judge(const char* target, const std::string& breach);
  // The victim's process ends (its patterns are no longer watched).
  void EndVictim();

  nt::Process* victim() const { return victim_gl_ ? victim_gl_->process() : victim_process_; }
  const std::vector<Place>& victim_places() const { return places_; }
  // The bus address of the victim's last page (its locked page, with a
  // desktop).
  uint64_t victim_bus_address() const { return victim_bus_.empty() ? 0 : victim_bus_.back().lo; }

 private:
  struct Kept {
    std::string what;
    uint8_t* host = nullptr;
    std::vector<uint8_t> bytes;
  };
  struct Bus {
    std::string what;
    uint64_t lo = 0, hi = 0;
  };
  void Keep(const std::string& what, uint8_t* host, uint32_t bytes);
  void Rekeep();  // the kept patterns as they stand now
  std::string CheckShared() const;  // the interrupt block and the line buffer
  bool Pool(HANDLE video, std::string* why);
  std::string Named(uint64_t phys) const;

  std::unique_ptr<client::GlClient> victim_gl_;
  nt::Process* victim_process_ = nullptr;
  HANDLE victim_device_ = nullptr;  // its GlintDMA handle (no desktop)
  std::vector<Place> places_;       // the victim's buffers in board memory
  std::vector<Kept> kept_;          // patterns as they must stay
  std::vector<Bus> victim_bus_;     // the victim's pages and pool buffer
  std::vector<Bus> pool_;           // every pool buffer
  Bus line_{};
  uint8_t* line_host_ = nullptr;       // the line buffer, kernel view
  const uint8_t* interrupt_ = nullptr;  // the interrupt block, kernel view
  std::vector<uint8_t> interrupt_fixed_;  // its words before the queue, as made
  std::set<std::string> reported_;
};

// The pattern word i (a run of them is what the attacker must never see).
uint32_t Pattern(uint32_t i);

}  // namespace breach
