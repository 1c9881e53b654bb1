// The registry: a tree of keys with typed values under "\Registry", the Rtl
// registry calls over it, and the read-back interface of the simulator.
// Key and value names compare without regard to case and keep the spelling
// they were created with.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "hw/machine.h"
#include "nt/ntint.h"
#include "standins/registry.h"

namespace {

using nt::RegValue;
using nt::detail::u16str;
namespace d = nt::detail;

// Strings sit in data as raw UTF-16 bytes, low byte first, with whatever terminator the writer
// counted in its length; the store itself adds none.
struct Value {
  u16str name;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

// Subkeys are held by pointer, so a Key keeps its address while its siblings come and go in the
// map. The cache of found keys and the query loop hold plain Key pointers and rely on that.
struct Key {
  u16str name;
  std::map<u16str, std::unique_ptr<Key>> subkeys;  // by folded name
  std::vector<Value> values;                       // in creation order

  // The result points into the vector: adding or erasing a value of this key can invalidate it.
  Value* FindValue(const u16str& n) {
    for (Value& v : values)
      if (d::EqualFold(v.name, n)) return &v;
    return nullptr;
  }
  Key* Sub(const u16str& n) const {
    auto it = subkeys.find(d::FoldAll(n));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  Key* AddSub(const u16str& n) {
    // The map makes an empty slot for a new name, which is filled below. An existing key is
    // returned as it is, so a later caller's spelling does not rename it.
    auto& slot = subkeys[d::FoldAll(n)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = n;
    }
    return slot.get();
  }
};

// Made with the standard keys, as after a reset with no machine.
struct Registry : hw::StandInState {
  Key root;  // "\Registry"
  std::vector<nt::RegistryWrite> log;
  // The keys found by full path as a caller spelled it (the drivers ask for
  // the same few keys again and again): a key, once made, stays until the
  // registry is laid out again, which empties this.
  struct SameSpelling {  // a byte comparison: a path is compared whole, once per lookup
    bool operator()(const u16str& a, const u16str& b) const {
      // The sizes are compared first, so memcmp stays inside both strings. Two spellings of one
      // path get an entry each, both pointing at the same Key.
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
    }
  };
  struct Found {
    Key* key;
    // Kept so that a write through the cache can be logged without splitting the path again.
    // "\REGISTRY\\Machine\" gives "\Registry\Machine".
    u16str joined;  // the key's path as JoinPath gives it
  };
  std::unordered_map<u16str, Found, std::hash<u16str>, SameSpelling> found;

  // Layout works on this object alone and does not go through R(), so it can run while the object
  // is still being constructed.
  Registry() { Layout(); }
  void Reset() override { nt::detail::RegistryReset(); }
  // An empty root with the standard keys.
  void Layout();
};

Registry& R() {
  static Registry* r = &hw::StandIns().Get<Registry>(hw::StandIn::kNtRegistry);
  return *r;
}

constexpr uint32_t kMaxValueBytes = 1u << 20;
// Bounds the walk over a query table whose end entry does not turn up.
constexpr size_t kMaxQueryEntries = 4096;
constexpr size_t kMaxPathChars = 32767;

const char16_t kServices[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
const char16_t kControl[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
const char16_t kDeviceMap[] = u"\\Registry\\Machine\\Hardware\\DeviceMap";
const char16_t kUser[] = u"\\Registry\\User\\.Default";

// Components of a full path after "\Registry"; false when the path is not
// below "\Registry".
bool Split(const u16str& path, std::vector<u16str>* parts) {
  // Empty components are skipped, so doubled and trailing backslashes do no harm:
  // "\Registry\\Machine\" gives {"Machine"}. "\Registry" alone succeeds with no parts, which
  // stands for the root.
  parts->clear();
  if (path.empty() || path[0] != u'\\') return false;
  bool first = true;
  for (size_t at = 1; at <= path.size();) {
    size_t end = path.find(u'\\', at);
    if (end == u16str::npos) end = path.size();
    if (end > at) {
      if (first) {
        // The prefix is checked before anything is added, so parts is empty whenever the result is
        // false.
        if (!d::EqualFold(path.substr(at, end - at), u"Registry")) return false;
        first = false;
      } else {
        parts->emplace_back(path, at, end - at);
      }
    }
    at = end + 1;
  }
  // Still true when the path held nothing but backslashes.
  return !first;
}

// Creates nothing. Empty parts give the root, so callers that must not touch the root check for
// that themselves.
Key* Find(const std::vector<u16str>& parts) {
  Key* k = &R().root;
  for (const u16str& p : parts)
    if (!(k = k->Sub(p))) return nullptr;
  return k;
}

u16str JoinPath(const std::vector<u16str>& parts);

// The key found before by full, a path as a caller spelled it (nullptr:
// not looked up yet, or not there then); Remember keeps k for full.
const Registry::Found* Looked(const u16str& full) {
  auto& found = R().found;
  auto it = found.find(full);
  return it == found.end() ? nullptr : &it->second;
}
void Remember(const u16str& full, const std::vector<u16str>& parts, Key* k) {
  // A missing key is not remembered, or it would stay missing after someone created it. An entry
  // already there for this spelling is left alone.
  if (k) R().found.emplace(full, Registry::Found{k, JoinPath(parts)});
}

// Null covers both a malformed path and a missing key; callers that must tell them apart call
// Split and Find themselves.
Key* FindPath(const u16str& path) {
  std::vector<u16str> parts;
  return Split(path, &parts) ? Find(parts) : nullptr;
}

// Makes every missing level and keeps the existing ones. The starting key is a parameter so that
// Layout can pass its own root.
Key* CreateUnder(Key* k, const std::vector<u16str>& parts) {
  for (const u16str& p : parts) k = k->AddSub(p);
  return k;
}

Key* CreateAll(const std::vector<u16str>& parts) { return CreateUnder(&R().root, parts); }

void Registry::Layout() {
  // The cache goes first, because its pointers lead into the tree that the next line destroys.
  found.clear();
  root = Key{};
  root.name = u"Registry";
  // Shared parents such as Machine and System are made by the first path that needs them and
  // reused by the others.
  for (const char16_t* p : {kServices, kControl, kDeviceMap, kUser, u"\\Registry\\Machine\\Software"}) {
    std::vector<u16str> parts;
    if (Split(p, &parts)) CreateUnder(&root, parts);
  }
}

// The key itself, or its last component created when the parent exists.
Key* OpenOrCreateLast(const std::vector<u16str>& parts) {
  // Empty parts find the root here, so the code below has at least one component to take off. With
  // only Services present, "Services\a" is created but "Services\a\b" gives null.
  if (Key* k = Find(parts)) return k;
  std::vector<u16str> parent(parts.begin(), parts.end() - 1);
  Key* p = Find(parent);
  return p ? p->AddSub(parts.back()) : nullptr;
}

// The full path named by a relative-to code and a path, as given (not yet
// checked to lie below "\Registry").
NTSTATUS ResolveFull(ULONG relative_to, PCWSTR path, u16str* full_out) {
  if (relative_to & RTL_REGISTRY_HANDLE) return STATUS_INVALID_PARAMETER;
  // The optional bit does not choose a base key, so it is masked out here; RtlQueryRegistryValues
  // tests it on its own.
  ULONG code = relative_to & ~static_cast<ULONG>(RTL_REGISTRY_OPTIONAL);
  u16str rel = d::FromWide(path, kMaxPathChars);
  u16str full;
  switch (code) {
    case RTL_REGISTRY_ABSOLUTE:
      // Only an absolute path has to be given. With the other codes NULL reads as an empty string
      // and names the base key itself.
      if (!path) return STATUS_INVALID_PARAMETER;
      full = rel;
      break;
    case RTL_REGISTRY_SERVICES: full = kServices; break;
    case RTL_REGISTRY_CONTROL: full = kControl; break;
    case RTL_REGISTRY_DEVICEMAP: full = kDeviceMap; break;
    case RTL_REGISTRY_USER: full = kUser; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  // A separator is put in only when the path does not bring one: "Foo" and "\Foo" under Services
  // both give "...\Services\Foo".
  if (code != RTL_REGISTRY_ABSOLUTE && !rel.empty()) full += (rel[0] == u'\\' ? u"" : u"\\") + rel;
  *full_out = std::move(full);
  return STATUS_SUCCESS;
}

// The same path's components.
NTSTATUS Resolve(ULONG relative_to, PCWSTR path, std::vector<u16str>* parts) {
  u16str full;
  const NTSTATUS s = ResolveFull(relative_to, path, &full);
  if (!NT_SUCCESS(s)) return s;
  // ResolveFull does not check absolute paths, so a path outside "\Registry" is turned down here.
  return Split(full, parts) ? STATUS_SUCCESS : STATUS_OBJECT_PATH_SYNTAX_BAD;
}

// Uses the spelling of the parts as given, not that of the stored keys, so logged paths read as
// the caller wrote them, less the extra backslashes.
u16str JoinPath(const std::vector<u16str>& parts) {
  u16str s = u"\\Registry";
  for (const u16str& p : parts) s += u"\\" + p;
  return s;
}

// Rewriting a value keeps its place in the order and the spelling of its name; only type and data
// change.
void SetValue(Key* k, const u16str& name, uint32_t type, const void* data, uint32_t length) {
  Value* v = k->FindValue(name);
  if (!v) {
    k->values.push_back(Value{name, REG_NONE, {}});
    // Taken after push_back, which may have moved the whole vector.
    v = &k->values.back();
  }
  v->type = type;
  auto p = static_cast<const uint8_t*>(data);
  // Replaces the old bytes entirely. With length 0 data may be null, and the value becomes empty.
  v->data.assign(p, p + length);
}

// Called for the Rtl writes and deletes and for RegWrite. RegistrySet and RegistryDelete do not
// call it, so what a test or the machine seeds set up stays out of the log. A delete is logged
// with REG_NONE and no data.
void LogWrite(const u16str& key_path, const u16str& name, bool deleted, uint32_t type,
              const std::vector<uint8_t>& data) {
  nt::RegistryWrite w;
  w.path = d::Narrow(key_path + u"\\" + name);
  w.deleted = deleted;
  w.value.type = type;
  w.value.data = data;
  R().log.push_back(std::move(w));
}

// Each Rtl call asks this first, before it checks arguments or changes anything, so an injected
// failure leaves the tree as it was.
bool InjectedFailure() { return hw::Faults().ShouldFail(hw::FaultSite::Registry); }

bool IsStringType(ULONG t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// The bytes of a value; an empty value has no storage to copy from.
void CopyValue(void* to, const std::vector<uint8_t>& data, uint32_t bytes) {
  if (bytes) std::memcpy(to, data.data(), bytes);
}

// Stores a value for a direct query entry.
NTSTATUS StoreDirect(PVOID ctx, ULONG type, const std::vector<uint8_t>& data) {
  // Strings go to a UNICODE_STRING, other values of up to four bytes straight to ctx, and longer
  // ones to a buffer that states its size. The caller must have set ctx up for the type that is
  // stored.
  if (!ctx) return STATUS_INVALID_PARAMETER;
  auto length = static_cast<uint32_t>(data.size());
  if (IsStringType(type)) {
    auto* us = static_cast<PUNICODE_STRING>(ctx);
    // An odd last byte is dropped, since it is half a character: 7 bytes count as 6.
    uint32_t bytes = length & ~1u;
    uint32_t text = bytes;
    // Length must not count the terminator. "abc" stored with its NUL has bytes 8 and text 6. Of a
    // multi-string only the last NUL is taken off.
    if (text >= 2 && data[text - 2] == 0 && data[text - 1] == 0) text -= 2;
    // Room for two more bytes must still fit the 16-bit MaximumLength: 0xFFFC + 2 = 0xFFFE.
    if (bytes > 0xFFFC) return STATUS_BUFFER_TOO_SMALL;
    if (!us->Buffer) {
      // A null Buffer asks for one to be allocated. The block comes from the pool and passes to
      // the caller, who frees it with ExFreePool.
      us->Buffer = static_cast<PWSTR>(ExAllocatePool(PagedPool, bytes + 2));
      if (!us->Buffer) return STATUS_NO_MEMORY;
      us->MaximumLength = static_cast<USHORT>(bytes + 2);
    } else if (bytes > us->MaximumLength) {
      // The caller's own buffer must hold the stored terminator too, so "abc" with its NUL needs 8
      // bytes, not 6.
      return STATUS_BUFFER_TOO_SMALL;
    }
    CopyValue(us->Buffer, data, bytes);
    us->Length = static_cast<USHORT>(text);
    // Terminates a string that was stored without a NUL, if there is room. An allocated buffer has
    // that room, as it was made two bytes larger.
    if (text + 2u <= us->MaximumLength) us->Buffer[text / 2] = 0;
    return STATUS_SUCCESS;
  }
  if (length <= sizeof(ULONG)) {
    // A value shorter than a ULONG overwrites only its own bytes; the rest of the caller's
    // variable keeps what it held.
    CopyValue(ctx, data, length);
    return STATUS_SUCCESS;
  }
  // A longer value goes into a buffer that announces its size as a negative
  // first LONG.
  LONG room;
  std::memcpy(&room, ctx, sizeof room);
  // A first LONG of -16 admits up to 16 bytes. The negation is done in 64 bits because the lowest
  // LONG has no positive counterpart. The copy below overwrites this size, so the caller must set
  // it again before reusing the buffer.
  if (room >= 0 || length > static_cast<uint32_t>(-static_cast<int64_t>(room))) return STATUS_BUFFER_TOO_SMALL;
  CopyValue(ctx, data, length);
  return STATUS_SUCCESS;
}

// Hands one value to a query entry: directly, or to its routine (a
// multi-string value part by part unless NOEXPAND).
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& e, PWSTR name, ULONG type, const std::vector<uint8_t>& value,
                 PVOID context) {
  // The direct flag wins over a routine in the same entry.
  if (e.Flags & RTL_QUERY_REGISTRY_DIRECT) return StoreDirect(e.EntryContext, type, value);
  if (!e.QueryRoutine) return STATUS_SUCCESS;
  std::vector<uint8_t> data = value;  // the routine's own copy: it may write values
  // Measured before the two NUL bytes are added, so the routine is told the stored length.
  auto length = static_cast<ULONG>(data.size());
  data.push_back(0);  // a string stored without its NUL still reads as one
  data.push_back(0);
  if (type == REG_MULTI_SZ && !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
    for (ULONG at = 0; at + 2 <= length;) {
      ULONG end = at;
      while (end + 2 <= length && (data[end] | data[end + 1])) end += 2;
      // An empty string ends the list, even if more bytes follow.
      if (end == at) break;
      // Each part is passed as REG_SZ with its NUL counted. "ab", "c" and the closing NUL take 12
      // bytes and give two calls, at 0 with length 6 and at 6 with length 4. If the last part has
      // no NUL of its own, the two added bytes serve as one.
      NTSTATUS s = e.QueryRoutine(name, REG_SZ, data.data() + at, end - at + 2, context, e.EntryContext);
      // The first failure stops the remaining parts and becomes the result of the whole query.
      if (!NT_SUCCESS(s)) return s;
      at = end + 2;
    }
    return STATUS_SUCCESS;
  }
  return e.QueryRoutine(name, type, data.data(), length, context, e.EntryContext);
}

// A length of 0 on a string type means that the length is to be measured. DefaultData must not be
// null, which the caller has checked.
std::vector<uint8_t> DefaultBytes(const RTL_QUERY_REGISTRY_TABLE& e) {
  auto p = static_cast<const uint8_t*>(e.DefaultData);
  ULONG n = e.DefaultLength;
  if (n == 0 && (e.DefaultType == REG_SZ || e.DefaultType == REG_EXPAND_SZ)) {
    auto w = static_cast<const WCHAR*>(e.DefaultData);
    while (n / 2 < kMaxPathChars && w[n / 2]) n += 2;
    // Counts the NUL as well: the default "on" measures 4 and comes to 6 bytes.
    n += 2;
  } else if (n == 0 && e.DefaultType == REG_MULTI_SZ) {
    auto w = static_cast<const WCHAR*>(e.DefaultData);
    while (n / 2 + 1 < kMaxValueBytes / 2 && (w[n / 2] || w[n / 2 + 1])) n += 2;
    // The loop stops before the two NULs that end the list, and this adds them: "a" with its two
    // NULs measures 2 and comes to 6 bytes.
    n += 4;
  }
  n = std::min<ULONG>(n, kMaxValueBytes);
  return std::vector<uint8_t>(p, p + n);
}

// Query routines take a writable, NUL-terminated name, so they get this copy and not the stored
// one.
std::vector<WCHAR> WideBuffer(const u16str& s) {
  std::vector<WCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

}  // namespace

// ---- Rtl calls -----------------------------------------------------------------

PLAT_API NTSTATUS RtlQueryRegistryValues(ULONG relative_to, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table,
                                         PVOID context, PVOID /*environment*/) {
  if (InjectedFailure()) return STATUS_INSUFFICIENT_RESOURCES;
  if (!table) return STATUS_INVALID_PARAMETER;
  u16str full;
  NTSTATUS s = ResolveFull(relative_to, path, &full);
  if (!NT_SUCCESS(s)) return s;
  // The base key's components, split when first needed (a path found before
  // lies below "\Registry").
  std::vector<u16str> base;
  bool split = false;
  // With a cached key the path is split only if an entry moves to a subkey, deletes a value, or
  // finds the key missing.
  auto base_parts = [&]() -> const std::vector<u16str>& {
    if (!split) split = Split(full, &base);
    return base;
  };
  Key* base_key = nullptr;
  if (const Registry::Found* f = Looked(full)) {
    base_key = f->key;
  } else {
    if (!Split(full, &base)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    split = true;
    base_key = Find(base);
    // Does nothing when base_key is null, so the next query looks again.
    Remember(full, base, base_key);
  }
  const bool optional = relative_to & RTL_REGISTRY_OPTIONAL;
  // With the optional flag a missing key is treated as an empty one, and the entries can still
  // deliver their defaults.
  if (!base_key && !optional) return STATUS_OBJECT_NAME_NOT_FOUND;

  // A key missing is looked up again for every entry: a routine may write
  // values (and so make it). A key found stays (keys are never deleted).
  std::vector<u16str> cur;  // the components of the entry's key, when not the base
  // Tells whether base or cur holds the components of the current key, for repeated lookups and
  // for the log.
  bool at_base = true;
  Key* cur_key = base_key;
  for (size_t i = 0; i < kMaxQueryEntries; ++i) {
    const RTL_QUERY_REGISTRY_TABLE& e = table[i];
    // An entry with neither routine nor name ends the table; this is the normal way out.
    if (!e.QueryRoutine && !e.Name) return STATUS_SUCCESS;
    if (e.Flags & RTL_QUERY_REGISTRY_TOPKEY) {
      at_base = true;
      cur_key = base_key;
    }
    if (e.Flags & RTL_QUERY_REGISTRY_SUBKEY) {
      // A subkey is taken from the base key, not from the previous subkey: entries "A" and then
      // "B" read base\A and base\B.
      cur = base_parts();
      at_base = false;
      if (e.Name) {
        std::vector<u16str> sub;
        // The prefix is there only because Split asks for it and strips it again; a name such as
        // "A\B" adds two components.
        if (!Split(u"\\Registry\\" + d::FromWide(e.Name, kMaxPathChars), &sub)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
        cur.insert(cur.end(), sub.begin(), sub.end());
      }
      cur_key = Find(cur);
      if (!cur_key && !optional) return STATUS_OBJECT_NAME_NOT_FOUND;
      // Without a routine the entry only moves: the entries after it read from this key until
      // another subkey or top-key entry.
      if (!e.QueryRoutine) continue;
    }
    if (!cur_key) cur_key = Find(at_base ? base_parts() : cur);
    Key* k = cur_key;
    // In a subkey entry Name is the name of the key, so the routine gets all values of that key
    // instead of a single one.
    const bool whole_key = !e.Name || (e.Flags & RTL_QUERY_REGISTRY_SUBKEY);
    if (whole_key) {
      if (!e.QueryRoutine) continue;
      // Walks a copy, because the routine may write to this same key and move its values. Values
      // added meanwhile are not delivered.
      std::vector<Value> snapshot = k ? k->values : std::vector<Value>{};
      if (snapshot.empty()) {
        if (e.Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
        if (e.Flags & RTL_QUERY_REGISTRY_NOVALUE) {
          // One call without name or data tells the routine that the key is missing or has no
          // values.
          s = e.QueryRoutine(nullptr, REG_NONE, nullptr, 0, context, e.EntryContext);
          if (!NT_SUCCESS(s)) return s;
        }
        continue;
      }
      for (const Value& v : snapshot) {
        std::vector<WCHAR> name = WideBuffer(v.name);
        s = Deliver(e, name.data(), v.type, v.data, context);
        if (!NT_SUCCESS(s)) return s;
      }
      continue;
    }
    u16str name = d::FromWide(e.Name, kMaxPathChars);
    Value* v = k ? k->FindValue(name) : nullptr;
    if (v) {
      // Deliver copies the data before it calls a routine. After this v may no longer be valid if
      // the routine wrote to the key, so the delete below searches by name again.
      s = Deliver(e, e.Name, v->type, v->data, context);
      if (!NT_SUCCESS(s)) return s;
      // Reached only after a successful delivery, so a value that the routine or the buffer
      // refused is kept.
      if (e.Flags & RTL_QUERY_REGISTRY_DELETE) {
        if (Key* k2 = k) {
          auto& vals = k2->values;
          vals.erase(std::remove_if(vals.begin(), vals.end(), [&](const Value& x) { return d::EqualFold(x.name, name); }),
                     vals.end());
          LogWrite(JoinPath(at_base ? base_parts() : cur), name, true, REG_NONE, {});
        }
      }
    } else if (e.Flags & RTL_QUERY_REGISTRY_REQUIRED) {
      // The required flag is tested before the default, so a default in the same entry is not
      // used.
      return STATUS_OBJECT_NAME_NOT_FOUND;
    } else if (e.DefaultType != REG_NONE && e.DefaultData) {
      // Defaults take the same way as stored values, so the direct flag and the splitting of
      // multi-strings apply to them too.
      s = Deliver(e, e.Name, e.DefaultType, DefaultBytes(e), context);
      if (!NT_SUCCESS(s)) return s;
    }
  }
  return STATUS_INVALID_PARAMETER;  // no end entry within reach
}

PLAT_API NTSTATUS RtlWriteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name, ULONG value_type,
                                        PVOID value_data, ULONG value_length) {
  if (InjectedFailure()) return STATUS_INSUFFICIENT_RESOURCES;
  // Null data is accepted with length 0 and stores an empty value.
  if ((!value_data && value_length) || value_length > kMaxValueBytes) return STATUS_INVALID_PARAMETER;
  u16str full;
  NTSTATUS s = ResolveFull(relative_to, path, &full);
  if (!NT_SUCCESS(s)) return s;
  Key* k = nullptr;
  u16str joined;
  if (const Registry::Found* f = Looked(full)) {
    // A query of "\Registry" may have put the root in the cache, so the refusal to write values
    // there is needed on this path as well as below.
    if (f->key == &R().root) return STATUS_ACCESS_DENIED;
    k = f->key;
    joined = f->joined;
  } else {
    std::vector<u16str> parts;
    if (!Split(full, &parts)) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    if (parts.empty()) return STATUS_ACCESS_DENIED;
    k = Find(parts);
    Remember(full, parts, k);
    // Only the last component may be created. A key made here enters the cache at the next call
    // that looks it up.
    if (!k) k = OpenOrCreateLast(parts);
    if (!k) return STATUS_OBJECT_NAME_NOT_FOUND;
    joined = JoinPath(parts);
  }
  u16str name = d::FromWide(value_name, kMaxPathChars);
  SetValue(k, name, value_type, value_data, value_length);
  // Logs the bytes as stored. The lookup cannot come back null, since SetValue has just stored
  // that name.
  LogWrite(joined, name, false, value_type, k->FindValue(name)->data);
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name) {
  if (InjectedFailure()) return STATUS_INSUFFICIENT_RESOURCES;
  std::vector<u16str> parts;
  NTSTATUS s = Resolve(relative_to, path, &parts);
  if (!NT_SUCCESS(s)) return s;
  Key* k = Find(parts);
  if (!k) return STATUS_OBJECT_NAME_NOT_FOUND;
  u16str name = d::FromWide(value_name, kMaxPathChars);
  auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return d::EqualFold(v.name, name); });
  if (it == k->values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  // Only the value goes; its key stays in the tree even when empty, so cached pointers to it
  // remain good.
  k->values.erase(it);
  LogWrite(JoinPath(parts), name, true, REG_NONE, {});
  return STATUS_SUCCESS;
}

PLAT_API NTSTATUS RtlCheckRegistryKey(ULONG relative_to, PWSTR path) {
  if (InjectedFailure()) return STATUS_INSUFFICIENT_RESOURCES;
  std::vector<u16str> parts;
  NTSTATUS s = Resolve(relative_to, path, &parts);
  if (!NT_SUCCESS(s)) return s;
  return Find(parts) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

PLAT_API NTSTATUS RtlCreateRegistryKey(ULONG relative_to, PWSTR path) {
  if (InjectedFailure()) return STATUS_INSUFFICIENT_RESOURCES;
  std::vector<u16str> parts;
  NTSTATUS s = Resolve(relative_to, path, &parts);
  if (!NT_SUCCESS(s)) return s;
  // The root exists already, so creating it succeeds without doing anything.
  if (parts.empty()) return STATUS_SUCCESS;
  return OpenOrCreateLast(parts) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// ---- Read-back and internal access ---------------------------------------------

namespace nt {

uint32_t RegValue::Dword() const {
  uint32_t v = 0;
  // The type is not looked at: fewer than 4 bytes read as 0, and of a longer value the first 4
  // count.
  if (data.size() >= 4) std::memcpy(&v, data.data(), 4);
  return v;
}

// Stops at the first NUL or at the end of the data, so an unterminated string is read in full and
// an odd last byte is ignored.
std::string RegValue::String() const {
  detail::u16str s;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (!c) break;
    s.push_back(c);
  }
  return detail::Narrow(s);
}

std::vector<std::string> RegValue::Strings() const {
  std::vector<std::string> out;
  detail::u16str cur;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c) {
      cur.push_back(c);
      continue;
    }
    // A NUL with nothing before it closes the list: "a", NUL, "b", NUL, NUL gives {"a", "b"}.
    if (cur.empty()) break;
    out.push_back(detail::Narrow(cur));
    cur.clear();
  }
  // Keeps a last string that was stored without its NUL.
  if (!cur.empty()) out.push_back(detail::Narrow(cur));
  return out;
}

RegValue RegValue::FromDword(uint32_t v) {
  RegValue r;
  r.type = REG_DWORD;
  r.data.resize(4);
  std::memcpy(r.data.data(), &v, 4);
  return r;
}

namespace {
// Low byte first and then the NUL: "AB" becomes 41 00 42 00 00 00.
void AppendWide(std::vector<uint8_t>* out, const std::string& s) {
  for (char16_t c : detail::Widen(s)) {
    out->push_back(static_cast<uint8_t>(c & 0xFF));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

// Key path and value name of a value path (split at the last backslash).
bool SplitValuePath(const std::string& value_path, detail::u16str* key, detail::u16str* name) {
  detail::u16str p = detail::Widen(value_path);
  // "\Registry\Machine\Foo\Bar" is value "Bar" of key "\Registry\Machine\Foo"; a trailing
  // backslash gives the empty name. A value whose name contains a backslash cannot be named this
  // way.
  size_t cut = p.rfind(u'\\');
  if (cut == detail::u16str::npos) return false;
  *key = p.substr(0, cut);
  *name = p.substr(cut + 1);
  return true;
}
}  // namespace

RegValue RegValue::FromString(const std::string& s, uint32_t type) {
  RegValue r;
  r.type = type;
  AppendWide(&r.data, s);
  return r;
}

RegValue RegValue::FromBinary(std::vector<uint8_t> bytes) {
  RegValue r;
  r.type = REG_BINARY;
  r.data = std::move(bytes);
  return r;
}

RegValue RegValue::FromStrings(const std::vector<std::string>& parts) {
  RegValue r;
  r.type = REG_MULTI_SZ;
  // Each part brings its own NUL and one more closes the list, so {"a", "b"} takes 10 bytes. An
  // empty part would end the list early when read back.
  for (const std::string& s : parts) AppendWide(&r.data, s);
  r.data.push_back(0);
  r.data.push_back(0);
  return r;
}

std::optional<RegValue> RegistryGet(const std::string& value_path) {
  detail::u16str key, name;
  RegValue v;
  if (!SplitValuePath(value_path, &key, &name) || !detail::RegRead(key, name, &v)) return std::nullopt;
  return v;
}

void RegistrySet(const std::string& value_path, const RegValue& value) {
  detail::u16str key, name;
  std::vector<detail::u16str> parts;
  // A malformed path is dropped without a sign to the caller.
  if (!SplitValuePath(value_path, &key, &name) || !Split(key, &parts)) return;
  // Unlike RtlWriteRegistryValue, this creates every missing key on the way and leaves no entry in
  // the log.
  SetValue(CreateAll(parts), name, value.type, value.data.data(), static_cast<uint32_t>(value.data.size()));
}

bool RegistryDelete(const std::string& value_path) {
  detail::u16str key, name;
  if (!SplitValuePath(value_path, &key, &name)) return false;
  Key* k = FindPath(key);
  if (!k) return false;
  auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return detail::EqualFold(v.name, name); });
  if (it == k->values.end()) return false;
  k->values.erase(it);
  return true;
}

bool RegistryKeyExists(const std::string& key_path) { return FindPath(detail::Widen(key_path)) != nullptr; }

void RegistryCreateKey(const std::string& key_path) { detail::RegCreatePath(detail::Widen(key_path)); }

namespace {
// A key's values come first, in creation order, then its subkeys in the order of their folded
// names. Paths show the subkeys in the spelling they were created with.
void Collect(const Key& k, const std::string& path, bool recursive, std::vector<std::pair<std::string, RegValue>>* out) {
  for (const Value& v : k.values) {
    RegValue r;
    r.type = v.type;
    r.data = v.data;
    out->emplace_back(path + "\\" + detail::Narrow(v.name), std::move(r));
  }
  if (!recursive) return;
  for (const auto& [folded, sub] : k.subkeys) Collect(*sub, path + "\\" + detail::Narrow(sub->name), true, out);
}
}  // namespace

std::vector<std::pair<std::string, RegValue>> RegistryValues(const std::string& key_path, bool recursive) {
  std::vector<std::pair<std::string, RegValue>> out;
  std::vector<detail::u16str> parts;
  if (!Split(detail::Widen(key_path), &parts)) return out;
  if (const Key* k = Find(parts)) Collect(*k, detail::Narrow(JoinPath(parts)), recursive, &out);
  return out;
}

// Refers to the live log: later writes extend it, and clearing it or resetting the registry
// empties it.
const std::vector<RegistryWrite>& RegistryWriteLog() { return R().log; }
void ClearRegistryWriteLog() { R().log.clear(); }

std::string ServiceKeyPath(const std::string& service) { return detail::Narrow(kServices) + "\\" + service; }

namespace detail {

bool RegRead(const u16str& key_path, const u16str& name, RegValue* out) {
  Key* k = FindPath(key_path);
  Value* v = k ? k->FindValue(name) : nullptr;
  // On failure out is left untouched.
  if (!v) return false;
  out->type = v->type;
  out->data = v->data;
  return true;
}

void RegWrite(const u16str& key_path, const u16str& name, uint32_t type, const void* data, uint32_t length) {
  std::vector<u16str> parts;
  if (!Split(key_path, &parts)) return;
  // Missing parents are created too, where a driver's write through the Rtl call would fail.
  Key* k = CreateAll(parts);
  SetValue(k, name, type, data, length);
  LogWrite(JoinPath(parts), name, false, type, k->FindValue(name)->data);
}

void RegCreatePath(const u16str& key_path) {
  std::vector<u16str> parts;
  if (Split(key_path, &parts)) CreateAll(parts);
}

hw::StandInState* MakeRegistryState() { return new Registry; }

void RegistryReset() {
  Registry& r = R();
  // Destroys every Key, so no Key pointer may be kept across a reset; Layout also empties the
  // cache that holds some.
  r.Layout();
  r.log.clear();

  // Seed values of the machine description.
  const hw::Machine* m = hw::CurrentMachineOrNull();
  if (!m) return;
  for (const hw::RegistrySeed& seed : m->registry) {
    std::string key = seed.key;
    // A seed key may be a full path or one relative to Machine: "System\Foo" becomes
    // "\Registry\Machine\System\Foo".
    if (key.rfind("\\Registry\\", 0) != 0 && key.rfind("\\REGISTRY\\", 0) != 0) {
      while (!key.empty() && key[0] == '\\') key.erase(0, 1);
      key = "\\Registry\\Machine\\" + key;
    }
    RegValue v;
    switch (seed.type) {
      case hw::RegistrySeed::kDword: v = RegValue::FromDword(seed.dword); break;
      case hw::RegistrySeed::kString: v = RegValue::FromString(seed.string); break;
      case hw::RegistrySeed::kBinary: v = RegValue::FromBinary(seed.binary); break;
      case hw::RegistrySeed::kMultiString: v = RegValue::FromStrings(seed.strings); break;
    }
    RegistryCreateKey(key);
    // Goes through RegistrySet, which does not log, so the write log is still empty when the reset
    // is done.
    RegistrySet(key + "\\" + seed.name, v);
  }
}

}  // namespace detail
}  // namespace nt
