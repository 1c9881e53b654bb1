// Fixture of the mode-specification, timing and generation tests: a bare
// handle (no machine) with a device-0 record of the "3D" family whose board
// code, memory, granularity and clock limit the test sets, and the options
// it needs.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "crt.h"
#include "fake_family.h"
#include "gfxspec.h"

namespace spectest {

class SpecTest : public fake::LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    Create();
    h = BareWithDevice(GFX_FAMILY_3D);
    rec = h->rec[0];
    rec->board_code = 0xA41;
    rec->mem_size = 8192;
    rec->h_gran = 32;
    GfxOptionSet(h, GFX_OPT_INITCODE);
    for (u16 o : {GFX_OPT_CM3, GFX_OPT_CM4, GFX_OPT_CM6, GFX_OPT_CM7, GFX_OPT_CM9}) GfxOptionSet(h, o);
    std::memset(&spec, 0, sizeof(spec));
  }
  void TearDown() override {
    if (h) GfxHandleDestroy(h);
    h = nullptr;
    LibTest::TearDown();
  }
  void Options(std::initializer_list<u16> set, std::initializer_list<u16> clear = {}) {
    for (u16 o : set) GfxOptionSet(h, o);
    for (u16 o : clear) GfxOptionClear(h, o);
  }
  // GfxModeCreate on a fresh spec with {tag, value} pairs.
  GFX_ERR Make(std::initializer_list<u32> pairs) {
    std::memset(&spec, 0, sizeof(spec));
    std::vector<u32> list(pairs);
    list.push_back(GFX_SPEC_END);
    return GfxModeCreateList(h, &spec, list.data());
  }

  fake::Family3D family;  // keeps the real backend away from the bare handle
  HDL* h = nullptr;
  hdw_record* rec = nullptr;
  mode_spec spec;
};

using support::Pack;

}  // namespace spectest
