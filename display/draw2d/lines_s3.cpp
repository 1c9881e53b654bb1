// Line drawers of the S3 graphics engine. No board of this system installs
// them: the S3 boards take no line slots, so their lines go to the engine.
// They draw a whole-pixel line with the S3 engine's line command (a
// Bresenham walk from the current position with the axial and diagonal
// steps and the error term, the last pixel left out), through the engine's
// ports (_S3), its memory-mapped registers (_S3ALT, _S3D), or the
// memory-mapped registers without waiting for the engine (_S3ALTNW).
#include <cstdlib>

#include "lines.h"

namespace {

// S3 engine ports (also the offsets of its memory-mapped registers).
constexpr ULONG kS3CurY = 0x82E8, kS3CurX = 0x86E8, kS3AxialStep = 0x8AE8, kS3DiagonalStep = 0x8EE8,
                kS3ErrorTerm = 0x92E8, kS3MajorCount = 0x96E8, kS3Command = 0x9AE8, kS3Foreground = 0xA6E8,
                kS3ForegroundMix = 0xBAE8;
// Command word of a line: draw, write, the last pixel off, the direction.
constexpr USHORT kS3CmdLine = 0x2000, kS3CmdDraw = 0x0010, kS3CmdLastPixelOff = 0x0004, kS3CmdWrite = 0x0001,
                 kS3CmdPlusX = 0x0020, kS3CmdYMajor = 0x0040, kS3CmdPlusY = 0x0080;
constexpr USHORT kS3StatusBusy = 0x0200;
// Foreground mix: the foreground colour register as the source.
constexpr USHORT kS3MixFromForeground = 0x20;
// The S3 mix code of each R2 mix (1 to 16).
constexpr BYTE kS3Mix[17] = {0x7, 0x1, 0xF, 0xD, 0x4, 0xE, 0x0, 0x5, 0x8, 0xC, 0x6, 0x3, 0x9, 0x7, 0xA, 0xB, 0x2};
constexpr ULONG kS3PollLimit = GLINT_POLL_LIMIT;
// The engine's coordinates are 12-bit.
constexpr LONG kS3MaxCoord = 0xFFF;

enum class Access { Ports, Mmio, MmioNoWait };

struct S3Regs {
  PDEV* ppdev;
  Access access;
  PUCHAR base() const {
    return static_cast<PUCHAR>(access == Access::Ports ? ppdev->pvIoBase : ppdev->pvRegisterBase);
  }
  void Write(ULONG port, USHORT v) const {
    if (access == Access::Ports)
      WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(base() + port), v);
    else
      WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(base() + port), v);
  }
  USHORT Read(ULONG port) const {
    if (access == Access::Ports) return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(base() + port));
    return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(base() + port));
  }
  // A bounded wait for the engine to finish its last command.
  void WaitIdle() const {
    if (access == Access::MmioNoWait) return;
    bPollUntil([&] { return !(Read(kS3Command) & kS3StatusBusy); }, kS3PollLimit);
  }
};

bool Regs(SURFOBJ* pso, Access access, S3Regs* r) {
  PDEV* ppdev = ppdevFromSurface(pso);
  if (!ppdev) return false;
  *r = S3Regs{ppdev, access};
  // Ports may be addressed by number (no I/O base); registers need their mapping.
  return access == Access::Ports || r->base() != nullptr;
}

BOOL IntegerLine(SURFOBJ* pso, Access access, LONG x0, LONG y0, LONG x1, LONG y1) {
  S3Regs r;
  if (!Regs(pso, access, &r)) return FALSE;
  if (x0 < 0 || y0 < 0 || x1 < 0 || y1 < 0 || x0 > kS3MaxCoord || y0 > kS3MaxCoord || x1 > kS3MaxCoord ||
      y1 > kS3MaxCoord)
    return FALSE;
  const LONG dx = x1 - x0, dy = y1 - y0, adx = std::labs(dx), ady = std::labs(dy);
  const LONG major = adx > ady ? adx : ady, minor = adx > ady ? ady : adx;
  if (major == 0) return TRUE;
  USHORT cmd = kS3CmdLine | kS3CmdDraw | kS3CmdLastPixelOff | kS3CmdWrite;
  if (dx >= 0) cmd |= kS3CmdPlusX;
  if (dy >= 0) cmd |= kS3CmdPlusY;
  if (ady > adx) cmd |= kS3CmdYMajor;
  // Error term of the walk: going left the tie goes the other way.
  const LONG err = 2 * minor - major - (dx < 0 ? 1 : 0);
  r.WaitIdle();
  r.Write(kS3CurX, static_cast<USHORT>(x0));
  r.Write(kS3CurY, static_cast<USHORT>(y0));
  r.Write(kS3AxialStep, static_cast<USHORT>(2 * minor));
  r.Write(kS3DiagonalStep, static_cast<USHORT>(2 * (minor - major)));
  r.Write(kS3ErrorTerm, static_cast<USHORT>(err));
  r.Write(kS3MajorCount, static_cast<USHORT>(major));
  r.Write(kS3Command, cmd);
  return TRUE;
}

BOOL HardwareLine(SURFOBJ* pso, Access access, POINTFIX* a, POINTFIX* b) {
  if (!a || !b || ((a->x | a->y | b->x | b->y) & 15)) return FALSE;  // whole pixels only
  return IntegerLine(pso, access, a->x >> 4, a->y >> 4, b->x >> 4, b->y >> 4);
}

}  // namespace

BOOL T_IntegerLine_S3(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1) {
  return IntegerLine(pso, Access::Ports, x0, y0, x1, y1);
}
BOOL T_IntegerLine_S3ALT(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1) {
  return IntegerLine(pso, Access::Mmio, x0, y0, x1, y1);
}
BOOL T_IntegerLine_S3ALTNW(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1) {
  return IntegerLine(pso, Access::MmioNoWait, x0, y0, x1, y1);
}
BOOL T_IntegerLine_S3D(SURFOBJ* pso, LONG x0, LONG y0, LONG x1, LONG y1) {
  return IntegerLine(pso, Access::Mmio, x0, y0, x1, y1);
}
BOOL T_HardwareLine_S3(SURFOBJ* pso, POINTFIX* a, POINTFIX* b) { return HardwareLine(pso, Access::Ports, a, b); }
BOOL T_HardwareLine_S3ALT(SURFOBJ* pso, POINTFIX* a, POINTFIX* b) { return HardwareLine(pso, Access::Mmio, a, b); }
BOOL T_HardwareLine_S3ALTNW(SURFOBJ* pso, POINTFIX* a, POINTFIX* b) {
  return HardwareLine(pso, Access::MmioNoWait, a, b);
}

// The foreground colour (two writes, low half first) and mix of the lines.
BOOL T_StrokeSetup_S3ALT(SURFOBJ* pso, BRUSHOBJ* pbo, MIX mix, ULONG*) {
  S3Regs r;
  if (!Regs(pso, Access::Mmio, &r) || !pbo || pbo->iSolidColor == 0xFFFFFFFF || (mix & 0xFF) < 1 || (mix & 0xFF) > 16)
    return FALSE;
  r.WaitIdle();
  r.Write(kS3Foreground, static_cast<USHORT>(pbo->iSolidColor));
  r.Write(kS3Foreground, static_cast<USHORT>(pbo->iSolidColor >> 16));
  r.Write(kS3ForegroundMix, static_cast<USHORT>(kS3MixFromForeground | kS3Mix[mix & 0xFF]));
  return TRUE;
}
