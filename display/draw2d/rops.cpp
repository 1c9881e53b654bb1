// The ROP tables of the 2-D code: mixes to ROP3s and to GLINT logic ops,
// ROP3s to GLINT logic ops, and the ROP3 classes of the blits.
#include "draw2d.h"

namespace {

constexpr BYTE kRopPattern = 0xF0, kRopSource = 0xCC, kRopDest = 0xAA;

// The result of a ROP3 for pattern p, source s and destination d.
constexpr BYTE RopBit(BYTE rop3, int p, int s, int d) {
  return static_cast<BYTE>((rop3 >> ((p << 2) | (s << 1) | d)) & 1);
}

// The ROP3 depends on the pattern (or the source) only through the
// combination with the destination.
constexpr bool Independent(BYTE rop3, BYTE operand) {
  for (int i = 0; i < 8; ++i) {
    const int j = i ^ (operand == kRopPattern ? 4 : operand == kRopSource ? 2 : 1);
    if (RopBit(rop3, i >> 2, (i >> 1) & 1, i & 1) != RopBit(rop3, j >> 2, (j >> 1) & 1, j & 1)) return false;
  }
  return true;
}

// The GLINT logic op of a ROP3 of one operand (the pattern when bPattern,
// else the source) and the destination: bit 2*(1-o) + (1-d) is the result.
constexpr BYTE GlOp(BYTE rop3, bool bPattern) {
  BYTE op = 0;
  for (int o = 0; o < 2; ++o)
    for (int d = 0; d < 2; ++d)
      if (RopBit(rop3, bPattern ? o : 0, bPattern ? 0 : o, d)) op |= static_cast<BYTE>(1 << (2 * (1 - o) + (1 - d)));
  return op;
}

struct Rop3Tables {
  BYTE gl[256];
  BYTE table[256][4];
};

constexpr Rop3Tables MakeTables() {
  Rop3Tables t{};
  for (int r = 0; r < 256; ++r) {
    const BYTE rop3 = static_cast<BYTE>(r);
    const bool no_p = Independent(rop3, kRopPattern), no_s = Independent(rop3, kRopSource);
    t.table[r][0] = 8;  // no decomposition
    if (no_p && no_s) {
      t.gl[r] = GlOp(rop3, true);
      t.table[r][0] = 0;
      t.table[r][1] = t.gl[r];
    } else if (no_s) {
      t.gl[r] = GlOp(rop3, true);
      t.table[r][0] = 1;
      t.table[r][1] = t.gl[r];
    } else if (no_p) {
      t.gl[r] = GlOp(rop3, false);
      t.table[r][0] = 2;
      t.table[r][1] = t.gl[r];
    }
  }
  // Multi-pass decompositions that nothing reads; the rows kept for reference.
  const BYTE rows[][5] = {{0xB8, 4, 6, 1, 6}, {0xC0, 5, 3, 1, 0}, {0x28, 7, 0x3C, 1, 0}};
  for (const auto& row : rows)
    for (int i = 0; i < 4; ++i) t.table[row[0]][i] = row[i + 1];
  return t;
}

constexpr Rop3Tables kTables = MakeTables();

// gaRopSplit: the shortest series of passes, each a ROP3 that combines the
// pattern or the source with the destination, that leaves the ROP3's
// result in the destination; a breadth-first search over the 256 truth
// tables reachable from the destination (0xAA).
struct RopSplit {
  USHORT steps[256][4];
};

// The truth table of op(operand, current): bit i of the result is op's bit
// for the operand's and the current table's bit i (op bit 2*o + c).
constexpr BYTE Combine(BYTE op, BYTE operand, BYTE current) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i) {
    const int o = (operand >> i) & 1, c = (current >> i) & 1;
    if ((op >> (2 * o + c)) & 1) r = static_cast<BYTE>(r | (1 << i));
  }
  return r;
}

constexpr RopSplit MakeSplit() {
  RopSplit t{};
  int depth[256] = {};
  BYTE from[256] = {}, step[256] = {};
  bool pattern[256] = {};
  for (int& d : depth) d = -1;
  depth[kRopDest] = 0;
  BYTE queue[256] = {};
  int head = 0, tail = 0;
  queue[tail++] = kRopDest;
  while (head < tail) {
    const BYTE cur = queue[head++];
    if (depth[cur] == 4) continue;
    for (int operand = 0; operand < 2; ++operand)
      for (int op = 0; op < 16; ++op) {
        const BYTE x = operand ? kRopPattern : kRopSource;
        const BYTE next = Combine(static_cast<BYTE>(op), x, cur);
        if (depth[next] >= 0) continue;
        depth[next] = depth[cur] + 1;
        from[next] = cur;
        step[next] = Combine(static_cast<BYTE>(op), x, kRopDest);  // the pass's ROP3
        pattern[next] = operand != 0;
        queue[tail++] = next;
      }
  }
  for (int r = 0; r < 256; ++r) {
    if (depth[r] < 0) {
      t.steps[r][0] = ROPSPLIT_NONE;
      continue;
    }
    if (depth[r] == 0) {  // the destination itself: one pass that leaves it
      t.steps[r][0] = static_cast<USHORT>(kRopDest | ROPSPLIT_LAST);
      continue;
    }
    int n = depth[r];
    for (BYTE at = static_cast<BYTE>(r); n > 0; at = from[at]) {
      --n;
      t.steps[r][n] = static_cast<USHORT>(step[at] | (pattern[at] ? ROPSPLIT_PATTERN : ROPSPLIT_SOURCE));
    }
    t.steps[r][depth[r] - 1] = static_cast<USHORT>(t.steps[r][depth[r] - 1] | ROPSPLIT_LAST);
  }
  return t;
}

constexpr RopSplit kSplit = MakeSplit();

// The destination after a pass of ROP3 rop3 over the current table.
constexpr BYTE Apply(BYTE rop3, BYTE current) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i)
    if (RopBit(rop3, (kRopPattern >> i) & 1, (kRopSource >> i) & 1, (current >> i) & 1)) r = static_cast<BYTE>(r | (1 << i));
  return r;
}

// Every split row's passes give its ROP3; the count of rows that split.
constexpr int CheckSplit() {
  int split = 0;
  for (int r = 0; r < 256; ++r) {
    if (kSplit.steps[r][0] & ROPSPLIT_NONE) continue;
    BYTE d = kRopDest;
    for (int i = 0; i < 4; ++i) {
      const USHORT step = kSplit.steps[r][i];
      if (!(step & (ROPSPLIT_PATTERN | ROPSPLIT_SOURCE | ROPSPLIT_LAST))) return -1;
      d = Apply(static_cast<BYTE>(step), d);
      if (step & ROPSPLIT_LAST) break;
    }
    if (d != r) return -1;
    ++split;
  }
  return split;
}
static_assert(CheckSplit() > 0);
// Telling rows: a copy is one source pass; S ? P : D (0xE2) needs three
// passes, as in the pattern-and-source fallback; P XOR S XOR D two.
static_assert(kSplit.steps[0xCC][0] == (0xCC | ROPSPLIT_SOURCE | ROPSPLIT_LAST));
static_assert((kSplit.steps[0xE2][2] & ROPSPLIT_LAST) && !(kSplit.steps[0xE2][1] & ROPSPLIT_LAST));
static_assert((kSplit.steps[0x96][1] & ROPSPLIT_LAST) && !(kSplit.steps[0x96][0] & ROPSPLIT_LAST));

static_assert(kTables.gl[0xF0] == 3 && kTables.gl[0xCC] == 3 && kTables.gl[0x5A] == 6 && kTables.gl[0x66] == 6);
static_assert(kTables.gl[0xA0] == 1 && kTables.gl[0x88] == 1 && kTables.gl[0x55] == 10 && kTables.gl[0xAA] == 5);
static_assert(kTables.table[0xCC][0] == 2 && kTables.table[0xF0][0] == 1 && kTables.table[0x55][0] == 0 &&
              kTables.table[0xE2][0] == 8);
static_assert(kRopDest == 0xAA);

}  // namespace

const BYTE Rop2_2_Rop3[17] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                              0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
const BYTE Rop2_2_GLRop2[17] = {15, 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

const BYTE (&Rop3_2_GLRop2)[256] = kTables.gl;

const BYTE (&ropTable)[256][4] = kTables.table;

const USHORT (&gaRopSplit)[256][4] = kSplit.steps;
