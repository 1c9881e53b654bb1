// Registry semantics of the Rtl calls and the read-back interface.
#include <cctype>

#include "nt_fixture.h"

namespace {

// Writes and queries registry values through the Rtl calls and checks them against the nt::
// read-back functions, which look at the same store directly. Most tests work below one service
// key that the fixture creates. A query fills a table whose first entry names the value and its
// destination, and the status, the destination and sometimes the write log are then compared.
// Destinations are often preset to a marker value, so that an untouched variable can be told from
// one that received a default or data. hw::Faults and hw::ResetMachine change the shared state in
// the middle of some tests.
const std::string kService = nt::ServiceKeyPath("trovam");

class RegistryTest : public NtTest {
 protected:
  // The service key has to exist before a test writes below it: a write creates one missing level,
  // so with the parent missing too a write to a Device0 subkey would end in
  // STATUS_OBJECT_NAME_NOT_FOUND.
  void SetUp() override {
    NtTest::SetUp();
    nt::RegistryCreateKey(kService);
  }
  // Reads one DWORD with a single direct entry, which stores the result straight into *v without a
  // callback. The default is always supplied, so a missing value gives def with STATUS_SUCCESS
  // unless the flags say that the value is required. When flags are passed they replace the direct
  // flag, so callers must include it again.
  NTSTATUS QueryDword(ULONG rel, const std::string& path, const std::string& name, ULONG* v, ULONG def,
                      ULONG flags = RTL_QUERY_REGISTRY_DIRECT) {
    W p(path), n(name);
    // The second entry stays zeroed and ends the table; without it the query would run on past the
    // array.
    RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0].Flags = flags;
    t[0].Name = n;
    t[0].EntryContext = v;
    t[0].DefaultType = REG_DWORD;
    t[0].DefaultData = &def;
    t[0].DefaultLength = 4;
    return RtlQueryRegistryValues(rel, p, t, nullptr, nullptr);
  }
  // The counterpart of QueryDword with the same way of addressing a key, so a value can be written
  // through one relative-to code and read through another.
  NTSTATUS WriteDword(ULONG rel, const std::string& path, const std::string& name, ULONG v) {
    W p(path), n(name);
    return RtlWriteRegistryValue(rel, p, n, REG_DWORD, &v, 4);
  }
};

TEST_F(RegistryTest, DwordDirectQueryWithDefaults) {
  ASSERT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, kService, "UseGetAccessRanges", 7), STATUS_SUCCESS);
  ULONG v = 0;
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, kService, "usegetaccessranges", &v, 0), STATUS_SUCCESS);
  EXPECT_EQ(v, 7u);  // names compare without regard to case
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, kService, "GLintIRQ.Enable", &v, 3), STATUS_SUCCESS);
  EXPECT_EQ(v, 3u);  // missing: the default
  // The required flag wins over the default: the same missing value that gave 3 above is now an
  // error.
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, kService, "GLintIRQ.Enable", &v, 3,
                       RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED),
            STATUS_OBJECT_NAME_NOT_FOUND);

  // The same key through the services code.
  EXPECT_EQ(QueryDword(RTL_REGISTRY_SERVICES, "trovam", "UseGetAccessRanges", &v, 0), STATUS_SUCCESS);
  EXPECT_EQ(v, 7u);
}

TEST_F(RegistryTest, MissingKeyIsAnErrorUnlessOptional) {
  const std::string sub = kService + "\\Device4";
  // 99 differs from the default 5, so the checks can tell an untouched variable from one that
  // received the default.
  ULONG v = 99;
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, sub, "X", &v, 5), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(v, 99u);
  // The optional flag turns the missing key into success, and the query then goes on as for a
  // missing value: the default 5 is stored.
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, sub, "X", &v, 5), STATUS_SUCCESS);
  EXPECT_EQ(v, 5u);
  EXPECT_FALSE(nt::RegistryKeyExists(sub));  // reading creates nothing
}

// Each row pairs a relative-to code and a path with the expected status. An absolute path has to
// begin with \Registry: one row lacks the leading backslash, the other names a different root. The
// control and device map rows use an empty path, so they show that these keys exist from the
// start; the value V is missing there and the default makes the query succeed.
TEST_F(RegistryTest, RelativeToCodes) {
  ULONG v = 0;
  struct Case {
    ULONG rel;
    const char* path;
    NTSTATUS status;
  } cases[] = {
      {RTL_REGISTRY_HANDLE, "x", STATUS_INVALID_PARAMETER},  // there are no key handles
      {RTL_REGISTRY_MAXIMUM, "x", STATUS_INVALID_PARAMETER},
      {17, "x", STATUS_INVALID_PARAMETER},
      {3, "x", STATUS_INVALID_PARAMETER},  // the system's version key: not provided
      {RTL_REGISTRY_ABSOLUTE, "Registry\\Machine", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {RTL_REGISTRY_ABSOLUTE, "\\Other\\Key", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {RTL_REGISTRY_CONTROL, "", STATUS_SUCCESS},
      {RTL_REGISTRY_DEVICEMAP, "", STATUS_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryDword(c.rel, c.path, "V", &v, 0), c.status) << c.rel << " " << c.path;
}

TEST_F(RegistryTest, StringDirectQuery) {
  W sz("Monitor.Select"), ignore("Prefere");
  // 16 bytes are the 7 characters of the text and its NUL, 2 bytes each.
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, W(kService), sz, REG_SZ, ignore.p(), 16), STATUS_SUCCESS);
  // "5.35.00.354" stored as 22 bytes without its NUL.
  W ver("Version"), text("5.35.00.354");
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, W(kService), ver, REG_SZ, text.p(), 22), STATUS_SUCCESS);

  // For a direct string the entry context is a UNICODE_STRING: MaximumLength limits the copy and
  // Length is set by the query. No default is given here.
  auto query = [&](PWSTR name, UNICODE_STRING* us) {
    RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    t[0].Name = name;
    t[0].EntryContext = us;
    return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), t, nullptr, nullptr);
  };
  WCHAR buf[20];
  // The filler makes sure that a NUL found behind the text was put there by the query.
  std::fill(std::begin(buf), std::end(buf), 0x7777);
  UNICODE_STRING us{0, sizeof buf, buf};
  ASSERT_EQ(query(sz, &us), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(us), "Prefere");
  EXPECT_EQ(buf[7], 0);
  ASSERT_EQ(query(ver, &us), STATUS_SUCCESS);
  // 11 characters of 2 bytes. The missing NUL in the stored data does not cost the last character,
  // and the 14 left in Length by the query before is replaced.
  EXPECT_EQ(us.Length, 22);
  EXPECT_EQ(Narrow(us), "5.35.00.354");

  // 4 characters are 8 bytes, but the text alone needs 14. The call fails as a whole and leaves
  // Length at 0 instead of cutting the text.
  WCHAR small[4];
  UNICODE_STRING tiny{0, sizeof small, small};
  EXPECT_EQ(query(sz, &tiny), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(tiny.Length, 0);

  UNICODE_STRING alloc{0, 0, nullptr};  // no buffer: one is allocated from pool
  ASSERT_EQ(query(sz, &alloc), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(alloc), "Prefere");
  EXPECT_TRUE(nt::PoolBlockSize(alloc.Buffer));
  // The buffer that the query allocated belongs to the caller, who has to give it back to the
  // pool.
  RtlFreeUnicodeString(&alloc);
}

TEST_F(RegistryTest, LongBinaryDirectNeedsASizedBuffer) {
  std::vector<uint8_t> bytes(60, 0x11);
  W name("Monitor.Timings");
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, W(kService), name, REG_BINARY, bytes.data(), 60),
            STATUS_SUCCESS);
  // A direct value longer than a ULONG that is no string needs a buffer whose first LONG holds its
  // size as a negative number. The struct has 4 + 60 = 64 bytes, so it can hold the 60 bytes of
  // data.
  struct {
    LONG size;
    uint8_t rest[60];
  } buf;
  RTL_QUERY_REGISTRY_TABLE t[2] = {};
  t[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  t[0].Name = name;
  t[0].EntryContext = &buf;
  // 56 bytes are offered for 60. The field is set before each query because it is both the input
  // and the start of the output area.
  buf.size = -56;  // too small
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), t, nullptr, nullptr), STATUS_BUFFER_TOO_SMALL);
  buf.size = 4;  // not a size at all: nothing beyond the first ULONG may be written
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), t, nullptr, nullptr), STATUS_BUFFER_TOO_SMALL);
  buf.size = -64;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), t, nullptr, nullptr), STATUS_SUCCESS);
  // The data starts at the very beginning of the buffer and replaces the size: bytes 0 to 3 land
  // in size and bytes 4 to 59 in rest[0] to rest[55], so this is the last one.
  EXPECT_EQ(buf.rest[55], 0x11);
}

// A value of no bytes (written without a buffer) reads back as nothing: a
// direct DWORD keeps what it held, a direct string becomes empty.
TEST_F(RegistryTest, ZeroLengthValuesReadAsNothing) {
  struct Case {
    const char* name;
    ULONG type;
  } cases[] = {{"GLintDMA.CachedBuffers", REG_DWORD}, {"Empty.Binary", REG_BINARY}, {"Empty.Sz", REG_SZ}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W name(c.name);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, W(kService), name, c.type, nullptr, 0), STATUS_SUCCESS);
    // The read-back functions take the value name as the last part of the path.
    auto v = nt::RegistryGet(kService + "\\" + c.name);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->data.empty());
    RTL_QUERY_REGISTRY_TABLE t[2] = {};
    t[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    t[0].Name = name;
    if (c.type == REG_SZ) {
      WCHAR buf[4] = {0x7777, 0x7777, 0x7777, 0x7777};
      // Length starts at 4 and the buffer is filled, so both checks below fail if the query leaves
      // the string alone.
      UNICODE_STRING us{4, sizeof buf, buf};
      t[0].EntryContext = &us;
      ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), t, nullptr, nullptr), STATUS_SUCCESS);
      EXPECT_EQ(us.Length, 0);
      EXPECT_EQ(buf[0], 0);
    } else {
      ULONG d = 0x12345678;
      t[0].EntryContext = &d;
      ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), t, nullptr, nullptr), STATUS_SUCCESS);
      EXPECT_EQ(d, 0x12345678u);
    }
  }
}

// What one call of Collect received. The data is copied, so it can be looked at after the query
// has returned.
struct Seen {
  std::string name;
  ULONG type;
  std::vector<uint8_t> data;
};

// A query routine that notes each call in the vector passed as the context of the whole query. The
// entry context may point to a status, which is then returned, so that a test can make the routine
// fail at a chosen entry. The name is narrowed one character at a time, which suits plain ASCII
// names; a null name is noted as an empty string.
NTSTATUS Collect(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entry) {
  auto* v = static_cast<std::vector<Seen>*>(context);
  std::string n;
  for (int i = 0; name && name[i]; ++i) n.push_back(static_cast<char>(name[i]));
  auto p = static_cast<uint8_t*>(data);
  v->push_back(Seen{n, type, std::vector<uint8_t>(p, p + length)});
  return entry ? *static_cast<NTSTATUS*>(entry) : STATUS_SUCCESS;
}

TEST_F(RegistryTest, RoutineEntriesSeeEveryValueAndMultiStringParts) {
  nt::RegistrySet(kService + "\\A", nt::RegValue::FromDword(1));
  nt::RegistrySet(kService + "\\B", nt::RegValue::FromStrings({"one", "two"}));
  std::vector<Seen> seen;
  RTL_QUERY_REGISTRY_TABLE all[2] = {};
  all[0].QueryRoutine = Collect;  // no name: every value of the key
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), all, &seen, nullptr), STATUS_SUCCESS);
  // One call for the DWORD in A and one for each of the two strings in B.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "A");
  EXPECT_EQ(seen[0].type, static_cast<ULONG>(REG_DWORD));
  EXPECT_EQ(seen[1].name, "B");
  EXPECT_EQ(seen[1].type, static_cast<ULONG>(REG_SZ));  // one call per part
  EXPECT_EQ(seen[1].data.size(), 8u);                   // "one" and its NUL
  EXPECT_EQ(seen[2].data.size(), 8u);

  seen.clear();
  W b("B");
  NTSTATUS stop = STATUS_INVALID_PARAMETER;
  // Two entries are used and the third ends the table. The second has no name and would report the
  // values of the whole key, so a query that went on after the error would show up as more than
  // one call.
  RTL_QUERY_REGISTRY_TABLE one[3] = {};
  one[0].QueryRoutine = Collect;
  // Without this flag a multi-string is split into one call per part, as above. With it the value
  // arrives in one piece and with its own type.
  one[0].Flags = RTL_QUERY_REGISTRY_NOEXPAND;
  one[0].Name = b;
  one[0].EntryContext = &stop;  // the routine's error ends the query
  one[1].QueryRoutine = Collect;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, W(kService), one, &seen, nullptr), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, static_cast<ULONG>(REG_MULTI_SZ));
  // "one" and "two" with their NULs take 8 bytes each, and the NUL that closes the list takes 2
  // more.
  EXPECT_EQ(seen[0].data.size(), 18u);
}

TEST_F(RegistryTest, WritesCreateOnlyTheLastKey) {
  const std::string tavo = "\\Registry\\Machine\\Software\\Tavo";
  const std::string dd = tavo + "\\DisplayDriver";
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, W(dd)), STATUS_OBJECT_NAME_NOT_FOUND);
  // Two levels are missing here, Tavo and DisplayDriver, and neither a write nor a create call
  // makes more than one. The keys therefore have to be created from the top down.
  EXPECT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, dd, "VersionGfxlib", 0x04002600), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, W(dd)), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, W(tavo)), STATUS_SUCCESS);
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, W(dd)), STATUS_SUCCESS);
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, W(dd)), STATUS_SUCCESS);  // already there
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, W(dd)), STATUS_SUCCESS);
  EXPECT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, dd, "VersionGfxlib", 0x04002600), STATUS_SUCCESS);
  // One missing level is created by a write (a board subkey).
  EXPECT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, kService + "\\Device3", "Z", 1), STATUS_SUCCESS);
  EXPECT_TRUE(nt::RegistryKeyExists(kService + "\\DEVICE3"));

  W name("VersionGfxlib");
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, W(dd), name), STATUS_SUCCESS);
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, W(dd), name), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_FALSE(nt::RegistryGet(dd + "\\VersionGfxlib"));

  const auto& log = nt::RegistryWriteLog();
  // The log holds the two DWORD writes that succeeded and the first delete. The refused write, the
  // second delete and the created keys leave no entry.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, dd + "\\VersionGfxlib");
  EXPECT_EQ(log[0].value.Dword(), 0x04002600u);
  EXPECT_TRUE(log[2].deleted);
}

TEST_F(RegistryTest, InjectedFailures) {
  ULONG v = 0;
  // The write is call 1 and succeeds, the first query is call 2 and fails, and the next query is
  // call 3 and works again: FailAt hits a single call.
  hw::Faults().FailAt(hw::FaultSite::Registry, 2);
  EXPECT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, kService, "A", 5), STATUS_SUCCESS);
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, kService, "A", &v, 9), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(v, 0u);  // a failed call applies no default
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, kService, "A", &v, 9), STATUS_SUCCESS);
  EXPECT_EQ(v, 5u);
  hw::Faults().FailFrom(hw::FaultSite::Registry, 1);
  for (NTSTATUS s : {RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, W(kService)),
                     RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, W(kService)),
                     RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, W(kService), W("A"))})
    EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES);
  // The read-back still works while each Rtl call fails, and the refused delete has left the value
  // in place.
  EXPECT_TRUE(nt::RegistryGet(kService + "\\A"));
}

// Seeds are given in both spellings of a key, relative to \Registry\Machine and absolute, and are
// read back by absolute path.
TEST_F(RegistryTest, MachineSeedsAndReadBack) {
  hw::MachineDesc m;
  hw::RegistrySeed s;
  s.key = "System\\CurrentControlSet\\Services\\trovam\\Device0";
  s.name = "Map.FrameBuffer";
  s.type = hw::RegistrySeed::kDword;
  s.dword = 0xD0000000;
  m.registry.push_back(s);
  // Starts the next seed from scratch, so that no field of the one before is carried over.
  s = {};
  s.key = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\trovam";
  s.name = "ICDInterface.ICDDLLName";
  s.type = hw::RegistrySeed::kString;
  s.string = "trovic";
  m.registry.push_back(s);
  s = {};
  s.key = "System\\CurrentControlSet\\Services\\trovam\\Device0";
  s.name = "Monitor.Timings";
  s.type = hw::RegistrySeed::kBinary;
  s.binary = {1, 2, 3};
  m.registry.push_back(s);
  Build(m);

  auto fb = nt::RegistryGet(kService + "\\Device0\\Map.FrameBuffer");
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->type, static_cast<uint32_t>(REG_DWORD));
  EXPECT_EQ(fb->Dword(), 0xD0000000u);
  auto name = nt::RegistryGet(kService + "\\ICDInterface.ICDDLLName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->String(), "trovic");
  // 6 characters and the NUL, 2 bytes each.
  EXPECT_EQ(name->data.size(), 14u);  // with its NUL
  EXPECT_TRUE(nt::RegistryWriteLog().empty());  // seeds are not writes of a driver

  auto all = nt::RegistryValues(kService);
  ASSERT_EQ(all.size(), 3u);
  // The key's own value comes before those of its subkey, although it was seeded second. With
  // false as the second argument the subkeys are left out, which leaves this one.
  EXPECT_EQ(all[0].first, kService + "\\ICDInterface.ICDDLLName");
  EXPECT_EQ(all[2].first, kService + "\\Device0\\Monitor.Timings");
  EXPECT_EQ(nt::RegistryValues(kService, false).size(), 1u);

  hw::ResetMachine();  // a new machine brings its own registry
  EXPECT_FALSE(nt::RegistryGet(kService + "\\ICDInterface.ICDDLLName"));
  // The fresh registry has the services key but not the service key below it.
  EXPECT_TRUE(nt::RegistryKeyExists("\\Registry\\Machine\\System\\CurrentControlSet\\Services"));
}

// A key is found again by any spelling of its path, before and after it
// was found once; a key made after a query missed it is found; and after
// the registry is laid out again a path found before names nothing until
// it is made again (the keys found are kept by the spelling asked).
TEST_F(RegistryTest, KeysAreFoundByEverySpellingAndNotPastAReset) {
  const std::string sub = kService + "\\Device0";
  ULONG v = 0;
  // This miss comes first on purpose: the write that follows creates the key, and the earlier
  // failure must not hide it.
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, sub, "X", &v, 5), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, sub, "X", 11), STATUS_SUCCESS);
  std::string upper = sub, lower = sub;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The last spelling begins with two backslashes and ends with one, so empty parts of a path have
  // to be skipped.
  for (const std::string& path : {sub, upper, lower, sub, "\\" + upper + "\\"}) {
    // Cleared on each pass, so that the 11 cannot be left over from the spelling before.
    v = 0;
    EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, path, "x", &v, 5), STATUS_SUCCESS) << path;
    EXPECT_EQ(v, 11u) << path;
  }
  EXPECT_EQ(QueryDword(RTL_REGISTRY_SERVICES, "TROVAM\\device0", "X", &v, 5), STATUS_SUCCESS);
  // Writes through the services code and reads by absolute path below: 12 shows that both name one
  // key and not two copies.
  ASSERT_EQ(WriteDword(RTL_REGISTRY_SERVICES, "trovam\\Device0", "X", 12), STATUS_SUCCESS);
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, upper, "X", &v, 5), STATUS_SUCCESS);
  EXPECT_EQ(v, 12u);

  hw::ResetMachine();
  v = 99;
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, sub, "X", &v, 5), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, sub, "X", 13), STATUS_OBJECT_NAME_NOT_FOUND);  // no parent
  // With the parent made again Device0 is the one missing level, which the write creates.
  nt::RegistryCreateKey(kService);
  ASSERT_EQ(WriteDword(RTL_REGISTRY_ABSOLUTE, sub, "X", 14), STATUS_SUCCESS);
  EXPECT_EQ(QueryDword(RTL_REGISTRY_ABSOLUTE, upper, "X", &v, 5), STATUS_SUCCESS);
  EXPECT_EQ(v, 14u);
}

}  // namespace
