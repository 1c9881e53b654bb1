#include "hw/glint_account.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <tuple>

#include "hw/board.h"
#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/region.h"

namespace hw {

bool g_account_on = false;

namespace {

// A board memory and its copy as of the last comparison.
struct Copy {
  const Board* board = nullptr;
  Touch kind = Touch::kFrame;
  const u8* host = nullptr;
  u32 bytes = 0;
  std::vector<u8> shadow;
};

struct State {
  std::vector<TouchRange> ranges;  // in the order recorded; merged with the last of its kind
  std::vector<Copy> copies;
};

State& S() {
  static State* s = new State;
  return *s;
}

void Record(Touch kind, const Board* board, u64 lo, u64 hi) {
  std::vector<TouchRange>& r = S().ranges;
  // A run of one unit comes in order: merging with the newest range of the
  // same kind keeps a transfer one range.
  for (auto it = r.rbegin(); it != r.rend() && it - r.rbegin() < 4; ++it) {
    if (it->kind != kind || it->board != board || lo > it->hi || hi < it->lo) continue;
    it->lo = std::min(it->lo, lo);
    it->hi = std::max(it->hi, hi);
    return;
  }
  r.push_back({kind, board, lo, hi});
}

// The memories of the machine's GLINT boards that the models draw into.
std::vector<Copy> Memories() {
  std::vector<Copy> out;
  for (const auto& b : M().boards) {
    if (b->kind != BoardKind::kGlint) continue;
    // A flash BIOS board keeps its frame buffer in the overlay's cells.
    const GlintBoardModel* model = GlintModel(b.get());
    if (model && model->rom_frame_buffer)
      out.push_back({b.get(), Touch::kFrame, model->rom_frame_buffer->cells.data(),
                     static_cast<u32>(model->rom_frame_buffer->cells.size()), {}});
    else if (b->frame_buffer && b->frame_buffer->host())
      out.push_back({b.get(), Touch::kFrame, b->frame_buffer->host(), b->frame_buffer->installed(), {}});
    if (b->local_buffer && b->local_buffer->host())
      out.push_back({b.get(), Touch::kLocal, b->local_buffer->host(), b->local_buffer->installed(), {}});
  }
  return out;
}

bool SameMemories(const std::vector<Copy>& a, const std::vector<Copy>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].board != b[i].board || a[i].host != b[i].host || a[i].bytes != b[i].bytes || a[i].kind != b[i].kind)
      return false;
  return true;
}

void CopyAfresh() {
  S().copies = Memories();
  for (Copy& c : S().copies) c.shadow.assign(c.host, c.host + c.bytes);
}

// Whether a block of whole 16-byte groups differs from its copy: the pass
// over every board memory at each collect, in vector registers and free of
// the sanitizer's per-access checks (both blocks lie within their memories).
__attribute__((target("sse2"), no_sanitize("address", "undefined"))) bool Differs(const u8* a, const u8* b, u32 n) {
  __m128i any = _mm_setzero_si128();
  for (u32 i = 0; i + 16 <= n; i += 16)
    any = _mm_or_si128(any, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// Words that differ from the copy become ranges; the copy follows.
void Compare(Copy& c) {
  constexpr u32 kBlock = 4096;
  u8* shadow = c.shadow.data();
  for (u32 at = 0; at < c.bytes; at += kBlock) {
    const u32 n = std::min(kBlock, c.bytes - at);
    // Memories are whole pages: a block is whole groups.
    if (!Differs(c.host + at, shadow + at, n)) continue;
    u32 run = 0;
    bool open = false;
    for (u32 w = 0; w < n; w += 4) {
      const bool differs = std::memcmp(c.host + at + w, shadow + at + w, std::min(4u, n - w)) != 0;
      if (differs && !open) run = w, open = true;
      if (!differs && open) Record(c.kind, c.board, at + run, at + w), open = false;
    }
    if (open) Record(c.kind, c.board, at + run, at + n);
    std::memcpy(shadow + at, c.host + at, n);
  }
}

}  // namespace

bool Account::Meets(Touch kind, u64 lo, u64 hi, const Board* board) const {
  for (const TouchRange& r : ranges)
    if (r.kind == kind && (!board || r.board == board) && r.lo < hi && lo < r.hi) return true;
  return false;
}

u64 Account::Bytes(Touch kind) const {
  u64 n = 0;
  for (const TouchRange& r : ranges)
    if (r.kind == kind) n += r.hi - r.lo;
  return n;
}

void AccountStart() {
  S().ranges.clear();
  CopyAfresh();
  g_account_on = true;
}

void AccountStop() {
  g_account_on = false;
  S().ranges.clear();
  S().copies.clear();
}

void AccountCollect() {
  if (!g_account_on) return;
  if (!SameMemories(S().copies, Memories())) {
    CopyAfresh();
    return;
  }
  for (Copy& c : S().copies) Compare(c);
}

Account AccountTake() {
  AccountCollect();
  Account a;
  a.ranges.swap(S().ranges);
  // By kind, board and address, with the ranges that meet joined.
  std::sort(a.ranges.begin(), a.ranges.end(), [](const TouchRange& x, const TouchRange& y) {
    return std::tie(x.kind, x.board, x.lo) < std::tie(y.kind, y.board, y.lo);
  });
  std::vector<TouchRange> joined;
  for (const TouchRange& r : a.ranges) {
    if (!joined.empty() && joined.back().kind == r.kind && joined.back().board == r.board && r.lo <= joined.back().hi)
      joined.back().hi = std::max(joined.back().hi, r.hi);
    else
      joined.push_back(r);
  }
  a.ranges.swap(joined);
  return a;
}

void AccountBus(Touch kind, u32 phys, u32 bytes) { Record(kind, nullptr, phys, u64(phys) + bytes); }

}  // namespace hw
