// GLINT-family chip models: the 128 KB control region of every rendering
// chip (GLINT 300SX, 500TX, MX, PERMEDIA, PERMEDIA 2/2V) and of the GLINT
// Delta/Gamma front end, and the board parts they reach (RAMDAC, parameter
// EEPROM, flash BIOS, local buffer).
//
// Registers read back what was written unless listed here:
//   0x0000      bit 31 (reset) reads 0: a reset is done at once
//   0x0018      input-FIFO space (a constant: 32, 33 on a Gamma)
//   0x0020      output-FIFO word count; 0x2000-0x2FFF reads pop the FIFO
//   0x2000-0x2FFF  writes: the input-FIFO window. Each 32-bit store is one
//               FIFO word, whatever its address in the window: a header
//               (n - 1) << 16 | tag followed by n values for that tag, or
//               mask << 16 | 0x8000 | base followed by one value per set
//               mask bit (tag base + bit, lowest first); a tag/value pair is
//               a header with n = 1. Tags are the low 11 bits. Each value is
//               written to the core register of its tag, exactly as a store
//               at 0x8000 + 8 x tag (other store sizes are dropped). Stores
//               at 0x2FC0-0x2FFF, past the 4032 bytes a driver's command
//               stream may fill before it starts again at 0x2000, still
//               count as words and are counted in fifo_window_overruns
//   0x3070      rendering chips: the line counter of the video timing. It
//               counts 0 .. total - 1 over every frame of virtual time, total
//               = 0x3020 (GLINT) or 0x3038 + 1 (PERMEDIA class), line 0
//               beginning at each multiple of the frame period from time 0
//               (the moments the DMA model raises its retrace); with a total
//               below 2 it reads 0
//   0x3058      PERMEDIA class: video control; its flip-pending bits 7
//               and 8 read 0 once a frame start passed since they were
//               written (glint_scanout.h)
//   0x8000 + 8 tag  core registers, all reading back what was last written;
//               the rasteriser of glint_raster.h runs on the render and
//               continue tags and the bit-mask and host-data words
//   0x8C40      Sync: puts the Sync tag 0x188 into the output FIFO when
//               FilterMode (0x8C00, tag 0x180) has bit 0x400, then the value
//               written when it has bit 0x800; with neither the Sync leaves
//               no word (the output FIFO keeps the newest 4096 words). A
//               driver that waits for the Sync sets 0x400 around it; the
//               mode set's basic set-up leaves 0xC00, so that its clear
//               waits for both words; the Syncs the 2-D code puts behind MX
//               primitives run under FilterMode 0 and leave nothing
//   0x84C0 / 0x84C8  tags 0x098 / 0x099, the lookup table: a store of the
//               index sets the entry the next data word goes to; each data
//               store or read takes the entry and moves to the next (256
//               entries, wrapping). A read of the index answers the index
//               last stored and moves the data position back to it, so that
//               one read of 0x098 and 256 of 0x099 give the table from there
//   0x8DD0, 0x8F80-0x8FF8  tags 0x1BA (context data) and 0x1F0-0x1FF
//               (feedback and selection data, 0x1FF the end tag): a
//               rendering chip puts the tag into the output FIFO when
//               FilterMode has bit 0x4000 and the value when it has 0x8000
//               (the tags 0x1BB-0x1EF carry no data and leave nothing); the
//               read units of the 3-D path (glint_3d.h) use the colour,
//               depth and stencil groups of FilterMode. A Gamma answers its
//               context, rectangle-DMA and output-DMA tags itself
//               (glint_gamma.h); an output DMA of the Gamma takes the words
//               a rendering chip puts into its output FIFO while it runs
//   0x8C78      tag 0x18F: the value is applied at the next frame start (line
//               0): PERMEDIA class chips load it into the screen base 0x3000;
//               every chip shows it in Scanout()
//   0x1000      local-buffer memory control; on a 300SX bit 0 switches the
//               local buffer's bank interleave
//   0x4000-0x40FF  RAMDAC direct register r at 0x4000 + 8 r
//   0x4800      board control: bits 3-5 Microwire (write CS/DI/SK), read
//               bit 4 = DO; read bits 2/3 follow written bits 0/1 (DDC
//               lines, no monitor pulls them)
//   0x5000      Delta/Gamma: I2C byte register (write bit 0 SDA, bit 1 SCL,
//               bit 7 flag; read bit 2 SDA line, bit 3 SCL line)
//   0x5810      PERMEDIA 2/2V: I2C lines (read bit 0 SDA, bit 1 SCL; write
//               bit 2 SDA, bit 3 SCL)
//   0x0050, 0x5800  PERMEDIA 2/2V: ROM access (0x50 bit 9 with 0x5800
//               bits 4-8 all set shows the flash BIOS at the start of the
//               frame-buffer aperture)
//   0x63C4/0x63C5  PERMEDIA-class VGA sequencer window: a 16-bit store at
//               0x63C4 writes index (low byte) and data (high byte); byte
//               0x63C4 is the index, byte 0x63C5 the data
// Every chip keeps a log of the core-register tags it takes (tag_log), the
// newest 32768 of them: on a front end every tag written to it or decoded
// from its FIFO window, on a rendering chip every tag that reaches it. The
// log also counts the render and continue tags (0x007-0x00B) among them,
// and on request keeps the first n entries from a moment on apart from the
// ring (Capture), so that a tool sees a drawing call's words from their
// start however many follow. GlintTagName gives a tag's register name.
// A Delta or Gamma answers its own registers (0x0000-0x0FFF but 0x20,
// 0x5000-0x5FFF, 0x7000-0x7FFF, 0x9300, 0x9378 broadcast mask, and on a
// Gamma 0x9400-0x94FF) and forwards the rest (memory control 0x1000-0x1FFF,
// count 0x20, timing 0x3000-0x3FFF, RAMDAC and
// board control 0x4000-0x4FFF, 0x6000-0x6FFF with the strap and the VGA
// window, core registers from 0x8000) to the rendering chips behind it: a
// write goes to every chip whose bit is set in the broadcast mask (bit i =
// the i-th rendering chip in function order), a read comes from the lowest
// such chip; a mask of 0 means the first chip. The board's parts behind
// 0x4000-0x4FFF (RAMDAC, board control) take a broadcast write once, through
// the lowest chip of the mask. A front end decodes the words of its own FIFO
// window and writes each tag to its own core register, so that a tag goes
// where a direct store would go (a BroadcastMask change in the stream
// routes the tags after it): a Gamma's DMA tags 0x530 / 0x531 are its own
// registers 0xA980 / 0xA988 and start its DMA there, after the words before
// them reached the rendering chips. While that DMA is in progress (the DMA
// model's knobs can keep it going) the Gamma keeps the words that follow in
// the window back, in order, and decodes them when it ends, so that the
// transfer's words come first; its InFIFOSpace (0x18) reads the fifo knob's space
// less the words kept back (not below 0), and a write to 0x0000 drops them.
//
// Machine descriptions name the parts in the board's "chips" list:
//   "93C46" a Microwire parameter EEPROM; "24C02" an I2C one; a flash part
//   name ("29F010", "29C512", "29EE010", ...) holds the video BIOS (on a
//   PERMEDIA 2 board the parameter block lies at the BIOS offset that bytes
//   10-11 give, when that is not 0: the board's EEPROM words go there).
//   Without a named part a board with EEPROM words gets an I2C part when
//   word 1 is 0x4433 and its front end is a Delta, Gamma or PERMEDIA 2,
//   else a Microwire part; a PERMEDIA 2 board with a flash part and a block
//   gets none.
// The board's knobs (ChipKnobs, the device's "knobs" in a machine file):
// strap (0x6000 reset value), fifo (0x18 of every chip; default
// 32, 33 on a Gamma, 258 on a PERMEDIA 2 or 2V), lbctl / fbctl (0x1000 / 0x1800
// reset values of the rendering chips; by default derived from the memory
// sizes: size code = log2 of the megabytes, rounded up, and bit 22 on a
// 500TX or MX), lb_banks (local-buffer banks of a 300SX board, 1 or 2,
// default 1), never_ready (a stuck chip: a Sync never reaches the output
// FIFO, so its word count at 0x0020 stays 0 and a wait for it never ends),
// retrace_hz (frame rate of the line counter, default 60, as the DMA
// model's retrace), and the rasteriser's block_fill_restricted and
// no_write_mask.
#pragma once
#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "hw/board.h"
#include "hw/boardmem.h"
#include "hw/ddc_monitor.h"
#include "hw/eeprom.h"
#include "hw/eeprom_flash.h"
#include "hw/glint_3d.h"
#include "hw/glint_hosttex.h"
#include "hw/glint_raster.h"
#include "hw/glint_tex.h"
#include "hw/glint_ptexblit.h"
#include "hw/ramdac.h"
#include "hw/region.h"
#include "hw/vtime.h"

namespace hw {

class GlintBoardModel;
class GlintChip;
class GlintGammaUnits;
class Icd2061a;

// The PCI device ids of the family's chips, as a board's functions give them.
namespace glint_id {
constexpr u16 k300SX = 0x0001, k500TX = 0x0002, kDelta = 0x0003, kPermedia = 0x0004, kMX = 0x0006, kGamma = 0x0008,
              kPermedia2V = 0x0009, kPermedia2 = 0x3D07;
}  // namespace glint_id

// The newest kLimit tag writes a chip took, oldest first. A front end's
// log and the log of its only rendering chip share the words that go on
// to the chip: while the chip takes nothing but those, its log follows the
// front end's (each word logged once) and takes its own entries from it
// when it takes another word, either log is cleared or captures, or the
// chip's log is read. A word only the front end takes (its own DMA
// registers) is a gap in the following, which goes on (up to kGaps of
// them among the newest entries, kGapRun in a row).
class GlintTagLog {
 public:
  struct Entry {
    u16 tag;
    bool window;  // decoded from this chip's FIFO window (else a store to the register)
    u32 value;
  };
  static constexpr u32 kLimit = 1 << 15;
  // The ring's pages are touched only by the entries written.
  GlintTagLog() : ring_(std::make_unique_for_overwrite<Entry[]>(kRing)) {}
  ~GlintTagLog();
  GlintTagLog(const GlintTagLog&) = delete;
  GlintTagLog& operator=(const GlintTagLog&) = delete;
  // On every register store and FIFO word: kept to a few instructions.
  [[gnu::always_inline]] void Add(u32 tag, u32 value, bool window) {
    if (link_) [[unlikely]]
      Apart(tag);
    Put(tag, value, window);
  }
  // A word that also goes on to the chip whose log is `follower` (as a
  // store there): logged once, here. A following that ended after a few
  // words starts again only kPause words later (each start and end costs
  // more than a few words logged twice).
  // kMayRender false: the caller knows the tag is no render or continue tag.
  template <bool kMayRender = true>
  [[gnu::always_inline]] void AddShared(u32 tag, u32 value, bool window, GlintTagLog& follower) {
    if (leads_ != &follower) [[unlikely]]
      return AddApart(tag, value, window, follower);
    Put<kMayRender>(tag, value, window);
  }
  // AddShared of n words of one tag that is no render or continue tag:
  // values[0], values[stride], ...
  [[gnu::always_inline]] void AddSharedRun(u32 tag, const RunWord* values, u32 n, bool window,
                                           GlintTagLog& follower, u32 stride = 1) {
    if (leads_ != &follower || capture_left_) [[unlikely]] {
      for (u32 i = 0; i < n; ++i) AddShared(tag, values[i * stride], window, follower);
      return;
    }
    Entry* const ring = ring_.get();
    const u32 at = count_.lo;
    if (stride == 1) {
      // A long run (a host blit's colours): up to the ring's end without
      // the wrap, then the rest with it.
      const u32 j = at & (kRing - 1), first = n < kRing - j ? n : kRing - j;
      Entry* const out = ring + j;
      for (u32 i = 0; i < first; ++i) out[i] = {static_cast<u16>(tag), window, values[i]};
      for (u32 i = first; i < n; ++i) ring[(at + i) & (kRing - 1)] = {static_cast<u16>(tag), window, values[i]};
    } else {
      for (u32 i = 0; i < n; ++i) ring[(at + i) & (kRing - 1)] = {static_cast<u16>(tag), window, values[i * stride]};
    }
    count_ += n;
  }
  // AddShared<false> of successive words (no render or continue tag) while
  // this log leads `follower` and nothing captures (Direct): the entries
  // written through a local pointer up to the ring's end (Room), the count
  // stored back by End, before anything else reads or adds to the log.
  class SharedRun {
   public:
    SharedRun(GlintTagLog& log, GlintTagLog& follower)
        : log_(&log),
          start_(log.leads_ == &follower && !log.capture_left_ ? &log.ring_[log.count_.lo & (kRing - 1)] : nullptr),
          next_(start_),
          end_(log.ring_.get() + kRing) {}
    bool Direct() const { return start_; }
    u32 Room() const { return static_cast<u32>(end_ - start_); }
    u32 RoomBytes() const { return Room() * static_cast<u32>(sizeof(Entry)); }
    [[gnu::always_inline]] void Add(u32 tag, u32 value, bool window) {
      Put(next_++, tag, value, window);
    }
    // Add of a render or continue tag: counted as one (here, and in the
    // log by End).
    [[gnu::always_inline]] void AddRender(u32 tag, u32 value, bool window) {
      Add(tag, value, window);
      ++renders_;
    }
    [[gnu::always_inline]] void End() {
      log_->count_ += static_cast<u32>(next_ - start_);
      log_->renders_ += renders_;
    }

   private:
    // An entry of a constant tag in two stores: the tag and the flag as one
    // word (the padding byte after them zero), then the value. (Of a tag
    // that varies the compiler would pair the two words in a vector
    // register: the fields' three stores are fewer instructions then.)
    [[gnu::always_inline]] static void Put(Entry* e, u32 tag, u32 value, bool window) {
      static_assert(offsetof(Entry, window) == 2 && offsetof(Entry, value) == 4 && sizeof(Entry) == 8 &&
                    std::endian::native == std::endian::little);
      if (!__builtin_constant_p(tag)) {
        *e = {static_cast<u16>(tag), window, value};
        return;
      }
      const u32 head = (tag & 0xFFFF) | static_cast<u32>(window) << 16;
      std::memcpy(e, &head, 4);
      e->value = value;
    }
    GlintTagLog* log_;
    Entry* start_;  // null: not Direct
    Entry* next_;
    Entry* end_;  // the ring's end
    u32 renders_ = 0;
  };
  // AddShared of the n FIFO pairs at pairs (a header word, whose bits in
  // tag_mask are the tag, then the value), none a render or continue tag:
  // by a SharedRun up to the ring's end while it may take them.
  [[gnu::always_inline]] void AddSharedPairs(const RunWord* pairs, u32 n, u32 tag_mask, bool window,
                                             GlintTagLog& follower) {
    u32 i = 0;
    if (SharedRun run(*this, follower); run.Direct()) [[likely]] {
      for (const u32 first = n < run.Room() ? n : run.Room(); i < first; ++i)
        run.Add(pairs[2 * i] & tag_mask, pairs[2 * i + 1], window);
      run.End();
    }
    for (; i < n; ++i) AddShared<false>(pairs[2 * i] & tag_mask, pairs[2 * i + 1], window, follower);
  }
  void Clear() {
    if (link_) Unlink();
    count_ = 0;
    renders_ = 0;
    lead_after_ = 0;
    captured_.clear();
    capture_left_ = capture_limit_;
  }
  // The counts read the entries a following log shares where they lie
  // (the following goes on: a tool that polls them between calls leaves
  // the logs as they were).
  u64 Total() const {  // every write since the last Clear
    return following_ ? u64(count_) + (u64(link_->count_) - start_ - link_->gaps_) : u64(count_);
  }
  u64 Dropped() const {
    const u64 n = Total();
    return n > kLimit ? n - kLimit : 0;
  }
  // Render (0x007) and continue tags (0x008-0x00B) since the last Clear.
  u64 Renders() const {
    return following_ ? renders_ + (link_->renders_ - renders_start_ - link_->gap_renders_) : renders_;
  }
  std::vector<Entry> Entries() const;
  // From now on the first `limit` entries are kept apart (the ones kept
  // before are dropped); Capture(0) stops keeping them.
  void Capture(u32 limit) {
    if (following_) Unlink();
    captured_.clear();
    capture_limit_ = limit;
    capture_left_ = limit;
  }
  const std::vector<Entry>& Captured() const { return captured_; }

  static constexpr u32 kRenderTag = 0x007, kLastContinueTag = 0x00B;

 private:
  // The ring holds twice the entries a log keeps: a follower's newest
  // kLimit lie among the leader's newest kLimit + kGaps.
  static constexpr u32 kRing = 2 * kLimit;
  template <bool kMayRender = true>
  [[gnu::always_inline]] void Put(u32 tag, u32 value, bool window) {
    ring_[count_.lo & (kRing - 1)] = {static_cast<u16>(tag), window, value};
    count_.Step();
    if (kMayRender && tag - kRenderTag <= kLastContinueTag - kRenderTag) ++renders_;
    if (capture_left_) AddCaptured(tag, value, window);
  }
  // Out of line (in the chip model's file, beside the paths that call them).
  [[gnu::noinline]] void AddCaptured(u32 tag, u32 value, bool window);
  // AddShared while `follower` does not follow this log: it starts to
  // (unless paused), or both logs take the word.
  [[gnu::noinline]] void AddApart(u32 tag, u32 value, bool window, GlintTagLog& follower);
  // Starts `follower` following this log from the next entry on; false
  // when it keeps entries of its own apart (a capture).
  bool Lead(GlintTagLog& follower);
  // Add of a linked log: a gap in the following this log leads, when it
  // may have one more, else the end of the following.
  [[gnu::noinline]] void Apart(u32 tag);
  // Ends the following this log is part of: the follower takes its entries.
  // pause: a short following starts again only kPause words later (not so
  // after a read of the log, which says nothing of the words to come).
  void Unlink(bool pause = true);
  // This log with the entries it follows taken (the log unchanged otherwise).
  const GlintTagLog& Settled() const {
    if (following_) const_cast<GlintTagLog*>(this)->Unlink(false);
    return *this;
  }
  std::unique_ptr<Entry[]> ring_;  // kRing entries
  Count64 count_;
  u64 renders_ = 0;
  std::vector<Entry> captured_;
  u32 capture_limit_ = 0, capture_left_ = 0;
  // The other log of a following; following_: this one follows it from
  // its entry number start_ on (its render count then renders_start_).
  GlintTagLog* link_ = nullptr;
  GlintTagLog* leads_ = nullptr;  // link_ while this log leads, else null
  bool following_ = false;
  u64 start_ = 0, renders_start_ = 0;
  // As leader: no new following before entry number lead_after_.
  static constexpr u64 kShort = 32, kPause = 256;
  u64 lead_after_ = 0;
  // As leader: the entry numbers of the newest gaps, oldest first (a ring
  // of kGaps from gap_first_; a gap leaves it only once it lies more than
  // kLimit + kGaps entries back, before every entry a follower keeps), and
  // of all the gaps of the following, the count and the render tags.
  static constexpr u32 kGaps = 256, kGapRun = 4;
  static_assert(kGaps <= kRing - kLimit);
  u64 gap_at_[kGaps];
  u32 gap_first_ = 0, gap_count_ = 0;
  u64 gaps_ = 0, gap_renders_ = 0;
};

// The register name of a core-register tag, or null when the model has none.
const char* GlintTagName(u32 tag);

// A random-access iterator over the words of a ring below by their index
// (oldest first): what a deque's iterator gives its readers.
template <class Ring>
class RingIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = u32;
  using difference_type = std::ptrdiff_t;
  using pointer = const u32*;
  using reference = const u32&;
  RingIterator() = default;
  RingIterator(const Ring* r, size_t i) : r_(r), i_(i) {}
  reference operator*() const { return (*r_)[i_]; }
  reference operator[](difference_type n) const { return (*r_)[i_ + static_cast<size_t>(n)]; }
  RingIterator& operator++() { return ++i_, *this; }
  RingIterator operator++(int) { return {r_, i_++}; }
  RingIterator& operator--() { return --i_, *this; }
  RingIterator operator--(int) { return {r_, i_--}; }
  RingIterator& operator+=(difference_type n) { return i_ += static_cast<size_t>(n), *this; }
  RingIterator& operator-=(difference_type n) { return i_ -= static_cast<size_t>(n), *this; }
  friend RingIterator operator+(RingIterator a, difference_type n) { return a += n; }
  friend RingIterator operator+(difference_type n, RingIterator a) { return a += n; }
  friend RingIterator operator-(RingIterator a, difference_type n) { return a -= n; }
  friend difference_type operator-(const RingIterator& a, const RingIterator& b) {
    return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
  }
  friend auto operator<=>(const RingIterator& a, const RingIterator& b) { return a.i_ <=> b.i_; }
  friend bool operator==(const RingIterator& a, const RingIterator& b) { return a.i_ == b.i_; }
  size_t index() const { return i_; }

 private:
  const Ring* r_ = nullptr;
  size_t i_ = 0;
};

// The newest kLimit words put into it, oldest first, read as a deque of
// them would be read (index, iteration, size, comparison). A push is a
// store and a count: it is on the path of every FIFO-window word.
class WordRing {
 public:
  static constexpr size_t kLimit = 65536;
  using value_type = u32;
  using size_type = size_t;
  using const_iterator = RingIterator<WordRing>;
  using iterator = const_iterator;

  WordRing() : ring_(std::make_unique_for_overwrite<u32[]>(kLimit)) {}
  [[gnu::always_inline]] void push_back(u32 w) {
    ring_[count_.lo & (kLimit - 1)] = w;
    count_.Step();
  }
  // push_back of n words in order (a run of FIFO-window words).
  // Copied in at most two pieces (to the ring's end, then from its start).
  [[gnu::always_inline]] void Append(const RunWord* w, u32 n) {
    if (n == 0) return;  // w may be null then (an empty run)
    constexpr u32 kRing = kLimit;
    const u32 skip = n > kRing ? n - kRing : 0;  // only the newest kLimit stay
    const u32 keep = n - skip, at = (count_.lo + skip) & (kRing - 1);
    const u32 first = keep < kRing - at ? keep : kRing - at;
    std::memcpy(&ring_[at], w + skip, first * sizeof(u32));
    if (keep > first) std::memcpy(&ring_[0], w + skip + first, (keep - first) * sizeof(u32));
    count_ += n;
  }
  void clear() { count_ = 0; }
  size_t size() const { return count_ < kLimit ? static_cast<size_t>(count_) : kLimit; }
  bool empty() const { return count_ == 0; }
  // The i-th oldest word kept.
  const u32& operator[](size_t i) const { return ring_[static_cast<u32>(count_ - size() + i) & (kLimit - 1)]; }
  const u32& front() const { return (*this)[0]; }
  const u32& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  template <typename C>
  friend bool operator==(const WordRing& a, const C& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::unique_ptr<u32[]> ring_;
  Count64 count_;
};

// The words of a chip's output FIFO, oldest first, held as a deque of them
// would hold them (push at the back, pop or erase at the front, index,
// iteration, size, comparison): one ring of a power-of-two size that
// doubles when a push finds it full, so that a push or a pop is a store or
// a load and a count. Words leave only from the front.
class WordQueue {
 public:
  using value_type = u32;
  using size_type = size_t;
  using const_iterator = RingIterator<WordQueue>;
  using iterator = const_iterator;

  WordQueue() = default;
  WordQueue(std::initializer_list<u32> words) { Append(words.begin(), words.size()); }
  WordQueue(const WordQueue& o) { Append(o); }
  WordQueue& operator=(const WordQueue& o) {
    if (this != &o) {
      clear();
      Append(o);
    }
    return *this;
  }

  [[gnu::always_inline]] bool empty() const { return head_ == tail_; }
  [[gnu::always_inline]] size_t size() const { return tail_ - head_; }
  // The i-th oldest word.
  [[gnu::always_inline]] const u32& operator[](size_t i) const { return ring_[(head_ + i) & mask_]; }
  const u32& front() const { return (*this)[0]; }
  const u32& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  [[gnu::always_inline]] void push_back(u32 w) {
    if (size() == capacity_) [[unlikely]]
      Grow(1);
    ring_[tail_++ & mask_] = w;
  }
  void pop_front() { ++head_; }
  // front() and pop_front() of a queue that is not empty.
  [[gnu::always_inline]] u32 Take() { return ring_[head_++ & mask_]; }
  // push_back of n words in order.
  void Append(const u32* w, size_t n);
  // Room for n words at the back, in one piece: the caller stores them
  // there, in order (each a push_back of the word stored).
  [[gnu::always_inline]] u32* Extend(size_t n) {
    if (empty()) head_ = tail_ = 0;
    if (capacity_ - size() < n || (tail_ & mask_) + n > capacity_) [[unlikely]]
      Grow(n);
    u32* at = ring_.get() + (tail_ & mask_);
    tail_ += n;
    return at;
  }
  void assign(size_t n, u32 w) {
    clear();
    for (size_t i = 0; i < n; ++i) push_back(w);
  }
  // At the end only (pos is end()).
  template <typename It>
  const_iterator insert(const_iterator pos, It first, It last) {
    if constexpr (std::is_pointer_v<It>)
      Append(first, static_cast<size_t>(last - first));
    else
      for (; first != last; ++first) push_back(*first);
    return pos;
  }
  const_iterator insert(const_iterator pos, std::initializer_list<u32> words) {
    return insert(pos, words.begin(), words.end());
  }
  // From the front only (first is begin()): the words before last leave.
  const_iterator erase(const_iterator first, const_iterator last) {
    head_ += last.index() - first.index();
    return begin();
  }
  void clear() { head_ = tail_ = 0; }
  template <typename C>
  friend bool operator==(const WordQueue& a, const C& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  void Append(const WordQueue& o);
  // Room for at least n more words after the ones kept, which move to the
  // ring's start, in order.
  void Grow(size_t n);
  std::unique_ptr<u32[]> ring_;
  // Words head_ .. tail_ - 1 (counts that wrap; index & mask_ in the ring).
  size_t head_ = 0, tail_ = 0;
  size_t capacity_ = 0, mask_ = 0;  // the ring's size (a power of two, or 0) and that less 1
};

// Behaviour another model adds to a chip's registers (the DMA engine and
// interrupt model of glint_dma.h). Called once per access before the chip's
// own handling; Read answers when it returns true, Write consumes the write
// when it returns true.
class GlintChipHook {
 public:
  virtual ~GlintChipHook() = default;
  virtual bool Read(GlintChip& chip, u32 offset, unsigned size, u32* value) = 0;
  virtual bool Write(GlintChip& chip, u32 offset, unsigned size, u32 value) = 0;
  // Region::StableUntil of a register the hook reads (0: no promise).
  virtual u64 StableUntil(GlintChip& chip, u32 offset, unsigned size) = 0;
  // Whether a front end keeps the words of its FIFO window back for now
  // (its own DMA is in progress: the stream goes on behind it). The chip
  // reads it from its stream_held flag, which the hook keeps equal to this.
  virtual bool HoldsStream(GlintChip&) { return false; }
  // Whether the hook would neither answer nor act on an aligned 32-bit
  // read of the input FIFO's space (0x18) now (false: ask it): the front
  // end may answer it without the call.
  virtual bool PassesFifoSpaceRead() const { return false; }
  // Whether the hook looks at an access at all (the others skip the call):
  // offsets below seen_below, the two seen_also, and for reads the window
  // [seen_reads_first, seen_reads_end).
  [[gnu::always_inline]] bool Sees(u32 offset, bool read) const {
    return offset < seen_below || offset == seen_also[0] || offset == seen_also[1] ||
           (read && offset >= seen_reads_first && offset < seen_reads_end);
  }
  u32 seen_below = ~0u;
  u32 seen_also[2] = {~0u, ~0u};
  u32 seen_reads_first = 0, seen_reads_end = 0;
  // One register the hook sees whose aligned 32-bit read it neither answers
  // nor acts on (~0u: none): the chip may answer it without the call.
  u32 passes_read = ~0u;
  // Whether the hook acts on a read of the FIFO window only when the output
  // FIFO is empty: the chip may hand out a waiting word without the call.
  bool passes_window_words = false;
};

class GlintChip : public RegisterFile {
 public:
  static constexpr u32 kControlBytes = 0x20000;
  static constexpr u32 kSyncTag = gtag::kSync;
  static constexpr u32 kCoreRegisters = gtag::kCoreBase;  // first core register
  static constexpr u32 kSyncRegister = gtag::CoreOffset(gtag::kSync);
  static constexpr u32 kLutIndexOffset = gtag::CoreOffset(gtag::kTexelLUTIndex),
                       kLutDataOffset = gtag::CoreOffset(gtag::kTexelLUTData);

  GlintChip(std::string name, GlintBoardModel* board, u16 device_id, u8 revision);
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;
  u64 StableUntil(u32 offset, unsigned size) override;

  // The core registers' bytes (tag t's register at 8 x t): the rasteriser
  // reads its pipeline registers there (the file never moves or resizes).
  const u8* CoreRegisterBytes() const { return bytes_.data() + kCoreRegisters; }
  const u8* ControlRegisterBytes() const { return bytes_.data(); }  // all kControlBytes of them
  // Inline always: the sanitizers' checks of each member access make the
  // compiler take these for calls worth keeping, out of line, in the
  // models' hottest paths.
  [[gnu::always_inline]] bool IsFrontEnd() const { return IsFrontEndId(device_id); }
  [[gnu::always_inline]] bool IsP2() const {
    return device_id == glint_id::kPermedia2 || device_id == glint_id::kPermedia2V;
  }
  [[gnu::always_inline]] bool IsPermediaClass() const { return device_id == glint_id::kPermedia || IsP2(); }
  static bool IsFrontEndId(u16 id) { return id == glint_id::kDelta || id == glint_id::kGamma; }
  // The chip's class among the register table's rows (a gtag::RegChips bit).
  u8 TableChips() const {
    return IsFrontEnd() ? gtag::kOnFrontEnd : IsPermediaClass() ? gtag::kOnPermedia : gtag::kOnGlint;
  }
  // An aligned 32-bit store of a core register other than Sync that a front
  // end forwards (a hook, if any, still sees it through Write).
  void ForwardedCoreWord(u32 offset, u32 value);
  // The same by its tag, logged for this chip already (in the front end's log, which
  // this chip's follows), when TakesShared holds: no hook, no word of its
  // own FIFO window under way.
  bool TakesShared() const { return !hook && !logged_; }
  // Whether a read that reaches no behaviour of this chip's may be answered
  // from its register bytes (no hook, no frame-start latch to catch up).
  bool ReadsPlain() const { return !hook && !scanout_pending_; }
  // Whether the register table gives an aligned 32-bit read at offset (in
  // the control region) no behaviour on this chip.
  bool TableReadsPlain(u32 offset) const { return plain_reads_[offset >> 3]; }
  // `special`: the tag may do more than sit in its register (else it only
  // does, as the front end's table knows).
  void ForwardedCoreWordShared(u32 tag, u32 value, bool special);
  // ForwardedCoreWordShared of a Render: stored, then straight to the
  // rasteriser's Tag (where the special-word path takes it).
  void ForwardedRenderShared(u32 value);
  // ForwardedCoreWordShared of a tag the rasteriser's Tag does nothing with
  // while no walk waits, when none waits: the register only.
  void ForwardedIdleWordShared(u32 tag, u32 value);
  // ForwardedIdleWordShared of a run's words, the register file and the
  // watch counts reached through locals (they never move).
  struct IdleStores {
    u8* regs;
    u32* stores_by_sets;
    const u8* watched;
    [[gnu::always_inline]] void Store(u32 tag, u32 value) const {
      std::memcpy(regs + gtag::CoreOffset(tag), &value, 4);
      ++stores_by_sets[watched[tag & (kWatchTags - 1)]];
    }
  };
  IdleStores Idle() { return {bytes_.data(), stores_by_sets_, watched_}; }
  // Host colour words the front end forwards, logged for this chip already
  // (as above), while its rasteriser takes them as plain host words: how
  // many it took (each as ForwardedCoreWordShared would).
  u32 ForwardedColourRunShared(const RunWord* values, u32 n);
  // Bit-mask words the front end forwards, logged for this chip already (as
  // above): values[0], values[stride], ... (n of them), each as
  // ForwardedCoreWordShared takes it.
  void ForwardedBitMaskRunShared(const RunWord* values, u32 stride, u32 n);
  inline void ForwardedBitMaskRunSharedIn(const RunWord* values, u32 stride, u32 n);  // the same in place
  // Core registers another model keeps a decoded copy of (the rasteriser's
  // kept set-up, a host texture's): every store of a tag a set watches, by
  // any path (the window's words, register stores, runs, Poke), adds one to
  // that set's watch count, so that a model that finds its count as it left
  // it knows none of its registers was stored since (it still compares them
  // when the count moved). Each set has its own count: a host texture's
  // pixel offset or scissor, stored with every glyph, leaves the
  // rasteriser's alone. Watch is false for a tag it cannot watch (from
  // kWatchTags on).
  enum WatchSet : u8 { kWatchRaster, kWatchHostTexture, kWatchSets };
  static constexpr u32 kWatchTags = 0x800;
  bool Watch(u32 tag, WatchSet set) {
    if (tag >= kWatchTags || set >= kWatchSets) return false;
    watched_[tag] |= static_cast<u8>(1u << set);
    return true;
  }
  [[gnu::always_inline]] u32 WatchCount(WatchSet set) const {
    static_assert(kWatchSets == 2);
    return stores_by_sets_[1u << set] + stores_by_sets_[3];
  }
  // RegisterFile::Poke, counted when it reaches a watched core register.
  [[gnu::always_inline]] void Poke(u32 offset, unsigned size, u32 value) {
    RegisterFile::Poke(offset, size, value);
    if (offset >= kCoreRegisters) [[unlikely]]
      PokedCore(offset, size);
  }
  // Whether the rasteriser waits for words (bit-mask or host data), and
  // whether it takes bit-mask words as a run (GlintRaster::TakesBitMaskRun).
  bool WalkWaits() const;
  bool TakesBitMaskRun() const;
  // A Sync the front end forwards, logged for this chip already (as above).
  template <bool kQuiet = false>
  void ForwardedSyncShared(u32 value);
  // Whether such a Sync now only stores and ends a waiting 2-D walk: it
  // reaches no output filter and no 3-D walk, so it reads no clock and
  // raises nothing.
  bool QuietSync() const;
  bool SyncFilterQuiet() const;  // its output filter half
  // ForwardedSyncShared<true> of a quiet Sync.
  void ForwardedQuietSync(u32 value);
  // A read or (masked) store of 0x4000-0x4FFF, the board's parts, as Read
  // and Write make it: a front end's way to them (the register paths only).
  inline u32 BoardPartRead(u32 offset, unsigned size);
  inline void BoardPartWrite(u32 offset, unsigned size, u32 value);
  // Whether offset is this chip's own DDC line register (see GlintBoardModel).
  bool DdcRegister(u32 offset) const;

  const u16 device_id;
  const u8 revision;
  u8 function = 0;
  u32 fifo_space = 32;
  WordQueue output_fifo;
  unsigned syncs = 0;         // Sync tags taken (whatever FilterMode let through)
  bool never_ready = false;  // knob: a Sync never reaches the output FIFO
  std::array<u8, 256> sequencer{};
  GlintChipHook* hook = nullptr;
  // Set by the hook while it holds a front end's FIFO-window stream back
  // (its own DMA is in progress): the words that follow are kept, in order.
  bool stream_held = false;
  // Every 32-bit-or-narrower store into the FIFO window, as the value
  // stored, while keep_window_words is set (the DMA model's record).
  bool keep_window_words = false;
  WordRing window_words;
  std::unique_ptr<GlintRaster> raster;  // rendering chips
  std::unique_ptr<GlintFragment3D> fragment3d;  // rendering chips: the 3-D path of glint_3d.h
  std::unique_ptr<GlintTextureUnit> texture;    // rendering chips: texture memory of glint_tex.h
  std::unique_ptr<GlintHostTexture> host_texture;  // rendering chips: host-stepped pixels (glint_hosttex.h)
  std::unique_ptr<GlintPermediaTexBlit> ptexblit;  // PERMEDIA class: texture-mapped rectangles (glint_ptexblit.h)
  // Takes the words this chip puts into its output FIFO while set (a front
  // end's output DMA reading this chip): true when it took the word.
  class OutputSink {
   public:
    virtual ~OutputSink() = default;
    virtual bool Take(GlintChip& chip, u32 word) = 0;
  };
  OutputSink* output_sink = nullptr;
  // The 256-entry lookup table behind TexelLUTIndex 0x098 / TexelLUTData 0x099.
  std::array<u32, 256> lut{};
  u32 lut_index = 0;
  // One word into the output FIFO, which keeps the newest `limit` words. The
  // read units pass kReadBackWords: their rasteriser would wait for room, so
  // a read-back of any rectangle the memories hold arrives whole.
  static constexpr size_t kOutputFifoWords = 4096, kReadBackWords = size_t(1) << 22;
  void PushOutput(u32 word, size_t limit = kOutputFifoWords);
  // The oldest word of the output FIFO (not empty), as a read of the
  // window takes it. Taking a word changes the chip as a store would: the
  // next read, even of the same word, repeats nothing (no poll).
  // (epoch: the poll epoch, as a caller that holds its address passes it.)
  [[gnu::always_inline]] u32 TakeOutput(u32& epoch = detail::poll_epoch) {
    ++epoch;
    return output_fifo.Take();
  }

  GlintTagLog tag_log;  // the decoded tag stream
  // What the input-FIFO decoder takes the next window word for: a header
  // (false), or a value of *tag (true).
  bool NextFifoTag(u32* tag) const;
  static constexpr u32 kFifoWindowUsable = 0xFC0;  // bytes of the window a stream may fill
  u64 fifo_window_overruns = 0;  // 32-bit stores in the window at or past kFifoWindowUsable

  // Video timing.
  u64 frame_ns = 16666667;
  u32 LineTotal() const;
  [[gnu::always_inline]] u32 LineNumber() const { return Line().line; }
  // The value of tag 0x18F last applied at a frame start, and how often.
  u32 Scanout();
  u32 scanout_changes = 0;

 protected:
  void FifoWord(u32 word);
  // A FIFO word through the decoder: false for a header; else the value's
  // tag (the caller logs it as a window word).
  bool FifoDecode(u32 word, u32* tag);
  void CoreWord(u32 offset, u32 value, bool logged);
  void CoreWordStored(u32 offset, u32 value, bool logged);
  void SpecialWord(u32 tag, u32 value);  // a tag with behaviour beyond its register
  void OtherSpecialWord(u32 tag, u32 value);  // SpecialWord but for the walk and data tags
  inline u32 Page4Read(u32 offset, unsigned size);
  void FeedbackWord(u32 tag, u32 value);  // FilterMode's feedback group
  void LutWord(u32 tag, u32 value);
  u32 LutRead(u32 offset);
  void CatchUpScanout();
  [[gnu::always_inline]] u64 LineStableUntil() const {
    const LineWindow& w = Line();
    return w.from <= w.until ? w.until : 0;
  }
  // The line the counter shows from `from` until `until`, for a frame of
  // frame_ns and `total` lines (raw: the total register's value it came
  // from): a poll of the counter (thousands at every enable) reads it
  // without a 64-bit division, and while the window lasts without working
  // out the total again.
  struct LineWindow {
    u64 from = 1, until = 0, frame_ns = 0;
    u32 total = 0, line = 0, raw = 0;
  };
  // The window of now: the kept one while the clock is within it, the frame
  // time is the one it was made for and the total register holds the value
  // it came from (read in place: the register file never moves or resizes).
  [[gnu::always_inline]] const LineWindow& Line() const {
    const u64 now = Now();
    const LineWindow& w = line_;
    if (now >= w.from && now < w.until && w.frame_ns == frame_ns) [[likely]] {
      u32 raw;
      std::memcpy(&raw, bytes_.data() + line_total_at_, 4);
      if (raw == w.raw) return w;
    }
    return NewLine(now);
  }
  const LineWindow& NewLine(u64 now) const;
  mutable LineWindow line_;
  // The register of the line total (VLimit; a PERMEDIA's VBlankEnd, whose
  // value is one less than the total).
  const u32 line_total_at_;
  const u32 line_total_extra_;
  u32 VideoControl();  // PERMEDIA 0x3058: its flip-pending bits end at the next frame start
  u64 video_control_at_ = 0;

  GlintBoardModel* board_;
  // By 8-byte register of the control region: 1 when the register table
  // gives an aligned 32-bit read of it no behaviour on this chip's class
  // (the map of the class, made once from the table).
  const u8* plain_reads_;
  // The way of a board-control access (0x4800: the bit-banged EEPROM and
  // DDC lines, thousands at every boot) while what decides it stays as it
  // was when the way was made: the hook of this chip and of the chip that
  // answers (this one, or the lowest rendering chip of a front end's mask),
  // and the mask. The keys are read through pointers to them, in a plain
  // record: a few loads in place of the chips' own tests. No frame-start
  // latch may be pending in the answering chip (the general path catches
  // it up).
  static constexpr u32 kBoardControl = gtag::kBoardControl;
  struct BoardControlWay {
    GlintBoardModel* board = nullptr;  // the board whose control takes it; null: the general path
    GlintChipHook* const* hook = nullptr;
    const GlintChipHook* hook_was = nullptr;
    GlintChipHook* const* part_hook = nullptr;
    const GlintChipHook* part_hook_was = nullptr;
    const bool* part_pending = nullptr;
    const u8* mask = nullptr;  // a front end's broadcast mask when it has several chips
    u32 mask_was = 0;
    bool* logged = nullptr;  // this chip's and the answering chip's logged_
    bool* part_logged = nullptr;
    [[gnu::always_inline]] bool Holds() const {
      u32 m = 0;
      if (mask) std::memcpy(&m, mask, 4);
      return *hook == hook_was && *part_hook == part_hook_was && m == mask_was;
    }
    [[gnu::always_inline]] GlintBoardModel* Taker() const { return *part_pending ? nullptr : board; }
  };
  BoardControlWay board_control_;
  // Makes the way for the answering chip part (null: none) and mask.
  GlintBoardModel* MakeBoardControlWay(GlintChip* part, const u8* mask);
  // The hook's answer to a read (bit 32 set) or 0 when it leaves the read
  // to the chip.
  u64 HookRead(u32 offset, unsigned size);
  // Input-FIFO decoder: values still expected, their tag (hold) or the mask
  // bits still to come (indexed).
  u32 fifo_left_ = 0, fifo_tag_ = 0, fifo_mask_ = 0;
  bool fifo_indexed_ = false;
  bool logged_ = false;  // the next store was logged as a FIFO-window word
  // A store of core tag `tag` by a path that knows it. A tag past the
  // watched ones counts as the one kWatchTags below it does: a count too
  // many only makes a watcher compare.
  [[gnu::always_inline]] void StoredTag(u32 tag) {
    ++stores_by_sets_[watched_[tag & (kWatchTags - 1)]];
  }
  void PokedCore(u32 offset, unsigned size);
  // Stores counted by the sets (bits) that watch their tag, one count for
  // each combination (0: none), so a store costs one increment: a set's
  // watch count is the sum of the counts of the combinations it is in.
  u32 stores_by_sets_[1u << kWatchSets] = {};
  u8 watched_[kWatchTags] = {};  // the sets (bits) that watch each tag
  Icd2061a* clock_chip_ = nullptr;  // the board's serial clock synthesizer, once found
  bool scanout_pending_ = false;
  u32 scanout_next_ = 0, scanout_ = 0;
  u64 scanout_due_ = 0;
};

class DeltaChip : public GlintChip {
 public:
  using GlintChip::GlintChip;
  u32 Read(u32 offset, unsigned size) override;
  void Write(u32 offset, unsigned size, u32 value) override;
  u32 WriteRun(u32 offset, u32 step, const RunWord* words, u32 n) override;
  u64 StableUntil(u32 offset, unsigned size) override;
  bool Forwards(u32 offset) const {
    if (offset >= gtag::kCoreBase) {
      if (offset - gtag::kDeltaBroadcastMask < 8) return false;
      if (offset - gtag::kGammaBroadcastMask < 8) return false;
      if (device_id == glint_id::kGamma && offset >= gtag::kGammaRegisters && offset < gtag::kGammaRegistersEnd)
        return false;
      return true;
    }
    if (offset == gtag::kOutFifoWords) return true;
    if (offset >= gtag::kLBMemoryCtl && offset < gtag::kSerialLines) return true;
    return offset - gtag::kLocalBufferStrap < gtag::kPageBytes;
  }
  std::vector<GlintChip*> targets;  // the rendering chips, mask bit i = targets[i]
  // A Gamma's context, rectangle-DMA and output-DMA units (glint_gamma.h),
  // which answer their tags before anything else sees them.
  GlintGammaUnits* gamma_units = nullptr;
  static constexpr u32 kMaskRegister = gtag::kGammaBroadcastMask;
  u32 mask() const { return Peek(kMaskRegister, 4); }

  // FIFO-window words kept back while the hook holds the stream, oldest
  // first (at most kHeldLimit; later ones are dropped and counted).
  static constexpr size_t kHeldLimit = 1 << 16;
  size_t HeldWords() const { return held_.size(); }
  u64 held_dropped = 0;
  // Decodes the kept words, in order, as long as the hook lets the stream go.
  void ReleaseStream();
  // Shortcut: the first of n ContextData stores (a DMA buffer's run of
  // them) that the Gamma's open context restore takes, each as Write
  // takes it: placed, stored and logged. Returns how many (0: none).
  u32 RestoreRun(const u32* values, u32 n);
  // Shortcut: the words of a command buffer a DMA engine fetched, headers
  // and values in the FIFO window's formats, decoded from a header on
  // (apart from the window's decoder, which is left as it was): each value
  // stored as Write(CoreOffset(tag), 4, value) stores it, in order, the
  // pairs that only go on as the window's runs take them, a context
  // image's ContextData values by RestoreRun. A group the words end in
  // stays short. Returns the values stored.
  u32 CommandRun(const u32* words, u32 n);

 private:
  // The tags a FIFO word can name (11 bits); stores past them take the
  // general path.
  static constexpr u32 kPlainTags = 0x800;
  // A FIFO header of one value of one tag (a pair's) has none of the bits
  // of kNotPair; its tag is the bits of kPairTag.
  static constexpr u32 kNotPair = 0xFFFF8000u, kPairTag = kPlainTags - 1;
  // The core tags whose aligned 32-bit store only goes on to the rendering
  // chips (not Sync, not the front end's own registers, none the Gamma's
  // units or the hook take): a byte per tag, made for the hook, units and
  // chips in place and made again when one of them changes (a hook's seen_*
  // stay as they were when it was installed).
  void MakePlain();
  // The rendering chips are the board's from its build on, before any
  // access: the table is made at the first store.
  // A byte per tag: 0 when not plain, else kPlain, with kPlainSpecial when
  // the tag does more in the rendering chip than sit in its register, and
  // kPlainWalk as well when it reads neither the clock nor the poll epoch
  // and raises no interrupt: a tag only the rasteriser's walk takes (a walk
  // tag or a data word) or a host-stepped pixel's message; with kPlainIdle
  // a walk tag the walk's Tag does nothing with while no walk waits (an
  // edge, step or count register, the colour).
  static constexpr u8 kPlain = 1, kPlainSpecial = 2, kPlainWalk = 4, kPlainIdle = 8;
  [[gnu::always_inline]] bool PlainMade() const { return hook == plain_hook_ && gamma_units == plain_units_; }
  [[gnu::always_inline]] void PlainUpToDate() {
    if (!PlainMade()) [[unlikely]]
      MakePlain();
  }
  [[gnu::always_inline]] u8 Plain(u32 tag) {
    PlainUpToDate();
    return plain_[tag];
  }
  void ForwardCore(u32 offset, u32 value, bool window = false, u8 plain = kPlain | kPlainSpecial);
  inline void SharedWord(u32 tag, u32 value, bool window, u8 plain);
  inline void WindowWord(u32 offset, u32 value);
  inline void Store(u32 offset, u32 value);  // an aligned 32-bit Write
  // Where a run's words come from: the FIFO window's stores, or a command
  // buffer a DMA engine fetched.
  enum RunSource : u8 { kFromWindow, kFromBuffer };
  template <RunSource kSource>
  [[gnu::always_inline]] inline u32 WindowRun(u32 offset, const RunWord* words, u32 n, u32* headers = nullptr);
  template <bool kWindow>
  const RunWord* StorePairs(const RunWord* p, const RunWord* end);
  template <bool kWindow>
  inline const RunWord* StorePairsIn(const RunWord* p, const RunWord* end);
  template <bool kWindow>
  const RunWord* SetupPairs(const RunWord* p, const RunWord* end);
  void WindowOther(u32 tag, u32 value);
  u32 BufferOther(u32 tag, const RunWord* values, u32 more);
  template <bool kWindow>
  [[gnu::always_inline]] inline bool RunSync(u32 value, u32 epoch);
  const RunWord* WindowPixels(const RunWord* p, const RunWord* end, u32 value);
  template <bool kWindow>
  const RunWord* ClippedGlyphs(const RunWord* p, const RunWord* end);
  void WriteRest(u32 offset, unsigned size, u32 value);  // every store but the common ones
  void WriteBoardControlEarly(u32 value);  // an aligned 32-bit board-control store (Store's shortcut)
  // The chip that answers 0x4000-0x4FFF for the board's parts: the lowest
  // rendering chip of the broadcast mask (the first when none is set).
  GlintChip* BoardPartChip() const {
    if (targets.size() == 1) return targets[0];
    const u32 m = mask();
    for (size_t i = 0; i < targets.size(); ++i)
      if (m & (1u << i)) return targets[i];
    return targets[0];
  }
  void WriteOther(u32 offset, unsigned size, u32 value);  // every store but the plain ones
  inline GlintBoardModel* BoardControlTaker();
  u8 plain_[kPlainTags] = {};
  // Made with plain_ from the register table, by 8-byte register below
  // kEarlyBytes: how an aligned 32-bit read may be answered before the
  // general decode (0: it may not). kEarlySelf: from this chip's bytes (a
  // register of its own nothing looks at); kEarlyLone: from lone_'s bytes
  // (forwarded, nothing of either chip looks at it); kEarlyFifoCount /
  // kEarlyFifoData: lone_'s output FIFO (the count, a word of the window);
  // kEarlyFifoWord: a waiting word only (a hook looks at an empty FIFO).
  static constexpr u32 kEarlyBytes = kCoreRegisters + 8 * kPlainTags;
  static_assert(kEarlyBytes <= kControlBytes);
  // kEarlyBoardControl: by the board-control way; kEarlySelfHooked: this
  // chip's hook, then its bytes (a register of its own the hook looks at,
  // both halves, with no other behaviour); kEarlyLoneLine: lone_'s
  // line counter (its low half, while lone_ reads plain); kEarlyFifoSpace:
  // the input FIFO's space (its low half), past a hook that passes the
  // read on now (else asked first); kEarlyUnknown: not learnt yet (each
  // entry is, at its first read). QuickRead's kinds
  // first, from kEarlyLone on: past kEarlyFifoWord the kinds EarlyRead
  // answers.
  enum Early : u8 {
    kEarlyNone,
    kEarlyLone,
    kEarlyFifoCount,
    kEarlyFifoData,
    kEarlyFifoWord,
    kEarlySelf,
    kEarlyBoardControl,
    kEarlySelfHooked,
    kEarlyLoneLine,
    kEarlyFifoSpace,
    kEarlyUnknown
  };
  u8 early_[kEarlyBytes / 8] = {};
  const GlintChipHook* plain_hook_ = nullptr;
  // Until the table is made: an address no units object has (the table's own).
  const GlintGammaUnits* plain_units_ = reinterpret_cast<const GlintGammaUnits*>(plain_);
  GlintChip* lone_ = nullptr;  // the only rendering chip, when there is one
  bool window_plain_ = false;  // no hook looks at stores into the FIFO window
  // A Sync only goes on to lone_ (no hook or unit of this chip takes it).
  bool sync_plain_ = false;
  // The tags of a clipped glyph go as ClippedGlyphs takes them (by plain_).
  bool clipped_glyphs_plain_ = false;
  // Shortcut: ClippedGlyphs took the words up to the end of the last run
  // (the next one may start inside a glyph): the next run starts there.
  bool glyph_open_ = false;
  // Shortcut: reads answered before the general decode (see Read).
  inline bool EarlyRead(u32 offset, u32* value);
  // The kinds of early_ answered in a few loads (kEarlyLone and the output
  // FIFO's): bit 32 and the value when it answered, 0 when the general
  // path answers (kEarlyNone too), kNotQuick for another kind.
  static constexpr u64 kNotQuick = u64(2) << 32;
  inline u64 QuickRead(u8 kind, u32 offset);
  // The shortcut switch and the poll epoch by their addresses: the quick
  // reads reach them through the chip, without the library's table of
  // global addresses (which each function that reads a global sets up).
  const bool* const shortcuts_on_ = &detail::shortcuts_on;
  u32* const poll_epoch_ = &detail::poll_epoch;
  // Read past QuickRead: the kinds past kEarlyFifoWord (the table made
  // first when it is not), then the general path; the board control by its
  // way while it holds (else ReadEarly); the input FIFO's space while its
  // kind holds and no hook asks for the read (else ReadEarly); the general
  // path alone.
  u32 ReadEarly(u32 offset);
  u32 ReadBoardControlEarly();
  u32 ReadFifoSpaceEarly();
  u32 ReadGeneral(u32 offset, unsigned size);
  inline bool OutputFifoRead(u32 offset, u32* value);
  inline bool FifoAnswer(bool count, u32* value);
  Early EarlyKind(u32 offset) const;  // an entry of early_
  // The input FIFO's free entries as InFIFOSpace reads them: its depth
  // less the words held back.
  [[gnu::always_inline]] u32 FifoSpaceLeft() const {
    if (held_.empty()) [[likely]]
      return fifo_space;
    const size_t held = held_.size();
    return fifo_space > held ? fifo_space - static_cast<u32>(held) : 0;
  }
  // Whether the hook is to be asked for a read of InFIFOSpace now.
  [[gnu::always_inline]] bool HookTakesFifoSpace() const {
    return hook && hook->Sees(gtag::kInFIFOSpace, true) && !hook->PassesFifoSpaceRead();
  }
  std::deque<u32> held_;
  bool releasing_ = false;
};

class GlintBoardModel : public Chip {
 public:
  explicit GlintBoardModel(GlintBoard* board) : Chip("GLINT board"), board(board) {}

  GlintBoard* const board;
  std::vector<GlintChip*> chips;     // in function order (owned by the board's regions)
  GlintChip* ChipAt(u32 fn) const;    // the chip of function fn, or null
  std::unique_ptr<Ramdac> ramdac;
  std::unique_ptr<Microwire93C46> microwire;
  std::unique_ptr<I2cEeprom> i2c;
  std::unique_ptr<JedecFlash> flash;
  FlashOverlayFrameBuffer* rom_frame_buffer = nullptr;  // PERMEDIA 2 with a flash BIOS
  InterleavedLocalBuffer* banked_local_buffer = nullptr;  // 300SX boards
  // The monitor's DDC2 slave (a board whose monitor is present), on the
  // lines of the lead rendering chip: GLINT 0x4800 bits 0/1 out, 2/3 in;
  // PERMEDIA byte 0x5000 of device 0 (with a front end: its I2C register,
  // shared with the EEPROM); PERMEDIA 2/2V 0x3068 bits 2/3 out, 0/1 in.
  enum class DdcBus : u8 { kNone, kBoardControl, kFrontEndI2c, kPermedia5000, kP2 };
  std::unique_ptr<DdcMonitor> ddc;
  DdcBus ddc_bus = DdcBus::kNone;
  bool DdcSda(bool master_sda) const { return master_sda && (!ddc || ddc->SdaOut()); }
  u32 flash_block = 0;                // offset of the parameter block in the flash (0: none)

  // Board-level registers the chips share (used by the chips only).
  inline u32 ReadBoardControl();
  inline void WriteBoardControl(u32 value);
  void I2cLines(bool scl, bool sda);  // master outputs changed
  bool SdaLine() const;
  bool SclLine() const { return i2c_scl_; }
  void RomAccess(u32 reg50, u32 reg5800);

  u32 board_control = 0;

  // Where display buffer 1 lay the last time the board showed it on its one
  // display memory (0: not shown since the mode was set), and the mode
  // that was set then (glint_scanout.cpp: learned from the screen base the
  // driver wrote, so that the buffer can be found while it is hidden).
  u64 shown_buffer1_base = 0;
  u64 shown_buffer1_mode = 0;

 private:
  bool i2c_scl_ = true, i2c_sda_ = true;
};

// The GLINT model of a board, or null.
GlintBoardModel* GlintModel(const Board* board);
// Builds the models of a GLINT board (the machine does this for every GLINT
// board it builds).
void AttachGlintModels(GlintBoard& board);
// Whether a name in a board's "chips" list is a chip or part of the family
// (a rendering chip, a front end, an EEPROM, flash or RAMDAC part).
bool IsGlintChipName(const std::string& name);

}  // namespace hw
