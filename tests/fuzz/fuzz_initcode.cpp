// Fuzz target of init-code program files: every input is a program file
// (the text form or raw words, as the simulator reads them), which goes
// through the disassembler and then through the interpreter on board 0 of
// a fresh machine (the default machine, or the PERMEDIA 2 machine with its
// VGA core), over the library's OS layer, with the waits bounded as for
// any program from outside. A program may fail; it must not crash, hang or
// reach beyond the board.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_harness.h"
#include "gfxemit.h"
#include "gfxint.h"
#include "libos.h"
#include "library/initcode.h"

namespace {

constexpr u32 kWaitLimit = 2000;

const hw::MachineDesc& Machine(bool second) {
  static const hw::MachineDesc kDefault = fuzz::DefaultMachine();
  static const hw::MachineDesc kPermedia2 = fuzz::MachineFile("permedia2.json");
  return second ? kPermedia2 : kDefault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<u32> words;
  std::string error;
  if (flags & 1) {
    if (!initcode::ParseProgramText(file, &words, &error)) return 0;
  } else {
    for (size_t i = 0; i + 4 <= file.size(); i += 4)
      words.push_back(u32(uint8_t(file[i])) | u32(uint8_t(file[i + 1])) << 8 | u32(uint8_t(file[i + 2])) << 16 |
                      u32(uint8_t(file[i + 3])) << 24);
  }
  const std::vector<std::string> lines = initcode::DisassembleProgram(words);
  if (!words.empty() && lines.empty()) fuzz::Die("a program without a line of disassembly");
  if (words.empty() || !(flags & 2)) return 0;

  fuzz::BuildOrDie(Machine(flags & 4));
  libos::Reset();
  lib_context* ctx = nullptr;
  if (GfxContextCreate(libos::Callbacks(), &ctx) != GFX_OK) fuzz::Die("no library context");
  HDL* h = nullptr;
  if (GfxHandleCreate(0, &h) != GFX_OK) fuzz::Die("no handle on board 0");
  _i_initcode_wait_limit = kWaitLimit;
  _i_initcode_execute(h, words.data(), static_cast<u32>(words.size()));
  _i_initcode_wait_limit = 0;
  GfxHandleDestroy(h);
  GfxContextDestroy(ctx);
  if (libos::LiveAllocations()) fuzz::Die("the library kept memory after its context went");
  hw::ResetMachine();
  return 0;
}
