// Reading the 32-bit words of a script step: a JSON number that fits in
// 32 bits (a negative one down to INT32_MIN as its two's complement), or a
// string strtoull reads whole in any base; and the word and byte forms
// the escape payloads take.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace simtools {

inline bool Number(const nlohmann::json& v, uint32_t* out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if (n < INT32_MIN || n > 0xFFFFFFFFll) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.empty()) return false;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
    if (*end || n > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }
  return false;
}

// As Number, but a string may also be a negative number ("-1" is
// 0xFFFFFFFF), in any base after its sign.
inline bool SignedNumber(const nlohmann::json& v, uint32_t* out) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > 0xFFFFFFFFull) return false;
    *out = v.get<uint32_t>();
    return true;
  }
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n < -0x80000000ll || n > 0xFFFFFFFFll) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  if (s.empty()) return false;
  char* end = nullptr;
  const bool neg = s[0] == '-';
  const unsigned long long n = std::strtoull(s.c_str() + (neg ? 1 : 0), &end, 0);
  if (*end || n > 0xFFFFFFFFull) return false;
  *out = neg ? static_cast<uint32_t>(-static_cast<int64_t>(n)) : static_cast<uint32_t>(n);
  return true;
}

// The step's field `name` as a word; otherwise when it is missing or no word.
inline uint32_t Field(const nlohmann::json& s, const char* name, uint32_t otherwise) {
  uint32_t v = otherwise;
  if (s.contains(name)) Number(s[name], &v);
  return v;
}

inline uint32_t FloatBits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Words as the bytes of a payload, in memory order.
inline std::vector<uint8_t> Bytes(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> b(4 * w.size());
  if (!w.empty()) std::memcpy(b.data(), w.data(), b.size());
  return b;
}

}  // namespace simtools
