// The JSON machine descriptions (machines/*.json): parsing into a
// MachineDesc, and loading one as the current machine.
#include <filesystem>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "hw/glint.h"
#include "hw/machine.h"
#include "hw/ramdac.h"
#include "hw/s3ramdac.h"

namespace hw {

namespace {

// Throws from any depth of the parsers. ParseMachineJson and ParseKnobsJson catch it and return
// false with the text, so the helpers between them need no error results.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

constexpr u32 kMaxBiosFile = 16u << 20;
constexpr u32 kMaxDescriptionFile = 16u << 20;

}  // namespace

// ---- JSON ------------------------------------------------------------------

namespace {

using nlohmann::json;

// Builds the path shown in messages: "devices[0]" and "bios" give "devices[0].bios"; an empty
// context gives the bare key.
std::string Where(const std::string& ctx, const std::string& key) { return ctx.empty() ? key : ctx + "." + key; }

// Turns a misspelt key into an error instead of a silently ignored setting. It also proves that j
// is an object, so the parsers call it before they look up keys. A new key must be added to the
// caller's list as well as read.
void OnlyKeys(const json& j, const std::string& ctx, std::initializer_list<const char*> keys) {
  if (!j.is_object()) Fail(ctx + ": expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) Fail(Where(ctx, it.key()) + ": unknown key");
  }
}

// Accepts a JSON integer or a string holding one, and refuses fractions, booleans and null. max is
// inclusive, and callers rely on it when they cast the result to a narrower type.
u64 Number(const json& v, const std::string& ctx, u64 max) {
  u64 n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<u64>();
  } else if (v.is_number_integer()) {
    // The library also reports unsigned values as integers, so the unsigned branch has to come
    // first; what arrives here is a signed value.
    if (v.get<i64>() < 0) Fail(ctx + ": negative number");
    n = static_cast<u64>(v.get<i64>());
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    size_t used = 0;
    try {
      // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is octal, 8.
      n = std::stoull(s, &used, 0);
    } catch (const std::exception&) {
      Fail(ctx + ": not a number: \"" + s + "\"");
    }
    // stoull stops at the first character it cannot use, so "12abc" gives used 2 of 5 and is
    // refused. It would also turn "-1" into a huge positive number, hence the test of the sign.
    if (used != s.size() || s.empty() || s[0] == '-') Fail(ctx + ": not a number: \"" + s + "\"");
  } else {
    Fail(ctx + ": expected a whole number");
  }
  if (n > max) Fail(ctx + ": number too large");
  return n;
}

// Reads an optional number. The default max is the largest value of T, 0xFF for u8 and 0xFFFF for
// u16. An absent key returns def without a range check; a key that is present but malformed is an
// error, not a default.
template <class T>
T Get(const json& j, const char* key, const std::string& ctx, T def, u64 max = ~u64(0) >> (64 - 8 * sizeof(T))) {
  auto it = j.find(key);
  if (it == j.end()) return def;
  return static_cast<T>(Number(*it, Where(ctx, key), max));
}

// Strict on type: 1 or "true" is refused, not converted.
bool GetBool(const json& j, const char* key, const std::string& ctx, bool def) {
  auto it = j.find(key);
  if (it == j.end()) return def;
  if (!it->is_boolean()) Fail(Where(ctx, key) + ": expected true or false");
  return it->get<bool>();
}

std::string GetString(const json& j, const char* key, const std::string& ctx, const std::string& def = "") {
  auto it = j.find(key);
  if (it == j.end()) return def;
  if (!it->is_string()) Fail(Where(ctx, key) + ": expected a string");
  return it->get<std::string>();
}

// Entries go through Number, so 85 and "0x55" are the same byte. A message names the array, not
// the position in it.
std::vector<u8> Bytes(const json& v, const std::string& ctx) {
  if (!v.is_array()) Fail(ctx + ": expected an array of bytes");
  std::vector<u8> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(static_cast<u8>(Number(v[i], ctx, 0xFF)));
  return out;
}

// White space is removed before the digits are paired, so "00 FF" and "00FF" both give two bytes.
std::vector<u8> HexBytes(const std::string& s, const std::string& ctx) {
  std::vector<u8> out;
  std::string digits;
  for (char c : s)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) Fail(ctx + ": odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Tested before stoul, which would accept a pair such as "+1" and would stop quietly at the g
    // of "1g".
    if (!isxdigit(static_cast<unsigned char>(digits[i])) || !isxdigit(static_cast<unsigned char>(digits[i + 1])))
      Fail(ctx + ": not a hex digit");
    out.push_back(static_cast<u8>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Reads the size from base with the suffix _mb, _kb or _bytes. Without any of them the result is
// 0, which BuildDevice takes as no such memory.
u32 MemorySize(const json& j, const std::string& base, const std::string& ctx) {
  u32 bytes = 0;
  int given = 0;
  if (j.contains(base + "_mb")) {
    // 4095 is the largest count of megabytes that fits 32 bits: 4095 << 20 is 0xFFF00000. The
    // shift is done in 64 bits before the cast. The limit for kilobytes follows the same rule.
    bytes = static_cast<u32>(Number(j[base + "_mb"], Where(ctx, base + "_mb"), 4095) << 20);
    ++given;
  }
  if (j.contains(base + "_kb")) {
    bytes = static_cast<u32>(Number(j[base + "_kb"], Where(ctx, base + "_kb"), 4194303) << 10);
    ++given;
  }
  if (j.contains(base + "_bytes")) {
    bytes = static_cast<u32>(Number(j[base + "_bytes"], Where(ctx, base + "_bytes"), 0xFFFFFFFFu));
    ++given;
  }
  // Two units are refused even when they describe the same size.
  if (given > 1) Fail(Where(ctx, base) + ": give the size once");
  return bytes;
}

Monitor ParseMonitor(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"name", "edid", "edid_hex", "present"});
  Monitor m;
  m.present = GetBool(j, "present", ctx, true);
  m.name = GetString(j, "name", ctx);
  if (j.contains("edid")) m.edid = Bytes(j["edid"], Where(ctx, "edid"));
  // Read after "edid", so the hex form wins when both are given.
  if (j.contains("edid_hex")) m.edid = HexBytes(GetString(j, "edid_hex", ctx), Where(ctx, "edid_hex"));
  return m;
}

// Compares with the names BoardKindName returns. A new kind has to be added to this list before a
// description can use it.
BoardKind ParseKind(const std::string& s, const std::string& ctx) {
  for (BoardKind k : {BoardKind::kGeneric, BoardKind::kVga, BoardKind::kGlint, BoardKind::kS3})
    if (s == BoardKindName(k)) return k;
  Fail(ctx + ": unknown kind \"" + s + "\"");
}

// Returns plain byte addresses, with 0 for a missing end; the caller packs them into the bridge's
// register format.
std::pair<u32, u32> Window(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"base", "limit"});
  u32 base = Get<u32>(j, "base", ctx, 0);
  u32 limit = Get<u32>(j, "limit", ctx, 0);
  return {base, limit};
}

// Fills a FunctionDesc and checks types and number ranges. Whether the values fit together, such
// as duplicate BARs or odd sizes, is checked later by SetupFunction.
FunctionDesc ParseFunction(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx,
           {"function", "vendor", "device_id", "class", "revision", "header_type", "command", "status",
            "interrupt_line", "interrupt_pin", "subsystem_vendor", "subsystem_id", "bars", "rom", "capabilities",
            "cap_ptr", "bridge", "config"});
  FunctionDesc f;
  f.function = Get<u8>(j, "function", ctx, 0, 7);
  f.vendor = Get<u16>(j, "vendor", ctx, 0xFFFF);
  f.device_id = Get<u16>(j, "device_id", ctx, 0xFFFF);
  // Limited to 24 bits, because SetupFunction shifts the class left by 8 to share a dword with the
  // revision.
  f.class_code = Get<u32>(j, "class", ctx, 0, 0xFFFFFF);
  f.revision = Get<u8>(j, "revision", ctx, 0);
  // Stored only when present, so that -1 keeps its meaning of "derive it". The status, the
  // capability pointer and a capability's next are handled the same way.
  if (j.contains("header_type")) f.header_type = Get<u8>(j, "header_type", ctx, 0);
  f.command = Get<u16>(j, "command", ctx, 0);
  if (j.contains("status")) f.status = Get<u16>(j, "status", ctx, 0);
  f.interrupt_line = Get<u8>(j, "interrupt_line", ctx, 0);
  f.interrupt_pin = Get<u8>(j, "interrupt_pin", ctx, 0);
  f.subsystem_vendor = Get<u16>(j, "subsystem_vendor", ctx, 0);
  f.subsystem_id = Get<u16>(j, "subsystem_id", ctx, 0);
  if (j.contains("bars")) {
    const json& bars = j["bars"];
    if (!bars.is_array()) Fail(Where(ctx, "bars") + ": expected an array");
    for (size_t i = 0; i < bars.size(); ++i) {
      std::string c = Where(ctx, "bars[" + std::to_string(i) + "]");
      OnlyKeys(bars[i], c, {"index", "size", "value", "io", "prefetchable", "region"});
      BarDesc b;
      // Without an index the BAR takes its position in the array: the third entry is BAR 2. A list
      // that skips a BAR needs explicit indexes after the gap.
      b.index = Get<u8>(bars[i], "index", c, static_cast<u8>(i), 5);
      b.size = Get<u32>(bars[i], "size", c, 0);
      b.value = Get<u32>(bars[i], "value", c, 0);
      b.io = GetBool(bars[i], "io", c, false);
      b.prefetchable = GetBool(bars[i], "prefetchable", c, false);
      // An I/O BAR gets a register file by default, while a memory BAR without a region has
      // nothing behind it.
      b.region = GetString(bars[i], "region", c, b.io ? "registers" : "");
      f.bars.push_back(b);
    }
  }
  if (j.contains("rom")) {
    const json& r = j["rom"];
    std::string c = Where(ctx, "rom");
    OnlyKeys(r, c, {"size", "value", "enabled"});
    f.rom_size = Get<u32>(r, "size", c, 0);
    // Bit 0 of a ROM BAR is its enable bit: value 0xC0000 with enabled gives 0xC0001. A value that
    // already has the bit stays enabled even if enabled is false.
    f.rom_value = Get<u32>(r, "value", c, 0) | (GetBool(r, "enabled", c, false) ? 1u : 0u);
  }
  if (j.contains("capabilities")) {
    const json& caps = j["capabilities"];
    if (!caps.is_array()) Fail(Where(ctx, "capabilities") + ": expected an array");
    for (size_t i = 0; i < caps.size(); ++i) {
      std::string c = Where(ctx, "capabilities[" + std::to_string(i) + "]");
      OnlyKeys(caps[i], c, {"at", "id", "next", "data"});
      CapDesc cap;
      // A forgotten offset becomes 0, which SetupFunction refuses because it lies below 0x40.
      cap.at = Get<u8>(caps[i], "at", c, 0);
      cap.id = Get<u8>(caps[i], "id", c, 0);
      if (caps[i].contains("next")) cap.next = Get<u8>(caps[i], "next", c, 0);
      if (caps[i].contains("data")) cap.data = Bytes(caps[i]["data"], Where(c, "data"));
      f.caps.push_back(cap);
    }
  }
  if (j.contains("cap_ptr")) f.cap_ptr = Get<u8>(j, "cap_ptr", ctx, 0);
  if (j.contains("bridge")) {
    const json& b = j["bridge"];
    std::string c = Where(ctx, "bridge");
    OnlyKeys(b, c, {"primary", "secondary", "subordinate", "memory", "prefetchable", "memory_window", "prefetch_window"});
    BridgeDesc br;
    br.primary = Get<u8>(b, "primary", c, 0);
    br.secondary = Get<u8>(b, "secondary", c, 0);
    // By default one bus lies behind the bridge: the subordinate number equals the secondary.
    br.subordinate = Get<u8>(b, "subordinate", c, br.secondary);
    if (b.contains("memory")) {
      auto [base, limit] = Window(b["memory"], Where(c, "memory"));
      // Base 0xE0000000 and limit 0xE1FFFFFF are packed as 0xE1F0E000, the base in the low half
      // and the limit in the high half.
      br.memory_window = BridgeDesc::Window(base, limit);
    }
    if (b.contains("prefetchable")) {
      auto [base, limit] = Window(b["prefetchable"], Where(c, "prefetchable"));
      br.prefetch_window = BridgeDesc::Window(base, limit);
    }
    // The value computed so far serves as the default, so a raw window dword overrides base and
    // limit.
    br.memory_window = Get<u32>(b, "memory_window", c, br.memory_window);
    br.prefetch_window = Get<u32>(b, "prefetch_window", c, br.prefetch_window);
    f.bridge = br;
  }
  if (j.contains("config")) {
    const json& cf = j["config"];
    if (!cf.is_array()) Fail(Where(ctx, "config") + ": expected an array");
    for (size_t i = 0; i < cf.size(); ++i) {
      std::string c = Where(ctx, "config[" + std::to_string(i) + "]");
      OnlyKeys(cf[i], c, {"at", "bytes", "wmask"});
      ConfigPatch p;
      p.at = Get<u8>(cf[i], "at", c, 0);
      if (cf[i].contains("bytes")) p.bytes = Bytes(cf[i]["bytes"], Where(c, "bytes"));
      // The mask may be shorter than the bytes, and then covers the first ones; a longer mask is
      // refused when the machine is built.
      if (cf[i].contains("wmask")) p.wmask = Bytes(cf[i]["wmask"], Where(c, "wmask"));
      f.config.push_back(p);
    }
  }
  return f;
}

// Later steps overwrite earlier ones: the fill value, then the listed words, then the serial
// number in words 3 and 4, and last the decision about word 0. Changing this order changes which
// setting wins.
void ParseEeprom(const json& j, DeviceDesc& d, const std::string& ctx) {
  OnlyKeys(j, ctx, {"words", "serial", "checksum", "fill"});
  d.has_eeprom = true;
  u16 fill = Get<u16>(j, "fill", ctx, 0);
  d.eeprom.fill(fill);
  if (j.contains("words")) {
    const json& w = j["words"];
    std::string c = Where(ctx, "words");
    if (w.is_array()) {
      // A shorter array is fine: the remaining words keep the fill value.
      if (w.size() > kEepromWords) Fail(c + ": more than 64 words");
      for (size_t i = 0; i < w.size(); ++i) d.eeprom[i] = static_cast<u16>(Number(w[i], c, 0xFFFF));
    } else if (w.is_object()) {
      for (auto it = w.begin(); it != w.end(); ++it) {
        // The key is wrapped as a JSON string so that Number can read it: "3" and "0x3" name the
        // same word. The limit of 63 keeps the index inside the array.
        u64 idx = Number(json(it.key()), c, kEepromWords - 1);
        d.eeprom[idx] = static_cast<u16>(Number(it.value(), Where(c, it.key()), 0xFFFF));
      }
    } else {
      Fail(c + ": expected an array or an object of index: value");
    }
  }
  if (j.contains("serial")) {
    u32 s = Get<u32>(j, "serial", ctx, 0);
    // The low half comes first: serial 0x12345678 puts 0x5678 in word 3 and 0x1234 in word 4.
    d.eeprom[3] = static_cast<u16>(s);
    d.eeprom[4] = static_cast<u16>(s >> 16);
  }
  d.eeprom_auto_checksum = true;
  if (j.contains("checksum")) {
    const json& c = j["checksum"];
    if (c.is_string() && c.get<std::string>() == "auto") {
      // An explicit "auto" makes BuildDevice compute word 0, even over a word 0 given in the list.
      d.eeprom_auto_checksum = true;
    } else {
      d.eeprom_auto_checksum = false;
      d.eeprom[0] = static_cast<u16>(Number(c, Where(ctx, "checksum"), 0xFFFF));
    }
  } else if (j.contains("words")) {
    // A word 0 given among the words is taken as it is.
    const json& w = j["words"];
    if ((w.is_array() && !w.empty()) || (w.is_object() && w.contains("0"))) d.eeprom_auto_checksum = false;
  }
}

// A BIOS image named by a description: a regular file below the
// description's folder ("" = the current directory), at most kMaxBiosFile
// bytes. The size is checked before anything is read, so a device or a
// pipe is refused instead of read without end.
// Up to size bytes of the file at path, through stdio: a file stream's
// first use sets up the C++ locale, a good part of a boot's host time.
// False when the file cannot be opened; *got: the bytes read.
bool ReadFileBytes(const char* path, void* buffer, size_t size, size_t* got) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  *got = std::fread(buffer, 1, size, f);
  std::fclose(f);
  // A short read still returns true, so callers have to look at *got.
  return true;
}

// Resolves the name to a real path, requires that path to lie below the description's folder, and
// only then checks type and size and reads. The checks must stay ahead of the read.
std::vector<u8> ReadBiosFile(const std::string& name, const std::string& ctx, const std::string& base_dir) {
  namespace fs = std::filesystem;
  const fs::path rel(name);
  // Joining a folder with an absolute path yields the absolute path alone, so such a name would
  // discard the folder.
  if (name.empty() || rel.is_absolute()) Fail(ctx + ": the file must be named relative to the description's folder");
  std::error_code ec;
  const fs::path base = fs::canonical(base_dir.empty() ? fs::path(".") : fs::path(base_dir), ec);
  if (ec) Fail(ctx + ": the description's folder cannot be resolved");
  // Resolves symbolic links and ".." before the comparison, so a link is judged by the place it
  // leads to.
  const fs::path path = fs::weakly_canonical(base / rel, ec);
  if (ec) Fail(ctx + ": cannot resolve " + name);
  // Compares whole path components. With base /m, the file /m/roms/a.bin becomes roms/a.bin, while
  // /m2/a.bin becomes ../m2/a.bin and is refused.
  const fs::path inside = path.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") Fail(ctx + ": " + name + " is outside the description's folder");
  if (!fs::is_regular_file(path, ec)) Fail(ctx + ": " + name + " is not a regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) Fail(ctx + ": cannot read " + name);
  if (size > kMaxBiosFile) Fail(ctx + ": image larger than 16 MB");
  std::vector<u8> img(static_cast<size_t>(size));
  size_t got = 0;
  if (!ReadFileBytes(path.c_str(), img.data(), img.size(), &got)) Fail(ctx + ": cannot read " + name);
  // Fewer bytes than file_size reported means the file shrank in between; the rest of img would be
  // zeros.
  if (got != size) Fail(ctx + ": " + name + " changed while it was read");
  return img;
}

std::vector<u8> ParseBios(const json& j, const std::string& ctx, const std::string& base_dir) {
  OnlyKeys(j, ctx, {"file", "size", "patches"});
  if (j.contains("file")) {
    if (j.contains("size") || j.contains("patches")) Fail(ctx + ": a file or a generated image, not both");
    return ReadBiosFile(GetString(j, "file", ctx), ctx, base_dir);
  }
  // A generated image is 32 KB unless a size is given.
  u32 size = Get<u32>(j, "size", ctx, 0x8000, 16u << 20);
  std::vector<std::pair<u32, std::vector<u8>>> patches;
  if (j.contains("patches")) {
    const json& ps = j["patches"];
    if (!ps.is_array()) Fail(Where(ctx, "patches") + ": expected an array");
    for (size_t i = 0; i < ps.size(); ++i) {
      std::string c = Where(ctx, "patches[" + std::to_string(i) + "]");
      OnlyKeys(ps[i], c, {"at", "text", "bytes", "u16"});
      u32 at = Get<u32>(ps[i], "at", c, 0);
      // One patch may combine all three forms. They are joined as text, bytes, u16, whatever their
      // order in the JSON: "AB" with u16 0x1234 gives 41 42 34 12. No terminating zero is added to
      // the text.
      std::vector<u8> bytes;
      if (ps[i].contains("text")) {
        std::string t = GetString(ps[i], "text", c);
        bytes.assign(t.begin(), t.end());
      }
      if (ps[i].contains("bytes")) {
        std::vector<u8> b = Bytes(ps[i]["bytes"], Where(c, "bytes"));
        bytes.insert(bytes.end(), b.begin(), b.end());
      }
      if (ps[i].contains("u16")) {
        u16 v = Get<u16>(ps[i], "u16", c, 0);
        bytes.push_back(static_cast<u8>(v));
        bytes.push_back(static_cast<u8>(v >> 8));
      }
      // The last byte belongs to the checksum, hence >= and not >. In a 0x8000 image a single byte
      // fits at 0x7FFE but not at 0x7FFF. Adding in 64 bits keeps a large offset from wrapping.
      if (u64(at) + bytes.size() >= size) Fail(c + ": outside the image");
      patches.emplace_back(at, std::move(bytes));
    }
  }
  return MakeBiosImage(size, patches);
}

S3Desc ParseS3(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"cr", "sr", "eeprom", "sense", "locks", "glint"});
  S3Desc s;
  // Both register lists share one loop, and the first letter of the key picks the target, so a
  // third list would need a different test.
  for (const char* file : {"cr", "sr"}) {
    if (!j.contains(file)) continue;
    const json& regs = j[file];
    std::string c = Where(ctx, file);
    if (!regs.is_object()) Fail(c + ": expected an object of \"index\": value");
    // The library's default object is sorted by key text, so pairs are stored with "10" before
    // "2", not in the order of the file.
    for (auto it = regs.begin(); it != regs.end(); ++it) {
      u8 index = static_cast<u8>(Number(json(it.key()), c, 0xFF));
      u8 value = static_cast<u8>(Number(it.value(), c + "." + it.key(), 0xFF));
      (file[0] == 'c' ? s.cr : s.sr).emplace_back(index, value);
    }
  }
  s.eeprom = GetString(j, "eeprom", ctx, "93c46");
  if (s.eeprom != "93c46" && s.eeprom != "93c56" && s.eeprom != "i2c")
    Fail(Where(ctx, "eeprom") + ": expected 93c46, 93c56 or i2c");
  // Written as the number 0 or 1; true and false are refused here, unlike for locks. Without the
  // key the default of S3Desc stands.
  if (j.contains("sense")) s.sense = Number(j["sense"], Where(ctx, "sense"), 1) != 0;
  if (j.contains("locks")) {
    if (!j["locks"].is_boolean()) Fail(Where(ctx, "locks") + ": expected true or false");
    s.locks = j["locks"].get<bool>();
  }
  if (j.contains("glint")) {
    const json& g = j["glint"];
    std::string c = Where(ctx, "glint");
    if (!g.is_object()) Fail(c + ": expected an object");
    OnlyKeys(g, c, {"device_id", "revision", "control", "localbuffer", "framebuffer", "localbuffer_mb", "framebuffer_mb"});
    S3GlintHalf half;
    if (g.contains("device_id")) half.device_id = static_cast<u16>(Number(g["device_id"], Where(c, "device_id"), 0xFFFF));
    if (g.contains("revision")) half.revision = static_cast<u8>(Number(g["revision"], Where(c, "revision"), 0xFF));
    // The target is picked by the first letter of the key: c, l or f. Keys that are absent keep
    // the defaults of S3GlintHalf.
    for (const char* bar : {"control", "localbuffer", "framebuffer"})
      if (g.contains(bar)) {
        u32 v = static_cast<u32>(Number(g[bar], Where(c, bar), 0xFFFFFFFFu));
        (bar[0] == 'c' ? half.control : bar[0] == 'l' ? half.localbuffer : half.framebuffer) = v;
      }
    for (const char* mb : {"localbuffer_mb", "framebuffer_mb"})
      if (g.contains(mb)) {
        // At most 32 MB, so v << 20 reaches 0x02000000 at most and cannot overflow.
        u32 v = static_cast<u32>(Number(g[mb], Where(c, mb), 32));
        if (v == 0) Fail(Where(c, mb) + ": at least 1 MB");
        (mb[0] == 'l' ? half.localbuffer_bytes : half.framebuffer_bytes) = v << 20;
      }
    s.glint = half;
  }
  return s;
}

// The knobs j names, over the ones of base.
ChipKnobs ParseKnobs(const json& j, const std::string& ctx, const ChipKnobs& base = {}) {
  if (!j.is_object()) Fail(ctx + ": expected an object");
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!detail::IsKnobName(it.key())) Fail(Where(ctx, it.key()) + ": unknown knob");
  // Works on a copy, so an error part way leaves the caller's knobs as they were, and knobs that j
  // does not name keep the base value.
  ChipKnobs k = base;
  auto number = [&](const char* key, u64 max) { return static_cast<u32>(Number(j[key], Where(ctx, key), max)); };
  // Pairs each key with the field it fills. The first entry spells out std::pair and so sets the
  // element type of the list; a field of another type needs its own statement, as lb_banks and
  // dma_polls have.
  for (auto [key, field] : {std::pair{"strap", &k.strap}, {"fifo", &k.fifo}, {"lbctl", &k.lbctl}, {"fbctl", &k.fbctl},
                            {"retrace_hz", &k.retrace_hz}})
    if (j.contains(key)) *field = number(key, 0xFFFFFFFFu);
  if (j.contains("lb_banks")) {
    k.lb_banks = number("lb_banks", 2);
    // Number already refuses values above 2; this test catches 0.
    if (k.lb_banks != 1 && k.lb_banks != 2) Fail(Where(ctx, "lb_banks") + ": 1 or 2");
  }
  // Checks the merged result, so a zero that came in with base is refused as well.
  if (k.retrace_hz && !*k.retrace_hz) Fail(Where(ctx, "retrace_hz") + ": not 0");
  if (j.contains("dma_polls")) k.dma_polls = number("dma_polls", 0xFFFFFFFFu);
  for (auto [key, field] : {std::pair{"never_ready", &k.never_ready}, {"block_fill_restricted", &k.block_fill_restricted},
                            {"no_write_mask", &k.no_write_mask}, {"dma_stall", &k.dma_stall}, {"no_irq", &k.no_irq},
                            {"stale_dma", &k.stale_dma}})
    if (j.contains(key)) {
      if (!j[key].is_boolean()) Fail(Where(ctx, key) + ": expected true or false");
      *field = j[key].get<bool>();
    }
  return k;
}

DeviceDesc ParseDevice(const json& j, const std::string& ctx, const std::string& base_dir) {
  OnlyKeys(j, ctx,
           {"name", "kind", "bus", "device", "functions", "chips", "knobs", "ramdac", "clock", "framebuffer_mb",
            "framebuffer_kb", "framebuffer_bytes", "localbuffer_mb", "localbuffer_kb", "localbuffer_bytes", "eeprom",
            "bios", "monitor", "ports", "owner", "s3"});
  DeviceDesc d;
  // An unnamed device is called by its path, such as "devices[0]", so that errors raised while
  // building still point to it.
  d.name = GetString(j, "name", ctx, ctx);
  d.kind = ParseKind(GetString(j, "kind", ctx, "generic"), Where(ctx, "kind"));
  d.bus = Get<u8>(j, "bus", ctx, 0);
  d.device = Get<u8>(j, "device", ctx, 0, 31);
  // The key is required, but an empty array passes here and is refused by BuildDevice.
  if (!j.contains("functions") || !j["functions"].is_array()) Fail(Where(ctx, "functions") + ": expected an array");
  for (size_t i = 0; i < j["functions"].size(); ++i)
    d.functions.push_back(ParseFunction(j["functions"][i], Where(ctx, "functions[" + std::to_string(i) + "]")));
  if (j.contains("chips")) {
    if (!j["chips"].is_array()) Fail(Where(ctx, "chips") + ": expected an array of names");
    for (size_t i = 0; i < j["chips"].size(); ++i) {
      const json& c = j["chips"][i];
      if (!c.is_string()) Fail(Where(ctx, "chips") + ": expected an array of names");
      const std::string name = c.get<std::string>();
      // A knob name is told apart when the machine is built.
      if (!IsGlintChipName(name) && !detail::IsKnobName(name) && name.find('=') == std::string::npos)
        Fail(Where(ctx, "chips[" + std::to_string(i) + "]") + ": unknown chip \"" + name +
             "\" (docs/machine-files.md lists the names)");
      d.chips.push_back(name);
    }
  }
  if (j.contains("knobs")) d.knobs = ParseKnobs(j["knobs"], Where(ctx, "knobs"));
  d.ramdac = GetString(j, "ramdac", ctx);
  // Names from both the GLINT and the S3 lists are accepted for any kind of device; an empty name
  // means none was given.
  if (!d.ramdac.empty() && !IsGlintRamdacName(d.ramdac) && !IsS3RamdacName(d.ramdac))
    Fail(Where(ctx, "ramdac") + ": unknown RAMDAC \"" + d.ramdac + "\" (docs/machine-files.md lists the names)");
  d.owner = GetString(j, "owner", ctx);
  d.clock = GetString(j, "clock", ctx);
  d.framebuffer_bytes = MemorySize(j, "framebuffer", ctx);
  d.localbuffer_bytes = MemorySize(j, "localbuffer", ctx);
  if (j.contains("eeprom")) ParseEeprom(j["eeprom"], d, Where(ctx, "eeprom"));
  if (j.contains("bios")) d.bios = ParseBios(j["bios"], Where(ctx, "bios"), base_dir);
  if (j.contains("monitor")) d.monitor = ParseMonitor(j["monitor"], Where(ctx, "monitor"));
  if (j.contains("s3")) d.s3 = ParseS3(j["s3"], Where(ctx, "s3"));
  if (j.contains("ports")) {
    const json& ps = j["ports"];
    std::string c = Where(ctx, "ports");
    if (!ps.is_array()) Fail(c + ": expected an array of [first, count]");
    std::vector<std::pair<u32, u32>> v;
    for (const json& p : ps) {
      if (!p.is_array() || p.size() != 2) Fail(c + ": expected an array of [first, count]");
      // A count may be 0x10000, so [0, 65536] claims the whole port space. BuildDevice refuses a
      // range that runs past its end.
      v.emplace_back(static_cast<u32>(Number(p[0], c, 0xFFFF)), static_cast<u32>(Number(p[1], c, 0x10000)));
    }
    // Set even for an empty array. That differs from leaving the key out, which gives an S3 board
    // its default ports.
    d.ports = v;
  }
  return d;
}

RegistrySeed ParseSeed(const json& j, const std::string& ctx) {
  OnlyKeys(j, ctx, {"key", "name", "dword", "string", "binary", "multi_string"});
  RegistrySeed s;
  s.key = GetString(j, "key", ctx);
  s.name = GetString(j, "name", ctx);
  // contains returns a bool, so the sum is the number of value kinds given. The final else below
  // relies on exactly one being present.
  int kinds = j.contains("dword") + j.contains("string") + j.contains("binary") + j.contains("multi_string");
  if (kinds != 1) Fail(ctx + ": give exactly one of dword, string, binary, multi_string");
  if (j.contains("dword")) {
    s.type = RegistrySeed::kDword;
    s.dword = Get<u32>(j, "dword", ctx, 0);
  } else if (j.contains("string")) {
    s.type = RegistrySeed::kString;
    s.string = GetString(j, "string", ctx);
  } else if (j.contains("binary")) {
    s.type = RegistrySeed::kBinary;
    s.binary = Bytes(j["binary"], Where(ctx, "binary"));
  } else {
    s.type = RegistrySeed::kMultiString;
    if (!j["multi_string"].is_array()) Fail(Where(ctx, "multi_string") + ": expected an array of strings");
    for (const json& t : j["multi_string"]) {
      if (!t.is_string()) Fail(Where(ctx, "multi_string") + ": expected an array of strings");
      s.strings.push_back(t.get<std::string>());
    }
  }
  return s;
}

}  // namespace

// *out is both the starting point and the result. It is assigned after ParseKnobs has returned, so
// a failure does not touch it.
bool ParseKnobsJson(const std::string& text, ChipKnobs* out, std::string* error) {
  try {
    *out = ParseKnobs(json::parse(text), "knobs", *out);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = JsonErrorText(e.what());
    return false;
  }
}


bool ParseMachineJson(const std::string& text, MachineDesc* out, std::string* error, const std::string& base_dir) {
  try {
    json j = json::parse(text);
    OnlyKeys(j, "machine", {"name", "ram", "buses", "devices", "monitor", "registry", "cpu"});
    // Filled locally and moved to *out at the end, so a failed parse leaves the caller's
    // description unchanged.
    MachineDesc d;
    // Here "machine" is the context for messages, not a default: without the key the name stays
    // empty.
    d.name = GetString(j, "name", "machine");
    if (j.contains("ram")) {
      const json& r = j["ram"];
      OnlyKeys(r, "ram", {"base", "mb", "kb", "bytes"});
      d.ram_base = Get<u32>(r, "base", "ram", d.ram_base);
      if (r.contains("mb") + r.contains("kb") + r.contains("bytes") > 1) Fail("ram: give the size once");
      // 1024 MB is the same 1 GB limit that Build enforces; the kilobyte form below has the equal
      // limit of 1048576.
      if (r.contains("mb")) d.ram_bytes = static_cast<u32>(Number(r["mb"], "ram.mb", 1024) << 20);
      if (r.contains("kb")) d.ram_bytes = static_cast<u32>(Number(r["kb"], "ram.kb", 1024u << 10) << 10);
      if (r.contains("bytes")) d.ram_bytes = Get<u32>(r, "bytes", "ram", 0);
    }
    if (j.contains("buses")) {
      if (!j["buses"].is_array()) Fail("buses: expected an array");
      // A given list replaces the default of bus 0. The bus of each device is added at build time
      // in any case.
      d.buses.clear();
      for (const json& b : j["buses"]) d.buses.push_back(static_cast<u8>(Number(b, "buses", 255)));
    }
    // A machine without a device has nothing for the drivers to find.
    if (!j.contains("devices")) Fail("devices: missing (a machine has at least one device)");
    {
      if (!j["devices"].is_array()) Fail("devices: expected an array");
      if (j["devices"].empty()) Fail("devices: empty (a machine has at least one device)");
      for (size_t i = 0; i < j["devices"].size(); ++i)
        d.devices.push_back(ParseDevice(j["devices"][i], "devices[" + std::to_string(i) + "]", base_dir));
    }
    if (j.contains("monitor")) d.monitor = ParseMonitor(j["monitor"], "monitor");
    if (j.contains("cpu")) {
      const json& c = j["cpu"];
      OnlyKeys(c, "cpu", {"family", "model", "cpuid"});
      MachineDesc::CpuDesc cpu;
      // Family and model are limited to 15, the range of the four-bit fields in the CPUID
      // signature.
      cpu.family = Get<u32>(c, "family", "cpu", cpu.family, 15);
      cpu.model = Get<u32>(c, "model", "cpu", cpu.model, 15);
      cpu.cpuid = GetBool(c, "cpuid", "cpu", true);
      d.cpu = cpu;
    }
    if (j.contains("registry")) {
      if (!j["registry"].is_array()) Fail("registry: expected an array");
      for (size_t i = 0; i < j["registry"].size(); ++i)
        d.registry.push_back(ParseSeed(j["registry"][i], "registry[" + std::to_string(i) + "]"));
    }
    *out = std::move(d);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = JsonErrorText(e.what());
    return false;
  }
}

std::string JsonErrorText(const std::string& what) {
  std::string s = what;
  if (s.rfind("[json.exception.", 0) == 0) {
    const size_t end = s.find("] ");
    if (end != std::string::npos) s.erase(0, end + 2);
  }
  return s;
}

bool LoadMachineJson(const std::string& text, std::string* error, const std::string& base_dir) {
  MachineDesc d;
  if (!ParseMachineJson(text, &d, error, base_dir)) {
    // A parse error never reaches BuildMachine, so the old machine has to be replaced here to keep
    // the promise of an empty machine after a failure.
    ResetMachine();
    return false;
  }
  return BuildMachine(d, error);
}

bool ParseMachineFile(const std::string& path, MachineDesc* out, std::string* error) {
  namespace fs = std::filesystem;
  // Returns false so that each check can report and leave in one statement; the path goes in front
  // of the message.
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  // Only a regular file of bounded size is read (a device would never end).
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("not a readable regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail("cannot read the file");
  if (size > kMaxDescriptionFile) return fail("description larger than 16 MB");
  std::string text(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (!ReadFileBytes(path.c_str(), text.data(), text.size(), &got)) return fail("cannot read the file");
  // Keeps just the bytes that were read, so no zero padding reaches the parser if the file has
  // shrunk.
  text.resize(got);
  size_t slash = path.find_last_of('/');
  // The folder for BIOS files: "/a/pc.json" gives "/a", "/pc.json" gives "/", and a bare "pc.json"
  // gives "", the current directory.
  std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  std::string err;
  if (!ParseMachineJson(text, out, &err, dir)) return fail(err);
  return true;
}

bool LoadMachineFile(const std::string& path, std::string* error) {
  MachineDesc d;
  if (!ParseMachineFile(path, &d, error)) {
    ResetMachine();
    return false;
  }
  // Build errors are collected separately because they lack the path; errors from ParseMachineFile
  // carry it already.
  std::string err;
  bool ok = BuildMachine(d, &err);
  if (!ok && error) *error = path + ": " + err;
  return ok;
}

}  // namespace hw
