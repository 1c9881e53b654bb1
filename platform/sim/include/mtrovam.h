// The multi-board miniport stand-in: one device over every board that the
// miniport claimed, with a single current-board index that applies to
// every request sent through it. The board requests (count, current,
// select, board table) are answered here; every other request (the mode
// lists, the mode set, the hardware description, the memory bases, the
// registry values ReverseScreenOrder and VerticalScreenOrder) goes to the
// real miniport for the selected board, which serves it through the real
// hardware library on that simulated board, so a multi-board desktop shows
// real pixels per board.
//
// Faults for tests: a board count other than the real one, and selections
// that fail (of one board, or from the n-th selection on).
#pragma once
#include <cstdint>

#include "winddi.h"

namespace mtrovam {

struct Options {
  int32_t board_count = -1;       // answered board count (-1: the miniport's)
  int32_t fail_select_board = -1; // selecting this board fails
  int32_t fail_select_from = -1;  // the n-th selection (0-based) and every later one fail
};

struct Stats {
  uint32_t selects = 0;         // selection requests received
  uint32_t failed_selects = 0;  // of them refused
  uint32_t current = 0;         // the current board
  uint32_t boards = 0;          // boards the miniport serves
  uint32_t selected[16] = {};   // selections of each board that were made
};

// A device handle for DrvEnablePDEV's hDriver over an open video device of
// the miniport (nullptr when the miniport serves no board). The current
// board starts as the miniport's.
HANDLE Create(HANDLE video_device, const Options& options = {});
void SetOptions(HANDLE device, const Options& options);
Stats Statistics(HANDLE device);
// The miniport is left with board 0 selected.
void Delete(HANDLE device);

}  // namespace mtrovam
