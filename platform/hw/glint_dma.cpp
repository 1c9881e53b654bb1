/*
 * Models the DMA engines and interrupt flags of one chip, the primary, by hooking its register
 * accesses: Read and Write return true when they have dealt with an access and false to leave it
 * to the chip. A nonzero count written goes through Start into a Pending slot, and Finish carries
 * it out at once or from a later Poll. Input transfers are fetched whole and then run by Execute,
 * whose words can start further transfers; output transfers drain a FIFO into memory. The flag and
 * enable values live in the chip's own registers, so each change to them must be followed by
 * UpdateLine. Retraces are worked out from virtual time when somebody looks, with a scheduled
 * event only while their interrupt is enabled.
 */
#include "hw/glint_dma.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hw/glint_gamma.h"
#include "hw/glint_tags.h"
#include "hw/irq.h"
#include "hw/machine.h"
#include "hw/shortcuts.h"

namespace hw {

namespace {

// The registers the model answers, by the register table's names.
using gtag::kResetStatus, gtag::kIntEnable, gtag::kIntFlags, gtag::kErrorFlags, gtag::kDeltaIntEnable,
    gtag::kDeltaIntFlags, gtag::kFifoWindow, gtag::kFifoWindowEnd;
constexpr u32 kInFifoSpace = gtag::kInFIFOSpace, kDmaAddress = gtag::kDMAAddress, kDmaCount = gtag::kDMACount,
              kOutAddress = gtag::kOutDMAAddress, kOutCount = gtag::kOutDMACount,
              kCommandIntEnable = gtag::kGammaCommandIntEnable, kCommandIntFlags = gtag::kGammaCommandIntFlags,
              kCommandStatus = gtag::kGammaCommandStatus, kGammaDmaAddress = gtag::CoreOffset(gtag::kGammaDMAAddress),
              kGammaDmaCount = gtag::CoreOffset(gtag::kGammaDMACount);
constexpr u32 kControlEnd = 0x1000;  // every other register the model handles lies below
constexpr u32 kCommandBusy = 0x1, kCommandIdle = 0x4;  // command status values
bool GammaDmaRegister(u32 offset) { return offset == kGammaDmaAddress || offset == kGammaDmaCount; }
constexpr unsigned kMaxDepth = 4;  // nested transfers started by executed words

}  // namespace

// Copies the board's knobs, so a later change to the model's fields does not alter the board's.
// The decision to keep the window record is also taken once, here.
GlintDmaModel::GlintDmaModel(GlintBoardModel* model, GlintChip* primary)
    : Chip("GLINT DMA"), fifo_window(primary->window_words), primary_(primary) {
  front_end_ = primary->IsFrontEnd();
  gamma_ = primary->device_id == glint_id::kGamma;
  const ChipKnobs& k = model->board->knobs;
  dma_polls = k.dma_polls;
  dma_stall = k.dma_stall;
  no_irq = k.no_irq;
  stale_dma = k.stale_dma;
  // The division truncates: a rate of 60 gives 16666666 ns, one less than the field's default.
  if (k.retrace_hz) retrace_period_ns = 1000000000ull / *k.retrace_hz;
  next_retrace_ = Now() + retrace_period_ns;
  // The registers below kControlEnd and the two Gamma DMA registers; of the
  // FIFO window only the reads (the chip records the words stored there).
  seen_below = kControlEnd;
  seen_also[0] = kGammaDmaAddress;
  seen_also[1] = kGammaDmaCount;
  seen_reads_first = kFifoWindow;
  seen_reads_end = kFifoWindowEnd;
  passes_read = gtag::kOutFifoWords;  // Read below has no case for it
  passes_window_words = true;         // it only raises the error of an empty FIFO
  // The function outlives the board's models (the machine's PCI goes last).
  function_ = model->board->Function(primary->function);
  primary_->hook = this;
  primary_->keep_window_words = !Shortcuts() || record_readers > 0;  // Shortcut: see fifo_window
  // The ring belongs to the chip, so words left from before this model are dropped to let the
  // record begin with it.
  primary_->window_words.clear();
  primary_->stream_held = false;
}

// The scheduled retrace captures this object and must be cancelled before it goes. The line is
// lowered last, under the same source pointer UpdateLine used, so the interrupt does not stay
// asserted.
GlintDmaModel::~GlintDmaModel() {
  if (retrace_event_) Cancel(retrace_event_);
  primary_->hook = nullptr;
  primary_->keep_window_words = false;
  primary_->stream_held = false;
  Irq().Set(Line(), this, false);
}

// Looked up in configuration space on each call, so a rewritten interrupt-line byte takes effect
// at the next update.
u32 GlintDmaModel::Line() const { return function_ ? function_->cfg[pci::kIntLine] : 0; }

// Read of kInFifoSpace only polls the Gamma's DMA, which does nothing
// while it is idle or stalled.
bool GlintDmaModel::PassesFifoSpaceRead() const {
  return !gamma_ || !engines_[kGammaDma].busy || dma_stall;
}

bool GlintDmaModel::Read(GlintChip& chip, u32 offset, unsigned size, u32* value) {
  if (&chip != primary_) return false;
  if (offset >= kFifoWindow && offset < kFifoWindowEnd) {
    // The error is raised before the chip performs the read, while the FIFO can still be seen
    // empty.
    if (OutputFifoEmpty()) RaiseError(0x4);
    return false;
  }
  if (size != 4 || (offset >= kControlEnd && !GammaDmaRegister(offset))) return false;
  switch (offset) {
    case kIntFlags: CatchUpRetrace(); return false;
    // Polling comes before the chip returns the register, so the read that completes a transfer
    // already sees 0. With dma_polls at 2, the first read shows the count and the second shows 0.
    case kDmaCount: Poll(kMain); return false;
    case kInFifoSpace:
      if (gamma_) Poll(kGammaDma);  // a wait for FIFO space waits for the stream held behind the DMA
      return false;
    case kOutCount: Poll(kOutput); return false;
    default: break;
  }
  if (front_end_ && offset == kDeltaIntFlags) {
    CatchUpRetrace();
    return false;
  }
  if (gamma_) {
    switch (offset) {
      case kCommandStatus:
        // The poll must come first: the read that completes the transfer then reports idle, not
        // busy.
        Poll(kGammaDma);
        *value = engines_[kGammaDma].busy ? kCommandBusy : kCommandIdle;
        return true;
      case kGammaDmaAddress: *value = gamma_dma_address_; return true;
      case kGammaDmaCount:
        Poll(kGammaDma);
        *value = engines_[kGammaDma].busy ? engines_[kGammaDma].count : 0;
        return true;
      default: break;
    }
  }
  return false;
}

bool GlintDmaModel::Write(GlintChip& chip, u32 offset, unsigned size, u32 value) {
  if (&chip != primary_ || size != 4 || (offset >= kControlEnd && !GammaDmaRegister(offset))) return false;
  // Clears just the bits written as one: 0x10 written over flags 0x18 leaves 0x08. The line falls
  // only if no enabled flag remains in another register either.
  auto w1c = [&](u32 reg) {
    primary_->Poke(reg, 4, primary_->Peek(reg, 4) & ~value);
    UpdateLine();
    return true;
  };
  switch (offset) {
    case kResetStatus:
      // Pending transfers are forgotten without running their words or setting a done flag.
      // HoldState must follow, or the chip would go on holding its stream for a Gamma transfer
      // that no longer exists.
      for (Pending& p : engines_) p = Pending{};
      HoldState();
      primary_->Poke(kDmaCount, 4, 0);
      primary_->Poke(kOutCount, 4, 0);
      return false;
    case kIntEnable:
      primary_->Poke(kIntEnable, 4, value);
      // The line is a level, so enabling a source whose flag is already set asserts it right here.
      UpdateLine();
      ArmRetrace();
      return true;
    case kIntFlags:
      CatchUpRetrace();  // a retrace that passed unseen is latched before the clear
      return w1c(kIntFlags);
    case kErrorFlags: return w1c(kErrorFlags);
    case kDmaAddress:
      primary_->Poke(kDmaAddress, 4, value);
      if (stale_dma) {
        // What the bus sees until the next address: the rest of the page.
        const u32 room = kPageSize - (value & (kPageSize - 1));
        // Translate vouches for one word only, so the second lookup checks that memory backs the
        // whole rest of the page. If either fails the snapshot stays empty and Finish reads live
        // memory.
        const u8* p = Translate(value);
        stale_base_ = value;
        stale_page_.clear();
        if (p && PhysToHost(HostToPhys(p), room)) stale_page_.assign(p, p + room);
      }
      return true;
    case kDmaCount:
      primary_->Poke(kDmaCount, 4, value);
      // The address is taken from the register now, so a later write to it does not move a pending
      // transfer. At the nesting limit the count is stored but starts nothing.
      if (value && depth_ < kMaxDepth) Start(kMain, primary_->Peek(kDmaAddress, 4), value);
      return true;
    case kOutAddress: primary_->Poke(kOutAddress, 4, value); return true;
    case kOutCount:
      primary_->Poke(kOutCount, 4, value);
      // No depth check is needed, as an output transfer executes no words and so cannot nest.
      if (value) Start(kOutput, primary_->Peek(kOutAddress, 4), value);
      return true;
    default: break;
  }
  if (front_end_) {
    if (offset == kDeltaIntEnable) {
      primary_->Poke(kDeltaIntEnable, 4, value);
      UpdateLine();
      ArmRetrace();
      return true;
    }
    if (offset == kDeltaIntFlags) {
      CatchUpRetrace();
      return w1c(kDeltaIntFlags);
    }
  }
  if (gamma_) {
    switch (offset) {
      case kCommandIntEnable:
        primary_->Poke(kCommandIntEnable, 4, value);
        UpdateLine();
        return true;
      case kCommandIntFlags: return w1c(kCommandIntFlags);
      case kCommandStatus: return true;
      case kGammaDmaAddress: gamma_dma_address_ = value; return true;
      case kGammaDmaCount:
        if (value && depth_ < kMaxDepth) Start(kGammaDma, gamma_dma_address_, value);
        return true;
      default: break;
    }
  }
  return false;
}

// Returns 0 for the other registers, a time that promises no stability.
u64 GlintDmaModel::StableUntil(GlintChip& chip, u32 offset, unsigned size) {
  if (&chip != primary_ || size != 4) return 0;
  if (offset == kIntFlags || (front_end_ && offset == kDeltaIntFlags)) return next_retrace_;
  return 0;
}

// Replaces whatever the engine still had pending. Output transfers ignore dma_ns_per_word; an
// input transfer of 64 words at 10 ns each is due 640 ns from now. With no polls, delay or stall
// set, the transfer completes inside the register write that started it.
void GlintDmaModel::Start(Engine e, u32 address, u32 count) {
  Pending& p = engines_[e];
  p.busy = true;
  p.address = address;
  p.count = count;
  p.polls = dma_polls;
  p.due_ns = e == kOutput ? 0 : Now() + dma_ns_per_word * count;
  HoldState();
  if (!dma_stall && p.polls == 0 && Now() >= p.due_ns) Finish(e);
}

void GlintDmaModel::Poll(Engine e) {
  Pending& p = engines_[e];
  if (!p.busy || dma_stall) return;
  // Polls made before the due time count too, but the transfer finishes only on a poll that finds
  // both conditions met.
  if (p.polls > 0) --p.polls;
  if (p.polls == 0 && Now() >= p.due_ns) Finish(e);
}

void GlintDmaModel::Finish(Engine e) {
  Pending p = engines_[e];
  // The slot is freed before any word runs, because an executed word may start the same engine
  // again and its new Pending must not be wiped afterwards.
  engines_[e] = Pending{};
  HoldState();
  Transfer t;
  t.address = p.address;
  t.words = p.count;
  t.gamma = e == kGammaDma;
  t.to_host = e == kOutput;
  if (e == kOutput) {
    GlintChip* src = FifoChip();
    if (Shortcuts()) t.fault = !OutputByPages(p.address, p.count);
    else for (u32 i = 0; i < p.count; ++i) {
      u32 v = 0;
      if (!src->output_fifo.empty()) {
        v = src->output_fifo.front();
        src->output_fifo.pop_front();
      }
      // The word has already left the FIFO when its address is translated, so a faulting word is
      // lost while those behind it stay queued. OutputByPages keeps the same rule.
      u8* dst = Translate(p.address + 4 * i, true);
      if (!dst) {
        t.fault = true;
        break;
      }
      std::memcpy(dst, &v, 4);
    }
    primary_->Poke(kOutCount, 4, 0);
    transfers.push_back(t);
    // An output transfer sets no done flag here; only a fault raises an interrupt.
    if (t.fault) RaiseError(0x1);
    return;
  }
  std::vector<u32> words;
  // The reservation is capped at 65536 words, so a huge count that faults early does not claim
  // memory for all of it.
  words.reserve(p.count < 0x10000 ? p.count : 0x10000);
  // The page-wise fetch reads live memory and cannot serve the snapshot, so a stale main transfer
  // goes word by word.
  const bool by_pages = Shortcuts() && !(e == kMain && stale_dma);
  if (by_pages) t.fault = !FetchByPages(p.address, p.count, &words);
  else for (u32 i = 0; i < p.count; ++i) {
    u32 w;
    // The snapshot serves only a transfer starting at the address it was taken for, and only up to
    // the page end. With 256 bytes held, words 0 to 63 come from it and word 64 on from live
    // memory.
    const bool stale = e == kMain && stale_dma && !stale_page_.empty() && p.address == stale_base_ &&
                       4 * u64(i) + 4 <= stale_page_.size();
    if (stale) {
      std::memcpy(&w, stale_page_.data() + 4 * i, 4);
    } else if (!Fetch(p.address, i, &w)) {
      t.fault = true;
      break;
    }
    words.push_back(w);
  }
  // Logged before the words run, so a transfer they start appears after the one that contains it.
  transfers.push_back(t);
  // Cleared before Execute, so that a count written by the transfer's own words survives.
  if (e == kMain) primary_->Poke(kDmaCount, 4, 0);
  ++depth_;
  Execute(words);
  --depth_;
  // Words fetched before the fault have been executed by now. The done flag below is raised as
  // well, so a faulted input transfer reports both.
  if (t.fault) RaiseError(0x1);
  if (e == kGammaDma) {
    primary_->Poke(kCommandIntFlags, 4, primary_->Peek(kCommandIntFlags, 4) | 1);
    Raise(kIntGammaCommand);
    // The stream held behind the transfer goes on (not from inside another
    // transfer's words: those come first).
    if (depth_ == 0 && front_end_) static_cast<DeltaChip*>(primary_)->ReleaseStream();
  } else {
    Raise(kIntDma);
  }
}

bool GlintDmaModel::HoldsStream(GlintChip& chip) { return gamma_ && &chip == primary_ && engines_[kGammaDma].busy; }

// Mirrors the answer of HoldsStream into the chip, so it must be called after each change to the
// Gamma engine's slot.
void GlintDmaModel::HoldState() { primary_->stream_held = gamma_ && engines_[kGammaDma].busy; }

bool GlintDmaModel::Fetch(u32 address, u32 index, u32* word) {
  u8* p = Translate(address + 4 * index);
  if (!p) return false;
  std::memcpy(word, p, 4);
  return true;
}

// ---- Shortcut: transfers by the page ---------------------------------------------
// The loops of Finish with one translation a page (GlintBusRead and
// GlintBusWrite); the word-by-word loops there stay the reference.

bool GlintDmaModel::FetchByPages(u32 address, u32 count, std::vector<u32>* words) {
  // Runs of up to a page of words: the buffer grows only with words fetched.
  for (u32 i = 0; i < count;) {
    const u32 k = std::min<u32>(count - i, kPageSize / 4);
    const size_t at = words->size();
    words->resize(at + k);
    const u32 got = GlintBusRead(*primary_, address + 4 * i, words->data() + at, k);
    i += got;
    if (got < k) {
      // Trimmed to the words that arrived, so the caller executes exactly those before the fault.
      words->resize(at + got);
      return false;
    }
  }
  return true;
}

bool GlintDmaModel::OutputByPages(u32 address, u32 count) {
  // The words the FIFO holds, then zeroes; the word that faults leaves the
  // FIFO, the ones behind it stay.
  WordQueue& fifo = FifoChip()->output_fifo;
  u32 run[kPageSize / 4];
  for (u32 i = 0; i < count;) {
    const u32 k = std::min<u32>(count - i, kPageSize / 4);
    const u32 queued = static_cast<u32>(std::min<size_t>(k, fifo.size()));
    std::copy_n(fifo.begin(), queued, run);
    std::fill(run + queued, run + k, 0u);
    const u32 written = GlintBusWrite(*primary_, address + 4 * i, run, k);
    const bool fault = written < k;
    // Drops the words written plus the faulting one, never more than were queued. With 6 queued
    // and a fault after 3 written, 4 leave and 2 stay; a fault among the padding zeroes empties
    // the queue.
    fifo.erase(fifo.begin(), fifo.begin() + std::min(queued, written + (fault ? 1 : 0)));
    if (fault) return false;
    i += k;
  }
  return true;
}

u8* GlintDmaModel::Translate(u32 address, bool write) { return GlintBusToHost(*primary_, address, 4, write); }

void GlintDmaModel::Execute(const std::vector<u32>& words) {
  // Shortcut: a front end takes the words as runs (DeltaChip::CommandRun).
  if (front_end_ && Shortcuts()) {
    words_executed += static_cast<DeltaChip*>(primary_)->CommandRun(words.data(), static_cast<u32>(words.size()));
    return;
  }
  // Values go through the chip's register write, which lets a Gamma DMA count among them start a
  // nested transfer.
  auto put = [&](u32 tag, u32 value) {
    ++words_executed;
    primary_->Write(gtag::CoreOffset(tag & 0x7FF), 4, value);
  };
  for (size_t i = 0; i < words.size();) {
    const u32 header = words[i++];
    // Indexed header: each set mask bit takes one word, in ascending order. 0x00058010 has mask 5
    // and base 0x10, so the next two words go to tags 0x10 and 0x12.
    if (header & 0x8000) {
      const u32 mask = header >> 16, base = header & 0x7FF;
      for (u32 b = 0; b < 16 && i < words.size(); ++b)
        if (mask & (1u << b)) put(base + b, words[i++]);
    } else {
      // Hold header: 0x00020155 sends the next three words to tag 0x155, and a plain tag/value
      // pair is the case n = 1. A list that ends early simply stops.
      const u32 n = (header >> 16) + 1, tag = header & 0x7FF;
      u32 k = 0;
      // Shortcut: a context image's words taken by the Gamma's restore at once.
      if (tag == gtag::kContextData && primary_->IsFrontEnd()) {
        k = static_cast<DeltaChip*>(primary_)->RestoreRun(words.data() + i,
                                                          static_cast<u32>(std::min<size_t>(n, words.size() - i)));
        words_executed += k;
        i += k;
      }
      for (; k < n && i < words.size(); ++k) put(tag, words[i++]);
    }
  }
}

// IntFlags takes the low eight bits only, so the Gamma command source, 0x2000, shows up in the
// Delta flags alone.
void GlintDmaModel::Raise(u32 bits) {
  primary_->Poke(kIntFlags, 4, primary_->Peek(kIntFlags, 4) | (bits & 0xFF));
  if (front_end_) primary_->Poke(kDeltaIntFlags, 4, primary_->Peek(kDeltaIntFlags, 4) | bits);
  UpdateLine();
}

void GlintDmaModel::RaiseError(u32 error_flags) {
  // The cause is stored before the interrupt is raised, so a handler that runs at once can read
  // it.
  primary_->Poke(kErrorFlags, 4, primary_->Peek(kErrorFlags, 4) | error_flags);
  Raise(kIntError);
}

void GlintDmaModel::Retrace() {
  ++retraces;
  Raise(kIntRetrace);
}

// Recomputes the level from the registers instead of tracking edges. The no_irq knob holds back
// the line only; the flags are still set for software that polls.
void GlintDmaModel::UpdateLine() {
  bool level = (primary_->Peek(kIntFlags, 4) & primary_->Peek(kIntEnable, 4)) != 0;
  if (front_end_) level = level || (primary_->Peek(kDeltaIntFlags, 4) & primary_->Peek(kDeltaIntEnable, 4)) != 0;
  if (gamma_) level = level || (primary_->Peek(kCommandIntFlags, 4) & primary_->Peek(kCommandIntEnable, 4)) != 0;
  line_level_ = level && !no_irq;
  Irq().Set(Line(), this, line_level_);
}

void GlintDmaModel::CatchUpRetrace() {
  const u64 now = Now();
  if (now < next_retrace_) return;
  // Skips to the first retrace after now, so several missed ones raise a single interrupt. With a
  // period of 100, next at 1000 and now at 1250, next becomes 1300. It moves before Retrace, so a
  // flag read by the interrupt handler does not raise the same retrace again.
  next_retrace_ += ((now - next_retrace_) / retrace_period_ns + 1) * retrace_period_ns;
  Retrace();
}

// Keeps an event only while either enable register wants retraces; otherwise the catch-up on flag
// accesses is enough.
void GlintDmaModel::ArmRetrace() {
  u32 enable = primary_->Peek(kIntEnable, 4);
  if (front_end_) enable |= primary_->Peek(kDeltaIntEnable, 4);
  const bool wanted = enable & kIntRetrace;
  if (wanted && !retrace_event_) {
    retrace_event_ = Schedule(next_retrace_, [this] {
      // The event has fired, so its id is forgotten first; otherwise ArmRetrace would take it as
      // still scheduled and set up no next one.
      retrace_event_ = 0;
      CatchUpRetrace();
      ArmRetrace();
    });
  } else if (!wanted && retrace_event_) {
    Cancel(retrace_event_);
    retrace_event_ = 0;
  }
}

// Picks the rendering chip whose output FIFO is used: the lowest target set in the mask, or the
// first target if none is. With two targets, mask 2 picks the second.
GlintChip* GlintDmaModel::FifoChip() const {
  if (!front_end_) return primary_;
  auto* d = static_cast<DeltaChip*>(primary_);
  if (d->targets.empty()) return primary_;
  const u32 m = d->mask();
  for (size_t i = 0; i < d->targets.size(); ++i)
    if (m & (1u << i)) return d->targets[i];
  return d->targets[0];
}

bool GlintDmaModel::OutputFifoEmpty() const { return FifoChip()->output_fifo.empty(); }

GlintDmaModel* GlintDma(const Board* board) { return board ? board->FindChip<GlintDmaModel>() : nullptr; }

void AttachGlintDma(GlintBoard& b) {
  AttachGlintModels(b);
  GlintBoardModel* m = GlintModel(&b);
  if (!m || m->chips.empty() || GlintDma(&b)) return;
  // Falls back to the first chip in the list when function 0 has none.
  GlintChip* primary = m->ChipAt(0) ? m->ChipAt(0) : m->chips.front();
  b.Attach(std::make_unique<GlintDmaModel>(m, primary));
}

}  // namespace hw
