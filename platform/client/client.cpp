// The client process and the records of the stand-in client graphics
// library (see client.h).
#include "client/client.h"

#include <cstring>
#include <mutex>

#include "engsim.h"
#include "hw/machine.h"
#include "ntsim.h"

namespace client {

namespace {

// Reset goes through ResetLibrary, which finds the store again through S(), so it acts on the
// store registered with hw::StandIns().
struct Store : hw::StandInState {
  // Recursive, so a thread that already holds it can enter ResetLibrary without deadlock.
  std::recursive_mutex lock;
  LibraryRecords records;
  LibraryAnswers answers;
  void Reset() override { ResetLibrary(); }
};

Store& S() {
  // The lookup runs once and its address is kept, so the registered store has to stay where it is
  // for the rest of the run.
  static auto* s = &hw::StandIns().Get<Store>(hw::StandIn::kClientLibrary);
  return *s;
}

}  // namespace

hw::StandInState* MakeLibraryState() { return new Store; }

namespace {

// Leaves skip zero bytes for the caller to fill, then the name and its terminator: "ab" with skip
// 4 gives 7 bytes.
std::vector<uint8_t> NameBytes(const std::string& name, size_t skip) {
  std::vector<uint8_t> b(skip, 0);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return b;
}

}  // namespace

LibraryRecords& Library() { return S().records; }
LibraryAnswers& LibraryBehaviour() { return S().answers; }

void ResetLibrary() {
  std::lock_guard g(S().lock);
  // The image's start and its exports stay what they are while it is loaded.
  const LibraryRecords old = S().records;
  // Assigning a fresh struct clears every field, so a new field that must survive a reset has to
  // be copied back from old below.
  S().records = LibraryRecords{};
  S().records.images_started = old.images_started;
  S().records.images_stopped = old.images_stopped;
  S().records.critical_entry = old.critical_entry;
  S().records.setup_entry = old.setup_entry;
  S().answers = LibraryAnswers{};
}

std::vector<uint8_t> Words(std::initializer_list<ULONG> words) {
  std::vector<uint8_t> b(words.size() * 4);
  size_t i = 0;
  for (ULONG v : words) std::memcpy(&b[4 * i++], &v, 4);
  return b;
}

// The offset counts bytes, not words. A word that would run past the end reads as 0, so 6 bytes
// hold a word at 2 but none at 4.
ULONG Word(const std::vector<uint8_t>& bytes, size_t at) {
  ULONG v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, &bytes[at], 4);
  return v;
}

Process::Process(eng::Desktop* desktop, const std::string& name)
    : desktop_(desktop), process_(nt::CreateUserProcess(name)) {}

Process::~Process() {
  if (process_) nt::DestroyProcess(process_);
}

ULONG Process::Escape(ULONG code, const std::vector<uint8_t>& in, std::vector<uint8_t>* out, ULONG cj_out) {
  if (out) out->assign(cj_out, 0);
  // Cleared first, so that last_error_ can only come from this call.
  eng::ClearLastError();
  const ULONG r = desktop_->Escape(process_, code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                                   out && cj_out ? out->data() : nullptr, out ? cj_out : 0);
  last_error_ = eng::LastError();
  return r;
}

ULONG Process::DrawEscape(ULONG code, const std::vector<uint8_t>& in) {
  eng::ClearLastError();
  const ULONG r =
      desktop_->DrawEscape(process_, code, nullptr, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()));
  last_error_ = eng::LastError();
  return r;
}

// Support is asked through the same entry the code would use, as the two entries may answer
// differently.
ULONG Process::Supports(ULONG code, bool draw) {
  return draw ? DrawEscape(QUERYESCSUPPORT, Words({code})) : Escape(QUERYESCSUPPORT, Words({code}));
}

ULONG Process::LoadLibrary(const std::string& name) { return DrawEscape(kEscLibraryLoad, NameBytes(name, 0)); }

ULONG Process::LoadLibraryWithSetup(const std::string& name) {
  std::vector<uint8_t> in = NameBytes(name, 4);
  const ULONG size = static_cast<ULONG>(in.size());
  // The size word counts itself and the terminator: "vxrlib.sys" gives 4 + 10 + 1 = 15.
  std::memcpy(in.data(), &size, 4);
  return DrawEscape(kEscLibrarySetup, in);
}

ULONG Process::CallLibrary(const std::vector<uint8_t>& in, bool draw) {
  return draw ? DrawEscape(kEscLibraryCall, in) : Escape(kEscLibraryCall, in);
}

ULONG Process::UnloadLibrary(bool setup_variant) {
  return DrawEscape(setup_variant ? kEscLibraryRelease : kEscLibraryUnload, {});
}

}  // namespace client
