// The multi-board miniport stand-in (see mtrovam.h): a responder device of
// the engine that answers the board requests itself and passes every other
// request to the real miniport, whose current board it keeps equal to its
// own.
#include "mtrovam.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engsim.h"
#include "ntsim.h"
#include "tavoif.h"

namespace mtrovam {

namespace {

// Wraps a miniport handle in a responder device whose requests all pass through Serve. Create asks
// the miniport for its board count and current board, and the State holding them is shared by the
// device's callback and the handle map. Count and current-board queries are answered from that
// State, while a board selection is checked first and then forwarded. Delete puts the miniport
// back on board 0.
constexpr ULONG kBoardRecordBytes = 36;  // one board-table entry
constexpr ULONG kMaxBoards = 16;

struct State {
  HANDLE video = nullptr;
  Options options;
  Stats stats;
};

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::map<HANDLE, std::shared_ptr<State>>& Devices() {
  static std::map<HANDLE, std::shared_ptr<State>> d;
  return d;
}

ULONG Forward(State& s, ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
  return VideoDeviceIoControl(s.video, code, const_cast<void*>(in), in_len, out, out_len, returned);
}

// A negative board_count means no override. An override changes what is reported, not what can be
// selected: with 2 real boards and an override of 5, selecting board 3 still fails.
ULONG Count(const State& s) {
  return s.options.board_count >= 0 ? static_cast<ULONG>(s.options.board_count) : s.stats.boards;
}

ULONG Word(State& s, ULONG value, void* out, ULONG out_len, ULONG* returned) {
  (void)s;
  // On this path *returned keeps the 0 that Serve stored.
  if (!out || out_len < 4) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(out, &value, 4);
  *returned = 4;
  return NO_ERROR;
}

ULONG Serve(State& s, ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
  *returned = 0;
  switch (code) {
    case IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS: return Word(s, Count(s), out, out_len, returned);
    case IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD: return Word(s, s.stats.current, out, out_len, returned);
    case IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS: {
      // Three boards need 108 bytes; a count above 16 is cut to 16, or 576 bytes. The records are
      // returned zeroed.
      const ULONG n = Count(s) < kMaxBoards ? Count(s) : kMaxBoards;
      if (!out || out_len < n * kBoardRecordBytes) return ERROR_INSUFFICIENT_BUFFER;
      std::memset(out, 0, n * kBoardRecordBytes);
      *returned = n * kBoardRecordBytes;
      return NO_ERROR;
    }
    case IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD: {
      if (!in || in_len < 4) return ERROR_INSUFFICIENT_BUFFER;
      ULONG index = 0;
      std::memcpy(&index, in, 4);
      // Numbers the attempts from 0 and counts refused ones too, so fail_select_from = 2 lets two
      // attempts through and fails from the third on.
      const uint32_t nth = s.stats.selects++;
      const bool injected = (s.options.fail_select_board >= 0 &&
                             index == static_cast<ULONG>(s.options.fail_select_board)) ||
                            (s.options.fail_select_from >= 0 && nth >= static_cast<uint32_t>(s.options.fail_select_from));
      // A refusal here never reaches the miniport, so both sides keep their current board.
      if (injected || index >= s.stats.boards || index >= Count(s)) {
        ++s.stats.failed_selects;
        return ERROR_INVALID_PARAMETER;
      }
      ULONG got = 0;
      const ULONG r = Forward(s, code, &index, 4, nullptr, 0, &got);
      // The board is recorded only once the miniport has accepted it; otherwise the two would
      // disagree.
      if (r == NO_ERROR) {
        s.stats.current = index;
        if (index < 16) ++s.stats.selected[index];
      } else {
        ++s.stats.failed_selects;
      }
      return r;
    }
    default: return Forward(s, code, in, in_len, out, out_len, returned);
  }
}

}  // namespace

HANDLE Create(HANDLE video_device, const Options& options) {
  auto state = std::make_shared<State>();
  state->video = video_device;
  state->options = options;
  ULONG n = 0, current = 0, got = 0;
  if (VideoDeviceIoControl(video_device, IOCTL_VIDEO_TAVO_QUERY_NUM_AVAIL_BOARDS, nullptr, 0, &n, 4, &got) !=
          NO_ERROR ||
      n == 0)
    return nullptr;
  // Unlike a missing board count, this failure is tolerated and board 0 is assumed.
  if (VideoDeviceIoControl(video_device, IOCTL_VIDEO_TAVO_QUERY_CURRENT_BOARD, nullptr, 0, &current, 4, &got) !=
      NO_ERROR)
    current = 0;
  state->stats.boards = n;
  state->stats.current = current;
  HANDLE h = eng::CreateResponderDevice(
      [state](ULONG code, const void* in, ULONG in_len, void* out, ULONG out_len, ULONG* returned) {
        return Serve(*state, code, in, in_len, out, out_len, returned);
      });
  std::lock_guard g(Lock());
  Devices()[h] = state;
  return h;
}

void SetOptions(HANDLE device, const Options& options) {
  std::lock_guard g(Lock());
  auto it = Devices().find(device);
  // Statistics are kept, so fail_select_from still counts from the device's creation, not from
  // this call.
  if (it != Devices().end()) it->second->options = options;
}

Stats Statistics(HANDLE device) {
  std::lock_guard g(Lock());
  auto it = Devices().find(device);
  return it != Devices().end() ? it->second->stats : Stats{};
}

void Delete(HANDLE device) {
  std::shared_ptr<State> state;
  {
    std::lock_guard g(Lock());
    auto it = Devices().find(device);
    if (it == Devices().end()) return;
    // This reference keeps the State usable after the erase, so the device calls below run without
    // the lock. A second Delete finds no entry and returns.
    state = it->second;
    Devices().erase(it);
  }
  ULONG zero = 0, got = 0;
  // Goes straight to the miniport, so injected failures cannot block it and the statistics don't
  // change.
  VideoDeviceIoControl(state->video, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &zero, 4, nullptr, 0, &got);
  eng::DeleteResponderDevice(device);
}

}  // namespace mtrovam
