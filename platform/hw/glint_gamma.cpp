#include "hw/glint_gamma.h"

#include <algorithm>
#include <cstring>

#include "hw/glint_account.h"
#include "hw/glint_dma.h"
#include "hw/glint_tags.h"
#include "hw/machine.h"
#include "hw/physmem.h"
#include "hw/shortcuts.h"

namespace hw {

namespace {

constexpr u32 kLogicalAddresses = 4;  // command-mode bit
constexpr u32 kOutputDone = 2;        // 0xC50 bit
using gtag::kRectControl, gtag::kRectAddress, gtag::kRectStride, gtag::kRectTarget, gtag::kOutRectControl,
    gtag::kOutRectAddress, gtag::kOutRectStride, gtag::kOutAddress, gtag::kOutCount, gtag::kOutSource,
    gtag::kOutMaxCount;

}  // namespace

u8* GlintBusToHost(const GlintChip& dma_chip, u32 address, u32 bytes, bool write) {
  if ((address & (kPageSize - 1)) + u64(bytes) > kPageSize) return nullptr;
  u32 phys = address;
  if (dma_chip.device_id == glint_id::kGamma && (dma_chip.Peek(gtag::kGammaCommandMode, 4) & kLogicalAddresses)) {
    const u32 table = dma_chip.Peek(gtag::kGammaPageTableAddr, 4);
    const u64 entries = u64(dma_chip.Peek(gtag::kGammaPageTableLength, 4)) * (kPageSize / 4);
    const u32 index = address >> 12;
    if (index >= entries) return nullptr;
    const u8* e = PhysToHost(table + 4 * index, 4);
    if (!e) return nullptr;
    if (g_account_on) AccountBus(Touch::kPageTable, table + 4 * index, 4);
    u32 entry;
    std::memcpy(&entry, e, 4);
    if ((entry & 7) != 7) return nullptr;
    phys = (entry & ~0xFFFu) | (address & 0xFFF);
  }
  u8* host = PhysToHost(phys, bytes);
  if (host && g_account_on) AccountBus(write ? Touch::kBusWrite : Touch::kBusRead, phys, bytes);
  return host;
}

// ---- Shortcut: runs of words by the page ------------------------------------------

namespace {

// One translation a page. The words of a page whose whole run does not
// translate (a fault, or memory that ends inside the page) go one by one,
// which finds the word the plain way stops at.
template <bool kWrite, class Words>
u32 BusPages(const GlintChip& dma_chip, u32 address, Words* words, u32 n) {
  auto copy = [](u8* p, Words* w, u32 k) {
    if constexpr (kWrite)
      std::memcpy(p, w, 4 * size_t(k));
    else
      std::memcpy(w, p, 4 * size_t(k));
  };
  u32 done = 0;
  while (done < n) {
    const u32 a = address + 4 * done;
    // Whole words left in the page (0: the next word crosses its end).
    const u32 room = (kPageSize - (a & (kPageSize - 1))) / 4;
    const u32 k = std::min(n - done, room);
    if (u8* p = k ? GlintBusToHost(dma_chip, a, 4 * k, kWrite) : nullptr) {
      copy(p, words + done, k);
      done += k;
      continue;
    }
    for (const u32 end = done + std::max(k, 1u); done < end; ++done) {
      u8* p = GlintBusToHost(dma_chip, address + 4 * done, 4, kWrite);
      if (!p) return done;
      copy(p, words + done, 1);
    }
  }
  return n;
}

}  // namespace

u32 GlintBusRead(const GlintChip& dma_chip, u32 address, u32* out, u32 n) {
  return BusPages<false>(dma_chip, address, out, n);
}

u32 GlintBusWrite(const GlintChip& dma_chip, u32 address, const u32* in, u32 n) {
  return BusPages<true>(dma_chip, address, in, n);
}

GlintGammaUnits::GlintGammaUnits(GlintBoardModel* model, DeltaChip* gamma)
    : Chip("GLINT Gamma units"), model_(model), gamma_(gamma) {
  gamma_->gamma_units = this;
}

GlintGammaUnits::~GlintGammaUnits() {
  if (out_.source) out_.source->output_sink = nullptr;
  gamma_->gamma_units = nullptr;
}

u32 GlintGammaUnits::ContextWords(u32 mask) {
  u32 n = 0;
  for (u32 g = 0; g < kGroups; ++g)
    if (mask & (1u << g)) n += kGroupWords[g];
  return n;
}

u32 GlintGammaUnits::GroupStart(u32 g) {
  u32 n = 0;
  for (u32 i = 0; i < g && i < kGroups; ++i) n += kGroupWords[i];
  return n;
}

// ---- Shortcut: the restore's place by a cursor ------------------------------------
// Store's search of the mask's groups for every restored word, as a cursor
// that moves on with the words (made anew when it does not stand at the
// word, as at a restore's first word or after words taken the plain way).
[[gnu::always_inline]] inline bool GlintGammaUnits::RestoreWordAtCursor(u32 value) {
  const u32 pos = restore_pos_++;
  Cursor& c = cursor_;
  // Within the group it stands in, the word's place is the next one.
  if (c.pos == pos && c.mask == restore_mask_ && c.group < kGroups && (c.mask >> c.group & 1) &&
      c.in < kGroupWords[c.group]) [[likely]] {
    context[c.start + c.in] = value;
    ++c.pos;
    ++c.in;
    return true;
  }
  // Anew: word pos counted from the first group, which the loop below
  // walks over as the search does.
  if (c.pos != pos || c.mask != restore_mask_) c = Cursor{restore_mask_, pos, 0, pos, 0};
  // Past the groups the mask leaves out and the ones the words have filled.
  while (c.group < kGroups && (!(c.mask >> c.group & 1) || c.in >= kGroupWords[c.group])) {
    if (c.mask >> c.group & 1) c.in -= kGroupWords[c.group];
    c.start += kGroupWords[c.group++];
  }
  if (c.group < kGroups) context[c.start + c.in] = value;
  ++c.pos;
  ++c.in;
  return true;
}

u32 GlintGammaUnits::RestoreRun(const u32* values, u32 n) {
  if (!Shortcuts()) return 0;
  const u32 k = n < restore_left_ ? n : restore_left_;
  if (!k) return 0;
  restore_left_ -= k;
  for (u32 i = 0; i < k; ++i) RestoreWordAtCursor(values[i]);
  gamma_->Poke(gtag::CoreOffset(gtag::kContextData), 4, values[k - 1]);
  return k;
}

bool GlintGammaUnits::Store(u32 offset, u32 value) {
  const u32 tag = (offset - GlintChip::kCoreRegisters) >> 3;
  if (tag == gtag::kContextData) {
    gamma_->Poke(offset, 4, value);
    if (!restore_left_) return false;
    --restore_left_;
    if (Shortcuts()) return RestoreWordAtCursor(value);
    // The next word of the restore: its place in the mask's groups.
    u32 pos = restore_pos_++, g = 0;
    for (; g < kGroups; ++g) {
      if (!(restore_mask_ & (1u << g))) continue;
      if (pos < kGroupWords[g]) break;
      pos -= kGroupWords[g];
    }
    if (g < kGroups) context[GroupStart(g) + pos] = value;
    return true;
  }
  gamma_->Poke(offset, 4, value);
  switch (tag) {
    case gtag::kContextDump: Dump(value); break;
    case gtag::kContextRestore:
      ++restores;
      restore_mask_ = value;
      restore_pos_ = 0;
      restore_left_ = ContextWords(value);
      break;
    case kRectControl: RectangleDma(value); break;
    case kOutCount:
    case kOutMaxCount: {
      Output o;
      o.address = gamma_->Peek(gtag::CoreOffset(kOutAddress), 4);
      o.count = value;
      o.by_dump = tag == kOutMaxCount;
      Arm(o);
      break;
    }
    case kOutRectControl: {
      Output o;
      o.rect = true;
      o.address = gamma_->Peek(gtag::CoreOffset(kOutRectAddress), 4);
      o.stride = gamma_->Peek(gtag::CoreOffset(kOutRectStride), 4);
      o.width = value & 0xFFF;
      o.count = o.width * ((value >> 12) & 0xFFF);
      Arm(o);
      break;
    }
    default: break;
  }
  return true;
}

GlintChip* GlintGammaUnits::Source() const {
  if (gamma_->targets.empty()) return gamma_;
  const u32 i = gamma_->Peek(gtag::CoreOffset(kOutSource), 4) & 1;
  return i < gamma_->targets.size() ? gamma_->targets[i] : gamma_->targets[0];
}

void GlintGammaUnits::Arm(Output o) {
  if (out_.source) out_.source->output_sink = nullptr;
  out_ = Output{};
  if (o.count == 0) return;
  o.armed = true;
  o.source = Source();
  out_ = o;
  // What already waits in the FIFO goes first, then what arrives.
  WordQueue& fifo = out_.source->output_fifo;
  u32 run[kPageSize / 4];
  while (out_.armed && !fifo.empty()) {
    if (!Shortcuts()) {
      const u32 w = fifo.front();
      fifo.pop_front();
      Put(w);
      continue;
    }
    const u32 k = static_cast<u32>(std::min<size_t>(fifo.size(), kPageSize / 4));
    std::copy_n(fifo.begin(), k, run);
    fifo.erase(fifo.begin(), fifo.begin() + PutRun(run, k));
  }
  if (out_.armed) out_.source->output_sink = this;
}

void GlintGammaUnits::Reset() {
  if (out_.source) out_.source->output_sink = nullptr;
  out_ = Output{};
  restore_left_ = 0;
}

bool GlintGammaUnits::Take(GlintChip& chip, u32 word) {
  if (!out_.armed || &chip != out_.source) return false;
  Put(word);
  return true;
}

void GlintGammaUnits::Put(u32 word) {
  if (!out_.armed) return;
  const u32 i = out_.done;
  const u32 a = out_.rect && out_.width ? out_.address + (i / out_.width) * out_.stride + 4 * (i % out_.width)
                                        : out_.address + 4 * i;
  u8* p = GlintBusToHost(*gamma_, a, 4, true);
  if (!p) {
    out_.fault = true;
    Complete();
    return;
  }
  std::memcpy(p, &word, 4);
  if (++out_.done >= out_.count) Complete();
}

// Shortcut: Put of a run of words, one translation a page (a line of an
// output rectangle at most).
u32 GlintGammaUnits::PutRun(const u32* words, u32 n) {
  u32 used = 0;
  while (out_.armed && used < n) {
    const u32 i = out_.done;
    // The words that go to consecutive addresses: the rest of a line.
    const bool lines = out_.rect && out_.width;
    const u32 a = lines ? out_.address + (i / out_.width) * out_.stride + 4 * (i % out_.width) : out_.address + 4 * i;
    u32 k = std::min(n - used, out_.count - i);
    if (lines) k = std::min(k, out_.width - i % out_.width);
    const u32 written = GlintBusWrite(*gamma_, a, words + used, k);
    out_.done += written;
    used += written;
    if (written < k) {
      ++used;  // the word that faulted is taken
      out_.fault = true;
      Complete();
    } else if (out_.done >= out_.count) {
      Complete();
    }
  }
  return used;
}

void GlintGammaUnits::Complete() {
  if (out_.source) out_.source->output_sink = nullptr;
  transfers.push_back({true, out_.address, out_.done, out_.fault});
  const bool fault = out_.fault;
  out_ = Output{};
  GlintDmaModel* dma = GlintDma(model_->board);
  if (dma && dma->dma_stall) return;  // a stuck engine: the words are there, the report never comes
  gamma_->Poke(gtag::kGammaOutputWords, 4, transfers.back().words);
  gamma_->Poke(gtag::kGammaCommandIntFlags, 4, gamma_->Peek(gtag::kGammaCommandIntFlags, 4) | kOutputDone);
  if (fault && dma) dma->RaiseError(0x1);
}

void GlintGammaUnits::Down(u32 tag, u32 value) {
  const u32 offset = gtag::CoreOffset(tag);
  const size_t n = gamma_->targets.size();
  if (!n) return;
  const u32 m = gamma_->mask();
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    if (m & (1u << i)) {
      gamma_->targets[i]->Write(offset, 4, value);
      any = true;
    }
  }
  if (!any) gamma_->targets[0]->Write(offset, 4, value);
}

void GlintGammaUnits::Dump(u32 mask) {
  ++dumps;
  if (!Shortcuts()) {
    u32 sent = 0;
    for (u32 g = 0; g < kGroups && sent < kDumpLimit; ++g) {
      if (!(mask & (1u << g))) continue;
      const u32 start = GroupStart(g);
      for (u32 k = 0; k < kGroupWords[g] && sent < kDumpLimit; ++k, ++sent) {
        const u32 w = context[start + k];
        if (out_.armed)
          Put(w);
        else
          Down(gtag::kContextData, w);
      }
    }
    if (out_.armed) Complete();  // the transfer ends with the dump
    return;
  }
  // Shortcut: the mask's words in group order; the armed output DMA takes
  // what it has room for, the rest goes down.
  u32 words[kDumpLimit];
  u32 sent = 0;
  for (u32 g = 0; g < kGroups && sent < kDumpLimit; ++g) {
    if (!(mask & (1u << g))) continue;
    const u32 start = GroupStart(g);
    for (u32 k = 0; k < kGroupWords[g] && sent < kDumpLimit; ++k) words[sent++] = context[start + k];
  }
  const u32 taken = out_.armed ? PutRun(words, sent) : 0;
  for (u32 k = taken; k < sent; ++k) Down(gtag::kContextData, words[k]);
  if (out_.armed) Complete();  // the transfer ends with the dump
}

void GlintGammaUnits::RectangleDma(u32 control) {
  if (depth_) return;  // a rectangle's own words start no other
  const u32 width = control & 0xFFF, height = (control >> 12) & 0xFFF, bytes = ((control >> 24) & 3) + 1;
  const u32 address = gamma_->Peek(gtag::CoreOffset(kRectAddress), 4);
  const u32 stride = gamma_->Peek(gtag::CoreOffset(kRectStride), 4);
  const u32 target = gamma_->Peek(gtag::CoreOffset(kRectTarget), 4) & 0x7FF;
  const u32 line_words = (width * bytes + 3) / 4;
  Transfer t{false, address, 0, false};
  // Line by line: each line is read whole, then fed.
  std::vector<u32> line(line_words);
  ++depth_;
  for (u32 y = 0; y < height && !t.fault; ++y) {
    u32 k = 0;
    if (Shortcuts()) {
      k = GlintBusRead(*gamma_, address + y * stride, line.data(), line_words);
      t.fault = k < line_words;
    } else {
      for (; k < line_words; ++k) {
        const u8* p = GlintBusToHost(*gamma_, address + y * stride + 4 * k, 4);
        if (!p) {
          t.fault = true;
          break;
        }
        std::memcpy(&line[k], p, 4);
      }
    }
    for (u32 i = 0; i < k; ++i) gamma_->Write(gtag::CoreOffset(target), 4, line[i]);
    t.words += k;
  }
  --depth_;
  transfers.push_back(t);
  if (t.fault)
    if (GlintDmaModel* dma = GlintDma(model_->board)) dma->RaiseError(0x1);
}

GlintGammaUnits* GlintGamma(const Board* board) { return board ? board->FindChip<GlintGammaUnits>() : nullptr; }

void AttachGlintGamma(GlintBoard& b) {
  AttachGlintDma(b);
  GlintBoardModel* m = GlintModel(&b);
  if (!m || GlintGamma(&b)) return;
  for (GlintChip* c : m->chips)
    if (c->device_id == glint_id::kGamma) {
      b.Attach(std::make_unique<GlintGammaUnits>(m, static_cast<DeltaChip*>(c)));
      return;
    }
}

}  // namespace hw
