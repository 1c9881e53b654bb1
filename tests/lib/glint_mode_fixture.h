// Fixture of the GLINT mode-setting generator tests that need no machine: a
// bare handle with the "3D" records of devices 0 and 1 whose codes, clocks
// and memory the test sets, a program buffer to generate into, and a reader
// that lists the stores a program makes (with the DAC's indexed registers
// replayed from them).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "fake_family.h"
#include "g_gen.h"

namespace glintgen {

struct Store {
  u32 opcode, aperture, offset, a, b;  // st_*: a = value; mod_long: a = AND, b = XOR
};

struct Program {
  std::vector<u32> words = std::vector<u32>(4096);
  emit_state s;
  Program() { _i_emit_init(&s, words.data(), (u32)words.size() * 4); }
  emit_state* operator&() { return &s; }
  std::vector<u32> Words() const { return std::vector<u32>(words.begin(), words.begin() + s.count); }
  // Opcodes in order.
  std::vector<u32> Opcodes() const {
    std::vector<u32> out;
    for (u32 p = 0; p < s.count && IC_LENGTH(words[p]);) {
      out.push_back(IC_OPCODE(words[p]));
      p += IC_LENGTH(words[p]);
    }
    return out;
  }
  u32 Count(u32 opcode) const {
    u32 n = 0;
    for (u32 op : Opcodes()) n += op == opcode;
    return n;
  }
  std::vector<Store> Stores() const {
    std::vector<Store> out;
    for (u32 p = 0; p < s.count && IC_LENGTH(words[p]);) {
      const u32* ip = &words[p];
      const u32 op = IC_OPCODE(ip[0]);
      if (op == OPC_ST_BYTE || op == OPC_ST_WORD || op == OPC_ST_LONG) out.push_back({op, ip[0] & 0xFF, ip[1], ip[2], 0});
      if (op == OPC_MOD_LONG) out.push_back({op, ip[0] & 0xFF, ip[1], ip[2], ip[3]});
      p += IC_LENGTH(ip[0]);
    }
    return out;
  }
  // Last value stored (st_long / st_word) to a control register; -1 when none.
  long long Last(u32 offset) const {
    long long v = -1;
    for (const Store& st : Stores())
      if (st.offset == offset && st.opcode != OPC_MOD_LONG) v = st.a;
    return v;
  }
  std::vector<u32> Values(u32 offset) const {
    std::vector<u32> v;
    for (const Store& st : Stores())
      if (st.offset == offset && st.opcode != OPC_MOD_LONG) v.push_back(st.a);
    return v;
  }
  // Indexed DAC registers as the stores leave them: index low / high / data
  // at 0x4020 / 0x4028 / 0x4030 (auto-increment as given), or the PERMEDIA 2
  // style with the index at 0x4000 and the data at 0x4050.
  std::map<u32, u32> Dac(bool p2_style, bool auto_increment = false) const {
    std::map<u32, u32> regs;
    u32 index = 0;
    for (const Store& st : Stores()) {
      if (st.opcode != OPC_ST_BYTE) continue;
      if (p2_style) {
        if (st.offset == 0x4000) index = st.a;
        if (st.offset == 0x4050) regs[index] = st.a;
        continue;
      }
      if (st.offset == 0x4020) index = (index & 0xFF00) | st.a;
      if (st.offset == 0x4028) index = (index & 0xFF) | st.a << 8;
      if (st.offset == 0x4030) {
        regs[index] = st.a;
        if (auto_increment) index++;
      }
    }
    return regs;
  }
};

class GenTest : public fake::LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    Create();
    h = BareWithDevice(GFX_FAMILY_3D);
    EXPECT_EQ(_i_init_hdw(h, 1, GFX_FAMILY_3D, 0), GFX_OK);
    GfxOptionSet(h, GFX_OPT_DEV1_PRESENT);
    GfxOptionSet(h, GFX_OPT_GLINT_BOARD);
    std::memset(&spec, 0, sizeof spec);
  }
  void TearDown() override {
    if (h) GfxHandleDestroy(h);
    h = nullptr;
    LibTest::TearDown();
  }
  // Device d's codes (HDW too: the board's chip code is read from there).
  void Device(u16 d, u16 board, u16 chip, u16 dac = 0, u16 clock = GLINT_CLOCK_ICD2061A, u32 mclk = 0, u32 mem = 0) {
    hdw_record* r = h->rec[d];
    r->board_code = board;
    r->chip_code = chip;
    r->dac_code = dac;
    r->clock_code = clock;
    r->mclk = mclk;
    r->mem_size = mem;
    h->hdw[d]->chip_code = chip;
    gw(r)->ctrl_index = d;
  }
  // A single-device board (PERMEDIA 2 and 2V): device 1 leaves.
  void SingleDevice() { GfxOptionClear(h, GFX_OPT_DEV1_PRESENT); }
  void Options(std::initializer_list<u16> set) {
    for (u16 o : set) GfxOptionSet(h, o);
  }

  fake::Family3D family;  // keeps the real backend away from the bare handle
  HDL* h = nullptr;
  mode_spec spec;
};

}  // namespace glintgen
