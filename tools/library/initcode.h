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

#include <nlohmann/json.hpp>

#include "gfxemit.h"

namespace initcode {

bool LoadProgramFile(const std::string& path, std::vector<u32>* words, std::string* error);
// Parses the text form; false with a message on a token that is no word.
bool ParseProgramText(const std::string& text, std::vector<u32>* words, std::string* error);

// One line per instruction up to and including end; a line about what
// cannot be framed or about words left after end.
std::vector<std::string> DisassembleProgram(const std::vector<u32>& words);

// Why a program is not framed up to an end word: empty, an instruction of
// length 0 or one that runs past the last word, no end word ("" when
// framed).
std::string FramingError(const std::vector<u32>& words);

// trovasim disasm FILE. Facts: "program" (the path), "words", "listing"
// (one line per instruction, as DisassembleProgram), "framed" (the words
// frame up to an end word). False with *error when the file cannot be read
// (facts untouched); false with the facts filled and *error saying why
// (FramingError) when the program cannot be framed.
bool Disasm(const std::string& path, nlohmann::json* facts, std::string* error);
std::string DisasmText(const nlohmann::json& facts);

// trovasim exec FILE [--machine M]: loads machine M, opens a library handle
// on its board 0, runs the program (waits give up after a bounded number of
// polls, as the program comes from outside). Facts: "program", "words",
// "board", "board_code", "status" (hex), "status_text", "ok",
// "virtual_time_ns", "mode" and "timing" (the mode records the info opcodes
// filled, when they were), "boards": what the simulated boards now hold
// ({"board", "vga": {misc, sr1, screen_on, cr17, sync_on, cr11, gr6, dac},
// "ramdac": {name, palette}, "icd2061a": [{register, word, hz}]}). False
// with *error when it cannot run (facts untouched); false with the facts
// filled and no error when it did not run to its end without error.
bool Exec(const std::string& path, const std::string& machine, nlohmann::json* facts, std::string* error);
std::string ExecText(const nlohmann::json& facts);

// Writes a program in the text form LoadProgramFile reads: a comment line
// with `title`, then one instruction a line (its words in hex, then its
// disassembly as a comment). False with *error when the file cannot be written.
bool WriteProgramText(const std::string& path, const std::vector<u32>& words, const std::string& title,
                      std::string* error);

}  // namespace initcode
