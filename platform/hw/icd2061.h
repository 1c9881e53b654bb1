// An ICD2061A serial clock synthesizer as seen on its two programming
// lines (bit 0 clock, bit 1 data). It rebuilds every programming word:
//   unlock: at least five rising clock edges with data high;
//   start:  two rising edges with data low;
//   bits:   24, least significant first, each sampled inverted on the
//           falling clock edge and true on the rising edge (the two must
//           differ);
//   stop:   a falling and a rising edge with data high.
// A frame that breaks the rules is counted in aborted and forgotten.
// A board whose description names the clock "ICD2061A" gets one: an S3
// board's VGA core drives it from CR42 while clock select 3 is on, a GLINT
// board's chips from control register 0x40.
// Word bits 21-23 name the register (0-2 video clocks, 3 memory clock,
// 4 power-down, 6 control); bits 0-6 Q - 2, 7-9 the post-divider exponent,
// 10-16 P - 3, 17-20 the VCO range index.
#pragma once
#include <array>
#include <vector>

#include "hw/board.h"

namespace hw {

class Icd2061a : public Chip {
 public:
  static constexpr u32 kReferenceHz = 14318180;

  Icd2061a() : Chip("ICD2061A") {}

  // The line state after a change (only edges matter).
  void Lines(u8 lines);

  std::vector<u32> words;              // every complete word, in order
  std::array<u32, 8> regs{};           // the last word per register
  std::array<bool, 8> programmed{};
  unsigned aborted = 0;

  // Output frequency a word programs, in Hz.
  static u32 FrequencyOf(u32 word);
  // Frequency of register r (0-3), 0 while it was never programmed.
  u32 Frequency(unsigned r) const { return r < 8 && programmed[r] ? FrequencyOf(regs[r]) : 0; }

 private:
  enum State : u8 { kIdle, kStart, kBits, kStop };
  void Rising(bool data);
  void Falling(bool data);
  void Abort();

  State state_ = kIdle;
  u8 lines_ = 0;
  unsigned high_edges_ = 0;
  bool fall_data_ = false, have_fall_ = false;
  u32 word_ = 0;
  unsigned bits_ = 0;
};

// The synthesizer of a board (attached once).
Icd2061a* AttachIcd2061a(Board& board);
Icd2061a* Icd2061aModel(const Board* board);

}  // namespace hw
