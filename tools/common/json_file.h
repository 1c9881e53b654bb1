// Reading a script file as JSON: a syntax error is reported with the file,
// its line and column and the reason ("PATH: parse error at line 4, column
// 5: syntax error while parsing object key - unexpected ','; ...").
#pragma once
#include <istream>
#include <string>

#include <nlohmann/json.hpp>

#include "hw/machine.h"

namespace simjson {

inline bool ParseFile(const std::string& path, std::istream& in, nlohmann::json* out, std::string* error,
                      const nlohmann::json::parser_callback_t& keep = nullptr) {
  try {
    *out = nlohmann::json::parse(in, keep);
    return true;
  } catch (const nlohmann::json::exception& e) {
    *error = path + ": " + hw::JsonErrorText(e.what());
    return false;
  }
}

}  // namespace simjson
