/*
 * Rebuilds 24-bit programming words from clock and data levels and works out the frequency they
 * give. Lines turns level changes into edges; Falling stores the data level, and Rising compares
 * it with its own to step the frame state. A word reaches words and regs only after its stop bit.
 */
#include "hw/icd2061.h"

#include <memory>

namespace hw {

void Icd2061a::Lines(u8 lines) {
  lines &= 3;
  bool was_high = lines_ & 1, high = lines & 1, data = lines & 2;
  lines_ = lines;
  if (!was_high && high) Rising(data);
  else if (was_high && !high) Falling(data);
}

void Icd2061a::Abort() {
  aborted++;
  state_ = kIdle;
  high_edges_ = 0;
}

void Icd2061a::Falling(bool data) {
  if (state_ == kBits || state_ == kStop) {
    fall_data_ = data;
    have_fall_ = true;
  }
}

void Icd2061a::Rising(bool data) {
  switch (state_) {
    case kIdle:
      if (data) {
        high_edges_++;
      } else if (high_edges_ >= 5) {
        state_ = kStart;
      } else {
        high_edges_ = 0;
      }
      return;
    case kStart:
      if (data) {
        state_ = kIdle;
        // This high edge already counts as the first of a new unlock run.
        high_edges_ = 1;
        return;
      }
      state_ = kBits;
      word_ = 0;
      bits_ = 0;
      have_fall_ = false;
      return;
    case kBits:
    case kStop: {
      if (!have_fall_) return;
      have_fall_ = false;
      bool stop = fall_data_ && data;
      if (state_ == kStop) {
        if (!stop) {
          Abort();
          return;
        }
        unsigned r = (word_ >> 21) & 7;
        words.push_back(word_);
        regs[r] = word_;
        programmed[r] = true;
        state_ = kIdle;
        high_edges_ = 0;
        return;
      }
      if (fall_data_ == data) {  // a stop before 24 bits, or no bit at all
        Abort();
        return;
      }
      // A 1 arrives as low on the fall and high on the rise, a 0 the other way round.
      if (data) word_ |= 1u << bits_;
      if (++bits_ == 24) state_ = kStop;
      return;
    }
  }
}

u32 Icd2061a::FrequencyOf(u32 word) {
  // With fields Q 0, exponent 1 and P 4, this is 2 x 14318180 x 7 / (2 << 1) = 50113630 Hz. The
  // divisor is at least 2, so it cannot be zero.
  u64 q = (word & 0x7F) + 2, m = (word >> 7) & 7, p = ((word >> 10) & 0x7F) + 3;
  return static_cast<u32>(u64(2) * kReferenceHz * p / (q << m));
}

Icd2061a* Icd2061aModel(const Board* board) { return board ? board->FindChip<Icd2061a>() : nullptr; }

Icd2061a* AttachIcd2061a(Board& board) {
  if (Icd2061a* c = Icd2061aModel(&board)) return c;
  return static_cast<Icd2061a*>(board.Attach(std::make_unique<Icd2061a>()));
}

}  // namespace hw
