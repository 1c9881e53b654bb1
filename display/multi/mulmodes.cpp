// The desktop over several boards: the common modes of every board as
// spanning modes, the cut of the chosen mode into one rectangle per board,
// the engine's mode list and the reset check of every board.
#include <cstring>

#include "multi.h"

namespace {

constexpr ULONG kDefaultRate = 1;  // a frequency that matches any rate
// Desktop sizes are computed in 64 bits and kept to what a coordinate holds.
constexpr uint64_t kMaxDesktopSide = 0x7FFF;

// The rate test is one-sided: m is board 0's mode and n another board's. A frequency of 1 in m
// accepts whatever n has, but with m at 60 an n at 1 does not match.
bool SameShape(const VIDEO_MODE_INFORMATION& m, const VIDEO_MODE_INFORMATION& n) {
  return m.VisScreenWidth == n.VisScreenWidth && m.VisScreenHeight == n.VisScreenHeight &&
         m.BitsPerPlane == n.BitsPerPlane && m.NumberOfPlanes == n.NumberOfPlanes &&
         (m.Frequency == kDefaultRate || m.Frequency == n.Frequency);
}

// A value that cannot be read counts as 0, so both screen-order settings are off by default.
ULONG RegValue(HANDLE h, const char* name) {
  ULONG v = 0;
  if (!T_RegGetValueULongHDrv(h, name, &v, 0, TAVO_KEY_SERVICE)) v = 0;
  return v;
}

BOOL Select(HANDLE h, ULONG board) {
  return T_Ioctl(h, IOCTL_VIDEO_TAVO_SET_CURRENT_BOARD, &board, sizeof board, nullptr, 0) == NO_ERROR;
}

}  // namespace

// Keeps the modes of board 0 that every other board also has and multiplies one side by the board
// count. The walk changes the driver's current board, so the board noted at the start is selected
// again before returning. On TRUE the caller owns *ppModes and frees it with EngFreeMem; when no
// mode is common the result is FALSE and the list stays null.
BOOL TAVO_GetAvailMultiBoardVideoModes(HANDLE h, VIDEO_MODE_INFORMATION** ppModes, ULONG* pcModes, PVOID pvBoardTable,
                                       ULONG cBoards) {
  *ppModes = nullptr;
  *pcModes = 0;
  ULONG n = 0, current = 0;
  if (!TAVO_IoctlQueryNumAvailBoards(h, &n) || !TAVO_IoctlQueryCurrentBoard(h, &current)) return FALSE;
  // No board, or more than the board set holds: no modes.
  if (n == 0 || n > TROVAD_MAX_BOARDS) {
    Select(h, current);
    return FALSE;
  }
  const ULONG vertical = RegValue(h, "VerticalScreenOrder");
  // Zeroed so that the clean-up loop can free whatever was filled when the board loop breaks
  // early.
  VIDEO_MODE_INFORMATION* lists[TROVAD_MAX_BOARDS] = {};
  ULONG counts[TROVAD_MAX_BOARDS] = {};
  BOOL ok = TRUE;
  for (ULONG i = 0; i < n; ++i) {
    ULONG size = 0;
    if (!Select(h, i)) {
      ok = FALSE;
      break;
    }
    counts[i] = getAvailableModes(h, &lists[i], &size);
    // Only whole records of the size this layer reads.
    if (counts[i] && size != sizeof(VIDEO_MODE_INFORMATION)) {
      ok = FALSE;
      break;
    }
  }
  ULONG common = 0;
  bool is_common[4096] = {};
  if (ok && counts[0]) {
    for (ULONG k = 0; k < counts[0] && k < 4096; ++k) {
      const VIDEO_MODE_INFORMATION& m = lists[0][k];
      if (!m.Length) continue;
      // With two boards a width of 1920 gives 3840 and passes; 16384 gives 32768, one above the
      // limit, and the mode is dropped.
      const uint64_t side = uint64_t{vertical ? m.VisScreenHeight : m.VisScreenWidth} * n;
      bool everywhere = side <= kMaxDesktopSide;
      for (ULONG b = 1; b < n && everywhere; ++b) {
        bool found = false;
        for (ULONG j = 0; j < counts[b] && !found; ++j) found = lists[b][j].Length && SameShape(m, lists[b][j]);
        everywhere = found;
      }
      is_common[k] = everywhere;
      if (everywhere) ++common;
    }
  } else {
    ok = FALSE;
  }
  // The table must have room for n records, hence the check on cBoards. A caller that wants only
  // the modes passes null and 0.
  if (ok && n > 1 && pvBoardTable && cBoards >= n) {
    // The miniport's board table; its content is rewritten by the layout.
    T_Ioctl(h, IOCTL_VIDEO_TAVO_QUERY_AVAIL_BOARDS, nullptr, 0, pvBoardTable, n * sizeof(BOARD_RECORD));
  }
  if (ok && common) {
    auto* out = static_cast<VIDEO_MODE_INFORMATION*>(
        EngAllocMem(FL_ZERO_MEMORY, common * sizeof(VIDEO_MODE_INFORMATION), ulAllocTag));
    if (out) {
      ULONG w = 0;
      // The bounds must equal those of the counting loop above: the buffer holds exactly the
      // number of modes marked there.
      for (ULONG k = 0; k < counts[0] && k < 4096; ++k) {
        if (!is_common[k]) continue;
        // Two boards at 1920x1080 become 3840x1080 side by side, or 1920x2160 when stacked.
        out[w] = lists[0][k];
        if (vertical)
          out[w].VisScreenHeight *= n;
        else
          out[w].VisScreenWidth *= n;
        ++w;
      }
      *ppModes = out;
      *pcModes = w;
    }
  }
  for (VIDEO_MODE_INFORMATION* l : lists)
    if (l) EngFreeMem(l);
  Select(h, current);
  return *ppModes != nullptr;
}

// Finds the spanning mode that pdm asks for and writes one rectangle per board into pRecords.
// Dividing by cBoards undoes the multiplication by the driver's board count, so each board gets
// its own mode size back only when the two counts are equal.
BOOL TAVO_InitializeMultiBoardModeFields(PDEV* ppdev, DEVMODEW* pdm, ULONG cBoards, GDIINFO* pgdi, DEVINFO* pdi,
                                         BOARD_RECORD* pRecords, ULONG* pflAttributes) {
  if (!ppdev || !ppdev->pbs || !pdm || cBoards == 0 || cBoards > TROVAD_MAX_BOARDS) return FALSE;
  BOARDSET* pbs = ppdev->pbs;
  HANDLE h = pbs->hDriver[0];
  // A request with all five fields zero takes the first usable mode in the list.
  const bool all_zero = !pdm->dmPelsWidth && !pdm->dmPelsHeight && !pdm->dmBitsPerPel && !pdm->dmDisplayFlags &&
                        !pdm->dmDisplayFrequency;
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG count = 0;
  if (!TAVO_GetAvailMultiBoardVideoModes(h, &list, &count, pRecords, cBoards)) return FALSE;
  const VIDEO_MODE_INFORMATION* chosen = nullptr;
  for (ULONG i = 0; i < count && !chosen; ++i) {
    const VIDEO_MODE_INFORMATION& m = list[i];
    if (!m.Length) continue;
    if (all_zero || (m.VisScreenWidth == pdm->dmPelsWidth && m.VisScreenHeight == pdm->dmPelsHeight &&
                     m.BitsPerPlane * m.NumberOfPlanes == pdm->dmBitsPerPel &&
                     (pdm->dmDisplayFrequency == kDefaultRate || m.Frequency == pdm->dmDisplayFrequency)))
      chosen = &m;
  }
  if (!chosen) {
    EngFreeMem(list);
    return FALSE;
  }
  // Copied out because chosen points into the list, which is freed next.
  const VIDEO_MODE_INFORMATION mode = *chosen;
  EngFreeMem(list);
  *pflAttributes = mode.AttributeFlags;
  const ULONG reverse = RegValue(h, "ReverseScreenOrder");
  pbs->ulVerticalLayout = RegValue(h, "VerticalScreenOrder");
  const ULONG bpp = mode.BitsPerPlane * mode.NumberOfPlanes;
  const uint64_t W = mode.VisScreenWidth, H = mode.VisScreenHeight;
  for (ULONG j = 0; j < cBoards; ++j) {
    // For 3840x1080 over two boards in reverse order, record 0 gets k = 1 and x = 1920, and record
    // 1 gets x = 0.
    const uint64_t k = reverse ? cBoards - 1 - j : j;
    BOARD_RECORD& r = pRecords[j];
    r = BOARD_RECORD{bpp, mode.Frequency, mode.VisScreenWidth, mode.VisScreenHeight, 0, 0, 0, 0, 0};
    if (pbs->ulVerticalLayout) {
      r.y = static_cast<LONG>(k * (H / cBoards));
      r.cx = static_cast<LONG>(W);
      r.cy = static_cast<LONG>(H / cBoards);
    } else {
      r.x = static_cast<LONG>(k * (W / cBoards));
      r.cx = static_cast<LONG>(W / cBoards);
      r.cy = static_cast<LONG>(H);
    }
  }
  // From here pdm describes the part shown by the first board, while the whole desktop's size
  // travels on in mode; the GDI update below receives both.
  pdm->dmPelsWidth = static_cast<ULONG>(pRecords[0].cx);
  pdm->dmPelsHeight = static_cast<ULONG>(pRecords[0].cy);
  pdm->dmBitsPerPel = pRecords[0].ulBitsPerPixel;
  pdm->dmDisplayFrequency = pRecords[0].ulFrequency;
  return TAVO_UpdateGdiInfoStructure(h, pgdi, &mode, pdm) && TAVO_UpdateDevModeStructure(&mode, pdi);
}

// Without a buffer the result is the number of bytes the whole list needs; with one, the list is
// converted into it. Fewer than two boards, or no common mode, gives 0.
ULONG MulGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW* pdm) {
  // The pointer ignores moves while the list is made; every path clears it.
  bGlobalGetModesIsRunning = TRUE;
  ULONG result = 0;
  ULONG boards = 0;
  VIDEO_MODE_INFORMATION* list = nullptr;
  ULONG count = 0;
  if (TAVO_IoctlQueryNumAvailBoards(hDriver, &boards) && boards >= 2 &&
      TAVO_GetAvailMultiBoardVideoModes(hDriver, &list, &count, nullptr, 0) && count) {
    if (!pdm) {
      result = count * sizeof(DEVMODEW);
    } else {
      result = cjDevModesOfList(list, count, sizeof(VIDEO_MODE_INFORMATION), "MTROVAM", pdm, cjSize);
    }
  }
  if (list) EngFreeMem(list);
  bGlobalGetModesIsRunning = FALSE;
  return result;
}

// With a PDEV or a board set absent on either side there is nothing to hand over, and the reset is
// accepted.
BOOL MulResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  auto* old_pdev = static_cast<PDEV*>(dhpdevOld);
  auto* new_pdev = static_cast<PDEV*>(dhpdevNew);
  if (!old_pdev || !new_pdev) return TRUE;
  BOARDSET* old_bs = old_pdev->pbs;
  BOARDSET* new_bs = new_pdev->pbs;
  if (!old_bs || !new_bs) return TRUE;
  // Every board is tested before any gives up its windows, so that a
  // refused reset leaves every board as it was.
  const bool walk = old_bs->ulBoardCount == new_bs->ulBoardCount;
  // When the board counts differ, only board 0 is tested and released.
  const ULONG n = walk ? old_bs->ulBoardCount : 1;
  for (ULONG i = 0; i < n; ++i) {
    PDEV* p = old_bs->ppdev[i];
    // A missing test hook refuses the reset, whereas a missing release hook is merely skipped
    // below.
    if (!p || !TAVO_SetCurrentBoard(old_pdev, i) || !gMulReplay.pfnResetAllowed || !gMulReplay.pfnResetAllowed(p)) {
      TAVO_SetCurrentBoard(old_pdev, 0);
      return FALSE;
    }
  }
  for (ULONG i = 0; i < n; ++i)
    if (gMulReplay.pfnResetRelease) gMulReplay.pfnResetRelease(old_bs->ppdev[i]);
  // The new set's number always differs from the old set's, so a value noted before the reset can
  // be told from a current one.
  new_bs->ulDisplayUniqueness = old_bs->ulDisplayUniqueness + 1;
  return TAVO_SetCurrentBoard(old_pdev, 0);
}
