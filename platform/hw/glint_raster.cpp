#include "hw/glint_raster.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <iterator>
#include <utility>

#include "hw/glint.h"
#include "hw/glint_ptexblit.h"
#include "hw/glint_tags.h"
#include "hw/physmem.h"

namespace hw {

using namespace gtag;

namespace {

constexpr u32 kMaxCount = 0x10000;

constexpr u32 PixMask(u32 bytes) { return bytes >= 4 ? ~0u : (1u << (8 * bytes)) - 1; }

// Shortcut: the bytes of 8 one-byte fragments that the bits of a mask
// byte switch on (bit t the fragment t ^ flip), as a 64-bit word of byte
// masks, for flip 0 and 7; and the bits set in a byte.
struct RowMasks {
  u64 m[2][256];
};
constexpr RowMasks MakeRowMasks() {
  RowMasks r{};
  for (u32 f = 0; f < 2; ++f)
    for (u32 b = 0; b < 256; ++b)
      for (u32 t = 0; t < 8; ++t)
        if (b >> t & 1) r.m[f][b] |= u64(0xFF) << (8 * (t ^ (f ? 7 : 0)));
  return r;
}
constexpr RowMasks kRowMasks = MakeRowMasks();
struct BitCounts {
  u8 n[256];
};
constexpr BitCounts MakeBitCounts() {
  BitCounts r{};
  for (u32 b = 0; b < 256; ++b) r.n[b] = static_cast<u8>(std::popcount(b));
  return r;
}
constexpr BitCounts kBitCounts = MakeBitCounts();

// Shortcut: a line's 8 one-byte fragments at p, those of the set bits of
// the mask byte b (masks: kRowMasks for the walk's flip) replaced by the
// colour's byte (pattern: in all 8 bytes); the fragments drawn.
[[gnu::always_inline]] inline u32 MaskedRow(u8* p, u32 b, const u64* masks, u64 pattern) {
  const u64 m = masks[b];
  u64 v;
  std::memcpy(&v, p, 8);
  v = (v & ~m) | (pattern & m);
  std::memcpy(p, &v, 8);
  return kBitCounts.n[b];
}

// KeptGlyphRun's most words (GlyphRows<1>'s byte counts take 2 a word).
constexpr u32 kGlyphRunWords = 127;

// Shortcut: the bit of its line's mask byte that each of a line's 8
// fragments takes (fragment t bit t ^ flip), for flip 0 and 7, in lanes of
// the fragments' size: one-byte fragments two lines to 16 bytes, two-byte
// ones a line.
template <class T>
struct RowBitLanes {
  alignas(16) T lane[2][16 / sizeof(T)];
};
template <class T>
constexpr RowBitLanes<T> MakeRowBitLanes() {
  RowBitLanes<T> r{};
  constexpr u32 n = std::size(r.lane[0]);
  for (u32 f = 0; f < 2; ++f)
    for (u32 i = 0; i < n; ++i) r.lane[f][i] = static_cast<T>(1u << ((i % 8) ^ (f ? 7 : 0)));
  return r;
}
constexpr RowBitLanes<u8> kRowBits8 = MakeRowBitLanes<u8>();
constexpr RowBitLanes<u16> kRowBits16 = MakeRowBitLanes<u16>();

[[gnu::always_inline]] inline __m128i Load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
// v with the lanes of mask replaced by pattern's.
[[gnu::always_inline]] inline __m128i Blend(__m128i v, __m128i pattern, __m128i mask) {
  return _mm_xor_si128(v, _mm_and_si128(_mm_xor_si128(v, pattern), mask));
}
// The 4 lanes of a bit-mask word's bytes each 4 times: dword i byte i's.
[[gnu::always_inline]] inline __m128i WordBytes(u32 w) {
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(w));
  x = _mm_unpacklo_epi8(x, x);
  return _mm_unpacklo_epi16(x, x);
}

// Shortcut: the 4 lines of 8 fragments of kBytes bytes, a step of bytes
// apart (a whole line at least, so they do not overlap), that the bytes of
// a bit-mask word switch on (byte i line i, bit t of a byte the fragment t
// ^ flip), the fragments of the set bits replaced by the colour and those
// of the clear ones left as they are; the fragments drawn counted in lanes
// (a line's mask less: 0 or all ones, -1). Four-byte fragments gain
// nothing this way (a glyph's lines are sparse): they go bit by bit.
template <u32 kBytes>
struct GlyphRows;

// A double at any byte address, of any object (the frame buffer's bytes).
using UnalignedDouble [[gnu::aligned(1), gnu::may_alias]] = double;

template <>
struct GlyphRows<1> {
  __m128i bits, pattern, counts = _mm_setzero_si128();
  GlyphRows(u32 flip, u32 colour)
      : bits(Load16(kRowBits8.lane[flip ? 1 : 0])), pattern(_mm_set1_epi8(static_cast<char>(colour))) {}
  // Two lines to 16 bytes: 8 at p and 8 at q.
  [[gnu::always_inline]] void Two(u8* p, u8* q, __m128i mask) const {
    __m128d v = _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                             reinterpret_cast<const double*>(q));
    const __m128i t = Blend(_mm_castpd_si128(v), pattern, mask);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), t);
    // The high half as _mm_storeh_pd stores it (movhpd), through a type
    // that may lie at any byte: the frame buffer's lines have no alignment.
    *reinterpret_cast<UnalignedDouble*>(q) = reinterpret_cast<__v2df>(_mm_castsi128_pd(t))[1];
  }
  [[gnu::always_inline]] void Word(u8* p, i32 step, u32 w) {
    const __m128i x = WordBytes(w);
    const __m128i m01 = _mm_cmpeq_epi8(_mm_and_si128(_mm_unpacklo_epi32(x, x), bits), bits);
    const __m128i m23 = _mm_cmpeq_epi8(_mm_and_si128(_mm_unpackhi_epi32(x, x), bits), bits);
    Two(p, p + step, m01);
    Two(p + 2 * step, p + 3 * step, m23);
    counts = _mm_sub_epi8(_mm_sub_epi8(counts, m01), m23);
  }
  u32 Drawn() const {
    const __m128i s = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<u32>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
  }
};

template <>
struct GlyphRows<2> {
  __m128i bits, pattern, counts = _mm_setzero_si128();
  GlyphRows(u32 flip, u32 colour)
      : bits(Load16(kRowBits16.lane[flip ? 1 : 0])), pattern(_mm_set1_epi16(static_cast<short>(colour))) {}
  template <int kLine>
  [[gnu::always_inline]] void Line(u8* p, __m128i x) {
    const __m128i mask = _mm_cmpeq_epi16(_mm_and_si128(_mm_shuffle_epi32(x, kLine * 0x55), bits), bits);
    Store16(p, Blend(Load16(p), pattern, mask));
    counts = _mm_sub_epi16(counts, mask);
  }
  [[gnu::always_inline]] void Word(u8* p, i32 step, u32 w) {
    const __m128i x = WordBytes(w);
    Line<0>(p, x);
    Line<1>(p + step, x);
    Line<2>(p + 2 * step, x);
    Line<3>(p + 3 * step, x);
  }
  u32 Drawn() const {
    __m128i s = _mm_madd_epi16(counts, _mm_set1_epi16(1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<u32>(_mm_cvtsi128_si32(s));
  }
};

// The set bits of a word, inline (std::popcount without the instruction
// is a library call).
[[gnu::always_inline]] inline u32 WordBits(u32 v) {
  v -= (v >> 1) & 0x55555555u;
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

template <>
struct GlyphRows<4> {
  u32 flip, colour, drawn = 0;
  GlyphRows(u32 f, u32 c) : flip(f), colour(c) {}
  [[gnu::always_inline]] void Word(u8* p, i32 step, u32 w) {
    // The word's fragments counted at once (no counter in the loop's
    // registers).
    drawn += WordBits(w);
    for (; w; w >>= 8, p += step)
      for (u32 bits = w & 0xFF; bits; bits &= bits - 1)
        std::memcpy(p + 4 * (static_cast<u32>(std::countr_zero(bits)) ^ flip), &colour, 4);
  }
  u32 Drawn() const { return drawn; }
};

// A bit-mask word as the walk takes it: the bytes of each half swapped
// (swap bit 0), the halves swapped (bit 1), then inverted.
[[gnu::always_inline]] inline u32 OrderedMask(u32 w, u32 swap, bool invert) {
  if (swap & 1) w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
  if (swap & 2) w = (w << 16) | (w >> 16);
  return invert ? ~w : w;
}

// The byte lanes of a 32-bit memory word that a pixel at byte address a covers.
inline u32 Lane(u32 word, u64 a, u32 bytes) {
  const u32 shift = 8 * static_cast<u32>(a & 3);
  if (shift == 0) return word & PixMask(bytes);
  const u64 twice = u64(word) << 32 | word;
  return static_cast<u32>(twice >> shift) & PixMask(bytes);
}

inline u32 Load(const u8* p, u32 bytes) {
  u32 v = 0;
  switch (bytes) {
    case 1: return *p;
    case 2: std::memcpy(&v, p, 2); return v;
    case 3: std::memcpy(&v, p, 3); return v;
    default: std::memcpy(&v, p, 4); return v;
  }
}

inline void Store(u8* p, u32 bytes, u32 v) {
  switch (bytes) {
    case 1: *p = static_cast<u8>(v); return;
    case 2: std::memcpy(p, &v, 2); return;
    case 3: std::memcpy(p, &v, 3); return;
    default: std::memcpy(p, &v, 4); return;
  }
}

// Bytes [a, b) of fb set to the 32-bit memory word w (byte k of w at
// addresses k modulo 4). The frame buffer's size is a u32: so are its
// addresses.
// The aligned middle is one memset when the word's four bytes agree, else a
// first word copied over in doubling pieces.
void FillWord(u8* fb, u32 a, u32 b, u32 w) {
  for (; a < b && (a & 3); ++a) fb[a] = static_cast<u8>(w >> (8 * (a & 3)));
  const u32 words = (b - a) / 4;
  if (words) {
    u8* p = fb + a;
    const u32 n = 4 * words;
    if (n <= 32) {
      for (u32 k = 0; k < n; k += 4) std::memcpy(p + k, &w, 4);
    } else if (w == (w & 0xFF) * 0x01010101u) {
      std::memset(p, static_cast<int>(w & 0xFF), n);
    } else {
      std::memcpy(p, &w, 4);
      for (u32 done = 4; done < n;) {
        const u32 piece = done < n - done ? done : n - done;
        std::memcpy(p + done, p, piece);
        done += piece;
      }
    }
    a += n;
  }
  for (; a < b; ++a) fb[a] = static_cast<u8>(w >> (8 * (a & 3)));
}

// ---- Shortcut: narrow fills of whole words ----------------------------------------

// The longest line NarrowWordLines takes, in bytes.
constexpr u32 kNarrowBytes = 64;

// What FillWord gives for n lines of len bytes each, the first at a and
// each step bytes on, when a, step and len are whole words (every byte then
// takes its lane of w at the word's place): the words stored directly, two
// at a time.
void NarrowWordLines(u8* fb, u32 a, u32 step, u32 len, u32 n, u32 w) {
  const u64 ww = u64(w) << 32 | w;
  const u32 pairs = len / 8;
  const bool odd = len & 4;
  for (; n; --n, a += step) {
    u8* p = fb + a;
    for (u32 j = 0; j < pairs; ++j, p += 8) std::memcpy(p, &ww, 8);
    if (odd) std::memcpy(p, &w, 4);
  }
}

inline i32 Add(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }

// Of the lines k = 0 .. n - 1 at y0 + k * dy (none wrapping), those within
// [sy0, sy1): y steps evenly, so they are the one range [*k0, *k1).
void LinesWithin(i64 y0, i64 dy, u32 n, i64 sy0, i64 sy1, u32* k0, u32* k1) {
  i64 lo = 0, hi = n;
  if (dy == 0) {
    if (y0 < sy0 || y0 >= sy1) hi = 0;
  } else if (dy > 0) {
    if (y0 < sy0) lo = (sy0 - y0 + dy - 1) / dy;                      // the first k with y >= sy0
    hi = std::min<i64>(hi, y0 < sy1 ? (sy1 - y0 + dy - 1) / dy : 0);  // the k with y < sy1
  } else {
    const i64 e = -dy;
    if (y0 >= sy1) lo = (y0 - sy1) / e + 1;                       // the first k with y < sy1
    hi = std::min<i64>(hi, y0 >= sy0 ? (y0 - sy0) / e + 1 : 0);  // the k with y >= sy0
  }
  *k0 = static_cast<u32>(std::min(lo, hi));
  *k1 = static_cast<u32>(std::max<i64>(hi, 0));
}

inline i32 Low16(u32 v) { return static_cast<std::int16_t>(v & 0xFFFF); }
inline i32 High16(u32 v) { return static_cast<std::int16_t>(v >> 16); }

}  // namespace

// What Decode reads: the command, the knobs and every register it looks
// at but the colour's, which Sample takes anew (a string loads its colour
// before its first glyph; a set-up with the area stipple or the chroma
// test on is not kept). The registers are compared where they lie, and
// kept when they differ.
namespace {
constexpr u16 kSetupKeyTags[] = {kPixelSize,     kPermediaPixelSize, kFBReadMode,     kFBSourceOffset,
                                 kScissorMode,   kAreaStippleMode,   kLogicalOpMode,  kFastFillSelect,
                                 kFBHardwareWriteMask, kRasterizerMode, kChromaTestMode};
}  // namespace
static_assert([] {
  for (u16 tag : kSetupKeyTags)
    if (tag >= GlintChip::kWatchTags) return false;
  return true;
}());

std::span<const u16> GlintRaster::SetupTags() { return kSetupKeyTags; }

GlintRaster::GlintRaster(GlintChip& chip, u8* frame_buffer, u32 frame_bytes)
    : chip_(chip), regs_(chip.CoreRegisterBytes()), fb_(frame_buffer), fb_bytes_(frame_buffer ? frame_bytes : 0) {
  sx_ = chip.device_id == glint_id::k300SX;
  tx_ = chip.device_id == glint_id::k500TX;
  mx_ = chip.device_id == glint_id::kMX;
  permedia_ = chip.IsPermediaClass();
  for (u16 tag : kSetupKeyTags) chip.Watch(tag, GlintChip::kWatchRaster);
}

// The register file holds every core tag the rasteriser reads.
static_assert(CoreOffset(kChromaTestMode) + 4 <= GlintChip::kControlBytes);
[[gnu::always_inline]] inline u32 GlintRaster::R(u32 tag) const {
  u32 v;
  std::memcpy(&v, regs_ + 8 * tag, 4);
  return v;
}

void ReloadContinueEdges(const GlintChip& chip, u32 tag, i32& xdom, i32& dxdom, i32& xsub, i32& dxsub, i32& dy) {
  auto r = [&](u32 t) { return static_cast<i32>(chip.Peek(CoreOffset(t), 4)); };
  if (tag == kContinueNewDom) {
    xdom = r(kStartXDom);
    dxdom = r(kdXDom);
  } else if (tag == kContinueNewSub) {
    xsub = r(kStartXSub);
    dxsub = r(kdXSub);
  } else if (tag == kContinueNewLine) {
    dxdom = r(kdXDom);
    dy = r(kdY);
  }
}

[[gnu::always_inline]] inline u32 GlintRaster::PixelBytesNow() const {
  if (permedia_) {
    switch (R(kPermediaPixelSize)) {
      case 0: return 1;
      case 1: return 2;
      case 4: return 3;
      default: return 4;
    }
  }
  if (sx_) {
    const u32 m = chip_.Peek(kFBModeSelect, 4);
    return (m & 4) ? 1 : (m & 2) ? 2 : 4;
  }
  static constexpr u32 kBytes[4] = {4, 2, 1, 4};
  return kBytes[R(kPixelSize) & 3];
}

[[gnu::always_inline]] inline u32 GlintRaster::PitchNow() const {
  // The partial product of a code k: 16 << k pixels, code 0 nothing.
  static constexpr u32 kPartial[8] = {0, 16u << 1, 16u << 2, 16u << 3, 16u << 4, 16u << 5, 16u << 6, 16u << 7};
  const u32 rm = R(kFBReadMode);
  u32 pitch = kPartial[rm & 7] + kPartial[(rm >> 3) & 7] + kPartial[(rm >> 6) & 7];
  if (mx_) pitch += kPartial[(rm >> 25) & 7];
  return pitch;
}

u32 GlintRaster::PixelBytes() const { return PixelBytesNow(); }
u32 GlintRaster::Pitch() const { return PitchNow(); }

#if defined(__i386__)
[[gnu::regparm(3)]]
#endif
void GlintRaster::DataWordCall(u32 tag, u32 value) {
  DataWord(tag, value);
}

void GlintRaster::WalkWordCall(u32 tag, u32 value) {
  if (tag == kBitMaskPattern && feed_ == kFeedBitMask) return FeedBitMask(value);
  Tag(tag, value);
}

void GlintRaster::Tag(u32 tag, u32 value) {
  switch (tag) {
    case kRender:
      // The 3-D fragment path takes what it draws; its continues follow it.
      if (chip_.fragment3d && chip_.fragment3d->Takes(value)) {
        path_ = kPath3D, three_d_feed_ = false;
        Abandon();
        chip_.fragment3d->Render(value);
        three_d_feed_ = chip_.fragment3d->Waiting();
        return;
      }
      // A PERMEDIA-class texture-mapped rectangle (glint_ptexblit.h): a
      // continue after it goes on from the walk before.
      if (chip_.ptexblit && chip_.ptexblit->Takes(value)) {
        if (path_ == kPathKeptEdges) KeptEdges();
        path_ = kPath2D, three_d_feed_ = false;
        Abandon();
        ++renders;
        chip_.ptexblit->Render(value, PixelBytes(), Pitch());
        return;
      }
      path_ = kPath2D, three_d_feed_ = false;
      return Render(value);
    case kContinueNewLine:
    case kContinueNewDom:
    case kContinueNewSub:
    case kContinue:
      if (path_ != kPath2D) [[unlikely]]
        return OtherContinue(tag, value);
      return Continue(tag, value);
    case kBitMaskPattern:
      if (feed_ == kFeedBitMask) return FeedBitMask(value);
      break;
    case kColor:
      if (feed_ == kFeedHostWord && host_plain_) return FeedHostPlain(value);
      if (feed_ == kFeedHostWord || feed_ == kFeedHostPacked) return FeedHost(value);
      break;
    default: break;
  }
  if (three_d_feed_) {
    const bool took = chip_.fragment3d->Feed(tag, value);
    three_d_feed_ = chip_.fragment3d->Waiting();
    if (took) return;
  }
  if (feed_ != kFeedNone) Abandon();
}

[[gnu::always_inline]] inline void GlintRaster::Render(u32 command) {
  ++renders;
  command_ = command;
  prim_ = (command >> kRenderPrimitiveShift) & 3;
  const bool changed = SetupKeyChanged();
  if (!changed && span_memo_.glyph_bytes && KeptGlyphRender()) return;
  Abandon();
  xdom_ = static_cast<i32>(R(kStartXDom));
  dxdom_ = static_cast<i32>(R(kdXDom));
  xsub_ = static_cast<i32>(R(kStartXSub));
  dxsub_ = static_cast<i32>(R(kdXSub));
  y_ = static_cast<i32>(R(kStartY));
  dy_ = static_cast<i32>(R(kdY));
  lines_left_ = prim_ == kPoint ? 1 : std::min(R(kCount), kMaxCount);
  Sample(changed);
}

// A continue after a render that went to the 3-D path, or whose edges
// KeptGlyphRender left to the memo's.
[[gnu::noinline]] void GlintRaster::OtherContinue(u32 tag, u32 count) {
  if (path_ == kPath3D) {
    chip_.fragment3d->Continue(tag, count);
    three_d_feed_ = chip_.fragment3d->Waiting();
    return;
  }
  KeptEdges();
  Continue(tag, count);
}

void GlintRaster::Continue(u32 tag, u32 count) {
  Abandon();
  ReloadContinueEdges(chip_, tag, xdom_, dxdom_, xsub_, dxsub_, dy_);
  lines_left_ = std::min(count, kMaxCount);
  Sample(SetupKeyChanged());
}


template <size_t... I>
[[gnu::always_inline]] inline u32 GlintRaster::SetupRegistersDiffer(std::index_sequence<I...>) const {
  return ((R(kSetupKeyTags[I]) ^ setup_key_[3 + I]) | ...);
}

[[gnu::always_inline]] inline bool GlintRaster::SetupKeyChanged() {
  static_assert(std::size(kSetupKeyTags) + 3 == kSetupKeyWords);
  const u32 knobs = u32(no_write_mask) | u32(block_fill_restricted) << 1;
  const u32 mode = sx_ ? chip_.Peek(kFBModeSelect, 4) : 0;
  const u32 own = (!setup_kept_ | !keep_setup) | (command_ ^ setup_key_[0]) | (knobs ^ setup_key_[1]) |
                  (mode ^ setup_key_[2]);
  // Shortcut: no watched register was stored since the key's registers
  // were last compared (the chip's watch count as it was then): they all
  // hold what the key holds. (The count would have to wrap 2^32 stores
  // between two renders to come back to the same value.)
  const u32 count = chip_.WatchCount(GlintChip::kWatchRaster);
  if (!own && count == setup_watch_count_ && watch_setup) return false;
  setup_watch_count_ = count;
  if (!(own | SetupRegistersDiffer(std::make_index_sequence<std::size(kSetupKeyTags)>()))) return false;
  setup_key_[0] = command_, setup_key_[1] = knobs, setup_key_[2] = mode;
  for (u32 i = 0; i < std::size(kSetupKeyTags); ++i) setup_key_[3 + i] = R(kSetupKeyTags[i]);
  return true;
}

[[gnu::always_inline]] inline void GlintRaster::Sample(bool changed) {
  // The set-up of the last render or continue again when nothing it was
  // decoded from has changed (SetupKeyChanged: a glyph after a glyph); the
  // pixel offset and the window base are taken anew every time.
  if (changed) {
    Decode();
    ++setup_gen_;
    span_memo_.glyph_bytes = 0;  // of the set-up before
    setup_kept_ = keep_setup && !stipple_ && !chroma_.on;
  }
  if (colour_tag_ != kNoColourTag) colour_ = R(colour_tag_) & colour_mask_;
  // The scissor rectangle is taken anew every time (the clipped text path
  // moves it with every glyph): it is no part of the kept set-up.
  if (scissor_) SampleScissor();
  offset_ = SampleOffset();
  span_left_ = 0;
  fed_straight_ = fed_rows_ = false;
  glyph_ = kGlyphNone;
  if (block_ && sx_ && (offset_ & 31)) {
    ++block_fill_faults;
    lines_left_ = 0;
    return;
  }
  feed_ = feed_of_command_;
  if (feed_ == kFeedBitMask && KeptGlyphStarts()) glyph_ = kGlyphReady;
  if (feed_ == kFeedNone) Run();
}

// Sample's scissor rectangle: its halves decoded when its words differ
// from the last ones decoded.
[[gnu::always_inline]] inline void GlintRaster::SampleScissor() {
  const u32 lo = R(kScissorMin), hi = R(kScissorMax);
  if (lo != scissor_words_[0] || hi != scissor_words_[1]) {
    scissor_words_[0] = lo, scissor_words_[1] = hi;
    sx0_ = Low16(lo), sy0_ = High16(lo), sx1_ = Low16(hi), sy1_ = High16(hi);
  }
}

// Pixel addresses start at the window base plus the pixel offset.
[[gnu::always_inline]] inline i64 GlintRaster::SampleOffset() const {
  return static_cast<i32>(R(kFBWindowBase)) + static_cast<i32>(R(kFBPixelOffset));
}

void GlintRaster::Decode() {
  const u32 cmd = command_;
  bytes_ = PixelBytesNow();
  if (bytes_ != fb_pixels_of_) fb_pixels_ = static_cast<i64>(fb_bytes_ / bytes_), fb_pixels_of_ = bytes_;
  pitch_ = static_cast<i32>(PitchNow());
  // With the window origin at the bottom left, lines go up in memory.
  if (R(kFBReadMode) & kReadWindowBottomUp) pitch_ = -pitch_;
  src_offset_ = static_cast<i32>(R(kFBSourceOffset));
  scissor_ = R(kScissorMode) & 1;
  glyph_cut_ = nullptr;  // KeptGlyphCut's under a scissor
  const u32 stipple_mode = R(kAreaStippleMode);
  stipple_ = (cmd & kRenderAreaStipple) && (stipple_mode & 1);
  if (stipple_) {
    for (u32 i = 0; i < 8; ++i) stipple_rows_[i] = R(kAreaStipplePattern0 + i);
    stipple_x_ = (stipple_mode >> 7) & 31;
    stipple_y_ = (stipple_mode >> 12) & 31;
    stipple_invert_ = stipple_mode & 0x20000;
    stipple_mirror_ = stipple_mode & 0x40000;
  }
  const u32 read_mode = R(kFBReadMode), logic_mode = R(kLogicalOpMode);
  const bool fast = cmd & kRenderFastFill, span = cmd & kRenderSpan, host = cmd & kRenderSyncOnHostData,
             bitmask = cmd & kRenderSyncOnBitMask;
  block_ = fast && !span && !host && !bitmask;
  read_dest_ = read_mode & kReadDestination;
  // The copy operation (3: the source, whatever the destination) is the
  // same as no logic operation, and takes the same fast paths.
  constexpr u32 kLogicOpCopy = 3;
  logic_ = !block_ && (logic_mode & 1) && ((logic_mode >> 1) & 15) != kLogicOpCopy;
  if (logic_) {
    const u32 op = (logic_mode >> 1) & 15;
    op_masks_[0] = (op & 1) ? ~0u : 0;  // source 1, destination 1
    op_masks_[1] = (op & 2) ? ~0u : 0;  // source 1, destination 0
    op_masks_[2] = (op & 4) ? ~0u : 0;  // source 0, destination 1
    op_masks_[3] = (op & 8) ? ~0u : 0;  // source 0, destination 0
  }
  const u32 pm = PixMask(bytes_);
  // The register of the colour (Sample takes it) and the bits it keeps.
  colour_tag_ = kNoColourTag;
  colour_mask_ = ~0u;
  if (block_) {
    source_ = kSrcLane;
    colour_tag_ = kFBBlockColor;
  } else if (host && !bitmask) {
    source_ = kSrcHost;
  } else if (read_mode & kReadSource) {
    source_ = kSrcRead;
  } else if (fast) {
    source_ = kSrcLane;
    colour_tag_ = (R(kFastFillSelect) & 1) ? kFastFillColor : kFBBlockColor;
  } else {
    source_ = kSrcConstant;
    colour_tag_ = (logic_mode & 0x20) ? kConstantColor : kColor;
    colour_mask_ = pm;
  }
  write_mask_ = no_write_mask ? ~0u : R(kFBHardwareWriteMask);
  const u32 raster_mode = R(kRasterizerMode);
  bm_msb_first_ = raster_mode & 1;
  bm_invert_ = raster_mode & 2;
  bm_swap_ = (raster_mode >> 7) & 3;
  // Taking bits from bit 31 down is the bytes in reverse order, each from
  // its bit 7 down: for FeedBitMaskRows the reversal folds into the byte
  // swaps, and a bit's place within its byte counts from the other end.
  bm_row_swap_ = bm_msb_first_ ? bm_swap_ ^ 3 : bm_swap_;
  bm_row_flip_ = bm_msb_first_ ? 7 : 0;
  rows_constant_ = source_ == kSrcConstant ? bytes_ : 0;
  restricted_ = block_ && sx_ && block_fill_restricted && bytes_ == 4;
  // Only `on` counts while the test is off: the rest is sampled with it.
  if (!block_ && (mx_ || permedia_) && (R(kChromaTestMode) & 1))
    chroma_ = ChromaTest::Sample(chip_);
  else
    chroma_.on = false;
  host_plain_ = !stipple_ && !restricted_ && !logic_ && write_mask_ == ~0u && !chroma_.on;
  bits_plain_ = host_plain_ && (source_ == kSrcConstant || source_ == kSrcLane);
  pixel_mask_ = pm;
  feed_of_command_ = bitmask ? kFeedBitMask : host ? (span ? kFeedHostPacked : kFeedHostWord) : kFeedNone;
}

[[gnu::always_inline]] inline bool GlintRaster::NextSpan() {
  if (lines_left_ == 0) return false;
  --lines_left_;
  cur_y_ = y_ >> 16;
  const i32 a = xdom_ >> 16;
  if (prim_ == kTrapezoid || prim_ == 3) {
    const i32 b = xsub_ >> 16;
    if (xdom_ <= xsub_) {
      cur_x_ = a, dir_ = 1, span_left_ = static_cast<u32>(std::max(b - a, 0));
      span_lo_ = a, span_hi_ = b;
    } else {
      cur_x_ = a - 1, dir_ = -1, span_left_ = static_cast<u32>(std::max(a - b, 0));
      span_lo_ = b, span_hi_ = a;
    }
    xsub_ = Add(xsub_, dxsub_);
  } else {
    cur_x_ = a, dir_ = 1, span_left_ = 1;
    span_lo_ = a, span_hi_ = a + 1;
  }
  if (prim_ != kPoint) {
    xdom_ = Add(xdom_, dxdom_);
    y_ = Add(y_, dy_);
  }
  line_base_ = offset_ + i64(cur_y_) * pitch_;
  return true;
}

// The memo's span for this walk when its first and last lines lie within
// the frame buffer at this pixel offset (then so do all between them, and
// NextFedSpanSlow would give the memo's span); false otherwise.
[[gnu::always_inline]] inline bool GlintRaster::MemoFedSpan() {
  const FedSpanMemo& m = span_memo_;
  if (offset_ < m.offset_lo || offset_ > m.offset_hi) return false;
  const i64 line = offset_ + m.line;
  // The edges keep their x: xdom_ and xsub_ stay as they are.
  lines_left_ = m.lines_left, span_left_ = m.span_left, fed_width_ = m.width;
  cur_x_ = m.cur_x, cur_y_ = m.cur_y, dir_ = m.dir, span_lo_ = m.span_lo, span_hi_ = m.span_hi;
  y_ = m.y;
  fed_x_ = m.cur_x;
  fed_straight_ = true;
  fed_until_ = m.until;
  fed_step_ = m.step;
  line_base_ = line;
  fed_base_ = static_cast<u32>(line);
  // The windows and the rows' way: the memo's, or its scissor's cut.
  if (!scissor_ || !MemoFedScissor()) {
    fed_lo_ = m.fed_lo, fed_hi_ = m.fed_hi, fed_x_lo_ = m.fed_x_lo, fed_x_hi_ = m.fed_x_hi;
    fed_rows_ = m.rows;
    fed_cut_ = false;
    if (scissor_) KeepFedScissor(m.lines_left - m.until);
  }
  return true;
}

// Shortcut: the bits of a rows word (fed_cut_, 8 fragments a line, one
// line a step down from the last) whose first byte lies on line y that the
// scissor's lines [sy0, sy1) let through: of every byte those within its x
// (cols), of the bytes those whose line lies within its y.
namespace {
[[gnu::always_inline]] inline u32 CutRows(i32 y, i32 sy0, i32 sy1, u32 cols) {
  if (y >= sy0 && y + 4 <= sy1) return cols;
  const i32 k0 = std::clamp(sy0 - y, 0, 4), k1 = std::clamp(sy1 - y, 0, 4);
  if (k0 >= k1) return 0;
  const u32 below = k1 == 4 ? ~0u : (1u << (8 * k1)) - 1, above = (1u << (8 * k0)) - 1;
  return cols & below & ~above;
}
}  // namespace

// The slot of the scissor rectangle of these words (of the minimum and the
// maximum; the one decoded last by default) in FedSpanMemo::cuts: distinct
// ones for the maxima of a glyph's size under a minimum of 0 (sx1 * 8 + sy1
// + sx0 * 5 + sy0 * 3 modulo the slots, from the registers' words: the high
// halves' multiples of 2^16 drop out).
[[gnu::always_inline]] inline u32 GlintRaster::MemoCutSlot(u32 lo, u32 hi) {
  static_assert(FedSpanMemo::kCuts == 64);
  return (hi * 8 + (hi >> 16) + lo * 5 + (lo >> 16) * 3) % FedSpanMemo::kCuts;
}
[[gnu::always_inline]] inline u32 GlintRaster::MemoCutSlot() const {
  return MemoCutSlot(scissor_words_[0], scissor_words_[1]);
}

// The cut kept in its slot for the rectangle of these words and the span
// kept last, if the slot holds it.
[[gnu::always_inline]] inline const GlintRaster::FedSpanMemo::Cut* GlintRaster::MemoCutOf(u32 lo, u32 hi) const {
  const FedSpanMemo& m = span_memo_;
  const FedSpanMemo::Cut& c = m.cuts[MemoCutSlot(lo, hi)];
  return c.gen == m.cut_gen && c.scissor[0] == lo && c.scissor[1] == hi ? &c : nullptr;
}

// FedScissor of the memo's span: the cut kept with it when the scissor
// rectangle's slot holds that rectangle (the registers' words) for this
// span, taken (true), else false: KeepFedScissor then makes it (everything
// else FedScissor reads is the memo's) and keeps it in the slot. Inline:
// every glyph of the clipped text path comes here.
[[gnu::always_inline]] inline bool GlintRaster::MemoFedScissor() {
  const FedSpanMemo::Cut* const c = MemoCutOf(scissor_words_[0], scissor_words_[1]);
  if (c && Shortcuts()) {
    fed_lo_ = c->lo, fed_hi_ = c->hi, fed_x_lo_ = c->x_lo, fed_x_hi_ = c->x_hi;
    fed_rows_ = c->rows, fed_cut_ = c->by_rows, fed_cols_ = c->cols;
    return true;
  }
  return false;
}

// FedScissor of the memo's span (straight: its straight lines), kept in
// the rectangle's slot.
[[gnu::noinline]] void GlintRaster::KeepFedScissor(u32 straight) {
  FedScissor(straight);
  if (!Shortcuts()) return;
  FedSpanMemo& m = span_memo_;
  FedSpanMemo::Cut& c = m.cuts[MemoCutSlot()];
  // The slot may be the one found for the rectangle KeptGlyphCut looked at
  // last (another rectangle of the same slot): it is looked at again.
  cut_found_ = false;
  c.gen = m.cut_gen;
  c.scissor[0] = scissor_words_[0], c.scissor[1] = scissor_words_[1];
  c.lo = fed_lo_, c.hi = fed_hi_, c.x_lo = fed_x_lo_, c.x_hi = fed_x_hi_;
  c.rows = fed_rows_, c.by_rows = fed_cut_, c.cols = fed_cols_;
  // The cut of the span's first words by rows, word i's first byte on
  // line cur_y + 4i, for KeptGlyphRun.
  if (c.by_rows)
    for (u32 i = 0; i < FedSpanMemo::kCutWords; ++i)
      c.word_cut[i] = CutRows(m.cur_y + 4 * static_cast<i32>(i), sy0_, sy1_, fed_cols_);
}

// NextSpan for the fed walks, skipping empty spans (the walk ends, and
// nothing waits for words any more, after the last line), then the window
// of the span's line: the x whose pixel lies within the frame buffer and
// the scissor rectangle, as Fragment checks them.
[[gnu::noinline]] bool GlintRaster::NextFedSpanSlow() {
  // The memo's span when the walk's state is the one it was kept from
  // (FedSpanMemo), of the same set-up: the same Decode of the same command,
  // so the same primitive and feed, and kept (keep_setup on then, else it
  // would have decoded anew).
  if (const FedSpanMemo::In& m = span_memo_.in;
      span_memo_.gen == setup_gen_ && span_left_ == 0 && lines_left_ == m.lines_left && y_ == m.y &&
      xdom_ == m.xdom && xsub_ == m.xsub && dxdom_ == m.dxdom && dxsub_ == m.dxsub && dy_ == m.dy && MemoFedSpan())
    return true;
  const FedSpanMemo::In in{xdom_, dxdom_, xsub_, dxsub_, y_, dy_, lines_left_};
  while (span_left_ == 0)
    if (!NextSpan()) {
      feed_ = kFeedNone;
      return false;
    }
  // Every x of the walk lies in the span: a span within the frame buffer
  // needs no more than the span and the scissor.
  i32 lo = span_lo_, hi = span_hi_;
  const bool inside = line_base_ + span_lo_ >= 0 && line_base_ + span_hi_ <= fb_pixels_;
  if (!inside) {
    const i64 a = std::max<i64>(span_lo_, -line_base_), b = std::min<i64>(span_hi_, fb_pixels_ - line_base_);
    if (a < b)
      lo = static_cast<i32>(a), hi = static_cast<i32>(b);  // within the span
    else
      hi = lo;
  }
  fed_lo_ = lo, fed_hi_ = hi;  // the scissor's cut follows (FedScissor)
  fed_base_ = static_cast<u32>(line_base_);
  // Edges that keep their x give every line this span: the lines left go
  // straight when they all lie within the frame buffer.
  // A walk's count is often far more than the lines it is fed for (a
  // glyph's walk is as high as the tallest glyph): the shortcut goes
  // straight over the lines left that lie within the frame buffer.
  const bool edges_keep_x = (prim_ == kTrapezoid || prim_ == 3) && dxdom_ == 0 && dxsub_ == 0;
  u32 straight = 0;
  if (edges_keep_x)
    straight = Shortcuts() ? StraightLinesInMemory(span_lo_, span_hi_, fb_pixels_)
               : StraightLines(span_lo_, span_hi_, fb_pixels_, ~u64(0), 0) ? lines_left_
                                                                          : 0;
  fed_straight_ = straight > 0;
  fed_until_ = lines_left_ - straight;
  if (fed_straight_) {
    fed_step_ = i64(dy_ >> 16) * pitch_;
    fed_x_ = cur_x_;
    fed_width_ = span_left_;
    fed_x_lo_ = span_lo_, fed_x_hi_ = span_hi_;
  }
  // Whole bytes of mask bits per line for FeedBitMaskRows: this line and
  // the lines left have the whole span within the frame buffer (and, as
  // FedScissor decides, the scissor).
  fed_rows_ = fed_straight_ && feed_ == kFeedBitMask && bits_plain_ && bytes_ != 3 && dir_ == 1 &&
              !(span_left_ & 7) && lo == span_lo_ && hi == span_hi_;
  fed_cut_ = false;
  // The memo keeps the span before the scissor's cut, and the cut in the
  // rectangle's slot (the next walk on the span under that rectangle, the
  // first glyph of the next string of the same clip, finds it there).
  const bool keep = fed_straight_ && inside && setup_kept_;
  if (keep) KeepFedSpan(in);
  if (scissor_) keep ? KeepFedScissor(straight) : FedScissor(straight);
  return true;
}

// The scissor's cut of a fed span found by NextFedSpanSlow or the memo
// (straight: the straight lines from it on): the window of its line and,
// of a straight walk, of its lines; the rows go on while this line and
// the lines left (evenly spaced, so the first and the last decide) have
// the whole span within the scissor, else cut (CutRowsStart) where they may.
void GlintRaster::FedScissor(u32 straight) {
  if (cur_y_ < sy0_ || cur_y_ >= sy1_) fed_hi_ = fed_lo_;
  fed_lo_ = std::max(fed_lo_, sx0_), fed_hi_ = std::min(fed_hi_, sx1_);
  if (!fed_straight_) return;
  fed_x_lo_ = std::max(fed_x_lo_, sx0_), fed_x_hi_ = std::min(fed_x_hi_, sx1_);
  if (!fed_rows_) return;
  if (fed_lo_ == span_lo_ && fed_hi_ == span_hi_ && fed_x_lo_ == span_lo_ && fed_x_hi_ == span_hi_) {
    const i32 first = y_ >> 16, last = static_cast<i32>((i64(y_) + i64(straight - 1) * dy_) >> 16);
    if (first >= sy0_ && first < sy1_ && last >= sy0_ && last < sy1_) return;
  }
  fed_rows_ = false;
  CutRowsStart();
}

// A straight walk's first span whose line and last line lie within the
// frame buffer depends on the pixel offset only through the pixel index of
// its lines: the memo keeps the rest, and the lines relative to the offset.
void GlintRaster::KeepFedSpan(const FedSpanMemo::In& in) {
  FedSpanMemo& m = span_memo_;
  m.gen = setup_gen_;
  // The cuts kept were of the span before.
  cut_found_ = false;
  if (++m.cut_gen == 0) {
    for (FedSpanMemo::Cut& c : m.cuts) c.gen = 0;
    m.cut_gen = 1;
  }
  m.in = in;
  m.lines_left = lines_left_, m.span_left = span_left_, m.width = fed_width_;
  m.cur_x = cur_x_, m.cur_y = cur_y_, m.dir = dir_, m.span_lo = span_lo_, m.span_hi = span_hi_;
  m.y = y_;
  m.fed_lo = fed_lo_, m.fed_hi = fed_hi_, m.fed_x_lo = fed_x_lo_, m.fed_x_hi = fed_x_hi_;
  m.rows = fed_rows_;
  m.step = fed_step_;
  m.until = fed_until_;
  // The pixel offsets at which the first and the last straight line lie
  // within the frame buffer, as the span's line base is the offset plus
  // line (at some of them more lines would: the walk then takes the slow
  // step for those, as it does past the frame buffer's end).
  const i64 line = line_base_ - offset_, last = line + i64(lines_left_ - fed_until_) * fed_step_;
  m.line = line;
  m.offset_lo = std::max(-(line + span_lo_), -(last + span_lo_));
  m.offset_hi = std::min(fb_pixels_ - (line + span_hi_), fb_pixels_ - (last + span_hi_));
  // (By rows: left to right, the span's windows the whole span; of 8
  // fragments: the span [x, x + 8) with x its first. Before the scissor's
  // cut: KeptGlyphStarts takes the cut kept for the rectangle.)
  // Its lines a whole line of fragments apart at least (KeptGlyphRun
  // draws a word's 4 lines at once).
  const bool glyph = fed_rows_ && rows_constant_ && fed_width_ == 8 && span_left_ == 8 &&
                     cur_x_ == span_lo_ && (!fed_until_ || lines_left_ - fed_until_ >= 4) &&
                     (fed_step_ >= 8 || fed_step_ <= -8);
  m.glyph_bytes = glyph ? static_cast<u8>(rows_constant_) : 0;
  m.offset_span = static_cast<u64>(m.offset_hi - m.offset_lo);
  // The words ByteRowsRun's loop takes from the span (the rows left, this
  // line's first, a word to 4 of them): while lines are left and, short of
  // the walk's end, its straight lines hold 4 more after the word. Only the
  // last of them may reach past the walk's last line. KeptGlyphRun counts
  // the fragments of each column in a byte, two lines a word: it takes
  // 127 words at most (a glyph of 508 lines), the ByteRowsRun the rest.
  const u32 words = fed_until_ ? (lines_left_ + 1 - fed_until_) / 4 : (lines_left_ + 4) / 4;
  m.glyph_words = std::min(words, kGlyphRunWords);
  m.glyph_tail = words > kGlyphRunWords ? 4 : std::min(4 * words, lines_left_ + 1) - 4 * (words - 1);
  m.glyph_first = static_cast<u32>(line) + static_cast<u32>(cur_x_);
}

// Shortcut: whether a walk of these edges and lines starts on the memo's
// glyph span at this pixel offset: what NextFedSpanSlow checks before it
// takes the memo's span, and the rows of one-byte fragments are drawn a
// line at once (masked_rows).
[[gnu::always_inline]] inline bool GlintRaster::OnGlyphSpan(i32 xdom, i32 dxdom, i32 xsub, i32 dxsub, i32 y, i32 dy,
                                                            u32 lines, i64 offset) const {
  const FedSpanMemo& m = span_memo_;
  // (A glyph span's edges keep their x: no slopes. Its offsets hold the
  // one it was kept at: offset_span is hi - lo.)
  const u32 edges = static_cast<u32>((xdom ^ m.in.xdom) | (xsub ^ m.in.xsub) | (y ^ m.in.y) | dxdom | dxsub |
                                     (dy ^ m.in.dy)) |
                    (lines ^ m.in.lines_left);
  return !edges && static_cast<u64>(offset - m.offset_lo) <= m.offset_span && (masked_rows || m.glyph_bytes != 1) &&
         Shortcuts();
}

// The slot of the rectangle looked at last (cut_scissor_) looked at
// (GlyphCutOf).
[[gnu::always_inline]] inline bool GlintRaster::FindGlyphCut() {
  const FedSpanMemo::Cut* const c = MemoCutOf(cut_scissor_[0], cut_scissor_[1]);
  if (!c || !c->rows) return false;
  found_cut_ = c->by_rows ? c : nullptr;
  cut_found_ = true;
  return true;
}

// KeptGlyphCut of the rectangle of these words (whether decoded or not):
// the cut as found for this rectangle and span before (the glyphs of a size
// under one clip meet the same one), else looked at.
[[gnu::always_inline]] inline bool GlintRaster::GlyphCutOf(u32 lo, u32 hi) {
  if (lo != cut_scissor_[0] || hi != cut_scissor_[1]) {
    cut_scissor_[0] = lo, cut_scissor_[1] = hi;
    cut_found_ = false;
  }
  if (!cut_found_ && !FindGlyphCut()) return false;
  glyph_cut_ = found_cut_;
  return true;
}

// Shortcut: under a scissor, MemoFedScissor's cut kept for its rectangle
// must be there and go by rows (else the first word goes the way it
// finds): glyph_cut_ when it cuts the rows, none when it holds the whole
// walk (its windows then the span's).
[[gnu::always_inline]] inline bool GlintRaster::KeptGlyphCut() {
  if (!scissor_) return true;  // glyph_cut_ none since the Decode
  return GlyphCutOf(scissor_words_[0], scissor_words_[1]);
}

// Shortcut: whether the walk just sampled starts on the memo's glyph span,
// with nothing between (the first bit-mask word takes it). The memo's
// glyph span is of the set-up decoded last (a Decode clears it).
[[gnu::always_inline]] inline bool GlintRaster::KeptGlyphStarts() {
  return span_memo_.glyph_bytes && OnGlyphSpan(xdom_, dxdom_, xsub_, dxsub_, y_, dy_, lines_left_, offset_) &&
         KeptGlyphCut();
}

// Shortcut: a render with the set-up kept (SetupKeyChanged found it
// unchanged) whose walk starts on the memo's glyph span
// (KeptGlyphStarts): of what Render and Sample store only what
// KeptGlyphRun reads (the colour, the pixel offset, the scissor's cut, the
// feed); the edges and the lines left, which are the memo's, wait for
// KeptEdges (kPathKeptEdges), and the span and the scissor rectangle for
// KeptGlyphState, before anything reads them. False: the render goes on as
// it would have.
[[gnu::always_inline]] inline bool GlintRaster::KeptGlyphRender() {
  // A glyph span's walk is a trapezoid: its lines are the count's.
  const i64 offset = SampleOffset();
  if (!OnGlyphSpan(static_cast<i32>(R(kStartXDom)), static_cast<i32>(R(kdXDom)), static_cast<i32>(R(kStartXSub)),
                   static_cast<i32>(R(kdXSub)), static_cast<i32>(R(kStartY)), static_cast<i32>(R(kdY)),
                   std::min(R(kCount), kMaxCount), offset))
    return false;
  // The scissor's cut, from its registers: its rectangle is decoded
  // (SampleScissor) when the walk goes on past KeptGlyphRun, by
  // KeptGlyphState or a continue (while the walk waits, a store of the
  // scissor's registers would end it).
  if (scissor_ && !GlyphCutOf(R(kScissorMin), R(kScissorMax))) return false;
  // (A glyph span's colour is a constant one: its register is sampled.)
  colour_ = R(colour_tag_) & colour_mask_;
  offset_ = offset;
  feed_ = kFeedBitMask;
  glyph_ = kGlyphReady;
  path_ = kPathKeptEdges;
  return true;
}

// The edges and the lines left that KeptGlyphRender left to the memo's
// (before the first word: after it KeptGlyphRun stored y_ and the lines).
[[gnu::noinline]] void GlintRaster::KeptEdges() {
  path_ = kPath2D;
  const FedSpanMemo::In& in = span_memo_.in;
  xdom_ = in.xdom, dxdom_ = in.dxdom, xsub_ = in.xsub, dxsub_ = in.dxsub, dy_ = in.dy;
  if (glyph_ == kGlyphReady) y_ = in.y, lines_left_ = in.lines_left;
}

// Shortcut: the first bit-mask words of a walk that starts on the memo's
// glyph span (glyph_ == kGlyphReady), as the memo's span (MemoFedSpan) and
// then ByteRowsRun<kBytes, kBytes == 1, false> take them: the first word's
// bytes go to this line and the next 3, every later word's to the 4 lines
// after, as long as lines are left and, short of the walk's end, its
// straight lines hold 4 more after the word; only the last word may lose
// bytes past the walk's last line. kCut: the scissor's cut (glyph_cut_)
// masks each word as FeedBitMask's CutRows does, the words its slot holds
// the masks of (kCutWords at most). Of the walk's state only
// the lines left, y_ and the feed are stored (the rest: KeptGlyphState).
// Returns the words taken.
template <u32 kBytes, bool kCut>
[[gnu::always_inline]] inline u32 GlintRaster::KeptGlyphRun(const RunWord* words, u32 stride, u32 n) {
  const FedSpanMemo& m = span_memo_;
  // The lines the last word's bytes reach; the words before it (and it
  // too, when it reaches 4) have all 4 of theirs within the walk.
  u32 k = n, tail = 4;
  if (n >= m.glyph_words) k = m.glyph_words, tail = m.glyph_tail;
  // A cut takes the words its slot holds masks for (the rest go on by
  // rows, ByteRowsRun's way): all 4 lines of each lie within the walk
  // when the walk goes on past them.
  if (kCut && k > FedSpanMemo::kCutWords) k = FedSpanMemo::kCutWords, tail = 4;
  const u32 whole = tail == 4 ? k : k - 1;
  // The lines lie within the frame buffer: their distance fits 32 bits.
  const i32 step = static_cast<i32>(m.step) * static_cast<i32>(kBytes);
  const u32 invert = bm_invert_ ? ~0u : 0, colour = colour_, flip = bm_row_flip_;
  u8* const at = fb_ + (static_cast<u32>(offset_) + m.glyph_first) * kBytes;
  // The scissor cuts word i as the slot's word_cut holds.
  const u32* const word_cut = kCut ? glyph_cut_->word_cut : nullptr;
  GlyphRows<kBytes> rows(flip, colour);
  // The words in order (their lines do not overlap: the last one, which
  // may have lines past the walk's, goes first, line by line), with the
  // byte swaps of the walk's bit order as a constant of the loop.
  auto draw = [&]<u32 kSwap>() __attribute__((always_inline)) {
    u32 drawn = 0;
    if (whole < k) {
      u32 w = (OrderedMask(words[whole * stride], kSwap, false) ^ invert) & ((1u << (8 * tail)) - 1);
      if constexpr (kCut) w &= word_cut[whole];
      for (u8* p = at + static_cast<i32>(4 * whole) * step; w; w >>= 8, p += step) {
        const u32 b = w & 0xFF;
        if constexpr (kBytes == 1) {
          if (b) drawn += MaskedRow(p, b, kRowMasks.m[flip ? 1 : 0], 0x0101010101010101ull * (colour & 0xFF));
          continue;
        }
        for (u32 bits = b; bits; bits &= bits - 1) {
          std::memcpy(p + (static_cast<u32>(std::countr_zero(bits)) ^ flip) * kBytes, &colour, kBytes);
          ++drawn;
        }
      }
    }
    const RunWord* w = words;
    u8* p = at;
    for (u32 i = 0; i < whole; ++i, w += stride, p += 4 * step) {
      u32 bits = OrderedMask(*w, kSwap, false) ^ invert;
      if constexpr (kCut) bits &= word_cut[i];
      rows.Word(p, step, bits);
    }
    return drawn;
  };
  u32 drawn;
  switch (bm_row_swap_) {
    case 0: drawn = draw.template operator()<0>(); break;
    case 1: drawn = draw.template operator()<1>(); break;
    case 2: drawn = draw.template operator()<2>(); break;
    default: drawn = draw.template operator()<3>(); break;
  }
  fragments += drawn + rows.Drawn();
  // The lines the words stepped to past the span's: a straight walk has a
  // line left after its first, so they start one at least.
  const u32 stepped = 4 * (k - 1) + tail - 1;
  lines_left_ = m.lines_left - stepped;
  y_ = static_cast<i32>(static_cast<u32>(m.y) + stepped * static_cast<u32>(m.in.dy));
  if (!lines_left_) feed_ = kFeedNone;
  glyph_ = kGlyphDrawn;
  return k;
}

// The walk's state as KeptGlyphRun leaves it (glyph_ == kGlyphDrawn), from
// the lines left: the memo's span, then the lines the words stepped to. A
// glyph span is 8 fragments from x left to right, all within the frame
// buffer: its x, its first fragment and its windows start at x and end 8
// on, but for the scissor's cut of the windows.
[[gnu::noinline]] void GlintRaster::KeptGlyphState() {
  if (path_ == kPathKeptEdges) KeptEdges();
  if (scissor_) SampleScissor();  // (KeptGlyphRender left it to here)
  glyph_ = kGlyphNone;
  const FedSpanMemo& m = span_memo_;
  const FedSpanMemo::Cut* const c = glyph_cut_;
  const u32 stepped = m.lines_left - lines_left_, step = static_cast<u32>(m.step);
  const i32 x = m.cur_x;
  fed_width_ = 8, dir_ = 1, span_lo_ = x, span_hi_ = x + 8;
  fed_x_ = x;
  fed_straight_ = fed_rows_ = true;
  if (c)
    fed_x_lo_ = c->x_lo, fed_x_hi_ = c->x_hi, fed_cut_ = true, fed_cols_ = c->cols;
  else
    fed_x_lo_ = x, fed_x_hi_ = x + 8, fed_cut_ = false;
  fed_until_ = m.until, fed_step_ = m.step;
  span_left_ = 0;
  cur_x_ = x + 8;
  cur_y_ = static_cast<i32>(static_cast<u32>(y_) - static_cast<u32>(dy_)) >> 16;
  // The window of the last line stepped to, else the first line's.
  if (!c)
    fed_lo_ = x, fed_hi_ = x + 8;
  else if (stepped)
    fed_lo_ = c->x_lo, fed_hi_ = c->x_hi;
  else
    fed_lo_ = c->lo, fed_hi_ = c->hi;
  // The lines stepped lie within the frame buffer: their distance fits 32 bits.
  const i64 line = offset_ + m.line;
  line_base_ = line + static_cast<i32>(stepped * step);
  fed_base_ = static_cast<u32>(line) + stepped * step;
}

// KeptGlyphRun at the depth of the memo's glyph span, inline in
// BitMaskRun's run of words; KeptGlyphWord for one word.
[[gnu::always_inline]] inline u32 GlintRaster::KeptGlyph(const RunWord* words, u32 stride, u32 n) {
  const u8 bytes = span_memo_.glyph_bytes;
  if (glyph_cut_) [[unlikely]] {
    if (bytes == 1) return KeptGlyphRun<1, true>(words, stride, n);
    if (bytes == 2) return KeptGlyphRun<2, true>(words, stride, n);
    return KeptGlyphRun<4, true>(words, stride, n);
  }
  if (bytes == 1) return KeptGlyphRun<1, false>(words, stride, n);
  if (bytes == 2) return KeptGlyphRun<2, false>(words, stride, n);
  return KeptGlyphRun<4, false>(words, stride, n);
}
[[gnu::noinline]] void GlintRaster::KeptGlyphWord(u32 word) { KeptGlyph(&word, 1, 1); }

bool GlintRaster::NextFragment(i32* x) {
  while (span_left_ == 0)
    if (!NextSpan()) {
      feed_ = kFeedNone;
      return false;
    }
  *x = cur_x_;
  cur_x_ += dir_;
  --span_left_;
  return true;
}

void GlintRaster::Run() {
  const i64 fb_pixels = static_cast<i64>(fb_bytes_ / bytes_);
  u64 budget = u64(fb_pixels) + kMaxCount;
  // Spans that need no per-fragment test and no merge go to Span.
  const bool plain = !stipple_ && !restricted_ && !logic_ && write_mask_ == ~0u && bytes_ != 3 && !chroma_.on;
  // Stippled spans of a colour that reads nothing and merges with nothing
  // (in any order the same pixels) go to StippleSpan.
  const bool stippled = stipple_ && !restricted_ && !logic_ && write_mask_ == ~0u && bytes_ != 3 && !chroma_.on &&
                        (source_ == kSrcConstant || source_ == kSrcLane);
  // Edges without slope (rectangles, the strips of lines) in such a colour
  // without the stipple cover the same columns on every line.
  if (plain && (source_ == kSrcConstant || source_ == kSrcLane) && dxdom_ == 0 && dxsub_ == 0 &&
      (prim_ == kTrapezoid || prim_ == 3))
    return RunColumns(fb_pixels, budget);
  if (plain && source_ == kSrcRead && dxdom_ == 0 && dxsub_ == 0 && (prim_ == kTrapezoid || prim_ == 3))
    return RunCopyColumns(fb_pixels, budget);
  // A copy whose only test is the chroma test, over edges that keep their x.
  if (chroma_.on && !stipple_ && !restricted_ && !logic_ && write_mask_ == ~0u && bytes_ != 3 &&
      source_ == kSrcRead && dxdom_ == 0 && dxsub_ == 0 && (prim_ == kTrapezoid || prim_ == 3) &&
      RunKeyedColumns(fb_pixels, budget))
    return;
  // Shortcut: a line in such a colour, pixel by pixel without its spans.
  if (plain && (source_ == kSrcConstant || source_ == kSrcLane) && prim_ == kLine && Shortcuts())
    return RunPlainLine(fb_pixels);
  while (NextSpan()) {
    if (span_left_ == 0) continue;
    if (scissor_ && (cur_y_ < sy0_ || cur_y_ >= sy1_)) continue;
    // Fragments that can reach neither the frame buffer nor the scissor
    // rectangle have no effect: only the rest is walked.
    i64 lo = -line_base_, hi = fb_pixels - line_base_;
    if (scissor_) lo = std::max<i64>(lo, sx0_), hi = std::min<i64>(hi, sx1_);
    i64 a = span_lo_, b = span_hi_;
    a = std::max(a, lo), b = std::min(b, hi);
    if (a >= b) continue;
    const u64 n = static_cast<u64>(b - a);
    if (n > budget) {
      Abandon();
      return;
    }
    budget -= n;
    if (plain && Span(a, b)) continue;
    if (stippled) {
      StippleSpan(a, b);
      continue;
    }
    if (dir_ > 0)
      for (i64 x = a; x < b; ++x) Fragment(static_cast<i32>(x), 0);
    else
      for (i64 x = b - 1; x >= a; --x) Fragment(static_cast<i32>(x), 0);
  }
  span_left_ = 0;
}

// ---- Shortcut: plain-colour lines ---------------------------------------------------

// Run for a line whose fragments need nothing but their place (Span's
// colours, no test, merge or mask): each pixel as NextSpan steps it,
// stored where it lies within the frame buffer and the scissor, the walk's
// state left as the last NextSpan leaves it. A line has at most kMaxCount
// pixels, never more than the budget, which starts above that.
void GlintRaster::RunPlainLine(i64 fb_pixels) {
  const u32 n = lines_left_;
  if (n == 0) return;
  const u32 w = source_ == kSrcLane ? colour_ : bytes_ == 1 ? colour_ * 0x01010101u
                                             : bytes_ == 2 ? colour_ * 0x00010001u
                                                           : colour_;
  // The walk's state in locals: a store to the frame buffer would otherwise
  // make every member be read again.
  u8* const fb = fb_;
  const u32 bytes = bytes_;
  const i64 offset = offset_, pitch = pitch_;
  const bool scissor = scissor_;
  const i32 sx0 = sx0_, sy0 = sy0_, sx1 = sx1_, sy1 = sy1_;
  const i32 dxdom = dxdom_, dy = dy_;
  i32 xdom = xdom_, y = y_, x = 0, yi = 0;
  u64 drawn = 0;
  for (u32 k = 0; k < n; ++k) {
    x = xdom >> 16, yi = y >> 16;
    xdom = Add(xdom, dxdom), y = Add(y, dy);
    if (scissor && (x < sx0 || x >= sx1 || yi < sy0 || yi >= sy1)) continue;
    const i64 p = offset + i64(yi) * pitch + x;
    if (p < 0 || p >= fb_pixels) continue;
    const u32 a = static_cast<u32>(p) * bytes;
    const u32 v = Lane(w, a, bytes);
    if (bytes == 1)
      fb[a] = static_cast<u8>(v);
    else if (bytes == 2)
      std::memcpy(fb + a, &v, 2);
    else
      std::memcpy(fb + a, &v, 4);
    ++drawn;
  }
  fragments += drawn;
  xdom_ = xdom, y_ = y;
  lines_left_ = 0, span_left_ = 0;
  cur_x_ = x, cur_y_ = yi, dir_ = 1;
  span_lo_ = x, span_hi_ = x + 1;
  line_base_ = offset + i64(yi) * pitch;
}

// Whether the lines left of a walk whose edges keep their x step y by whole
// lines without wrapping, and every one of them has [lo, hi) (and, with
// source_shift, the source that far away) within the frame buffer and the
// budget: then a line is a fixed step from the one before. The lines are
// evenly spaced, so the first and the last decide.
[[gnu::always_inline]] inline bool GlintRaster::StraightLines(i64 lo, i64 hi, i64 fb_pixels, u64 budget,
                                                             i64 source_shift) const {
  if (!lines_left_ || (dy_ & 0xFFFF) || fb_bytes_ >= (u64(1) << 31)) return false;
  // lines_left_ is at most kMaxCount: the products are of 32-bit factors.
  const i64 last_y = i64(y_) + i64(static_cast<i32>(lines_left_ - 1)) * dy_;
  if (last_y < INT32_MIN || last_y > INT32_MAX) return false;
  if (u64(lines_left_) * static_cast<u64>(hi - lo) > budget) return false;
  for (const i32 y : {y_ >> 16, static_cast<i32>(last_y >> 16)}) {
    const i64 base = offset_ + i64(y) * pitch_;
    if (base + lo < 0 || base + hi > fb_pixels) return false;
    if (base + lo + source_shift < 0 || base + hi + source_shift > fb_pixels) return false;
  }
  return true;
}

// Shortcut: how many of the lines left (from the next one on, without a
// gap) StraightLines would take as straight for a budget without limit if
// the walk ended after them; 0 when not even the next one.
u32 GlintRaster::StraightLinesInMemory(i64 lo, i64 hi, i64 fb_pixels) const {
  if (!lines_left_ || (dy_ & 0xFFFF) || fb_bytes_ >= (u64(1) << 31)) return 0;
  const i64 last_y = i64(y_) + i64(static_cast<i32>(lines_left_ - 1)) * dy_;
  if (last_y < INT32_MIN || last_y > INT32_MAX) return 0;
  const i64 base = offset_ + i64(y_ >> 16) * pitch_, step = i64(dy_ >> 16) * pitch_;
  if (base + lo < 0 || base + hi > fb_pixels) return 0;
  // Lines k = 0, 1, ... from the next lie at base + k step: the first one
  // past either end of the frame buffer ends the run.
  i64 more = lines_left_ - 1;
  if (step > 0) more = std::min(more, (fb_pixels - hi - base) / step);
  if (step < 0) more = std::min(more, (base + lo) / -step);
  return static_cast<u32>(more + 1);
}

// Run for edges that keep their x: the span of every line is the one of
// the first, [min, max) of the two edges' integer parts, filled as Span
// fills it; y steps as NextSpan steps it.
void GlintRaster::RunColumns(i64 fb_pixels, u64 budget) {
  const i32 a0 = xdom_ >> 16, b0 = xsub_ >> 16;
  i64 lo = std::min(a0, b0), hi = std::max(a0, b0);
  if (scissor_) lo = std::max<i64>(lo, sx0_), hi = std::min<i64>(hi, sx1_);
  const u32 w = source_ == kSrcLane ? colour_ : bytes_ == 1 ? colour_ * 0x01010101u
                                               : bytes_ == 2 ? colour_ * 0x00010001u
                                                             : colour_;
  if (lo < hi && StraightLines(lo, hi, fb_pixels, budget, 0) && closed_form_walks) {
    // The lines within the scissor, each at a fixed step from the one
    // before; where they adjoin or overlap (a span as wide as the pitch, a
    // screen clear) they are one run of bytes, and a byte takes the same
    // lane of the word whichever line writes it.
    const i64 len = (hi - lo) * i64(bytes_);
    const i64 a0 = (offset_ + i64(y_ >> 16) * pitch_ + lo) * i64(bytes_);
    const i64 step = i64(dy_ >> 16) * pitch_ * i64(bytes_);
    u32 k0 = 0, k1 = lines_left_;
    if (scissor_) LinesWithin(y_ >> 16, dy_ >> 16, lines_left_, sy0_, sy1_, &k0, &k1);
    y_ = Add(y_, static_cast<i32>(static_cast<u32>(dy_) * lines_left_));
    lines_left_ = 0;
    span_left_ = 0;
    if (k0 == k1) return;
    const i64 first = a0 + i64(k0) * step, last = a0 + i64(k1 - 1) * step;
    if (step <= len && -step <= len) {
      const u32 from = static_cast<u32>(std::min(first, last)), to = static_cast<u32>(std::max(first, last) + len);
      // A run of zeroes (the driver's screen clear) passes over the frame
      // buffer's holes, pages never written, which read 0 already.
      if (w == 0 && frame_fd >= 0)
        ZeroFileMemory(frame_fd, fb_, from, to - from);
      else
        FillWord(fb_, from, to, w);
    } else if (Shortcuts() && len <= kNarrowBytes && !((first | step | len) & 3)) {
      NarrowWordLines(fb_, static_cast<u32>(first), static_cast<u32>(step), static_cast<u32>(len), k1 - k0, w);
    } else {
      u32 a = static_cast<u32>(first);
      for (u32 k = k0; k < k1; ++k, a += static_cast<u32>(step)) FillWord(fb_, a, a + static_cast<u32>(len), w);
    }
    fragments += u64(k1 - k0) * static_cast<u64>(hi - lo);
    return;
  }
  if (lo < hi && StraightLines(lo, hi, fb_pixels, budget, 0)) {  // the same line by line
    const u32 len = static_cast<u32>(hi - lo) * bytes_;
    u32 a = static_cast<u32>((offset_ + i64(y_ >> 16) * pitch_ + lo) * i64(bytes_));
    const u32 step = static_cast<u32>(i64(dy_ >> 16) * pitch_ * i64(bytes_));
    u32 drawn = 0;
    const i32 y0 = y_ >> 16;
    y_ = Add(y_, static_cast<i32>(static_cast<u32>(dy_) * lines_left_));
    for (i32 y = y0, dy = dy_ >> 16; lines_left_; --lines_left_, y += dy, a += step) {
      if (scissor_ && (y < sy0_ || y >= sy1_)) continue;
      FillWord(fb_, a, a + len, w);
      ++drawn;
    }
    fragments += u64(drawn) * static_cast<u64>(hi - lo);
    span_left_ = 0;
    return;
  }
  for (; lines_left_; --lines_left_) {
    const i32 y = y_ >> 16;
    y_ = Add(y_, dy_);
    if (lo >= hi || (scissor_ && (y < sy0_ || y >= sy1_))) continue;
    // Pixel indices of the span, kept within the frame buffer.
    const i64 base = offset_ + i64(y) * pitch_;
    i64 first = base + lo, last = base + hi;
    if (first < 0) first = 0;
    if (last > fb_pixels) last = fb_pixels;
    if (first >= last) continue;
    const u64 n = static_cast<u64>(last - first);
    if (n > budget) {
      Abandon();
      return;
    }
    budget -= n;
    FillWord(fb_, static_cast<u32>(first) * bytes_, static_cast<u32>(last) * bytes_, w);
    fragments += n;
  }
  span_left_ = 0;
}

// Run for a copy (read source) whose edges keep their x: every line has the
// span and direction of the first, as NextSpan gives them; a line is copied
// in one move where Span would copy it, else fragment by fragment.
void GlintRaster::RunCopyColumns(i64 fb_pixels, u64 budget) {
  const i32 a0 = xdom_ >> 16, b0 = xsub_ >> 16;
  const bool forward = xdom_ <= xsub_;
  dir_ = forward ? 1 : -1;
  span_lo_ = forward ? a0 : b0, span_hi_ = forward ? b0 : a0;
  i64 lo = span_lo_, hi = span_hi_;
  if (scissor_) lo = std::max<i64>(lo, sx0_), hi = std::min<i64>(hi, sx1_);
  const u64 bytes = bytes_;
  if (lo < hi && StraightLines(lo, hi, fb_pixels, budget, src_offset_)) {
    // Every line is one move of the same length, in the direction the walk
    // allows when source and destination overlap.
    const i64 first = offset_ + i64(y_ >> 16) * pitch_ + lo;
    const i64 shift = src_offset_ * i64(bytes), len = (hi - lo) * i64(bytes);
    const bool overlap = shift < len && -shift < len;
    if (!overlap || (forward ? shift >= 0 : shift <= 0)) {
      u32 d = static_cast<u32>(first * i64(bytes));
      const u32 step = static_cast<u32>(i64(dy_ >> 16) * pitch_ * i64(bytes));
      const u32 n = static_cast<u32>(len);
      u32 drawn = 0;
      i32 y = y_ >> 16, last_y = y;
      y_ = Add(y_, static_cast<i32>(static_cast<u32>(dy_) * lines_left_));
      // The loop's state in locals: the moves could otherwise change any member.
      u8* const fb = fb_;
      const bool scissor = scissor_;
      const i32 sy0 = sy0_, sy1 = sy1_;
      const i32 dy = dy_ >> 16;
      for (u32 left = std::exchange(lines_left_, 0); left; --left, y = Add(y, dy), d += step) {
        if (scissor && (y < sy0 || y >= sy1)) continue;
        // The source offset is formed as an offset first: a source left of
        // or above the destination is a negative shift.
        std::memmove(fb + d, fb + (d + static_cast<u32>(shift)), n);
        last_y = y;
        ++drawn;
      }
      if (drawn) {  // as the walk line by line leaves them
        cur_y_ = last_y;
        line_base_ = offset_ + i64(last_y) * pitch_;
      }
      fragments += u64(drawn) * static_cast<u64>(hi - lo);
      span_left_ = 0;
      return;
    }
  }
  for (; lines_left_; --lines_left_) {
    const i32 y = y_ >> 16;
    y_ = Add(y_, dy_);
    if (lo >= hi || (scissor_ && (y < sy0_ || y >= sy1_))) continue;
    const i64 base = offset_ + i64(y) * pitch_;
    const i64 a = std::max(lo, -base), b = std::min(hi, fb_pixels - base);
    if (a >= b) continue;
    const u64 n = static_cast<u64>(b - a);
    if (n > budget) {
      Abandon();
      return;
    }
    budget -= n;
    cur_y_ = y;
    line_base_ = base;
    const i64 sa = base + a + src_offset_;
    if (sa >= 0 && (static_cast<u64>(sa) + n) * bytes <= fb_bytes_) {
      const u64 da = static_cast<u64>(base + a) * bytes, s0 = static_cast<u64>(sa) * bytes, len = n * bytes;
      const bool overlap = s0 < da + len && da < s0 + len;
      if (!overlap || (forward ? s0 >= da : s0 <= da)) {
        std::memmove(fb_ + da, fb_ + s0, len);
        fragments += n;
        continue;
      }
    }
    if (forward)
      for (i64 x = a; x < b; ++x) Fragment(static_cast<i32>(x), 0);
    else
      for (i64 x = b - 1; x >= a; --x) Fragment(static_cast<i32>(x), 0);
  }
  span_left_ = 0;
}

// Run for a copy through the chroma test whose edges keep their x and whose
// lines all lie within the frame buffer (FALSE, with nothing drawn, when
// they do not): every line is the first one's span in its direction, its
// fragments tested and written one after the other as Fragment would.
bool GlintRaster::RunKeyedColumns(i64 fb_pixels, u64 budget) {
  const i32 a0 = xdom_ >> 16, b0 = xsub_ >> 16;
  const bool forward = xdom_ <= xsub_;
  i64 lo = forward ? a0 : b0, hi = forward ? b0 : a0;
  if (scissor_) lo = std::max<i64>(lo, sx0_), hi = std::min<i64>(hi, sx1_);
  if (!(lo < hi) || !StraightLines(lo, hi, fb_pixels, budget, src_offset_)) return false;
  const u32 n = static_cast<u32>(hi - lo);
  const i64 shift = src_offset_ * i64(bytes_);
  i32 y = y_ >> 16, last_y = y;
  bool drawn = false;
  y_ = Add(y_, static_cast<i32>(static_cast<u32>(dy_) * lines_left_));
  for (const i32 dy = dy_ >> 16; lines_left_; --lines_left_, y += dy) {
    if (scissor_ && (y < sy0_ || y >= sy1_)) continue;
    const i64 base = offset_ + i64(y) * pitch_;
    const u64 at = static_cast<u64>(base + (forward ? lo : hi - 1)) * bytes_;
    fragments += chroma_.CopyLine(fb_, at, shift, n, bytes_, forward ? 1 : -1);
    last_y = y;
    drawn = true;
  }
  if (drawn) {
    cur_y_ = last_y;
    line_base_ = offset_ + i64(last_y) * pitch_;
  }
  span_left_ = 0;
  return true;
}

// A whole span [a, b) of unmasked fragments in one go, when that is what the
// walk pixel by pixel would give: constant colours, and copies whose source
// either does not overlap the span or is read before it is written.
bool GlintRaster::Span(i64 a, i64 b) {
  const u64 da = static_cast<u64>(line_base_ + a) * bytes_, db = static_cast<u64>(line_base_ + b) * bytes_;
  if (source_ == kSrcConstant || source_ == kSrcLane) {
    u32 w = colour_;
    if (source_ == kSrcConstant) w = bytes_ == 1 ? colour_ * 0x01010101u : bytes_ == 2 ? colour_ * 0x00010001u : colour_;
    FillWord(fb_, static_cast<u32>(da), static_cast<u32>(db), w);
    fragments += static_cast<u64>(b - a);
    return true;
  }
  if (source_ != kSrcRead) return false;
  const i64 sa = line_base_ + a + src_offset_;
  if (sa < 0 || static_cast<u64>(sa + (b - a)) * bytes_ > fb_bytes_) return false;
  const u64 s0 = static_cast<u64>(sa) * bytes_, n = db - da;
  const bool overlap = s0 < db && da < s0 + n;
  // In drawing order a fragment reads its source before that is written
  // unless the source trails the walk inside the span.
  if (overlap && ((dir_ > 0 && s0 < da) || (dir_ < 0 && s0 > da))) return false;
  std::memmove(fb_ + da, fb_ + s0, n);
  fragments += static_cast<u64>(b - a);
  return true;
}

// The fragments of a span [a, b) within the frame buffer and the scissor
// that the area stipple keeps, as Fragment draws them one by one.
void GlintRaster::StippleSpan(i64 a, i64 b) {
  u32 row = stipple_rows_[(static_cast<u32>(cur_y_) + stipple_y_) & 7];
  if (stipple_invert_) row = ~row;
  if (stipple_mirror_) {  // bit 31 - c becomes bit c
    row = (row >> 16) | (row << 16);
    row = ((row >> 8) & 0x00FF00FFu) | ((row & 0x00FF00FFu) << 8);
    row = ((row >> 4) & 0x0F0F0F0Fu) | ((row & 0x0F0F0F0Fu) << 4);
    row = ((row >> 2) & 0x33333333u) | ((row & 0x33333333u) << 2);
    row = ((row >> 1) & 0x55555555u) | ((row & 0x55555555u) << 1);
  }
  u32 c = (static_cast<u32>(a) + stipple_x_) & 31;
  u64 addr = static_cast<u64>(line_base_ + a) * bytes_;
  const u64 end = static_cast<u64>(line_base_ + b) * bytes_;
  u64 drawn = 0;
  for (; addr < end; addr += bytes_, c = (c + 1) & 31) {
    if (!((row >> c) & 1)) continue;
    Store(fb_ + addr, bytes_, source_ == kSrcConstant ? colour_ : Lane(colour_, addr, bytes_));
    ++drawn;
  }
  fragments += drawn;
}

// The fragments at x0 + dir x i of the span for the set bits i, in that
// order.
[[gnu::always_inline]] inline void GlintRaster::MaskedFragments(i32 x0, i32 dir, u32 bits) {
  if (!bits_plain_) {
    for (; bits; bits &= bits - 1) Fragment(Add(x0, dir * std::countr_zero(bits)), 0);
    return;
  }
  // What Fragment gives for a colour that nothing tests or merges.
  u64 drawn = 0;
  for (; bits; bits &= bits - 1) {
    const i32 x = Add(x0, dir * std::countr_zero(bits));
    if (x < fed_lo_ || x >= fed_hi_) continue;
    const u32 a = (fed_base_ + static_cast<u32>(x)) * bytes_;
    if (source_ == kSrcConstant && bytes_ == 1)
      fb_[a] = static_cast<u8>(colour_);
    else
      Store(fb_ + a, bytes_, source_ == kSrcConstant ? colour_ : Lane(colour_, a, bytes_));
    ++drawn;
  }
  fragments += drawn;
}

// FeedBitMask's walk where each byte of the word is 8 fragments of one line
// (fed_rows_): the line steps as NextFedSpan steps it, and every fragment
// lies within the frame buffer and the scissor. Bit b of a byte is the
// fragment b ^ flip of its 8. Fragments of kBytes bytes in a constant
// colour, or with kLane the byte lanes of the fast-fill word at the pixel's
// address.
template <u32 kBytes, bool kLane>
[[gnu::always_inline]] inline void GlintRaster::FeedBitMaskRows(u32 w, u32 flip) {
  u8* const fb = fb_;
  const u32 colour = colour_, width = fed_width_, step = static_cast<u32>(fed_step_);
  // Pixel indices: of the next fragment, and of the first of its line (every
  // line of a straight walk starts at fed_x_).
  u32 at = fed_base_ + static_cast<u32>(cur_x_), line_at = fed_base_ + static_cast<u32>(fed_x_);
  u32 left = span_left_, lines = lines_left_, drawn = 0;
  auto put = [&](u32 p) {
    const u32 a = p * kBytes;
    if constexpr (kBytes == 1) {
      fb[a] = static_cast<u8>(kLane ? colour >> (8 * (a & 3)) : colour);
    } else {
      const u32 v = kLane ? Lane(colour, a, kBytes) : colour;
      std::memcpy(fb + a, &v, kBytes);
    }
    ++drawn;
  };
  if (width == 8) {
    // A line to a byte: byte k of the word on the k-th line from the first
    // (this one while it has its 8 fragments left), as far as the walk goes.
    const u32 fresh = left ? 3 : 4;  // bytes on lines still to start
    const u32 started = std::min(fresh, lines);
    const u32 bytes = 4 - fresh + started;
    if (bytes < 4) w &= (1u << (8 * bytes)) - 1;
    u32 row = left ? at : line_at + step;
    if (kBytes == 1 && !kLane && masked_rows) {
      // Shortcut: a line's 8 one-byte fragments (all within the frame
      // buffer) at once, the bytes of the set bits replaced by the colour
      // (wider fragments gain nothing this way: a glyph's rows are sparse).
      const u64 pattern = 0x0101010101010101ull * (colour & 0xFF);
      const u64* const masks = kRowMasks.m[flip ? 1 : 0];
      for (; w; w >>= 8, row += step)
        if (const u32 b = w & 0xFF) drawn += MaskedRow(fb + row, b, masks, pattern);
    } else {
      for (; w; w >>= 8, row += step)
        for (u32 bits = w & 0xFF; bits; bits &= bits - 1) put(row + (static_cast<u32>(std::countr_zero(bits)) ^ flip));
    }
    lines -= started;
    line_at += started * step;
    at = started ? line_at + 8 : left ? at + 8 : at;
    left = 0;
  } else {
    for (u32 k = 0; k < 4; ++k, w >>= 8) {
      if (left == 0) {
        if (lines == 0) break;  // the walk is done: the rest of the word is dropped
        --lines;
        line_at += step, at = line_at, left = width;
      }
      left -= 8;
      for (u32 bits = w & 0xFF; bits; bits &= bits - 1) put(at + (static_cast<u32>(std::countr_zero(bits)) ^ flip));
      at += 8;
    }
  }
  fragments += drawn;
  span_left_ = left;
  if (const u32 stepped = lines_left_ - lines) {  // the lines NextFedSpan would have stepped to
    lines_left_ = lines;
    const u32 y_last = static_cast<u32>(y_) + (stepped - 1) * static_cast<u32>(dy_);
    cur_y_ = static_cast<i32>(y_last) >> 16;
    y_ = static_cast<i32>(y_last + static_cast<u32>(dy_));
    // A step is within the frame buffer and at most 4 lines are stepped:
    // the product fits 32 bits.
    line_base_ += static_cast<i32>(stepped) * static_cast<i32>(fed_step_);
    fed_base_ = line_at - static_cast<u32>(fed_x_);
    fed_lo_ = fed_x_lo_, fed_hi_ = fed_x_hi_;
  }
  cur_x_ = static_cast<i32>(at - fed_base_);
  if (left == 0 && lines == 0) feed_ = kFeedNone;
}

// Shortcut: a line-a-byte walk (a glyph) under a scissor that cuts it
// goes by rows all the same (a straight walk lies within the frame buffer,
// so only the scissor cuts its lines): each byte's bits masked by the
// scissor's x, the lines outside its y dropped by byte (CutRows).
[[gnu::noinline]] void GlintRaster::CutRowsStart() {
  if (!Shortcuts() || span_left_ != 8 || dy_ != (1 << 16)) return;
  fed_rows_ = fed_cut_ = true;
  const i32 a = std::clamp(fed_x_lo_ - span_lo_, 0, 8), b = std::clamp(fed_x_hi_ - span_lo_, 0, 8);
  // Bit c: fragment c of the 8 lies within [a, b); bit t of a byte is the
  // fragment t ^ flip, flip 0 or 7 (the bits reversed).
  u32 cols = ((1u << b) - 1) & ~((1u << a) - 1);
  if (bm_row_flip_) {
    cols = (cols & 0xF0) >> 4 | (cols & 0x0F) << 4;
    cols = (cols & 0xCC) >> 2 | (cols & 0x33) << 2;
    cols = (cols & 0xAA) >> 1 | (cols & 0x55) << 1;
  }
  fed_cols_ = cols * 0x01010101u;
}

// FeedBitMaskRows for the lanes of a fast-fill word.
[[gnu::noinline]] void GlintRaster::FeedBitMaskRowsOther(u32 w, u32 flip) {
  if (bytes_ == 1) return FeedBitMaskRows<1, true>(w, flip);
  if (bytes_ == 2) return FeedBitMaskRows<2, true>(w, flip);
  return FeedBitMaskRows<4, true>(w, flip);
}

// Whether the next bit-mask word goes by rows (FeedBitMaskRows). A word
// takes at most 4 lines: the rows stay within the straight ones.
[[gnu::always_inline]] inline bool GlintRaster::RowsNow() const {
  return fed_rows_ && !(span_left_ & 7) && (!fed_until_ || lines_left_ - fed_until_ >= 4);
}

void GlintRaster::FeedBitMask(u32 word) {
  if (glyph_ != kGlyphNone) {
    if (glyph_ == kGlyphReady) return KeptGlyphWord(word);
    KeptGlyphState();
  }
  // FeedBitMaskRows steps its lines itself; every other path starts by
  // taking the next span when the last one is done. Taken here, that lets
  // the first word of a walk go by whole bytes.
  bool by_rows = RowsNow();
  if (!by_rows && span_left_ == 0) {
    if (!NextFedSpan()) return;
    by_rows = RowsNow();
  }
  if (by_rows) {
    u32 w = OrderedMask(word, bm_row_swap_, bm_invert_);
    const u32 flip = bm_row_flip_;
    // The first byte on the current line while it has its 8 fragments
    // left, else on the next.
    if (fed_cut_) [[unlikely]]
      w &= CutRows(span_left_ ? cur_y_ : cur_y_ + 1, sy0_, sy1_, fed_cols_);
    // The constant colours of text inline at every depth; lanes elsewhere.
    const u32 constant = rows_constant_;
    if (constant == 1) return FeedBitMaskRows<1, false>(w, flip);
    if (constant == 4) return FeedBitMaskRows<4, false>(w, flip);
    if (constant == 2) return FeedBitMaskRows<2, false>(w, flip);
    return FeedBitMaskRowsOther(w, flip);
  }
  u32 w = OrderedMask(word, bm_swap_, bm_invert_);
  if (bm_msb_first_) {  // bit 31 - i becomes bit i: bit i is then the i-th taken
    w = (w >> 16) | (w << 16);
    w = ((w >> 8) & 0x00FF00FFu) | ((w & 0x00FF00FFu) << 8);
    w = ((w >> 4) & 0x0F0F0F0Fu) | ((w & 0x0F0F0F0Fu) << 4);
    w = ((w >> 2) & 0x33333333u) | ((w & 0x33333333u) << 2);
    w = ((w >> 1) & 0x55555555u) | ((w & 0x55555555u) << 1);
  }
  if (bits_plain_ && source_ == kSrcConstant) {
    if (bytes_ == 1) return FeedBitMaskBytes<1>(w);
    // Shortcut: the wider fragments by the same loop.
    if (Shortcuts() && bytes_ == 2) return FeedBitMaskBytes<2>(w);
    if (Shortcuts() && bytes_ == 4) return FeedBitMaskBytes<4>(w);
  }
  // The word's bits go to the spans in order, as many to a span as it has
  // fragments left; each set bit is the fragment at its place in the span.
  for (u32 taken = 0; taken < 32;) {
    if (span_left_ == 0 && !NextFedSpan()) return;
    const u32 n = std::min<u32>(span_left_, 32 - taken);
    const u32 bits = (w >> taken) & (n == 32 ? ~0u : (1u << n) - 1);
    const i32 x0 = cur_x_;
    cur_x_ = Add(cur_x_, dir_ * static_cast<i32>(n));
    span_left_ -= n;
    taken += n;
    if (bits) MaskedFragments(x0, dir_, bits);
  }
  if (span_left_ == 0 && lines_left_ == 0) feed_ = kFeedNone;
}

u32 GlintRaster::BitMaskRun(const RunWord* words, u32 stride, u32 n) {
  if (!n || feed_ != kFeedBitMask) return 0;
  u32 i = 0;
  if (glyph_ == kGlyphReady) {
    i = KeptGlyph(words, stride, n);
    if (i == n || feed_ != kFeedBitMask) return i;
  }
  if (glyph_ == kGlyphDrawn) KeptGlyphState();
  while (i < n && feed_ == kFeedBitMask) {
    // As FeedBitMask starts: the next span when the last one is done (a
    // word past the walk's end is taken and draws nothing); FeedBitMask
    // then finds the span it needs.
    if (!RowsNow() && span_left_ == 0 && !NextFedSpan()) {
      ++i;
      continue;
    }
    if (fed_width_ == 8 && RowsNow()) {
      const RunWord* const w = words + i * stride;
      const u32 constant = rows_constant_, left = n - i;
      // The words taken by rows (0: the colour is none they take).
      auto rows = [&]<bool kCut>() -> u32 {
        if (constant == 1 && masked_rows) return ByteRowsRun<1, true, kCut>(w, stride, left);
        if (constant == 1) return ByteRowsRun<1, false, kCut>(w, stride, left);
        if (constant == 2) return ByteRowsRun<2, false, kCut>(w, stride, left);
        if (constant == 4) return ByteRowsRun<4, false, kCut>(w, stride, left);
        return 0;
      };
      if (const u32 k = fed_cut_ ? rows.template operator()<true>() : rows.template operator()<false>()) {
        i += k;
        continue;
      }
    }
    FeedBitMask(words[i * stride]);
    ++i;
  }
  return i;
}

// Shortcut: FeedBitMaskRows<kBytes, false> of successive words of a
// line-a-byte walk (8 fragments of kBytes bytes a line in a constant colour,
// each word cut as FeedBitMask cuts it when the scissor cuts the walk),
// with the walk's state in locals from the first word to the last: as long
// as each word would go by rows and the walk waits for it. Returns the
// words taken (at least the first, which goes by rows). kMasked: a line's
// 8 one-byte fragments at once (masked_rows); kCut: the scissor cuts the
// walk (fed_cut_).
template <u32 kBytes, bool kMasked, bool kCut>
u32 GlintRaster::ByteRowsRun(const RunWord* words, u32 stride, u32 n) {
  static_assert(!kMasked || kBytes == 1);
  u8* const fb = fb_;
  const u32 step = static_cast<u32>(fed_step_), until = fed_until_;
  const u32 swap = bm_row_swap_, flip = bm_row_flip_, colour = colour_;
  const bool invert = bm_invert_;
  const u64 pattern = 0x0101010101010101ull * (colour & 0xFF);
  const u64* const masks = kRowMasks.m[flip ? 1 : 0];
  u32 at = fed_base_ + static_cast<u32>(cur_x_), line_at = fed_base_ + static_cast<u32>(fed_x_);
  u32 left = span_left_, lines = lines_left_, drawn = 0;
  // A cut walk steps a line at a time: word k's first byte 4k lines on
  // from the first word's, on line y0. From a y0 within the scissor's y (or
  // below it), the first `in` words have their 4 lines within it (the bits
  // of their columns), the next one its lines before sy1 (tail), the rest
  // none; from above it, CutRows cuts each word.
  const i32 y0 = left ? cur_y_ : cur_y_ + 1;
  const u32 cols = fed_cols_;
  u32 in = 0, tail = 0;
  bool above = false;
  if constexpr (kCut) {
    if (y0 >= sy0_) {
      if (const i32 r = sy1_ - y0; r > 0) {
        in = static_cast<u32>(r) / 4;
        const u32 part = static_cast<u32>(r) % 4;
        tail = part ? cols & ((1u << (8 * part)) - 1) : 0;
      }
    } else {
      above = true;
    }
  }
  u32 k = 0;
  do {
    u32 w = OrderedMask(words[k * stride], swap, invert);
    if constexpr (kCut)
      w &= above ? CutRows(y0 + 4 * static_cast<i32>(k), sy0_, sy1_, cols) : k < in ? cols : k == in ? tail : 0;
    // A line to a byte, as FeedBitMaskRows takes a word of 8-wide lines.
    const u32 fresh = left ? 3 : 4;
    const u32 started = std::min(fresh, lines);
    const u32 bytes = 4 - fresh + started;
    if (bytes < 4) w &= (1u << (8 * bytes)) - 1;
    for (u32 row = left ? at : line_at + step; w; w >>= 8, row += step) {
      const u32 b = w & 0xFF;
      if (!b) continue;
      if constexpr (kMasked) {
        drawn += MaskedRow(fb + row, b, masks, pattern);
        continue;
      }
      for (u32 bits = b; bits; bits &= bits - 1) {
        const u32 a = (row + (static_cast<u32>(std::countr_zero(bits)) ^ flip)) * kBytes;
        if constexpr (kBytes == 1)
          fb[a] = static_cast<u8>(colour);
        else
          std::memcpy(fb + a, &colour, kBytes);
        ++drawn;
      }
    }
    lines -= started;
    line_at += started * step;
    at = started ? line_at + 8 : left ? at + 8 : at;
    left = 0;
    ++k;
    // The next word by rows while the walk waits (RowsNow, its span done).
  } while (k < n && lines && (!until || lines - until >= 4));
  fragments += drawn;
  span_left_ = 0;
  if (const u32 stepped = lines_left_ - lines) {
    lines_left_ = lines;
    const u32 y_last = static_cast<u32>(y_) + (stepped - 1) * static_cast<u32>(dy_);
    cur_y_ = static_cast<i32>(y_last) >> 16;
    y_ = static_cast<i32>(y_last + static_cast<u32>(dy_));
    line_base_ += static_cast<i64>(stepped) * fed_step_;
    fed_base_ = line_at - static_cast<u32>(fed_x_);
    fed_lo_ = fed_x_lo_, fed_hi_ = fed_x_hi_;
  }
  cur_x_ = static_cast<i32>(at - fed_base_);
  if (lines == 0) feed_ = kFeedNone;
  return k;
}

// FeedBitMask's walk for constant fragments of kBytes bytes that nothing
// tests or merges (text), with the span's state in locals: a store to the
// frame buffer would otherwise make every member be read again.
template <u32 kBytes>
void GlintRaster::FeedBitMaskBytes(u32 w) {
  u8* const fb = fb_;
  const u32 colour = colour_;
  u64 drawn = 0;
  for (u32 taken = 0; taken < 32;) {
    if (span_left_ == 0 && !NextFedSpan()) break;
    const u32 n = std::min<u32>(span_left_, 32 - taken);
    u32 bits = (w >> taken) & (n == 32 ? ~0u : (1u << n) - 1);
    const i32 x0 = cur_x_, dir = dir_, lo = fed_lo_, hi = fed_hi_;
    const u32 base = fed_base_;
    cur_x_ = Add(x0, dir * static_cast<i32>(n));
    span_left_ -= n;
    taken += n;
    for (; bits; bits &= bits - 1) {
      const i32 x = Add(x0, dir * std::countr_zero(bits));
      if (x < lo || x >= hi) continue;
      if constexpr (kBytes == 1)
        fb[base + static_cast<u32>(x)] = static_cast<u8>(colour);
      else
        std::memcpy(fb + (base + static_cast<u32>(x)) * kBytes, &colour, kBytes);
      ++drawn;
    }
  }
  fragments += drawn;
  if (span_left_ == 0 && lines_left_ == 0) feed_ = kFeedNone;
}

void GlintRaster::FeedHost(u32 word) {
  const u32 pm = PixMask(bytes_);
  if (feed_ == kFeedHostWord && host_plain_) return FeedHostPlain(word);
  if (feed_ == kFeedHostWord) {
    i32 x;
    if (NextFragment(&x)) Fragment(x, word & pm);
  } else {
    const u32 per_word = bytes_ == 3 ? 1 : 4 / bytes_;
    for (u32 k = 0; k < per_word; ++k) {
      if (k > 0 && span_left_ == 0) break;  // the span ends inside the word: the rest is dropped
      i32 x;
      if (!NextFragment(&x)) return;
      Fragment(x, (word >> (8 * bytes_ * k)) & pm);
    }
  }
  if (span_left_ == 0 && lines_left_ == 0) feed_ = kFeedNone;
}

void GlintRaster::Fragment(i32 x, u32 host) {
  const i32 y = cur_y_;
  if (scissor_ && (x < sx0_ || x >= sx1_ || y < sy0_ || y >= sy1_)) return;
  if (stipple_) {
    const u32 row = stipple_rows_[(static_cast<u32>(y) + stipple_y_) & 7];
    const u32 c = (static_cast<u32>(x) + stipple_x_) & 31;
    u32 bit = stipple_mirror_ ? (row >> (31 - c)) & 1 : (row >> c) & 1;
    if (stipple_invert_) bit ^= 1;
    if (!bit) return;
  }
  if (restricted_) {
    const i32 group = x & ~7;
    if (group < span_lo_ || group + 8 > span_hi_) return;
  }
  const i64 p = line_base_ + x;
  if (p < 0) return;
  const u64 a = static_cast<u64>(p) * bytes_;
  if (a + bytes_ > fb_bytes_) return;
  u32 s;
  switch (source_) {
    case kSrcConstant: s = colour_; break;
    case kSrcLane: s = Lane(colour_, a, bytes_); break;
    case kSrcHost: s = host; break;
    default: {
      const i64 q = p + src_offset_;
      const u64 b = static_cast<u64>(q) * bytes_;
      s = 0;
      if (q >= 0 && b + bytes_ <= fb_bytes_) s = Load(fb_ + b, bytes_);
      break;
    }
  }
  const u32 mem = Load(fb_ + a, bytes_);
  if (chroma_.on && !chroma_.Keeps(s, mem)) return;
  u32 r = s;
  if (logic_) {
    const u32 d = read_dest_ ? mem : 0;
    r = (op_masks_[0] & s & d) | (op_masks_[1] & s & ~d) | (op_masks_[2] & ~s & d) | (op_masks_[3] & ~s & ~d);
  }
  const u32 wm = Lane(write_mask_, a, bytes_);
  Store(fb_ + a, bytes_, (mem & ~wm) | (r & wm));
  ++fragments;
}

}  // namespace hw
