// Reading a script file as JSON: a syntax error is reported with the file,
// its line and column and the reason ("PATH: parse error at line 4, column
// 5: syntax error while parsing object key - unexpected ','; ...").
#pragma once
#include <fstream>
#include <istream>
#include <string>

#include <nlohmann/json.hpp>

#include "hw/machine.h"

namespace simjson {

// The member key of an object, or an empty array when it has none: what
// value(key, json::array()) gives, without copying the member.
inline const nlohmann::json& Member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNone = nlohmann::json::array();
  const auto it = object.find(key);
  return it == object.end() ? kNone : *it;
}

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

// The same from the file at path: "cannot read PATH" when it does not open.
inline bool ReadFile(const std::string& path, nlohmann::json* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  return ParseFile(path, in, out, error);
}

}  // namespace simjson
