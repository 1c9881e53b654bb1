#include "hw/glint.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <utility>

#include "hw/glint_gamma.h"
#include "hw/glint_tags.h"
#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/run.h"
#include "hw/shortcuts.h"
#include "hw/vtime.h"

namespace hw {

namespace {

u32 Mask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

bool InDac(u32 offset) { return offset >= gtag::kDacRegisters && offset < gtag::kDacRegistersEnd; }

// The names of the register table by tag, made once: a row of several
// registers names each by the row's name and its index.
struct TagNames {
  static constexpr u32 kTags = 0x800;
  const char* of[kTags] = {};
  std::deque<std::string> spelled;
  TagNames() {
    for (const gtag::Register& r : gtag::kCoreTable) {
      if (!r.name) continue;
      for (u32 i = 0; i < r.count && r.at + i < kTags; ++i)
        of[r.at + i] = r.count == 1 ? r.name : spelled.emplace_back(r.name + std::to_string(i)).c_str();
    }
  }
};

// What the table's rows of a chip class say of each 8-byte control
// register's aligned 32-bit read: 1 when it only reads the bytes.
struct PlainReads {
  u8 of[GlintChip::kControlBytes / 8];
  explicit PlainReads(u8 on) {
    std::fill(std::begin(of), std::end(of), u8(1));
    auto mark = [&](u32 first, u32 end) {
      for (u32 slot = first / 8; slot < (end + 7) / 8 && slot < std::size(of); ++slot) of[slot] = 0;
    };
    for (const gtag::Register& r : gtag::kControlTable)
      if ((r.chips & on) && (r.access & gtag::kReads)) mark(r.at, r.at + 8 * r.count);
    for (const gtag::Register& r : gtag::kCoreTable)
      if (r.access & gtag::kReads) mark(gtag::CoreOffset(r.at), gtag::CoreOffset(r.at + r.count));
  }
};
const u8* PlainReadsOf(u8 on) {
  static const PlainReads front(gtag::kOnFrontEnd), glint(gtag::kOnGlint), permedia(gtag::kOnPermedia);
  return (on == gtag::kOnFrontEnd ? front : on == gtag::kOnGlint ? glint : permedia).of;
}

// Size code of a memory: log2 of its megabytes, rounded up.
u32 SizeCode(u32 bytes) {
  u32 mb = (bytes + 0xFFFFF) >> 20, c = 0;
  while ((1u << c) < mb && c < 7) ++c;
  return c;
}

// The parts a board's chips list names (knobs are typed in the board's knobs).
struct Parts {
  std::string eeprom_part, flash_part;
};

// A Gamma's input FIFO holds one more entry than the other chips' 32, a
// PERMEDIA 2's (and 2V's) far more.
constexpr u32 kGammaFifoDepth = 33;
constexpr u32 kPermedia2FifoDepth = 258;
constexpr u32 kFlipPending = 0x180;  // PERMEDIA video control (gtag::kVideoControl), bits 7 and 8

constexpr const char* kEepromParts[] = {"93C46", "24C02"};

bool IsEepromPart(const std::string& s) {
  for (const char* p : kEepromParts)
    if (s == p) return true;
  return false;
}

Parts FindParts(const std::vector<std::string>& chips) {
  Parts p;
  for (const std::string& s : chips) {
    if (IsEepromPart(s))
      p.eeprom_part = s;
    else if (JedecFlash::ByName(s))
      p.flash_part = s;
  }
  return p;
}

}  // namespace

bool IsGlintChipName(const std::string& name) {
  // The family's chips by name; the models take the chips from the PCI
  // functions, the names say what the board carries.
  static const char* const kChips[] = {"GLINT 300SX", "GLINT 500TX", "GLINT MX",   "GLINT Delta",
                                       "GLINT Gamma", "PERMEDIA",    "PERMEDIA 2", "PERMEDIA 2V"};
  for (const char* c : kChips)
    if (name == c) return true;
  return IsEepromPart(name) || JedecFlash::ByName(name) != nullptr || IsGlintRamdacName(name);
}

// ---- Rendering chips and PERMEDIA-class chips ------------------------------------

GlintChip::GlintChip(std::string name, GlintBoardModel* board, u16 id, u8 rev)
    : RegisterFile(std::move(name), kControlBytes),
      device_id(id),
      revision(rev),
      line_total_at_(IsPermediaClass() ? gtag::kVBlankEnd : gtag::kVLimit),
      line_total_extra_(IsPermediaClass() ? 1 : 0),
      board_(board),
      plain_reads_(PlainReadsOf(TableChips())) {
  static_assert(gtag::kVLimit + 4 <= kControlBytes && gtag::kVBlankEnd + 4 <= kControlBytes);
  // Until the first board-control access makes it: keys no chip has.
  BoardControlWay& w = board_control_;
  w.hook = w.part_hook = &hook;
  w.hook_was = w.part_hook_was = reinterpret_cast<const GlintChipHook*>(&board_control_);
  w.part_pending = &scanout_pending_;
  w.logged = w.part_logged = &logged_;
}

// The hook's answer to a read it looks at, apart from the read paths: the
// answer lives on the stack, which the sanitizers guard at every call of a
// function that keeps one there.
[[gnu::noinline]] u64 GlintChip::HookRead(u32 offset, unsigned size) {
  u32 v;
  return hook->Read(*this, offset, size, &v) ? (u64(1) << 32 | v) : 0;
}

GlintBoardModel* GlintChip::MakeBoardControlWay(GlintChip* part, const u8* mask) {
  BoardControlWay& w = board_control_;
  GlintChip* answers = part ? part : this;
  w.hook = &hook;
  w.hook_was = hook;
  w.part_hook = &answers->hook;
  w.part_hook_was = answers->hook;
  w.part_pending = &answers->scanout_pending_;
  w.mask = mask;
  w.mask_was = 0;
  if (mask) std::memcpy(&w.mask_was, mask, 4);
  w.logged = &logged_;
  w.part_logged = &answers->logged_;
  // Neither hook looks at the register and the answering chip takes it as
  // its board control (see Page4Read and Write).
  const bool plain = part && !(hook && hook->Sees(kBoardControl, true)) &&
                     !(part->hook && part->hook->Sees(kBoardControl, true)) && !part->IsFrontEnd() && !part->IsP2();
  w.board = plain ? part->board_ : nullptr;
  return w.Taker();
}

u32 GlintChip::Read(u32 offset, unsigned size) {
  if (offset == kBoardControl) {
    const BoardControlWay& w = board_control_;
    if (GlintBoardModel* b = w.Holds() ? w.Taker() : MakeBoardControlWay(this, nullptr))
      return b->ReadBoardControl() & Mask(size);
  }
  // Shortcut: a register whose read the table gives no behaviour on this
  // chip, while no hook looks and no frame-start latch waits, straight from
  // its bytes (the general decode below comes to the same).
  if (size == 4 && offset < kControlBytes && Shortcuts() && plain_reads_[offset >> 3] && ReadsPlain())
    return Peek(offset, 4);
  u32 m = Mask(size);
  if (hook && !IsFrontEnd() && hook->Sees(offset, true))
    if (const u64 a = HookRead(offset, size)) return static_cast<u32>(a);
  if (scanout_pending_) CatchUpScanout();
  if (offset >= kCoreRegisters) {
    if (offset - kLutIndexOffset <= kLutDataOffset - kLutIndexOffset && size == 4) [[unlikely]]
      return LutRead(offset);
    return Peek(offset, size);  // nothing below has behaviour there
  }
  // The registers with behaviour by 4 KB page (the EEPROM's and the
  // clock's bit-banged reads of 0x4800 come here thousands of times).
  switch (offset >> 12) {
    case 0x0:
      if (offset == gtag::kResetStatus) return Peek(gtag::kResetStatus, size) & ~0x80000000u & m;
      if (offset == gtag::kInFIFOSpace) return fifo_space & m;
      if (offset == gtag::kOutFifoWords) return static_cast<u32>(output_fifo.size()) & m;
      break;
    case 0x2: {
      if (output_fifo.empty()) return 0;
      return TakeOutput() & m;
    }
    case 0x3:
      if (offset == gtag::kLineNumber && !IsFrontEnd()) return LineNumber() & m;
      if (offset == gtag::kVideoControl && IsPermediaClass()) return VideoControl() & m;
      break;
    case 0x4:
      return Page4Read(offset, size);
    default:
      break;
  }
  if (board_->ddc && DdcRegister(offset)) {
    u32 v = Peek(offset, 4);
    if (offset == gtag::kDDCData)
      v = (v & ~3u) | (board_->DdcSda(v & 4) ? 1u : 0u) | ((v & 8) ? 2u : 0u);
    else
      v = (v & ~0x0Cu) | (board_->DdcSda(v & 1) ? 4u : 0u) | ((v & 2) ? 8u : 0u);
    return v & m;
  }
  if (offset == gtag::kSerialLines && IsFrontEnd()) {
    u32 v = Peek(gtag::kSerialLines, 1) & ~0x0Cu;
    v |= (board_->SdaLine() ? 4u : 0u) | (board_->SclLine() ? 8u : 0u);
    return v & m;
  }
  if (offset == gtag::kVSSerialBus && IsP2()) {
    u32 v = Peek(gtag::kVSSerialBus, 4) & ~3u;
    v |= (board_->SdaLine() ? 1u : 0u) | (board_->SclLine() ? 2u : 0u);
    return v & m;
  }
  if (IsPermediaClass() && (offset == gtag::kVGASeqIndex || offset == gtag::kVGASeqData)) {
    u8 index = static_cast<u8>(Peek(gtag::kVGASeqIndex, 1));
    if (offset == gtag::kVGASeqData) return sequencer[index];
    return (index | u32(sequencer[index]) << 8) & m;
  }
  return Peek(offset, size);
}

// 0x4000-0x4FFF (the RAMDAC, the board control), once the hook and the
// frame-start latch are seen to.
[[gnu::always_inline]] inline u32 GlintChip::Page4Read(u32 offset, unsigned size) {
  const u32 m = Mask(size);
  if (InDac(offset) && !IsFrontEnd() && board_->ramdac)
    return (offset % dac::kDirectStride)
               ? 0
               : board_->ramdac->ReadDirect((offset - gtag::kDacRegisters) / dac::kDirectStride) & m;
  if (offset == kBoardControl && !IsFrontEnd() && !IsP2()) return board_->ReadBoardControl() & m;
  return Peek(offset, size);
}

[[gnu::always_inline]] inline u32 GlintChip::BoardPartRead(u32 offset, unsigned size) {
  if (hook) return Read(offset, size);
  if (scanout_pending_) CatchUpScanout();
  return Page4Read(offset, size);
}

// A masked store there, as Write makes it (nothing else of Write acts on these offsets).
[[gnu::always_inline]] inline void GlintChip::BoardPartWrite(u32 offset, unsigned size, u32 value) {
  if (hook) return Write(offset, size, value);
  logged_ = false;
  if (offset == kBoardControl && !IsFrontEnd() && !IsP2()) return board_->WriteBoardControl(value);
  if (InDac(offset) && !IsFrontEnd() && board_->ramdac) {
    if (!(offset % dac::kDirectStride))
      board_->ramdac->WriteDirect((offset - gtag::kDacRegisters) / dac::kDirectStride, value);
    return;
  }
  Poke(offset, size, value);
}

// An aligned 32-bit store of a core register other than Sync: the register,
// the log, the frame-start latch and the rasteriser.
[[gnu::always_inline]] inline void GlintChip::CoreWord(u32 offset, u32 value, bool logged) {
  std::memcpy(bytes_.data() + offset, &value, 4);
  StoredTag((offset - kCoreRegisters) >> 3);
  CoreWordStored(offset, value, logged);
}

// The core tags a stored word does more than sit in its register with
// (below kSpecialTags; every tag from there on only sits), by the register
// table's rows that store or walk: the frame-start latch, the lookup table,
// the feedback group, the host-stepped primitives and the rasteriser's
// walk and data tags; and the texture unit's download words. walk: the
// tags only the rasteriser's walk takes.
namespace {
constexpr u32 kSpecialTags = 0x200;
struct SpecialTags {
  u8 is[kSpecialTags] = {};
  u8 walk[kSpecialTags] = {};
  constexpr SpecialTags() {
    for (const gtag::Register& r : gtag::kCoreTable) {
      if (!(r.access & (gtag::kStores | gtag::kWalks))) continue;
      if (r.at + r.count > kSpecialTags) throw "a special tag past kSpecialTags";
      for (u32 t = r.at; t < r.at + r.count; ++t) {
        is[t] = 1;
        walk[t] = (r.access & gtag::kWalks) ? 1 : 0;
      }
    }
    is[GlintTextureUnit::kTextureData] = is[GlintTextureUnit::kTextureData + 1] = 1;
  }
};
constexpr SpecialTags kSpecial;
static_assert(GlintTextureUnit::kTextureData + 1 < kSpecialTags);
// The check the old lists made by hand, kept while the table is new.
constexpr bool OldSpecial(u32 t) {
  return t == gtag::kSuspendUntilFrameBlank || t == gtag::kTexelLUTIndex || t == gtag::kTexelLUTData ||
         t == GlintTextureUnit::kTextureData || t == GlintTextureUnit::kTextureData + 1 ||
         (t >= gtag::kContextData && t <= gtag::kEndOfFeedback) || (t >= 0x20 && t <= 0x28) ||
         t <= gtag::kBitMaskPattern || t == gtag::kColor;
}
constexpr bool SameAsOld() {
  for (u32 t = 0; t < kSpecialTags; ++t) {
    if ((kSpecial.is[t] != 0) != OldSpecial(t)) return false;
    if ((kSpecial.walk[t] != 0) != (t <= gtag::kBitMaskPattern || t == gtag::kColor)) return false;
  }
  return true;
}
static_assert(SameAsOld());
}  // namespace

// What a 32-bit core-register word does once it is stored: most tags only
// meet the test of the table (and of a rasteriser waiting for data).
[[gnu::always_inline]] inline void GlintChip::CoreWordStored(u32 offset, u32 value, bool logged) {
  const u32 tag = (offset - kCoreRegisters) >> 3;
  if (!logged) tag_log.Add(tag, value, false);
  if (tag < kSpecialTags && kSpecial.is[tag]) [[unlikely]] {
    // The rasteriser's data words do nothing else.
    if (tag == gtag::kColor || tag == gtag::kBitMaskPattern) {
      if (raster) raster->DataWordCall(tag, value);
      return;
    }
    return SpecialWord(tag, value);
  }
  if (raster && raster->Waiting()) [[unlikely]]
    raster->Tag(tag, value);
}

void GlintChip::SpecialWord(u32 tag, u32 value) {
  // The rasteriser's data words and its walk tags (below every other
  // special tag) do nothing else (the shared store of the front end's only
  // chip comes here with them): a call of the rasteriser in a small frame,
  // the other tags in a function of their own.
  static_assert(gtag::kBitMaskPattern < 0x020 && 0x020 < gtag::kTexelLUTIndex &&
                gtag::kTexelLUTIndex < GlintTextureUnit::kTextureData &&
                GlintTextureUnit::kTextureData < gtag::kSuspendUntilFrameBlank &&
                gtag::kSuspendUntilFrameBlank < gtag::kContextData);
  if (tag > gtag::kBitMaskPattern && tag != gtag::kColor) return OtherSpecialWord(tag, value);
  if (raster) raster->WalkWordCall(tag, value);
}

// SpecialWord of a tag that is neither the rasteriser's walk tag nor its data word.
[[gnu::noinline]] void GlintChip::OtherSpecialWord(u32 tag, u32 value) {
  // The words that come by the thousand first, texture words and the
  // host-stepped pixel messages: no other test below takes their tags.
  // Both do nothing else but end a waiting walk.
  static_assert(gtag::kSpanCorrection < gtag::kTexelLUTIndex &&
                GlintTextureUnit::kTextureData + 1 < gtag::kSuspendUntilFrameBlank);
  if (tag - GlintTextureUnit::kTextureData <= 1 && texture) {
    texture->Word(tag, value);
    if (raster && raster->Waiting()) raster->Tag(tag, value);
    return;
  }
  if (tag - gtag::kCoverage <= gtag::kSpanCorrection - gtag::kCoverage) {
    if (host_texture) host_texture->Word(tag, value);
    if (raster && raster->Waiting()) raster->Tag(tag, value);
    return;
  }
  if (tag == gtag::kSuspendUntilFrameBlank) {
    // A value whose frame start has passed is shown before the next one waits.
    if (scanout_pending_) CatchUpScanout();
    const u64 now = Now();
    scanout_pending_ = true;
    scanout_next_ = value;
    scanout_due_ = now - now % frame_ns + frame_ns;
  }
  if (tag - gtag::kTexelLUTIndex <= 1) LutWord(tag, value);
  // Feedback, selection and context-dump words meet the output filter.
  if (tag - gtag::kContextData <= gtag::kEndOfFeedback - gtag::kContextData) FeedbackWord(tag, value);
  // Of these only a waiting primitive needs the rasteriser.
  if (raster && raster->Waiting()) raster->Tag(tag, value);
}

void GlintChip::Write(u32 offset, unsigned size, u32 value) {
  if (offset == kBoardControl) {
    const BoardControlWay& w = board_control_;
    if (GlintBoardModel* b = w.Holds() ? w.Taker() : MakeBoardControlWay(this, nullptr)) {
      *w.logged = false;
      return b->WriteBoardControl(value & Mask(size));
    }
  }
  value &= Mask(size);
  const bool logged = std::exchange(logged_, false);
  if (hook && !IsFrontEnd() && hook->Sees(offset, false) && hook->Write(*this, offset, size, value)) return;
  if (offset >= kCoreRegisters) {
    if (size == 4 && !(offset & 7) && offset != kSyncRegister && offset < kControlBytes)
      return CoreWord(offset, value, logged);
    Poke(offset, size, value);
    if (offset == kSyncRegister && !never_ready) {
      // FilterMode decides what of the Sync reaches the output FIFO: bit
      // 0x400 its tag, bit 0x800 its value (see glint.h).
      ++syncs;
      const u32 filter = Peek(gtag::CoreOffset(gtag::kFilterMode), 4);
      if (filter & gtag::kFilterSyncTag) PushOutput(kSyncTag);
      if (filter & gtag::kFilterSyncData) PushOutput(value);
    }
    if (size == 4 && !(offset & 7)) CoreWordStored(offset, value, logged);
    return;
  }
  if (offset == kBoardControl && !IsFrontEnd() && !IsP2()) {  // before the rest: the bit-banged EEPROM and DDC lines
    board_->WriteBoardControl(value);
    return;
  }
  if (offset >= gtag::kFifoWindow && offset < gtag::kFifoWindowEnd) {
    if (keep_window_words) window_words.push_back(value);
    if (size == 4) {
      if (offset >= gtag::kFifoWindow + kFifoWindowUsable) ++fifo_window_overruns;
      FifoWord(value);
    }
    return;
  }
  if (InDac(offset) && !IsFrontEnd() && board_->ramdac) {
    if (!(offset % dac::kDirectStride))
      board_->ramdac->WriteDirect((offset - gtag::kDacRegisters) / dac::kDirectStride, value);
    return;
  }
  if (IsPermediaClass() && (offset == gtag::kVGASeqIndex || offset == gtag::kVGASeqData)) {
    if (offset == gtag::kVGASeqData) {
      sequencer[Peek(gtag::kVGASeqIndex, 1)] = static_cast<u8>(value);
      return;
    }
    Poke(gtag::kVGASeqIndex, 1, value & 0xFF);
    if (size >= 2) sequencer[value & 0xFF] = static_cast<u8>(value >> 8);
    return;
  }
  Poke(offset, size, value);
  if (offset == gtag::kVideoControl) video_control_at_ = Now();
  if (offset == GlintTextureUnit::kBypassControl && texture) texture->BypassControl(value);
  if (offset == gtag::kVClkCtl)  // serial clock-synthesizer lines: bit 0 clock, bit 1 data
    if (Icd2061a* clock = clock_chip_ ? clock_chip_ : (clock_chip_ = board_->board->FindChip<Icd2061a>()))
      clock->Lines(value & 3);
  if (offset == gtag::kLBMemoryCtl && device_id == glint_id::k300SX && board_->banked_local_buffer)
    board_->banked_local_buffer->interleave = value & 1;
  if (offset == gtag::kSerialLines && IsFrontEnd()) board_->I2cLines(value & 2, value & 1);
  if (board_->ddc && DdcRegister(offset)) {
    u32 v = Peek(offset, 4);
    if (offset == gtag::kDDCData)
      board_->ddc->Lines(v & 8, v & 4);
    else
      board_->ddc->Lines(v & 2, v & 1);
  }
  if (offset == gtag::kVSSerialBus && IsP2()) board_->I2cLines(value & 8, value & 4);
  if ((offset == gtag::kApertureOne || offset == gtag::kVSConfiguration) && IsP2())
    board_->RomAccess(Peek(gtag::kApertureOne, 4), Peek(gtag::kVSConfiguration, 4));
}

[[gnu::always_inline]] inline void GlintChip::ForwardedCoreWord(u32 offset, u32 value) {
  if (hook) return Write(offset, 4, value);
  CoreWord(offset, value, std::exchange(logged_, false));
}

namespace {
// Calls out of the word paths to other files' code go through these, so
// that the paths themselves need no linkage table.
// RasterTag takes the tags that are not special (kSpecial) only.
[[gnu::noinline]] void RasterTag(GlintRaster& r, u32 tag, u32 value) { r.OtherTag(tag, value); }
[[gnu::noinline]] u32 PopCount(u32 v) { return static_cast<u32>(std::popcount(v)); }
}  // namespace

// CoreWord(offset, value, true), the special tags told by the front end's table.
[[gnu::always_inline]] inline void GlintChip::ForwardedCoreWordShared(u32 tag, u32 value, bool special) {
  std::memcpy(bytes_.data() + gtag::CoreOffset(tag), &value, 4);
  StoredTag(tag);
  if (special) [[unlikely]]
    return SpecialWord(tag, value);
  if (raster && raster->Waiting()) [[unlikely]] {
    // A walk that waits for bit-mask words ends here (OtherTag) without a
    // call: the text path's every glyph ends the last one's walk so.
    if (!raster->EndBitMaskWalk()) RasterTag(*raster, tag, value);
  }
}

[[gnu::always_inline]] inline void GlintChip::ForwardedRenderShared(u32 value) {
  static_assert(gtag::kRender < gtag::kBitMaskPattern);  // SpecialWord's walk tags
  std::memcpy(bytes_.data() + gtag::CoreOffset(gtag::kRender), &value, 4);
  StoredTag(gtag::kRender);
  if (raster) raster->Tag(gtag::kRender, value);
}

[[gnu::always_inline]] inline void GlintChip::ForwardedIdleWordShared(u32 tag, u32 value) {
  std::memcpy(bytes_.data() + gtag::CoreOffset(tag), &value, 4);
  StoredTag(tag);
}

[[gnu::always_inline]] inline bool GlintChip::WalkWaits() const { return raster && raster->Waiting(); }
[[gnu::always_inline]] inline bool GlintChip::TakesBitMaskRun() const {
  return raster && raster->TakesBitMaskRun();
}

void GlintChip::ForwardedBitMaskRunShared(const RunWord* values, u32 stride, u32 n) {
  ForwardedBitMaskRunSharedIn(values, stride, n);
}

[[gnu::always_inline]] inline void GlintChip::ForwardedBitMaskRunSharedIn(const RunWord* values, u32 stride, u32 n) {
  // The words the walk takes as its bit mask go at once (nothing reads the
  // register meanwhile); the rest one by one.
  u32 k = raster ? raster->BitMaskRun(values, stride, n) : 0;
  if (k) {
    std::memcpy(bytes_.data() + gtag::CoreOffset(gtag::kBitMaskPattern), &values[(k - 1) * stride], 4);
    StoredTag(gtag::kBitMaskPattern);
  }
  for (; k < n; ++k) ForwardedCoreWordShared(gtag::kBitMaskPattern, values[k * stride], true);
}

u32 GlintChip::ForwardedColourRunShared(const RunWord* values, u32 n) {
  const u32 k = raster ? raster->HostColourRun(values, n) : 0;
  if (k) {
    std::memcpy(bytes_.data() + gtag::CoreOffset(gtag::kColor), &values[k - 1], 4);
    StoredTag(gtag::kColor);
  }
  return k;
}

// A Poke into the core registers: the tags its bytes reach.
void GlintChip::PokedCore(u32 offset, unsigned size) {
  const u32 first = (offset - kCoreRegisters) >> 3, last = (offset + std::max(size, 1u) - 1 - kCoreRegisters) >> 3;
  for (u32 tag = first; tag <= last; ++tag) StoredTag(tag);
}

template <bool kQuiet>
[[gnu::always_inline]] inline void GlintChip::ForwardedSyncShared(u32 value) {
  // What Write does with a Sync logged already on a chip without a hook
  // (TakesShared): the store, the output filter, the waiting walk. Inline
  // (this file's paths are its only callers): the clipped text path sends
  // a Sync a glyph. kQuiet: a quiet one (QuietSync), which the filter
  // passes over.
  logged_ = false;
  Poke(kSyncRegister, 4, value);
  if (!never_ready) {
    ++syncs;
    const u32 filter = kQuiet ? 0 : Peek(gtag::CoreOffset(gtag::kFilterMode), 4);
    if (filter & gtag::kFilterSyncTag) PushOutput(kSyncTag);
    if (filter & gtag::kFilterSyncData) PushOutput(value);
  }
  // CoreWordStored of a tag that only sits: a waiting walk ends.
  static_assert(!kSpecial.is[gtag::kSync]);
  if (raster && raster->Waiting()) [[unlikely]]
    RasterTag(*raster, gtag::kSync, value);
}

[[gnu::always_inline]] inline void GlintChip::ForwardedQuietSync(u32 value) {
  // ForwardedSyncShared<true> (the Sync register is a core register: Poke
  // stores it as ForwardedIdleWordShared does) of a chip that takes shared
  // words (TakesShared: logged_ is false, and only a FIFO word's Write of
  // its own sets it, for that Write).
  ForwardedIdleWordShared(gtag::kSync, value);
  if (!never_ready) ++syncs;
  // A waiting walk ends: OtherTag's, in place (no 3-D walk waits: the
  // caller checks ThreeDWaits at each quiet Sync; on the clipped text path
  // a glyph's Sync ends its walk).
  static_assert(!kSpecial.is[gtag::kSync]);
  if (raster && raster->Waiting()) raster->EndFedWalk();
}

[[gnu::always_inline]] inline bool GlintChip::QuietSync() const {
  const u32 filter = Peek(gtag::CoreOffset(gtag::kFilterMode), 4);
  return (never_ready || !(filter & (gtag::kFilterSyncTag | gtag::kFilterSyncData))) &&
         !(raster && raster->ThreeDWaits());
}

// The output filter's half of QuietSync, FilterMode read in place (a core
// register: inside the file).
[[gnu::always_inline]] inline bool GlintChip::SyncFilterQuiet() const {
  u32 filter;
  std::memcpy(&filter, bytes_.data() + gtag::CoreOffset(gtag::kFilterMode), 4);
  return never_ready || !(filter & (gtag::kFilterSyncTag | gtag::kFilterSyncData));
}

void WordQueue::Append(const u32* w, size_t n) {
  if (capacity_ - size() < n) Grow(n);
  // At most two pieces: up to the ring's end, then from its start.
  const size_t at = tail_ & mask_, first = std::min(n, capacity_ - at);
  std::copy_n(w, first, ring_.get() + at);
  std::copy_n(w + first, n - first, ring_.get());
  tail_ += n;
}

void WordQueue::Append(const WordQueue& o) {
  for (const u32 w : o) push_back(w);
}

void WordQueue::Grow(size_t n) {
  const size_t kept = size();
  size_t capacity = std::max<size_t>(capacity_, 64);
  while (capacity - kept < n) capacity *= 2;
  auto ring = std::make_unique_for_overwrite<u32[]>(capacity);
  for (size_t i = 0; i < kept; ++i) ring[i] = (*this)[i];
  ring_ = std::move(ring);
  capacity_ = capacity;
  mask_ = capacity - 1;
  head_ = 0;
  tail_ = kept;
}

void GlintChip::PushOutput(u32 word, size_t limit) {
  if (output_sink && output_sink->Take(*this, word)) return;
  if (output_fifo.size() >= limit) output_fifo.pop_front();
  output_fifo.push_back(word);
}

void GlintChip::LutWord(u32 tag, u32 value) {
  if (tag == gtag::kTexelLUTIndex) {
    lut_index = value & 0xFF;
    return;
  }
  lut[lut_index] = value;
  lut_index = (lut_index + 1) & 0xFF;
}

u32 GlintChip::LutRead(u32 offset) {
  if (offset == kLutIndexOffset) {
    const u32 v = Peek(offset, 4);
    lut_index = v & 0xFF;
    return v;
  }
  const u32 v = lut[lut_index];
  lut_index = (lut_index + 1) & 0xFF;
  return v;
}

// Context data 0x1BA and the feedback tags 0x1F0-0x1FF reach the output
// FIFO as FilterMode's feedback bits let them: bit 0x4000 the tag word,
// 0x8000 the value; the tags between are not data and stay behind.
void GlintChip::FeedbackWord(u32 tag, u32 value) {
  if (IsFrontEnd() || (tag != gtag::kContextData && tag < gtag::kFeedbackFirst)) return;
  const u32 filter = Peek(gtag::CoreOffset(gtag::kFilterMode), 4);
  if (filter & gtag::kFilterFeedbackTag) PushOutput(tag);
  if (filter & gtag::kFilterFeedbackData) PushOutput(value);
}

bool GlintChip::NextFifoTag(u32* tag) const {
  if (fifo_left_ == 0) return false;
  *tag = (fifo_indexed_ ? fifo_tag_ + static_cast<u32>(std::countr_zero(fifo_mask_)) : fifo_tag_) & 0x7FF;
  return true;
}

[[gnu::always_inline]] inline bool GlintChip::FifoDecode(u32 word, u32* out) {
  if (fifo_left_ == 0) {  // a header
    fifo_tag_ = word & 0x7FF;
    fifo_indexed_ = word & 0x8000;
    if (fifo_indexed_) {
      fifo_mask_ = word >> 16;
      fifo_left_ = PopCount(fifo_mask_);
    } else {
      fifo_left_ = (word >> 16) + 1;
    }
    return false;
  }
  u32 tag = fifo_tag_;
  if (fifo_indexed_) {
    tag = fifo_tag_ + static_cast<u32>(std::countr_zero(fifo_mask_));
    fifo_mask_ &= fifo_mask_ - 1;
  }
  --fifo_left_;
  tag &= 0x7FF;
  *out = tag;
  return true;
}

void GlintChip::FifoWord(u32 word) {
  u32 tag;
  if (!FifoDecode(word, &tag)) return;
  tag_log.Add(tag, word, true);
  logged_ = true;
  Write(gtag::CoreOffset(tag), 4, word);
  logged_ = false;
}

const char* GlintTagName(u32 tag) {
  static const TagNames names;
  return tag < TagNames::kTags ? names.of[tag] : nullptr;
}

namespace gtag {

const Register* CoreRow(u32 tag) {
  for (const Register& r : kCoreTable)
    if (tag - r.at < r.count) return &r;
  return nullptr;
}

const Register* ControlRow(u32 offset, u8 on) {
  for (const Register& r : kControlTable)
    if ((r.chips & on) && offset - r.at < 8u * r.count) return &r;
  return nullptr;
}

const char* ControlName(u32 offset, u8 on) {
  for (const Register& r : kControlTable)
    if ((r.chips & on) && r.name && r.count == 1 && offset == r.at) return r.name;
  return nullptr;
}

}  // namespace gtag

GlintTagLog::~GlintTagLog() {
  if (link_) link_->link_ = link_->leads_ = nullptr, link_->following_ = false;
}

void GlintTagLog::AddCaptured(u32 tag, u32 value, bool window) {
  captured_.push_back({static_cast<u16>(tag), window, value});
  --capture_left_;
}

void GlintTagLog::AddApart(u32 tag, u32 value, bool window, GlintTagLog& follower) {
  if (count_ >= lead_after_ && Lead(follower)) return Put(tag, value, window);
  Add(tag, value, window);
  follower.Add(tag, value, false);
}

bool GlintTagLog::Lead(GlintTagLog& follower) {
  if (follower.capture_left_) return false;
  if (link_) Unlink();
  if (follower.link_) follower.Unlink();
  link_ = leads_ = &follower;
  follower.link_ = this;
  follower.following_ = true;
  follower.start_ = count_;
  follower.renders_start_ = renders_;
  gap_first_ = gap_count_ = 0;
  gaps_ = gap_renders_ = 0;
  return true;
}

void GlintTagLog::Apart(u32 tag) {
  if (leads_) {
    // Room made by the gaps too old to lie among the follower's newest
    // entries: they only count.
    if (gap_count_ == kGaps)
      while (gap_count_ && gap_at_[gap_first_] + kLimit + kGaps < count_) {
        gap_first_ = (gap_first_ + 1) % kGaps;
        --gap_count_;
      }
    // Not one more than kGapRun in a row (a run of the front end's own
    // words is cheaper taken apart).
    const bool run = gap_count_ >= kGapRun && gap_at_[(gap_first_ + gap_count_ - kGapRun) % kGaps] + kGapRun == count_;
    if (gap_count_ < kGaps && !run) {
      gap_at_[(gap_first_ + gap_count_++) % kGaps] = count_;
      ++gaps_;
      if (tag - kRenderTag <= kLastContinueTag - kRenderTag) ++gap_renders_;
      return;
    }
  }
  Unlink();
}

void GlintTagLog::Unlink(bool pause) {
  GlintTagLog& leader = following_ ? *link_ : *this;
  GlintTagLog& follower = following_ ? *this : *link_;
  // The leader's entries from start_ on but the gaps are the follower's, as
  // stores; its newest kLimit of them lie in the leader's ring. Copied from
  // the newest back, a stretch between two gaps at a time.
  const u64 span = leader.count_ - follower.start_ - leader.gaps_;
  const u64 end = leader.count_;
  // back: the leader's entries behind its newest end passed so far; the
  // ring indexes by the low bits of the entry numbers.
  u32 left = static_cast<u32>(span < kLimit ? span : kLimit), back = 0;
  const u32 from = static_cast<u32>(end);
  u32 to = static_cast<u32>(follower.count_ + span);
  u32 g = leader.gap_count_;
  while (left) {
    u32 k = left;
    if (g) {
      const u64 behind = end - leader.gap_at_[(leader.gap_first_ + g - 1) % kGaps] - 1 - back;
      if (behind < k) k = static_cast<u32>(behind);
    }
    const u32 f = from - back - k, t = to - k;
    for (u32 i = 0; i < k; ++i) {
      Entry e = leader.ring_[(f + i) & (kRing - 1)];
      e.window = false;
      follower.ring_[(t + i) & (kRing - 1)] = e;
    }
    left -= k;
    back += k;
    to -= k;
    if (left) {  // past the gap
      ++back;
      --g;
    }
  }
  follower.count_ += span;
  if (pause && span < kShort) leader.lead_after_ = leader.count_ + kPause;
  follower.renders_ += leader.renders_ - follower.renders_start_ - leader.gap_renders_;
  leader.link_ = leader.leads_ = follower.link_ = nullptr;
  follower.following_ = false;
  leader.gap_count_ = 0;
  leader.gaps_ = leader.gap_renders_ = 0;
}

std::vector<GlintTagLog::Entry> GlintTagLog::Entries() const {
  Settled();
  const u64 n = count_ < kLimit ? u64(count_) : kLimit;
  std::vector<Entry> out;
  out.reserve(n);
  for (u64 i = count_ - n; i < count_; ++i) out.push_back(ring_[i & (kRing - 1)]);
  return out;
}

u32 GlintChip::LineTotal() const { return (Peek(line_total_at_, 4) & 0xFFFF) + line_total_extra_; }

// The line at a time t into the frame is t * total / frame_ns (rounded
// down); it shows from the first time of the frame that reaches it,
// ceil(line * frame_ns / total), until the first that reaches the next.
const GlintChip::LineWindow& GlintChip::NewLine(u64 now) const {
  LineWindow& w = line_;
  w.raw = Peek(line_total_at_, 4);
  const u32 total = (w.raw & 0xFFFF) + line_total_extra_;
  w.total = total;
  w.frame_ns = frame_ns;
  if (total < 2 || frame_ns == 0) {  // no counter: 0, and no promise
    w.line = 0;
    w.from = 1, w.until = 0;
    return w;
  }
  const u64 start = now - now % frame_ns;
  const u64 line = (now - start) * total / frame_ns;
  w.line = static_cast<u32>(line);
  w.from = start + (line * frame_ns + total - 1) / total;
  w.until = start + ((line + 1) * frame_ns + total - 1) / total;
  return w;
}


void GlintChip::CatchUpScanout() {
  if (Now() < scanout_due_) return;
  scanout_pending_ = false;
  scanout_ = scanout_next_;
  ++scanout_changes;
  if (IsPermediaClass()) Poke(gtag::kScreenBase, 4, scanout_);
}

u32 GlintChip::VideoControl() {
  u32 v = Peek(gtag::kVideoControl, 4);
  if ((v & kFlipPending) && frame_ns && Now() / frame_ns > video_control_at_ / frame_ns) {
    v &= ~kFlipPending;
    Poke(gtag::kVideoControl, 4, v);
  }
  return v;
}

u32 GlintChip::Scanout() {
  if (scanout_pending_) CatchUpScanout();
  return scanout_;
}

// Only the line counter and what the hook models follow the clock on their own.
u64 GlintChip::StableUntil(u32 offset, unsigned size) {
  if (offset == gtag::kLineNumber && !IsFrontEnd()) return LineStableUntil();
  return hook && hook->Sees(offset, true) ? hook->StableUntil(*this, offset, size) : 0;
}

bool GlintChip::DdcRegister(u32 offset) const {
  using Bus = GlintBoardModel::DdcBus;
  if (offset == gtag::kDDCData) return IsP2() && board_->ddc_bus == Bus::kP2;
  if (offset == gtag::kSerialLines) return device_id == glint_id::kPermedia && board_->ddc_bus == Bus::kPermedia5000;
  return false;
}

// ---- Delta and Gamma ------------------------------------------------------------

// The board-control way of a front end: through the lowest rendering chip
// of the mask (see BoardPartChip).
[[gnu::always_inline]] inline GlintBoardModel* DeltaChip::BoardControlTaker() {
  const BoardControlWay& w = board_control_;
  if (w.Holds()) [[likely]]
    return w.Taker();
  return MakeBoardControlWay(targets.empty() ? nullptr : BoardPartChip(),
                             targets.size() > 1 ? bytes_.data() + kMaskRegister : nullptr);
}

// ---- Shortcut: plain reads ------------------------------------------------------
// The reads a driver makes most answered where the general path below
// would come to the same, by the table MakePlain made from the register
// table: a register nothing of either chip looks at from the bytes that
// hold it, the output FIFO's count and data as their own case. What
// changes between reads (either chip's hook, the rendering chip's
// frame-start latch) is tested here.
[[gnu::always_inline]] inline u64 DeltaChip::QuickRead(u8 kind, u32 offset) {
  constexpr u64 kAnswer = u64(1) << 32;
  if (kind == kEarlyLone) [[likely]] {
    if (!lone_->ReadsPlain()) return 0;
    u32 v;
    std::memcpy(&v, lone_->ControlRegisterBytes() + offset, 4);  // offset < kEarlyBytes: inside the file
    return kAnswer | v;
  }
  // The output FIFO (the count polled in a wait for words, the words read
  // one by one from the window).
  if (kind > kEarlyFifoWord) return kNotQuick;
  if (kind == kEarlyNone) return 0;
  if (!lone_->ReadsPlain()) return 0;
  WordQueue& fifo = lone_->output_fifo;
  if (kind == kEarlyFifoCount) return offset == gtag::kOutFifoWords ? kAnswer | static_cast<u32>(fifo.size()) : 0;
  if (!fifo.empty()) [[likely]]
    return kAnswer | lone_->TakeOutput(*poll_epoch_);
  // A wait for a word polls the empty FIFO; a hook may act on that.
  return kind == kEarlyFifoData ? kAnswer : 0;
}

[[gnu::always_inline]] inline bool DeltaChip::EarlyRead(u32 offset, u32* value) {
  PlainUpToDate();
  for (;;) {
    const u8 kind = early_[offset >> 3];
    if (const u64 quick = QuickRead(kind, offset); quick != kNotQuick) {
      *value = static_cast<u32>(quick);
      return quick != 0;
    }
    // The polled kinds by their own tests, ahead of the rest (a table of
    // jumps costs a polled read more than these few tests).
    if (kind == kEarlyLoneLine) {  // the display driver's blank wait polls it
      if (offset != gtag::kLineNumber || !lone_->ReadsPlain()) return false;
      *value = lone_->LineNumber();
      return true;
    }
    if (kind == kEarlyFifoSpace) {  // a wait for FIFO space polls it
      if (offset != gtag::kInFIFOSpace) return false;
      if (HookTakesFifoSpace())
        if (const u64 a = HookRead(offset, 4)) {
          *value = static_cast<u32>(a);
          return true;
        }
      *value = FifoSpaceLeft();
      return true;
    }
    if (kind == kEarlySelfHooked) {  // a retrace wait polls the interrupt flags
      if (const u64 a = HookRead(offset, 4)) {
        *value = static_cast<u32>(a);
        return true;
      }
      if (scanout_pending_) CatchUpScanout();
      *value = Peek(offset, 4);
      return true;
    }
    switch (kind) {
      case kEarlySelf:
        if (scanout_pending_) return false;
        *value = Peek(offset, 4);
        return true;
      case kEarlyBoardControl:
        if (offset != kBoardControl) return false;
        if (GlintBoardModel* b = BoardControlTaker()) {
          *value = b->ReadBoardControl();
          return true;
        }
        return false;
      case kEarlyUnknown:  // learnt at the first read since the table was made
        early_[offset >> 3] = EarlyKind(offset & ~7u);
        continue;
      default:
        return false;
    }
  }
}

// The output FIFO's count and data, once this chip's hook has had its look
// (the units see neither, both go on to the rendering chip).
[[gnu::always_inline]] inline bool DeltaChip::OutputFifoRead(u32 offset, u32* value) {
  PlainUpToDate();
  // Else a read of the window (Read tells).
  return lone_ && FifoAnswer(offset == gtag::kOutFifoWords, value);
}

// The count or the next word of lone_'s output FIFO, while it reads plain.
[[gnu::always_inline]] inline bool DeltaChip::FifoAnswer(bool count, u32* value) {
  if (!lone_->ReadsPlain()) return false;
  WordQueue& fifo = lone_->output_fifo;
  if (fifo.empty())
    *value = 0;  // a wait for a word polls the empty FIFO
  else if (count)
    *value = static_cast<u32>(fifo.size());
  else
    *value = lone_->TakeOutput();
  return true;
}

// The quick kinds of EarlyRead in a function of their own, which keeps
// the registers the rest needs unsaved; a read that is none of them goes
// on without a second look at the table: to the general path when it
// takes the read (kEarlyNone, or lone_ with a hook of its own), to the
// board control's way, else to the other kinds of EarlyRead (this chip's
// own registers, the line counter).
u32 DeltaChip::Read(u32 offset, unsigned size) {
  if (size == 4 && offset < kEarlyBytes && *shortcuts_on_) [[likely]] {
    if (PlainMade()) [[likely]] {
      const u64 quick = QuickRead(early_[offset >> 3], offset);
      const u32 how = static_cast<u32>(quick >> 32);
      if (how == 1) [[likely]]
        return static_cast<u32>(quick);
      if (how == 0) return ReadGeneral(offset, 4);
      if (offset == kBoardControl) return ReadBoardControlEarly();
      if (offset == gtag::kInFIFOSpace) return ReadFifoSpaceEarly();
    }
    return ReadEarly(offset);
  }
  return ReadGeneral(offset, size);
}

[[gnu::noinline]] u32 DeltaChip::ReadEarly(u32 offset) {
  if (u32 v; EarlyRead(offset, &v)) return v;
  return ReadGeneral(offset, 4);
}

// EarlyRead's board control (the register is none of QuickRead's) while
// its way holds; else EarlyRead remakes the way.
[[gnu::noinline]] u32 DeltaChip::ReadBoardControlEarly() {
  const BoardControlWay& w = board_control_;
  if (w.Holds()) [[likely]]
    if (GlintBoardModel* b = w.Taker()) [[likely]]
      return b->ReadBoardControl();
  return ReadEarly(kBoardControl);
}

// EarlyRead's input FIFO space (none of QuickRead's kinds) while no hook
// asks for the read; else EarlyRead asks it, or learns the entry.
// With words held back EarlyRead counts them (which keeps this path short).
[[gnu::noinline]] u32 DeltaChip::ReadFifoSpaceEarly() {
  if (early_[gtag::kInFIFOSpace >> 3] == kEarlyFifoSpace && held_.empty() && !HookTakesFifoSpace()) [[likely]]
    return fifo_space;
  return ReadEarly(gtag::kInFIFOSpace);
}

[[gnu::noinline]] u32 DeltaChip::ReadGeneral(u32 offset, unsigned size) {
  if (offset == kBoardControl)
    if (GlintBoardModel* b = BoardControlTaker()) return b->ReadBoardControl() & Mask(size);
  // Shortcut: the input FIFO's space (the text paths' FIFO waits) past a
  // hook that would do nothing with the read now.
  if (hook && hook->Sees(offset, true) &&
      !(offset == gtag::kInFIFOSpace && size == 4 && Shortcuts() && !HookTakesFifoSpace()))
    if (const u64 a = HookRead(offset, size)) return static_cast<u32>(a);
  // Shortcut: the output FIFO once a hook that looks at it has left the read.
  if (u32 v; (offset == gtag::kOutFifoWords || offset - gtag::kFifoWindow < gtag::kFifoWindowEnd - gtag::kFifoWindow) &&
             size == 4 && Shortcuts() && OutputFifoRead(offset, &v))
    return v;
  // The board's parts behind 0x4000-0x4FFF first: the bit-banged EEPROM and
  // clock lines read them thousands of times.
  if (offset - gtag::kDacRegisters < gtag::kPageBytes && !targets.empty())
    return BoardPartChip()->BoardPartRead(offset, size);
  if (gamma_units && GlintGammaUnits::Sees(offset)) [[unlikely]]
    return Peek(offset, size);
  if (offset == gtag::kInFIFOSpace) return FifoSpaceLeft() & Mask(size);
  if (!Forwards(offset) || targets.empty()) return GlintChip::Read(offset, size);
  u32 m = mask();
  for (size_t i = 0; i < targets.size(); ++i)
    if (m & (1u << i)) return targets[i]->Read(offset, size);
  return targets[0]->Read(offset, size);
}

// A ContextData store reaches the units from WriteOther (the tag is none
// that Store or WriteRest takes first, the units see it); the first word
// is not logged again when the window's path logged it already.
u32 DeltaChip::RestoreRun(const u32* values, u32 n) {
  if (!gamma_units) return 0;
  const u32 k = gamma_units->RestoreRun(values, n);
  if (k && std::exchange(logged_, false) == false) tag_log.Add(gtag::kContextData, values[0], false);
  for (u32 i = 1; i < k; ++i) tag_log.Add(gtag::kContextData, values[i], false);
  return k;
}

u32 DeltaChip::CommandRun(const u32* words, u32 n) {
  const u32 left = fifo_left_, tag = fifo_tag_, mask = fifo_mask_;
  const bool indexed = fifo_indexed_;
  fifo_left_ = 0;
  u32 values = 0, i = 0;
  while (i < n) {
    u32 headers;
    const u32 k = WindowRun<kFromBuffer>(0, words + i, n - i, &headers);
    if (!k) break;
    i += k;
    values += k - headers;
  }
  // The words the run does not take (no only rendering chip takes shared
  // words): through the decoder and Write.
  for (u32 t; i < n; ++i)
    if (FifoDecode(words[i], &t)) {
      ++values;
      Write(gtag::CoreOffset(t), 4, words[i]);
    }
  fifo_left_ = left;
  fifo_tag_ = tag;
  fifo_mask_ = mask;
  fifo_indexed_ = indexed;
  return values;
}

u64 DeltaChip::StableUntil(u32 offset, unsigned size) {
  if (hook && hook->Sees(offset, true)) return hook->StableUntil(*this, offset, size);
  if (!Forwards(offset) || targets.empty()) return 0;
  const u32 m = mask();
  for (size_t i = 0; i < targets.size(); ++i)
    if (m & (1u << i)) return targets[i]->StableUntil(offset, size);
  return targets[0]->StableUntil(offset, size);
}

void DeltaChip::MakePlain() {
  plain_hook_ = hook;
  plain_units_ = gamma_units;
  lone_ = targets.size() == 1 ? targets[0] : nullptr;
  window_plain_ = true;
  sync_plain_ = lone_ && !(gamma_units && GlintGammaUnits::Sees(kSyncRegister)) &&
                !(hook && hook->Sees(kSyncRegister, false)) && Forwards(kSyncRegister);
  for (u32 offset = gtag::kFifoWindow; offset < gtag::kFifoWindowEnd && hook; offset += 4)
    if (hook->Sees(offset, false)) window_plain_ = false;
  for (u32 tag = 0; tag < kPlainTags; ++tag) {
    const u32 offset = kCoreRegisters + 8 * tag;
    const bool plain = offset != kSyncRegister && !(gamma_units && GlintGammaUnits::Sees(offset)) &&
                       !(hook && hook->Sees(offset, false)) && Forwards(offset) && !targets.empty();
    const bool special = tag < kSpecialTags && kSpecial.is[tag];
    const bool walk = tag < kSpecialTags && kSpecial.walk[tag];  // SpecialWord's rasteriser-only tags
    // A host-stepped pixel's message reads neither the clock nor the poll
    // epoch either, and raises no interrupt.
    const bool step = special && tag - gtag::kStepDraw <= gtag::kStepPassEnd - gtag::kStepDraw;
    const bool idle = (walk || step) && (tag < gtag::kRender || tag == gtag::kColor);
    plain_[tag] = plain ? static_cast<u8>(kPlain | (special ? kPlainSpecial | (walk || step ? kPlainWalk : 0) |
                                                                  (idle ? kPlainIdle : 0)
                                                            : 0))
                        : 0;
  }
  // A clipped glyph's tags (ClippedGlyphs): stores that only go on, but for
  // the width, an edge register, and the render and bit mask, walk tags.
  constexpr u8 kStores = kPlain, kEdge = kPlain | kPlainSpecial | kPlainWalk | kPlainIdle,
               kWalk = kPlain | kPlainSpecial | kPlainWalk;
  clipped_glyphs_plain_ = plain_[gtag::kScissorMin] == kStores && plain_[gtag::kScissorMax] == kStores &&
                          plain_[gtag::kFBPixelOffset] == kStores && plain_[gtag::kStartXSub] == kEdge &&
                          plain_[gtag::kRender] == kWalk && plain_[gtag::kBitMaskPattern] == kWalk;
  std::memset(early_, kEarlyUnknown, sizeof early_);
}

// How a 32-bit read inside the 8-byte register at offset (a multiple of
// 8) may be answered early (see early_), as the general path of Read would
// answer it: never while this chip's hook or units look at either half.
[[gnu::noinline]] DeltaChip::Early DeltaChip::EarlyKind(u32 offset) const {
  // The board control by its way, ahead of the hook as in Read.
  if (offset == kBoardControl) return kEarlyBoardControl;
  // The count: its own 4 bytes only (EarlyRead answers no other read of
  // the register), ahead of a hook that passes its read on.
  if (offset == gtag::kOutFifoWords) {
    const bool seen = hook && hook->Sees(offset, true) && hook->passes_read != offset;
    return lone_ && !seen && !(gamma_units && GlintGammaUnits::Sees(offset)) ? kEarlyFifoCount : kEarlyNone;
  }
  // The window's words: ahead of a hook that only acts on a read of an
  // empty FIFO while a word waits (kEarlyFifoWord), else only past none.
  if (offset - gtag::kFifoWindow < gtag::kFifoWindowEnd - gtag::kFifoWindow) {
    if (!lone_) return kEarlyNone;
    bool seen = false;
    for (const u32 at : {offset, offset + 4}) seen |= hook && hook->Sees(at, true);
    return !seen ? kEarlyFifoData : hook->passes_window_words ? kEarlyFifoWord : kEarlyNone;
  }
  bool units = false, seen_both = hook != nullptr, seen_any = false;
  for (const u32 at : {offset, offset + 4}) {
    units |= gamma_units && GlintGammaUnits::Sees(at);
    const bool seen = hook && hook->Sees(at, true);
    seen_both &= seen;
    seen_any |= seen;
  }
  if (units) return kEarlyNone;
  // The input FIFO's space: its depth less the words held back, which the
  // register's bytes do not hold (so no kEarlySelfHooked), after the hook
  // when it sees the read and does not pass it on at the time.
  if (offset == gtag::kInFIFOSpace) return kEarlyFifoSpace;
  const bool parts = offset - gtag::kDacRegisters < gtag::kPageBytes;
  // A register of this chip's own that the hook looks at (either half)
  // and whose read has no behaviour here besides: the hook, then its bytes.
  if (seen_any)
    return seen_both && !parts && !Forwards(offset) && plain_reads_[offset >> 3]
               ? kEarlySelfHooked
               : kEarlyNone;
  // What the rendering chip answers (forwarded, or the board's parts):
  // its class's rows decide, as this chip's decide for its own registers.
  if (parts || Forwards(offset)) {
    if (!lone_) return kEarlyNone;
    if (lone_->TableReadsPlain(offset)) return kEarlyLone;
    return offset == gtag::kLineNumber ? kEarlyLoneLine : kEarlyNone;  // lone_ is a rendering chip
  }
  return plain_reads_[offset >> 3] ? kEarlySelf : kEarlyNone;
}

// An aligned 32-bit core-register store that only goes on: logged once
// here (as a window word when it came from the window; not when the
// window's general path logged it already) and stored in the rendering
// chips of the broadcast mask. The only rendering chip's log shares the
// entry.
[[gnu::noinline]] void DeltaChip::ForwardCore(u32 offset, u32 value, bool window, u8 plain) {
  const u32 tag = (offset - kCoreRegisters) >> 3;
  const bool log = !std::exchange(logged_, false);
  if (lone_) {
    if (log && lone_->TakesShared()) [[likely]] {
      tag_log.AddShared(tag, value, window, lone_->tag_log);
      return lone_->ForwardedCoreWordShared(tag, value, plain & kPlainSpecial);
    }
    if (log) tag_log.Add(tag, value, window);
    return lone_->ForwardedCoreWord(offset, value);
  }
  if (log) tag_log.Add(tag, value, window);
  const u32 m = mask();
  const size_t n = targets.size();
  if (n == 1 || (m & ((1u << n) - 1)) == 1u || !m) return targets[0]->ForwardedCoreWord(offset, value);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    if (m & (1u << i)) {
      targets[i]->ForwardedCoreWord(offset, value);
      any = true;
    }
  }
  if (!any) targets[0]->ForwardedCoreWord(offset, value);
}

// A word that only goes on to the only rendering chip, which takes it
// logged here (see TakesShared): the common register store and FIFO word.
[[gnu::always_inline]] inline void DeltaChip::SharedWord(u32 tag, u32 value, bool window, u8 plain) {
  tag_log.AddShared(tag, value, window, lone_->tag_log);
  lone_->ForwardedCoreWordShared(tag, value, plain & kPlainSpecial);
}

// A FIFO-window word while nothing holds the stream back: a value word of a
// tag that only goes on is stored as a plain store would be (logged here
// once, as a window word).
[[gnu::always_inline]] inline void DeltaChip::WindowWord(u32 offset, u32 value) {
  logged_ = false;
  if (keep_window_words) window_words.push_back(value);
  if (offset >= gtag::kFifoWindow + kFifoWindowUsable) [[unlikely]]
    ++fifo_window_overruns;
  u32 tag;
  if (!FifoDecode(value, &tag)) return;
  if (const u8 plain = Plain(tag)) {
    if (lone_ && lone_->TakesShared()) [[likely]]
      return SharedWord(tag, value, true, plain);
    return ForwardCore(gtag::CoreOffset(tag), value, true, plain);
  }
  WindowOther(tag, value);
}

// The common stores first, kept to a few tests each: a core register whose
// tag only goes on (by the table), then a FIFO-window word while nothing
// holds the stream back, then (a shortcut) the board control by its way.
// Everything else takes WriteRest.
[[gnu::always_inline]] inline void DeltaChip::Store(u32 offset, u32 value) {
  if (const u32 core = offset - kCoreRegisters; core < 8 * kPlainTags && !(core & 7)) {
    if (const u8 plain = Plain(core >> 3)) {
      if (!logged_ && lone_ && lone_->TakesShared()) [[likely]]
        return SharedWord(core >> 3, value, false, plain);
      return ForwardCore(offset, value, false, plain);
    }
  } else if (offset - gtag::kFifoWindow < gtag::kFifoWindowEnd - gtag::kFifoWindow && held_.empty() &&
             !stream_held && window_plain_ && hook == plain_hook_) {
    return WindowWord(offset, value);
  } else if (offset == kBoardControl && *shortcuts_on_) {
    return WriteBoardControlEarly(value);
  }
  WriteRest(offset, 4, value);
}

void DeltaChip::Write(u32 offset, unsigned size, u32 value) {
  if (size == 4) [[likely]]
    return Store(offset, value);
  WriteRest(offset, size, value);
}

// A run of stores (a host-data blit's colours, a group through the FIFO
// window): each word takes Write's way, without the access function's
// lookups in between.
u32 DeltaChip::WriteRun(u32 offset, u32 step, const RunWord* words, u32 n) {
  // Colours that the only chip's walk takes as plain host words: stored,
  // logged and drawn as a run (no such word raises an interrupt or reads
  // the clock), the clock moved by all of them at once.
  if (step == 0 && offset == gtag::CoreOffset(gtag::kColor) && !logged_ && lone_ && lone_->TakesShared()) {
    if (const u8 plain = Plain(gtag::kColor); plain & kPlainSpecial) {
      if (const u32 k = lone_->ForwardedColourRunShared(words, n)) {
        tag_log.AddSharedRun(gtag::kColor, words, k, false, lone_->tag_log);
        detail::CurrentClock().Advance(k * kRegisterAccessNs);
        detail::poll_epoch += k;
        return k;
      }
    }
  }
  if (step == 4) {
    if (const u32 k = WindowRun<kFromWindow>(offset, words, n)) {
      // The words kept for the DMA model's record, at once: nothing the
      // run did reads them or keeps another (only a store into the window
      // keeps one, and the run's words store into core registers).
      if (keep_window_words) window_words.Append(words, k);
      return k;
    }
  }
  return RunWords(offset, step, words, n, [this](u32 at, u32 value) { Store(at, value); });
}

// Successive FIFO-window words while nothing holds the stream, no hook or
// unit looks at the window and the only chip takes shared words: each as
// WindowWord takes it, with what holds for the whole run tested once. The
// clock and the poll epoch move for the words before a tag that reads them
// is stored (a plain one, the rasteriser's walk and data tags, a
// host-stepped pixel's message and a quiet Sync read neither), and at the
// end. A word of a tag that does more than go on ends the run after it
// (then anything may have changed), as does an interrupt or a new route
// after a word of a special tag other than those of the rasteriser's walk
// and the pixel messages (which raise neither); a Sync that only goes on
// ends the run only when that, or anything the run started on, changed.
// The words kept for the DMA model's record are WriteRun's to add. Returns
// the words taken, 0 when the run does not start this way.
// kFromBuffer: the words of a command buffer a DMA engine fetched, in the
// window's formats (CommandRun): logged as register stores, the clock and
// the poll epoch left alone, a word of a tag that does more than go on
// taken by BufferOther (the run goes on after it while the only chip
// still takes shared words); *headers: the header words among those taken.
template <DeltaChip::RunSource kSource>
[[gnu::always_inline]] inline u32 DeltaChip::WindowRun(u32 offset, const RunWord* words, u32 n,
                                                       u32* headers) {
  constexpr bool kWindow = kSource == kFromWindow;
  if constexpr (kWindow) {
    if (offset - gtag::kFifoWindow >= kFifoWindowUsable || !held_.empty() || stream_held || !window_plain_ ||
        hook != plain_hook_ || !lone_ || !lone_->TakesShared())
      return 0;
    Plain(0);  // the table made for the hook and units in place
    // The words before the usable end (the rest go the general way).
    const u32 room = (gtag::kFifoWindow + kFifoWindowUsable - offset) / 4;
    if (n > room) n = room;
  } else {
    PlainUpToDate();
    if (!lone_ || !lone_->TakesShared()) return 0;
  }
  [[maybe_unused]] VirtualClock& clock = detail::CurrentClock();
  const u32 epoch = detail::route_epoch;
  logged_ = false;
  // p: the next word; counted: the words before it whose access time has
  // been counted.
  const RunWord* p = words;
  const RunWord* const end = words + n;
  [[maybe_unused]] const RunWord* counted = words;
  auto settle = [&]() __attribute__((always_inline)) {
    if constexpr (kWindow) {
      const u32 due = static_cast<u32>(p - counted);
      // The window's words are far fewer than 2^32 / kRegisterAccessNs.
      clock.Advance(due * static_cast<u32>(kRegisterAccessNs));
      detail::poll_epoch += due;
      counted = p;
    }
  };
  u32 header_words = 0;  // a command buffer's
  // The words taken (at most n: which lets the caller's copy of them be
  // made inline).
  auto taken = [&]() __attribute__((always_inline)) {
    const u32 k = static_cast<u32>(p - words);
    if (k > n) __builtin_unreachable();
    if constexpr (!kWindow) *headers = header_words;
    return k;
  };
  // The tag of the last pair while it is not stored: nothing reads the
  // decoder's tag while no value is left to come (a header stores it anew),
  // so it is stored only before a store that goes the general way and at
  // the run's end.
  constexpr u32 kNoPair = ~0u;
  u32 pair_tag = kNoPair;
  auto store_pair = [&]() __attribute__((always_inline)) {
    if (pair_tag != kNoPair) {
      fifo_tag_ = pair_tag;
      fifo_indexed_ = false;
      pair_tag = kNoPair;
    }
  };
  // The pair just decoded (p - 2) and the pairs after it that only store
  // (StorePairs): false when it takes none.
  auto store_pairs = [&]() __attribute__((always_inline)) {
    // Only when the next pair stores as well: a lone one is cheaper here.
    if (end - p < 2 || !(plain_[p[0] & kPairTag] & kPlainIdle)) return false;
    const RunWord* const q = StorePairs<kWindow>(p - 2, end);
    if (q == p - 2) return false;
    // The headers after this pair's (counted).
    if constexpr (!kWindow) header_words += static_cast<u32>(q - p) / 2;
    p = q;
    pair_tag = q[-2] & kPairTag;
    return true;
  };
  // Shortcut: the text path's clipped glyphs from p on (ClippedGlyphs).
  auto clipped_glyphs = [&]() __attribute__((always_inline)) {
    if (const RunWord* const q = ClippedGlyphs<kWindow>(p, end); q != p) {
      if constexpr (!kWindow) header_words += static_cast<u32>(q - p) / 2;
      p = q;
      pair_tag = p[-2] & kPairTag;
    }
  };
  // A run that starts where the last one left a glyph (the driver's FIFO
  // waits end its runs anywhere in a glyph).
  if (glyph_open_ && fifo_left_ == 0) clipped_glyphs();
  // Shortcut: a run that starts with two plain stores, or a plain store
  // and then an edge, step or count register or the colour (a string's
  // set-up): SetupPairs.
  if (p == words && n >= 4 && plain_[words[0] & kPairTag] == kPlain &&
      (plain_[words[2] & kPairTag] == kPlain || (plain_[words[2] & kPairTag] & kPlainIdle)) &&
      !((words[0] | words[2]) & kNotPair)) [[unlikely]] {
    if (const RunWord* const q = SetupPairs<kWindow>(words, end); q != words) {
      // Every word taken is a pair's: one header a value.
      if constexpr (!kWindow) header_words += static_cast<u32>(q - words) / 2;
      p = q;
      pair_tag = q[-2] & kPairTag;
    }
  }
  while (p < end) {
    u32 value = *p++;
    u32 tag;
    if (fifo_left_ == 0 && !(value & kNotPair) && p < end) {
      // A header of one value of one tag (a pair) with its value: decoded
      // at once, the decoder's tag kept in pair_tag.
      tag = value & kPairTag;
      pair_tag = tag;
      value = *p++;
      if constexpr (!kWindow) ++header_words;
    } else if (!FifoDecode(value, &tag)) {
      pair_tag = kNoPair;  // stored by the header
      if constexpr (!kWindow) ++header_words;
      continue;
    }
    const u8 plain = plain_[tag];
    if (!plain) [[unlikely]] {
      // A Sync that only goes on (the clipped text path sends one a glyph)
      // keeps the run going while nothing it did holds the stream back; a
      // quiet one (QuietSync) reads no clock and changes nothing the run
      // started on, as a plain word.
      if (tag == gtag::kSync && sync_plain_) {
        if (lone_->QuietSync()) {
          tag_log.AddShared(gtag::kSync, value, kWindow, lone_->tag_log);
          lone_->ForwardedSyncShared<true>(value);
          // Shortcut: the clipped glyphs after it (ClippedGlyphs).
          if (fifo_left_ == 0 && end - p >= 4 && (p[0] & (kNotPair | kPairTag)) == gtag::kScissorMin)
            clipped_glyphs();
          continue;
        }
        store_pair();
        settle();
        if (RunSync<kWindow>(value, epoch)) continue;
        return taken();
      }
      store_pair();
      settle();
      if constexpr (kWindow) {
        WindowOther(tag, value);
        return taken();
      } else {
        // A buffer's words go on while the only chip still takes them
        // shared by the table in place.
        p += BufferOther(tag, p - 1, static_cast<u32>(end - p));
        if (!PlainMade() || !lone_ || !lone_->TakesShared()) return taken();
        continue;
      }
    }
    if (!(plain & kPlainSpecial)) {
      // The render and continue tags are special: a plain one is neither.
      static_assert(GlintTagLog::kLastContinueTag <= gtag::kBitMaskPattern);
      tag_log.AddShared<false>(tag, value, kWindow, lone_->tag_log);
      lone_->ForwardedCoreWordShared(tag, value, false);
    } else if (!(plain & kPlainWalk)) {
      settle();
      SharedWord(tag, value, kWindow, kPlainSpecial);
      if (detail::irq_asserted || detail::route_epoch != epoch) [[unlikely]] {
        store_pair();
        return taken();
      }
    } else if (tag == gtag::kBitMaskPattern && fifo_left_ == 0 && end - p > 1 && *p == gtag::kBitMaskPattern &&
               lone_->TakesBitMaskRun() && Shortcuts()) {
      // Shortcut: a glyph's bit-mask words, this one and the pairs of one
      // bit-mask value each that follow it, logged and handed to the walk as
      // one run; the decoder left as the last pair leaves it.
      const RunWord* const values = p - 1;
      u32 k = 1;
      for (; end - p > 1 && *p == gtag::kBitMaskPattern; p += 2) ++k;
      if constexpr (!kWindow) header_words += k - 1;
      pair_tag = tag;
      tag_log.AddSharedRun(tag, values, k, kWindow, lone_->tag_log, 2);
      // In place for the window's glyphs; a command buffer's take the call.
      if constexpr (kWindow)
        lone_->ForwardedBitMaskRunSharedIn(values, 2, k);
      else
        lone_->ForwardedBitMaskRunShared(values, 2, k);
    } else if ((tag < gtag::kRender || tag == gtag::kColor) && !lone_->WalkWaits() && Shortcuts()) {
      // Shortcut: an edge, step or count register, or the colour, while no
      // walk waits (a string's set-up): the walk's Tag does nothing with it.
      if (pair_tag == tag && store_pairs()) continue;
      tag_log.AddShared<false>(tag, value, kWindow, lone_->tag_log);
      lone_->ForwardedIdleWordShared(tag, value);
    } else if (kWindow && tag == gtag::kStepDraw) {
      // A host-stepped pixel's draw message (with the shortcuts on, and the
      // pixels' pairs after it: the last of them leaves its tag).
      if (const RunWord* const past = WindowPixels(p, end, value); past != p) {
        pair_tag = past[-2] & kPairTag;
        p = past;
      }
    } else {
      SharedWord(tag, value, kWindow, kPlainSpecial);
    }
  }
  store_pair();
  settle();
  return taken();
}

// Successive pairs from p on of tags that only store while no walk waits
// (a plain tag, and by the shortcut an edge, step or count register or the
// colour), logged (as window words or, from a command buffer, as register
// stores) and stored as WindowRun takes each of them while the log
// leads the only chip's with nothing captured: the ring's place, the
// register file and the counts in locals over them. Returns the word after
// the last pair taken (p when it takes none). Out of line: a frame of its
// own keeps them in registers (StorePairsIn: the same in place).
template <bool kWindow>
[[gnu::noinline]] const RunWord* DeltaChip::StorePairs(const RunWord* p, const RunWord* end) {
  return StorePairsIn<kWindow>(p, end);
}

template <bool kWindow>
[[gnu::always_inline]] inline const RunWord* DeltaChip::StorePairsIn(const RunWord* p, const RunWord* end) {
  GlintChip& chip = *lone_;
  GlintTagLog::SharedRun log(tag_log, chip.tag_log);
  if (!log.Direct()) return p;
  // The pairs before end that the ring takes before its end, counted down.
  u32 left = static_cast<u32>(end - p) / 2;
  if (left > log.Room()) left = log.Room();
  const GlintChip::IdleStores stores = chip.Idle();
  // A pair only stores when its tag is plain and not special, or (the
  // shortcut: its one caller runs with the shortcuts on) special but idle.
  constexpr u8 kIdle = kPlain | kPlainSpecial | kPlainWalk | kPlainIdle;
  for (; left; --left, p += 2) {
    const u32 header = p[0];
    if (header & kNotPair) break;
    const u32 tag = header & kPairTag;
    const u8 c = plain_[tag] & kIdle;
    if (c != kPlain && c != kIdle) break;
    const u32 value = p[1];
    log.Add(tag, value, kWindow);
    stores.Store(tag, value);
  }
  log.End();
  return p;
}

// Shortcut: the pairs (of the FIFO window or a command buffer) that start a
// run with a plain store and then another or an edge, count or colour
// register (a string's set-up after the last string's glyph, a client's
// plain registers): a walk that still waits for a glyph's bit-mask words
// ends at the first store (as that store's OtherTag ends it: the walk reads
// no register), and StorePairs' loop takes them from the first on. Returns
// the word after the last pair taken (p when it takes none). Out of line: a
// run's start only.
template <bool kWindow>
[[gnu::noinline]] const RunWord* DeltaChip::SetupPairs(const RunWord* p, const RunWord* end) {
  if (fifo_left_ != 0 || !Shortcuts()) return p;
  GlintChip& chip = *lone_;
  if (chip.WalkWaits() && !chip.raster->EndBitMaskWalk()) return p;
  return StorePairsIn<kWindow>(p, end);
}

// WindowRun's words from a host-stepped pixel's draw message (value) on,
// as its loop takes them: the message alone as the loop's other walk words
// (SharedWord), or, with the shortcuts on and no walk waiting, as a
// shortcut: with it, the pairs after it of further draw messages and of
// tags that only sit in their registers (a host texture's level words
// between the pixels), each logged and stored in turn; the pixels drawn
// together, those before a register that changes first. Returns where the
// loop goes on.
[[gnu::noinline]] const RunWord* DeltaChip::WindowPixels(const RunWord* p, const RunWord* end, u32 value) {
  if (!lone_->host_texture || lone_->WalkWaits() || !Shortcuts()) {
    SharedWord(gtag::kStepDraw, value, true, kPlainSpecial);
    return p;
  }
  const RunWord* q = p;
  if (fifo_left_ == 0) {
    for (; end - q >= 2 && !(q[0] & kNotPair); q += 2) {
      const u32 tag = q[0] & kPairTag;
      if (tag != gtag::kStepDraw && plain_[tag] != kPlain) break;
    }
  }
  GlintChip& chip = *lone_;
  tag_log.AddShared<false>(gtag::kStepDraw, value, true, chip.tag_log);
  tag_log.AddSharedPairs(p, static_cast<u32>(q - p) / 2, kPairTag, true, chip.tag_log);
  constexpr u32 kBatch = 64;
  u32 draws[kBatch];
  u32 n = 1;
  draws[0] = value;
  chip.ForwardedIdleWordShared(gtag::kStepDraw, value);
  GlintHostTexture& texture = *chip.host_texture;
  for (; p != q; p += 2) {
    const u32 tag = p[0] & kPairTag, v = p[1];
    if (tag == gtag::kStepDraw) {
      if (n == kBatch) texture.Draws(draws, std::exchange(n, 0));
      draws[n++] = v;
    } else {
      u32 now;
      std::memcpy(&now, chip.CoreRegisterBytes() + 8 * tag, 4);
      if (now != v && n) texture.Draws(draws, std::exchange(n, 0));
    }
    chip.ForwardedIdleWordShared(tag, v);
  }
  texture.Draws(draws, n);
  return q;
}

// Shortcut: the clipped glyphs of the text path from p on, as far as the
// words before end go: each the pairs of ScissorMin, ScissorMax, StartXSub
// (the width, when it changed), FBPixelOffset and Render, its bit-mask words
// and its quiet Sync, each logged and stored as WindowRun's loop takes it
// (the head's stores while no walk waits, the render starting the glyph's
// walk, the bit-mask words as the loop's run, the Sync as a plain word). The
// first glyph is taken from the pair p holds on (a run that starts inside a
// glyph: the driver's FIFO waits cut its glyphs anywhere). Each pair's header
// is compared whole (a pair's header is its tag); a header of another form
// ends the glyphs, as does anything else a step needs. All of them logged
// by one SharedRun up to the ring's end (the chip's steps log nothing and
// read no log meanwhile), its count stored once. Returns the word after the
// last pair taken (p: none, the shortcuts off); glyph_open_ tells whether
// they reached end.
template <bool kWindow>
[[gnu::noinline]] const RunWord* DeltaChip::ClippedGlyphs(const RunWord* p, const RunWord* end) {
  const RunWord* const start = p;
  // None taken: the words did not reach the end of the run.
  auto none = [&]() __attribute__((always_inline)) {
    glyph_open_ = false;
    return start;
  };
  if (!clipped_glyphs_plain_ || !*shortcuts_on_) return none();
  GlintChip& chip = *lone_;
  GlintTagLog::SharedRun log(tag_log, chip.tag_log);
  if (!log.Direct()) return none();
  // The pairs that fit into the log before the ring's end, one entry each
  // (a pair's two words take the bytes of an entry); last: the last word a
  // pair may start at.
  static_assert(sizeof(GlintTagLog::Entry) == 2 * sizeof(RunWord));
  if (const u32 room = log.RoomBytes(); reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(p) > room)
    end = p + room / sizeof(RunWord);
  const RunWord* const last = end - 1;
  // Whether a Sync is quiet (QuietSync): its output filter half holds for
  // every glyph (none of their tags stores the filter's mode); a 3-D walk
  // that a render started is looked for at each Sync.
  const bool quiet = sync_plain_ && chip.SyncFilterQuiet();
  // The head's stores reach the register file and the watch counts through
  // the chip (a register it stays in), not through locals of their own.
  auto store = [&](u32 tag, u32 value) __attribute__((always_inline)) {
    log.Add(tag, value, kWindow);
    chip.ForwardedIdleWordShared(tag, value);
  };
  // The step of the glyph p starts at (kNone: none): the head's stores only
  // while no walk waits (after a glyph's Sync none does: the Sync ended its
  // walk), looked at in each head step's case (one test less on the way to
  // the others).
  enum Step { kMin, kMax, kWidth, kOffset, kRender, kBits, kSync, kNone };
  auto head = [&](Step s) __attribute__((always_inline)) { return chip.WalkWaits() ? kNone : s; };
  Step step;
  switch (p >= last ? ~0u : p[0]) {
    case gtag::kScissorMin: step = head(kMin); break;
    case gtag::kScissorMax: step = head(kMax); break;
    case gtag::kStartXSub: step = head(kWidth); break;
    case gtag::kFBPixelOffset: step = head(kOffset); break;
    case gtag::kRender: step = kRender; break;
    case gtag::kBitMaskPattern: step = kBits; break;
    case gtag::kSync: step = kSync; break;
    default: step = kNone; break;
  }
  if (step == kNone) return none();
  for (;; step = kMin) {
    switch (step) {
      case kMin:
        if (p >= last || p[0] != gtag::kScissorMin) goto done;
        store(gtag::kScissorMin, p[1]);
        p += 2;
        if (p >= last || p[0] != gtag::kScissorMax) goto done;
        [[fallthrough]];
      case kMax:
        store(gtag::kScissorMax, p[1]);
        p += 2;
        if (p >= last) goto done;
        if (p[0] != gtag::kStartXSub) goto offset;
        [[fallthrough]];
      case kWidth:
        store(gtag::kStartXSub, p[1]);
        p += 2;
        if (p >= last) goto done;
        [[fallthrough]];
      case kOffset:
      offset:
        if (p[0] != gtag::kFBPixelOffset) goto done;
        store(gtag::kFBPixelOffset, p[1]);
        p += 2;
        if (p >= last || p[0] != gtag::kRender) goto done;
        [[fallthrough]];
      case kRender: {
        static_assert(gtag::kRender == GlintTagLog::kRenderTag);
        const u32 render = p[1];  // read once: the log's stores might alias the words
        log.AddRender(gtag::kRender, render, kWindow);
        chip.ForwardedRenderShared(render);
      }
        p += 2;
        if (p >= last || p[0] != gtag::kBitMaskPattern) goto done;
        [[fallthrough]];
      case kBits: {
        // The bit-mask words: the first, and the pairs of one word each
        // after it, as one run (the walk takes those it waits for), logged
        // as they are found; a lone one as the loop takes it.
        const RunWord* q = p;
        do {
          log.Add(gtag::kBitMaskPattern, q[1], kWindow);
          q += 2;
        } while (q < last && *q == gtag::kBitMaskPattern);
        const u32 k = static_cast<u32>(q - p) / 2;
        if (k == 1)
          chip.ForwardedCoreWordShared(gtag::kBitMaskPattern, p[1], true);
        else
          chip.ForwardedBitMaskRunSharedIn(p + 1, 2, k);
        p = q;
        if (p >= last || p[0] != gtag::kSync) goto done;
      }
        [[fallthrough]];
      case kSync: {
        if (!quiet || (chip.raster && chip.raster->ThreeDWaits())) goto done;
        const u32 sync = p[1];
        log.Add(gtag::kSync, sync, kWindow);
        chip.ForwardedQuietSync(sync);
        p += 2;
        break;
      }
      case kNone: goto done;
    }
  }
done:
  log.End();
  // The words ran out inside a glyph, or at its end: the next run may go on with it.
  glyph_open_ = p >= last;
  return p;
}

// A Sync of WindowRun's that only goes on (as WindowOther takes it):
// whether the run may go on after it (nothing it did raised an interrupt,
// made a new route or changed what the run started on). Inline: the
// clipped text path sends one a glyph.
template <bool kWindow>
[[gnu::always_inline]] inline bool DeltaChip::RunSync(u32 value, u32 epoch) {
  tag_log.AddShared(gtag::kSync, value, kWindow, lone_->tag_log);
  lone_->ForwardedSyncShared(value);
  return !detail::irq_asserted && detail::route_epoch == epoch && held_.empty() && !stream_held && window_plain_ &&
         hook == plain_hook_ && lone_->TakesShared();
}

// A command buffer's value (values[0]) of a tag that does more than go on,
// as Store takes it; a context image's ContextData values, this one and
// the rest of its group up to `more` after it, by the Gamma's open restore
// (RestoreRun) when it takes them. Returns the values after the first it
// took.
[[gnu::noinline]] u32 DeltaChip::BufferOther(u32 tag, const RunWord* values, u32 more) {
  if (tag == gtag::kContextData && !fifo_indexed_)
    if (const u32 k = RestoreRun(values, 1 + std::min(fifo_left_, more))) {
      fifo_left_ -= k - 1;
      return k - 1;
    }
  WriteRest(gtag::CoreOffset(tag), 4, values[0]);
  return 0;
}

// A FIFO-window value word of a tag that does more than go on.
[[gnu::noinline]] void DeltaChip::WindowOther(u32 tag, u32 value) {
  // A Sync (the 2-D code's wait for idle) only goes on as well: logged
  // once, so that the chip's log keeps following this one.
  if (tag == gtag::kSync && sync_plain_ && lone_->TakesShared()) {
    tag_log.AddShared(tag, value, true, lone_->tag_log);
    return lone_->ForwardedSyncShared(value);
  }
  tag_log.Add(tag, value, true);
  logged_ = true;
  Write(gtag::CoreOffset(tag), 4, value);
  logged_ = false;
}

// Shortcut: WriteRest's board control (the bit-banged EEPROM and DDC
// lines' stores) while its way holds, without WriteRest's other tests;
// else WriteRest remakes the way.
[[gnu::noinline]] void DeltaChip::WriteBoardControlEarly(u32 value) {
  const BoardControlWay& w = board_control_;
  if (w.Holds()) [[likely]]
    if (GlintBoardModel* b = w.Taker()) [[likely]] {
      *w.logged = *w.part_logged = false;
      return b->WriteBoardControl(value);
    }
  WriteRest(kBoardControl, 4, value);
}

[[gnu::noinline]] void DeltaChip::WriteRest(u32 offset, unsigned size, u32 value) {
  if (offset == kBoardControl) {
    if (GlintBoardModel* b = BoardControlTaker()) {
      const BoardControlWay& w = board_control_;
      *w.logged = *w.part_logged = false;
      return b->WriteBoardControl(value & Mask(size));
    }
  }
  // The board's parts behind 0x4000-0x4FFF (RAMDAC, board control) take a
  // write once, through the lowest chip of the mask (as a read comes from
  // it), the bit-banged EEPROM and clock lines thousands of times.
  if (offset - gtag::kDacRegisters < gtag::kPageBytes && !targets.empty() && !(hook && hook->Sees(offset, false))) {
    logged_ = false;
    return BoardPartChip()->BoardPartWrite(offset, size, value & Mask(size));
  }
  WriteOther(offset, size, value);
}

[[gnu::noinline]] void DeltaChip::WriteOther(u32 offset, unsigned size, u32 value) {
  if (gamma_units && size == 4 && GlintGammaUnits::Sees(offset)) [[unlikely]] {
    const bool logged = std::exchange(logged_, false);
    if (gamma_units->Store(offset, value)) {
      if (!logged) tag_log.Add((offset - kCoreRegisters) >> 3, value, false);
      return;
    }
    logged_ = logged;
  }
  // The common store first: an aligned 32-bit core register that is
  // forwarded and that the hook does not look at (as the general path below
  // handles it, without its decode).
  if (size == 4 && offset >= kCoreRegisters && offset < kControlBytes && !(offset & 7) && offset != kSyncRegister &&
      !(hook && hook->Sees(offset, false)) &&
      (offset < gtag::kDeltaBroadcastMask || offset >= gtag::kGammaRegistersEnd || Forwards(offset)) &&
      !targets.empty()) {
    return ForwardCore(offset, value);
  }
  value &= Mask(size);
  const bool logged = logged_;
  if (hook && hook->Sees(offset, false)) {
    logged_ = false;
    if (hook->Write(*this, offset, size, value)) return;
    logged_ = logged;
  }
  if (offset >= gtag::kFifoWindow && offset < gtag::kFifoWindowEnd) {
    logged_ = false;
    if (keep_window_words) window_words.push_back(value);
    if (size == 4) {
      if (offset >= gtag::kFifoWindow + kFifoWindowUsable) ++fifo_window_overruns;
      if (!held_.empty() || stream_held) {
        if (held_.size() < kHeldLimit)
          held_.push_back(value);
        else
          ++held_dropped;
      } else {
        FifoWord(value);
      }
    }
    return;
  }
  if (offset == gtag::kResetStatus) {  // the reset empties the FIFO and stops the units
    held_.clear();
    if (gamma_units) gamma_units->Reset();
  }
  if (targets.empty()) return GlintChip::Write(offset, size, value);
  // The board's parts behind 0x4000-0x4FFF (a hook looks at them here).
  if (offset - gtag::kDacRegisters < gtag::kPageBytes) {
    logged_ = false;
    return BoardPartChip()->BoardPartWrite(offset, size, value);
  }
  if (!Forwards(offset)) return GlintChip::Write(offset, size, value);
  logged_ = false;
  if (offset == kSyncRegister && size == 4 && !logged && lone_ && lone_->TakesShared()) {
    tag_log.AddShared(gtag::kSync, value, false, lone_->tag_log);
    return lone_->ForwardedSyncShared(value);
  }
  if (offset >= kCoreRegisters && size == 4 && !(offset & 7) && !logged)
    tag_log.Add((offset - kCoreRegisters) >> 3, value, false);
  u32 m = mask();
  bool any = false;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (m & (1u << i)) {
      targets[i]->Write(offset, size, value);
      any = true;
    }
  }
  if (!any) targets[0]->Write(offset, size, value);
}

void DeltaChip::ReleaseStream() {
  if (releasing_) return;  // a word decoded below ended another transfer: this loop goes on
  releasing_ = true;
  while (!held_.empty() && !stream_held) {
    const u32 w = held_.front();
    held_.pop_front();
    FifoWord(w);
  }
  releasing_ = false;
}

// ---- Board parts ----------------------------------------------------------------

GlintChip* GlintBoardModel::ChipAt(u32 fn) const {
  for (GlintChip* c : chips)
    if (c->function == fn) return c;
  return nullptr;
}

// Inline in the chips' register paths: the bit-banged EEPROM and DDC lines
// come here thousands of times. Each member is read once (under the
// sanitizers every read of a member is a type check).
[[gnu::always_inline]] inline u32 GlintBoardModel::ReadBoardControl() {
  const u32 control = board_control;
  u32 v = control & ~0x1Cu;
  v |= (control & 3) << 2;
  if (ddc_bus == DdcBus::kBoardControl && !DdcSda(control & 1)) v &= ~0x4u;
  Microwire93C46* const part = microwire.get();
  const bool dout = part ? part->DataOut() : true;
  return v | (dout ? 0x10u : 0u);
}

[[gnu::always_inline]] inline void GlintBoardModel::WriteBoardControl(u32 value) {
  board_control = value;
  if (Microwire93C46* const part = microwire.get()) part->Pins(value & 0x08, value & 0x20, value & 0x10);
  if (ddc_bus == DdcBus::kBoardControl)
    if (DdcMonitor* const monitor = ddc.get()) monitor->Lines(value & 2, value & 1);
}

void GlintBoardModel::I2cLines(bool scl, bool sda) {
  i2c_scl_ = scl;
  i2c_sda_ = sda;
  if (i2c) i2c->Lines(scl, sda);
  if (ddc && ddc_bus == DdcBus::kFrontEndI2c) ddc->Lines(scl, sda);
}

bool GlintBoardModel::SdaLine() const {
  bool monitor = !(ddc && ddc_bus == DdcBus::kFrontEndI2c) || ddc->SdaOut();
  return i2c_sda_ && (!i2c || i2c->SdaOut()) && monitor;
}

void GlintBoardModel::RomAccess(u32 reg50, u32 reg5800) {
  if (rom_frame_buffer) rom_frame_buffer->rom_visible = (reg50 & 0x200) && (reg5800 & 0x1F0) == 0x1F0;
}

GlintBoardModel* GlintModel(const Board* board) { return board ? board->FindChip<GlintBoardModel>() : nullptr; }

void AttachGlintModels(GlintBoard& b) {
  if (GlintModel(&b)) return;
  auto owned = std::make_unique<GlintBoardModel>(&b);
  GlintBoardModel* m = owned.get();
  const ChipKnobs& k = b.knobs;
  const Parts parts = FindParts(b.chips);

  DeltaChip* front = nullptr;
  for (PciFunction* f : b.functions) {
    // Every function with a control region is a chip of the family.
    u16 id = f->DeviceId();
    std::string name = "control" + std::to_string(f->function);
    if (!b.FindRegion(name)) continue;
    u8 rev = static_cast<u8>(f->Peek(pci::kRevision, 1));
    std::unique_ptr<GlintChip> c;
    if (GlintChip::IsFrontEndId(id))
      c = std::make_unique<DeltaChip>(name, m, id, rev);
    else
      c = std::make_unique<GlintChip>(name, m, id, rev);
    c->function = f->function;
    GlintChip* raw = c.get();
    b.ReplaceRegion(name, std::move(c));
    m->chips.push_back(raw);
    if (!front && raw->IsFrontEnd()) front = static_cast<DeltaChip*>(raw);
  }
  GlintChip* lead = nullptr;  // the first rendering chip
  for (GlintChip* c : m->chips) {
    if (c->IsFrontEnd()) continue;
    if (!lead) lead = c;
    if (front) front->targets.push_back(c);
  }
  bool p2 = lead && lead->IsP2();

  // The monitor's DDC channel on the lines the lead chip uses.
  if (b.monitor.present && lead) {
    m->ddc = std::make_unique<DdcMonitor>(b.monitor.edid.empty() ? MakeEdid(b.monitor.name) : b.monitor.edid);
    if (p2)
      m->ddc_bus = GlintBoardModel::DdcBus::kP2;
    else if (lead->device_id == glint_id::kPermedia)
      m->ddc_bus = front ? GlintBoardModel::DdcBus::kFrontEndI2c : GlintBoardModel::DdcBus::kPermedia5000;
    else
      m->ddc_bus = GlintBoardModel::DdcBus::kBoardControl;
  }

  std::string dac = b.ramdac;
  if (dac.empty() && p2) dac = lead->device_id == glint_id::kPermedia2V ? "PERMEDIA 2V" : "PERMEDIA 2";
  m->ramdac = MakeRamdac(dac);

  // Reset values.
  u32 fb = b.frame_buffer ? b.frame_buffer->installed() : 0;
  u32 lb = b.local_buffer ? b.local_buffer->installed() : 0;
  for (GlintChip* c : m->chips) {
    c->fifo_space = k.fifo                             ? *k.fifo
                    : c->device_id == glint_id::kGamma ? kGammaFifoDepth
                    : c->IsP2()                        ? kPermedia2FifoDepth
                                                       : 32;
    c->never_ready = k.never_ready;
    for (const gtag::Register& r : gtag::kControlTable)
      if (r.reset && (r.chips & c->TableChips()))
        for (u32 i = 0; i < r.count; ++i) c->Poke(r.at + 8 * i, 4, r.reset);
    c->Poke(gtag::kLocalBufferStrap, 4, k.strap.value_or(0));
    if (c->IsFrontEnd() || c->IsPermediaClass()) continue;
    bool tx = c->device_id == glint_id::k500TX || c->device_id == glint_id::kMX;
    c->Poke(gtag::kLBMemoryCtl, 4, k.lbctl ? *k.lbctl : SizeCode(lb) << 24 | (tx ? 1u << 22 : 0));
    c->Poke(gtag::kFBMemoryCtl, 4, k.fbctl ? *k.fbctl : SizeCode(fb) << 29);
  }

  // Flash BIOS, and the parameter block in it.
  if (!parts.flash_part.empty()) {
    m->flash = JedecFlash::ByName(parts.flash_part);
    m->flash->Load(b.bios);
    u32 off = b.bios.size() >= 12 ? b.bios[10] | u32(b.bios[11]) << 8 : 0;
    if (p2 && b.has_eeprom && off && off + 0x81 <= m->flash->data.size()) {
      std::vector<u8>& d = m->flash->data;
      u32 before = 0, after = 0;
      for (u8 v : d) before += v;
      for (unsigned i = 0; i < kEepromWords; ++i) {
        d[off + 2 * i] = static_cast<u8>(b.eeprom[i]);
        d[off + 2 * i + 1] = static_cast<u8>(b.eeprom[i] >> 8);
      }
      d[off + 0x80] = 0;
      for (u8 v : d) after += v;
      d[off + 0x80] = static_cast<u8>(before - after);
      m->flash_block = off;
    }
  }

  // Serial parameter EEPROM.
  bool i2c_pins = front || p2;
  if (parts.eeprom_part == "93C46") {
    m->microwire = std::make_unique<Microwire93C46>(b.eeprom);
  } else if (parts.eeprom_part == "24C02") {
    m->i2c = std::make_unique<I2cEeprom>();
    m->i2c->LoadWords(b.eeprom);
  } else if (b.has_eeprom && !m->flash_block) {
    if (i2c_pins && b.eeprom[1] == 0x4433) {
      m->i2c = std::make_unique<I2cEeprom>();
      m->i2c->LoadWords(b.eeprom);
    } else {
      m->microwire = std::make_unique<Microwire93C46>(b.eeprom);
    }
  }

  // Board memories with behaviour.
  if (m->flash && p2 && b.frame_buffer) {
    auto mem = std::make_unique<FlashOverlayFrameBuffer>("framebuffer", fb, m->flash.get());
    m->rom_frame_buffer = mem.get();
    b.ReplaceRegion("framebuffer", std::move(mem));
  }
  bool sx = false;
  for (GlintChip* c : m->chips) sx = sx || c->device_id == glint_id::k300SX;
  if (sx && b.local_buffer) {
    auto mem = std::make_unique<InterleavedLocalBuffer>("localbuffer", lb / k.lb_banks, k.lb_banks);
    m->banked_local_buffer = mem.get();
    b.ReplaceRegion("localbuffer", std::move(mem));
  }

  // The rasterisers draw into the frame buffer's cells.
  u8* cells = nullptr;
  u32 cell_bytes = 0;
  if (m->rom_frame_buffer) {
    cells = m->rom_frame_buffer->cells.data();
    cell_bytes = static_cast<u32>(m->rom_frame_buffer->cells.size());
  } else if (b.frame_buffer && b.frame_buffer->host()) {
    cells = b.frame_buffer->host();
    cell_bytes = b.frame_buffer->installed();
  }
  for (GlintChip* c : m->chips) {
    if (k.retrace_hz) c->frame_ns = 1000000000ull / *k.retrace_hz;
    if (c->IsFrontEnd()) continue;
    c->raster = std::make_unique<GlintRaster>(*c, cells, cell_bytes);
    c->raster->block_fill_restricted = k.block_fill_restricted;
    c->raster->no_write_mask = k.no_write_mask;
    // The local buffer of a GLINT; the PERMEDIA class keeps its own in the
    // frame buffer.
    Region* local = nullptr;
    u8* local_host = nullptr;
    if (!c->IsPermediaClass()) {
      if (m->banked_local_buffer)
        local = m->banked_local_buffer;
      else if (b.local_buffer)
        local = b.local_buffer, local_host = b.local_buffer->host();
    }
    c->fragment3d = std::make_unique<GlintFragment3D>(*c, cells, cell_bytes, local, local_host, local ? lb : 0);
    if (cells && !m->rom_frame_buffer) c->fragment3d->frame_fd = c->raster->frame_fd = b.frame_buffer->fd();
    c->texture = std::make_unique<GlintTextureUnit>(*c, cells, cell_bytes);
    c->host_texture = std::make_unique<GlintHostTexture>(*c, cells, cell_bytes);
    if (c->IsPermediaClass()) c->ptexblit = std::make_unique<GlintPermediaTexBlit>(*c, cells, cell_bytes);
  }
  // A board of two rendering chips splits the lines between them.
  std::vector<GlintChip*> rendering;
  for (GlintChip* c : m->chips)
    if (!c->IsFrontEnd()) rendering.push_back(c);
  if (rendering.size() == 2)
    for (size_t i = 0; i < 2; ++i) rendering[i]->fragment3d->line_owner = static_cast<i32>(i);
  b.Attach(std::move(owned));
}

}  // namespace hw
