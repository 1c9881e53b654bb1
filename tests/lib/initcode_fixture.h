// Fixture of the init-code interpreter's tests: a machine with an S3 board
// (VGA core, engine, ICD2061A clock) and a PERMEDIA 2 board, a library
// context, and a handle wired to one of the boards as the family backends
// wire it (device 0 record, GHW, CRT, MEMBASES with the mapped control
// region of the GLINT board).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_family.h"
#include "g_glint.h"
#include "gfxemit.h"
#include "gfxlib.h"
#include "gfxos.h"
#include "hw/glint.h"
#include "hw/icd2061.h"
#include "hw/machine.h"
#include "hw/s3engine.h"
#include "hw/vga.h"
#include "libos.h"

namespace ictest {

using hw::u64;

constexpr u32 kControlPhys = 0xC4000000;
constexpr u32 kS3Linear = 0xE0000000;

class InitcodeTest : public fake::LibTest {
 protected:
  enum Kind { kS3, kGlint };

  void SetUp() override {
    LibTest::SetUp();
    hw::MachineDesc d;
    auto& s3 = d.AddDevice(hw::BoardKind::kS3, "S3 board", 0, 3);
    s3.clock = "ICD2061A";
    s3.framebuffer_bytes = 4u << 20;
    s3.AddFunction(0, 0x5333, 0x8811, 0x030000).command = 3;
    s3.functions[0].AddBar(0, 0x4000000, kS3Linear, "framebuffer");
    auto& p2 = d.AddDevice(hw::BoardKind::kGlint, "PERMEDIA 2 board", 0, 5);
    p2.chips = {"PERMEDIA 2"};
    p2.clock = "ICD2061A";
    p2.framebuffer_bytes = 8u << 20;
    auto& f = p2.AddFunction(0, 0x104C, 0x3D07, 0x038000, 1);
    f.command = 2;
    f.AddBar(0, 0x20000, kControlPhys, "control");
    f.AddBar(1, 0x800000, 0xC8000000, "framebuffer", true);
    std::string error;
    ASSERT_TRUE(hw::BuildMachine(d, &error)) << error;
    libos::Reset();
    Create();
    s3_board = hw::M().boards.at(0).get();
    glint_board = static_cast<hw::GlintBoard*>(hw::M().boards.at(1).get());
    vga = hw::VgaModel(s3_board);
    engine = hw::S3EngineModel(s3_board);
    icd = hw::Icd2061aModel(s3_board);
    glint = hw::GlintModel(glint_board);
    glint_icd = hw::Icd2061aModel(glint_board);
    ASSERT_TRUE(vga && engine && icd && glint && glint->ramdac && glint_icd);
    _i_initcode_wait_limit = 1000000;  // a wait that never ends fails the test instead of hanging it
  }

  void TearDown() override {
    for (HDL* h : handles) GfxHandleDestroy(h);
    handles.clear();
    _i_initcode_wait_limit = 0;
    LibTest::TearDown();
    hw::ResetMachine();
    libos::Reset();
  }

  // A handle on the S3 board (chip code as given) or on the PERMEDIA 2
  // board (chip code for the PCI device id unless given).
  HDL* Open(Kind kind, u16 chip = 0) {
    HDL* h = BareWithDevice(kind == kS3 ? GFX_FAMILY_S3 : GFX_FAMILY_3D);
    lib_context* ctx = master_handle;
    _i_ref_struct(&h->ghw, &ctx->ghw[0]);
    h->crt = &ctx->crt[0];
    h->gdc = static_cast<GDC*>(master_cbft->alloc(sizeof(GDC)));
    std::memset(h->gdc, 0, sizeof(GDC));
    _i_ver_struct(h->gdc, sizeof(GDC));
    h->membases = &ctx->membases[0];
    h->membases->count = 0;
    hdw_record* r = h->rec[0];
    r->chip_code = chip ? chip : (kind == kS3 ? 0x8811 : 0x3D07);
    h->hdw[0]->chip_code = r->chip_code;
    if (kind == kGlint) {
      MEMBASES_ENTRY& e = h->membases->entry[0];
      e.phys = kControlPhys;
      e.size = e.length = 0x20000;
      EXPECT_EQ(_i_os_addr_xlate(h, &e, &h->membases->saved[0]), GFX_OK);
      h->membases->count = 1;
      r->ra_index = 0;
      gw(r)->pm_memctl = 0x0E000000;
      gw(r)->pm_memcfg = 0x30000000;
    }
    handles.push_back(h);
    return h;
  }

  static GFX_ERR Run(HDL* h, const std::vector<u32>& program) {
    return _i_initcode_execute(h, program.data(), (u32)program.size());
  }

  // Emits through the writer: the program under test is built as the
  // generators build it.
  struct Program {
    std::vector<u32> words = std::vector<u32>(1024);
    emit_state s;
    Program() { _i_emit_init(&s, words.data(), (u32)words.size() * 4); }
    emit_state* operator&() { return &s; }
    std::vector<u32> Done() {
      _i_emit(&s, IC_END);
      std::vector<u32> out(words.begin(), words.begin() + s.count);
      return out;
    }
  };

  // Register access of the S3 board as the library's code sees it.
  static u8 Cr(u8 index) {
    hw::PortWrite(0x3D4, 1, index);
    return (u8)hw::PortRead(0x3D5, 1);
  }
  static void SetCr(u8 index, u8 value) {
    hw::PortWrite(0x3D4, 1, index);
    hw::PortWrite(0x3D5, 1, value);
  }

  hw::Board* s3_board = nullptr;
  hw::GlintBoard* glint_board = nullptr;
  hw::VgaCore* vga = nullptr;
  hw::S3Engine* engine = nullptr;
  hw::Icd2061a* icd = nullptr;
  hw::GlintBoardModel* glint = nullptr;
  hw::Icd2061a* glint_icd = nullptr;
  std::vector<HDL*> handles;
};

}  // namespace ictest
