// Init-code programs in files, for the simulator: loading, disassembly and
// running one against a simulated machine through the library-level OS layer.
//
// A program file is either raw little-endian u32 words, or text: words in
// hex (with or without 0x) separated by blanks or commas, with comments
// from '#' or "//" to the end of the line.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "gfxemit.h"

namespace initcode {

bool LoadProgramFile(const std::string& path, std::vector<u32>* words, std::string* error);
// Parses the text form; false with a message on a token that is no word.
bool ParseProgramText(const std::string& text, std::vector<u32>* words, std::string* error);

// One line per instruction up to and including end; a line about what
// cannot be framed or about words left after end.
std::vector<std::string> DisassembleProgram(const std::vector<u32>& words);

// trovasim disasm FILE: prints the disassembly; 0, or 1 when the file cannot
// be read or the program cannot be framed to its end.
int DisasmProgramFile(const std::string& path, FILE* out);

// trovasim exec FILE [--machine M]: loads machine M, opens a library handle
// on its board 0, runs the program (waits give up after a bounded number of
// polls, as the program comes from outside) and prints the status, the
// virtual time it took, the mode records the info opcodes filled and what
// the simulated boards now hold (VGA state, RAMDAC palette start, clock
// words). 0 when the program ran to its end without error, else 1.
int RunProgramFile(const std::string& path, const std::string& machine, FILE* out);

}  // namespace initcode
