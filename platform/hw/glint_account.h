// The account of what the GLINT boards' engines touch, for tests and fuzz
// targets (drivers never see it): off until Start, and then
//
//   - every bus range a DMA unit reads or writes (the input DMA, the Gamma's
//     DMA, rectangle DMA and output DMA, the texture download DMA and the
//     PERMEDIA 2 bypass DMA: all of them reach memory through
//     GlintBusToHost), by physical address once translated, and every entry
//     of the Gamma's page table that a translation reads;
//   - every frame-buffer and local-buffer word of a board that changed
//     since Start or the last Collect, by byte offset in that memory.
//
// Adjacent and overlapping ranges of one kind merge as they come, so a DMA
// of N words is one range. Memory words are found by comparing each board's
// memories with a copy taken at Start (and refreshed by each Collect), so
// that the drawing paths carry no check of their own: a word written with
// the value it held is not seen, and a word written by the processor
// through the aperture is seen like one the chip drew. (A 300SX board's
// banked local buffer is not compared.)
//
//   hw::AccountStart();               copies the boards' memories, clears
//   ... the chip runs ...
//   hw::Account a = hw::AccountTake();  the ranges since Start (or the last
//                                       Take); the copy is refreshed
//   hw::AccountStop();
//
// Boards that a new machine brought are copied afresh at the next Collect
// (their memories count as unchanged until then).
#pragma once
#include <vector>

#include "hw/hwtypes.h"

namespace hw {

class Board;

enum class Touch : u8 {
  kBusRead,    // a DMA unit read host memory
  kBusWrite,   // a DMA unit wrote host memory
  kPageTable,  // the Gamma's translation read a page-table entry
  kFrame,      // a frame-buffer word changed (offset in the board's frame buffer)
  kLocal,      // a local-buffer word changed (offset in the board's local buffer)
};

// [lo, hi) of one kind; board is the board of a frame or local range.
struct TouchRange {
  Touch kind = Touch::kBusRead;
  const Board* board = nullptr;
  u64 lo = 0, hi = 0;
};

struct Account {
  std::vector<TouchRange> ranges;  // by kind, then board, then address; merged
  // Whether any range of the kind (and board, when given) meets [lo, hi).
  bool Meets(Touch kind, u64 lo, u64 hi, const Board* board = nullptr) const;
  // The total bytes of the kind.
  u64 Bytes(Touch kind) const;
};

// Whether the account is on: the one test the DMA paths make.
extern bool g_account_on;

void AccountStart();
void AccountStop();
// The memory comparison now (the ranges stay until Take).
void AccountCollect();
// Collects and hands over what was recorded since Start or the last Take.
Account AccountTake();

// A bus access of a DMA unit (called only while the account is on).
void AccountBus(Touch kind, u32 phys, u32 bytes);

}  // namespace hw
