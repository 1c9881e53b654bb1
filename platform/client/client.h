// User mode as the simulator and the tests see it: a client process that
// reaches the display driver through the escape path, as an application's
// escape call does, and what the stand-in client graphics library image
// (vxrlib.sys, loaded by the display driver through EngLoadImage) saw.
//
//   client::Process p(&desktop);           a user process over a desktop
//   p.Escape(code, in, &out, cjOut)         ExtEscape: DrvEscape in the
//                                           process's context, input copied
//                                           in, output copied back
//   p.DrawEscape(code, in)                  DrawEscape: DrvDrawEscape with a
//                                           clip of the whole screen
//   p.LoadLibrary("vxrlib.sys"), p.CallLibrary(in), p.UnloadLibrary()
//                                           the client-library escapes
//   client::Library()                       the image's records (they live in
//                                           the platform, so they outlive
//                                           the image), cleared with the
//                                           machine or by ResetLibrary()
//   client::LibraryBehaviour()              the statuses the image answers
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "winddi.h"

namespace eng {
class Desktop;
}
namespace nt {
struct Process;
}

namespace client {

// Escape codes of the client-library loader.
constexpr ULONG kEscLibraryLoad = 0x10000, kEscLibraryQuery = 0x10001, kEscLibraryUnload = 0x10002,
                kEscLibraryCall = 0x10003, kEscLibrarySetup = 0x10004, kEscLibraryRelease = 0x10005;
constexpr ULONG kLibraryReRegister = 0x10006;  // the code of a re-registration call
// The standard name of the client graphics library image.
inline constexpr const char kLibraryName[] = "vxrlib.sys";

class Process {
 public:
  explicit Process(eng::Desktop* desktop, const std::string& name = "client");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The result of the escape; the error the driver set is LastError().
  ULONG Escape(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr, ULONG cj_out = 0);
  ULONG DrawEscape(ULONG code, const std::vector<uint8_t>& in);
  ULONG LastError() const { return last_error_; }

  // QUERYESCSUPPORT through either entry.
  ULONG Supports(ULONG code, bool draw);
  // Load by name (the name and its terminator as the input).
  ULONG LoadLibrary(const std::string& name);
  // Load with set-up: the input is the set-up record, its size word
  // first, the name after it.
  ULONG LoadLibraryWithSetup(const std::string& name);
  ULONG CallLibrary(const std::vector<uint8_t>& in, bool draw = true);
  ULONG UnloadLibrary(bool setup_variant = false);

  nt::Process* process() const { return process_; }

 private:
  eng::Desktop* desktop_;
  nt::Process* process_;
  ULONG last_error_ = 0;
};

// The little-endian bytes of 32-bit words, and one word of a buffer.
std::vector<uint8_t> Words(std::initializer_list<ULONG> words);
ULONG Word(const std::vector<uint8_t>& bytes, size_t at);

// ---- The stand-in client graphics library --------------------------------

struct LibraryCall {
  ULONG code = 0;
  ULONG cj = 0;
  bool device_surface = false;  // the SURFOBJ has the driver's PDEV
  std::vector<uint8_t> in;      // the first bytes of the input (at most 64)
  ULONG result = 0;
};

struct LibrarySetup {
  ULONG record_size = 0;  // the first word of the record or escape input
  ULONG boards = 0;
  ULONG result = 0;
};

// What one board's hardware-description copy showed the library.
struct LibraryBoard {
  bool handle = false;             // the handle query gave a copy
  bool owner_is_pdev = false;      // board 0's copy names the PDEV it was given
  std::array<uint8_t, 128> guiext{};
  bool have_guiext = false;
  ULONG callbacks[5] = {};         // GetBoard, ReleaseBoard, AllocOffscreen, FreeOffscreen, GetOffscreenPos
  ULONG hdw_words[3][2] = {};      // HDW bytes 0x80 and 0x84 of each device
};

// The records are bounded however long a run is: of the calls and the
// set-ups the latest kLibraryRecordsKept are kept (the counts count them
// all), of the faults the first kLibraryRecordsKept.
constexpr size_t kLibraryRecordsKept = 256;

struct LibraryRecords {
  uint32_t images_started = 0, images_stopped = 0;  // the image's load and unload
  uintptr_t critical_entry = 0, setup_entry = 0;    // the image's two exports
  std::vector<LibraryCall> calls;      // the latest, oldest first
  uint64_t call_count = 0;             // every call
  std::vector<LibrarySetup> setups;    // the latest, oldest first
  uint64_t setup_count = 0;            // every set-up
  std::vector<LibraryBoard> boards;    // of the last set-up
  bool out_of_range_refused = false;   // the handle query refused the board count and -1
  std::array<uint8_t, 24> memory{};    // the memory description (TavoGetMem)
  bool have_memory = false;
  std::array<uint8_t, 56> xghw{};      // XGhw (TavoGetGHW)
  bool have_xghw = false;
  ULONG flush_result = ~0u;            // TavoFlush
  // Every layout check that failed, as text; XGhw's apart (see xghw_faults).
  std::vector<std::string> faults;
  std::vector<std::string> xghw_faults;
};

struct LibraryAnswers {
  ULONG load = 0;      // CriticalErrorHandler with the load record
  ULONG call = 0;      // with any other code
  ULONG setup = 0;     // SetupCriticalErrorHandler
};

LibraryRecords& Library();
LibraryAnswers& LibraryBehaviour();
void ResetLibrary();

}  // namespace client
