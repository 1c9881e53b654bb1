// Registry helpers of the miniport (service key, board subkeys, device key),
// the values it publishes at discovery (hardware information, board name and
// serial number), the driver version values, and a small string toolbox over
// counted strings.
#include <cstring>

#include "trovam.h"

// Global scratch. bRegistrySetTavoInformation clears it and reads the serial number into it, so
// nothing kept here survives that call.
char jBuffer[1024];

namespace {

// Board indexes 0 to 15 have a subkey of their own; T_UnicodeDeviceExtInit maps larger ones to 0.
constexpr ULONG kBoardSubkeys = 16;
// Counted strings hold their sizes in 16 bits. This limit plus a 2 byte NUL is 0xFFFE and still
// fits.
constexpr ULONG kMaxCountedBytes = 0xFFFC;
constexpr ULONG kInfoChars = 100;  // minimum size of the published strings

const char16_t kVersionParentU[] = u"\\Registry\\Machine\\Software\\Tavo";
const char16_t kVersionKeyU[] = u"\\Registry\\Machine\\Software\\Tavo\\DisplayDriver";
const PCWSTR kVersionParent = TavoW(kVersionParentU);
const PCWSTR kVersionKey = TavoW(kVersionKeyU);

// The result points into the context and must not be freed. Its buffer is also used as a plain
// wide string, so the copied path has to end with a NUL.
PCUNICODE_STRING ServicePath(PHW_DEVICE_EXTENSION hwde) {
  if (!hwde || !hwde->pContext || !hwde->pContext->RegistryPathCopy.Buffer) return nullptr;
  return &hwde->pContext->RegistryPathCopy;
}

// A board subkey path or the service path for a selector, and the relative
// code to use with it. The caller frees path when it was allocated.
struct KeyPath {
  // Holds memory for a board path and stays empty for the others, so the destructor can free it in
  // each case. Copying is disabled because two owners would free the same buffer.
  UNICODE_STRING owned{};
  PCWSTR path = nullptr;
  ULONG relative = 0;

  KeyPath() = default;
  KeyPath(const KeyPath&) = delete;
  KeyPath& operator=(const KeyPath&) = delete;
  ~KeyPath() { T_UStrFree(&owned); }

  // The path is valid as long as this object lives. Selectors other than the board and service
  // ones are passed on as the registry routines' own relative code, together with the service
  // path.
  bool Resolve(PHW_DEVICE_EXTENSION hwde, ULONG selector) {
    PCUNICODE_STRING service = ServicePath(hwde);
    if (!service) return false;
    if (selector == TAVO_KEY_BOARD) {
      if (!T_UnicodeDeviceExtInit(hwde, &owned, hwde->pContext->ulCurrentBoard)) return false;
      path = owned.Buffer;
      relative = RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL;
      return true;
    }
    path = service->Buffer;
    relative = (selector == TAVO_KEY_SERVICE ? RTL_REGISTRY_ABSOLUTE : selector) | RTL_REGISTRY_OPTIONAL;
    return true;
  }
};

// Writes a counted string to the video port's device key with its NUL;
// empty strings are not written (TRUE).
BOOLEAN DeviceKeyWriteString(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PUNICODE_STRING s) {
  if (!s->Buffer || !s->Length) return TRUE;
  // The byte count below includes the NUL, so it has to be in the buffer first. Strings from
  // T_UStrInitMulti have 2 spare bytes for it even when full.
  T_UStrTrailZero(s);
  return VideoPortSetRegistryParameters(hwde, const_cast<PWSTR>(name), s->Buffer, s->Length + 2u) == NO_ERROR;
}

// mem_size counts units of 1024 bytes: 8192 gives 8. An absent device gives 0.
ULONG DeviceMemoryMb(HDL* h, ULONG dev) { return h->hdw[dev] ? h->hdw[dev]->mem_size / 1024 : 0; }

}  // namespace

// ---- String toolbox ---------------------------------------------------------

ULONG T_StrLen(const char* s) { return s ? static_cast<ULONG>(std::strlen(s)) + 1 : 0; }

// Size in bytes with the NUL: "ab" gives 6, an empty string 2 and null 0. Callers subtract 2 for
// the text alone, which needs a string that is not null.
ULONG T_WStrLen(PCWSTR s) {
  if (!s) return 0;
  ULONG n = 0;
  while (s[n]) n++;
  return (n + 1) * 2;
}

ULONG T_UStrLen(PCUNICODE_STRING s) { return s && s->Buffer ? s->Length : 0; }

ULONG T_StrTrueLen(const char* s) {
  ULONG n = T_StrLen(s);
  return n ? n + 1 : 0;
}

ULONG T_WStrTrueLen(PCWSTR s) {
  ULONG n = T_WStrLen(s);
  return n ? n + 2 : 0;
}

// Bytes with room for a NUL: a text of two characters gives 4 + 2 = 6. Empty text gives 0, not 2.
ULONG T_UStrTrueLen(PCUNICODE_STRING s) {
  ULONG n = T_UStrLen(s);
  return n ? n + 2 : 0;
}

PWSTR T_UStrTrailZero(PUNICODE_STRING s) {
  if (!s || !s->Buffer) return nullptr;
  // MaximumLength decides whether a NUL may be written. A completely full string is left as it is,
  // and the buffer is returned in both cases.
  if (s->Length + 2u <= s->MaximumLength) s->Buffer[s->Length / 2] = 0;
  return s->Buffer;
}

PWSTR T_UStrInitMulti(PUNICODE_STRING s, ULONG min_chars, PCWSTR wide_source, const char* ansi_source) {
  if (!s) return nullptr;
  // The old contents are overwritten, not freed, so the record must not own a buffer on entry. The
  // new buffer comes from paged pool and belongs to the caller until T_UStrFree.
  s->Length = s->MaximumLength = 0;
  s->Buffer = nullptr;
  ULONG source_bytes = 0;
  if (wide_source)
    source_bytes = T_WStrLen(wide_source) - 2;
  else if (ansi_source)
    source_bytes = (T_StrLen(ansi_source) - 1) * 2;
  ULONG max = 2 * min_chars > source_bytes ? 2 * min_chars : source_bytes;
  // No minimum and an empty source also yield null. Callers that pass 0 characters must tell an
  // empty text from a failed allocation.
  if (max == 0 || max > kMaxCountedBytes) return nullptr;
  // The 2 extra bytes are not counted in MaximumLength; they keep a NUL behind a string that fills
  // its capacity.
  auto buffer = static_cast<PWSTR>(ExAllocatePool(PagedPool, max + 2));
  if (!buffer) return nullptr;
  std::memset(buffer, 0, max + 2);
  s->Buffer = buffer;
  s->MaximumLength = static_cast<USHORT>(max);
  if (wide_source) {
    std::memcpy(buffer, wide_source, source_bytes);
  } else if (ansi_source) {
    // Widened through unsigned char, so that byte 0xE9 becomes 0x00E9 and is not sign-extended to
    // 0xFFE9.
    for (ULONG i = 0; i < source_bytes / 2; i++) buffer[i] = static_cast<unsigned char>(ansi_source[i]);
  }
  s->Length = static_cast<USHORT>(source_bytes);
  buffer[source_bytes / 2] = 0;
  return buffer;
}

VOID T_UStrFree(PUNICODE_STRING s) {
  if (!s) return;
  if (s->Buffer) ExFreePool(s->Buffer);
  // Cleared so that a second call does nothing. The record itself stays the caller's.
  s->Buffer = nullptr;
  s->Length = s->MaximumLength = 0;
}

NTSTATUS T_UStrCatUlong(PUNICODE_STRING s, ULONG value, ULONG base) {
  if (!s || !s->Buffer) return STATUS_INVALID_PARAMETER;
  // The longest result is 32 digits in base 2, which leaves room for a NUL.
  WCHAR digits[34];
  UNICODE_STRING n{0, sizeof digits, digits};
  NTSTATUS st = RtlIntegerToUnicodeString(value, base, &n);
  if (!NT_SUCCESS(st)) return st;
  st = RtlAppendUnicodeStringToString(s, &n);
  T_UStrTrailZero(s);
  return st;
}

NTSTATUS T_UStrCatStr(PUNICODE_STRING s, const char* text) {
  if (!s || !s->Buffer || !text) return STATUS_INVALID_PARAMETER;
  ULONG chars = T_StrLen(text) - 1;
  // Appends the whole text or nothing: with 196 of 200 bytes used, three characters need 6 more
  // and are refused. The spare bytes for the NUL do not count as room.
  if (s->Length + chars * 2 > s->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  for (ULONG i = 0; i < chars; i++) s->Buffer[s->Length / 2 + i] = static_cast<unsigned char>(text[i]);
  s->Length = static_cast<USHORT>(s->Length + chars * 2);
  T_UStrTrailZero(s);
  return STATUS_SUCCESS;
}

NTSTATUS T_UStrCatWStr(PUNICODE_STRING s, PCWSTR text) {
  if (!s || !s->Buffer || !text) return STATUS_INVALID_PARAMETER;
  NTSTATUS st = RtlAppendUnicodeToString(s, text);
  T_UStrTrailZero(s);
  return st;
}

// No size is passed in, so the destination must have room for the source and its NUL. A null
// source gives an empty string.
char* T_StrCpy(char* destination, const char* source) {
  if (!destination) return nullptr;
  if (!source) {
    destination[0] = 0;
    return destination;
  }
  return std::strcpy(destination, source);
}

NTSTATUS T_UStrCatUStr(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (!destination || !destination->Buffer || !source || !source->Buffer) return STATUS_INVALID_PARAMETER;
  // Replaces the text (as far as it fits), it does not append.
  RtlCopyUnicodeString(destination, source);
  T_UStrTrailZero(destination);
  return STATUS_SUCCESS;
}

char* T_StrCpyWStr(char* destination, ULONG destination_bytes, PCWSTR source) {
  if (!destination || !destination_bytes) return destination;
  ULONG i = 0;
  // Keeps the low byte of each character and cuts the text to fit: with 5 bytes, "Version" becomes
  // "Vers" and a NUL.
  for (; source && source[i] && i + 1 < destination_bytes; i++) destination[i] = static_cast<char>(source[i]);
  destination[i] = 0;
  return destination;
}

PWSTR T_WStrCpy(PWSTR destination, ULONG destination_bytes, PCWSTR source) {
  // The size is given in bytes, so an odd byte is lost: 7 bytes hold 3 characters, that is 2 of
  // text and the NUL.
  const ULONG chars = destination_bytes / sizeof(WCHAR);
  if (!destination || !chars) return destination;
  ULONG i = 0;
  for (; source && source[i] && i + 1 < chars; i++) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

PWSTR T_WStrCpyStr(PWSTR destination, ULONG destination_bytes, const char* source) {
  const ULONG chars = destination_bytes / sizeof(WCHAR);
  if (!destination || !chars) return destination;
  ULONG i = 0;
  for (; source && source[i] && i + 1 < chars; i++) destination[i] = static_cast<unsigned char>(source[i]);
  destination[i] = 0;
  return destination;
}

char* T_StrCpyUStr(char* destination, ULONG destination_bytes, PCUNICODE_STRING s) {
  if (!destination || !destination_bytes) return destination;
  destination[0] = 0;
  if (!s || !s->Buffer) return destination;
  // An ANSI_STRING has 16-bit sizes, so a larger destination is used up to 0xFFFF bytes.
  ULONG room = destination_bytes > 0xFFFF ? 0xFFFF : destination_bytes;
  ANSI_STRING a{0, static_cast<USHORT>(room), reinterpret_cast<PCHAR>(destination)};
  RtlUnicodeStringToAnsiString(&a, s, FALSE);
  // Puts the NUL after the converted text, or into the last usable byte if the reported length
  // reaches the end.
  destination[a.Length < room ? a.Length : room - 1] = 0;
  return destination;
}

// ---- Keys and values -------------------------------------------------------------

BOOLEAN T_UnicodeDeviceExtInit(PHW_DEVICE_EXTENSION hwde, PUNICODE_STRING str, ULONG index) {
  PCUNICODE_STRING service = ServicePath(hwde);
  if (!service || !str) return FALSE;
  // An index out of range selects the first board's key rather than failing.
  if (index >= kBoardSubkeys) index = 0;
  // service path, "\Device", up to two digits
  ULONG chars = service->Length / 2 + 7 + 2;
  if (!T_UStrInitMulti(str, chars, nullptr, nullptr)) return FALSE;
  std::memcpy(str->Buffer, service->Buffer, service->Length);
  str->Length = service->Length;
  if (!NT_SUCCESS(T_UStrCatWStr(str, TavoW(u"\\Device"))) || !NT_SUCCESS(T_UStrCatUlong(str, index, 10))) {
    // On failure nothing is left for the caller to free; on success the caller owns the string.
    T_UStrFree(str);
    return FALSE;
  }
  return TRUE;
}

NTSTATUS Reg_GetValue_REG_DWORD(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PULONG value, ULONG default_value,
                                ULONG key_selector) {
  if (!name || !value) return STATUS_INVALID_PARAMETER;
  KeyPath key;
  if (!key.Resolve(hwde, key_selector)) return STATUS_INVALID_PARAMETER;
  // A direct entry stores a string value as a counted string and refuses
  // longer binary values; the slot is large enough for either, so a value
  // of an unexpected type cannot write past it.
  WCHAR spill[64];
  union {
    ULONG dword;
    UNICODE_STRING text;
  } slot;
  slot.text.Length = 0;
  slot.text.MaximumLength = sizeof spill;
  slot.text.Buffer = spill;
  ULONG def = default_value;
  RTL_QUERY_REGISTRY_TABLE table[2];
  // The zeroed second entry ends the query table.
  std::memset(table, 0, sizeof table);
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &slot;
  // With a default supplied, a missing value counts as success and yields default_value.
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &def;
  table[0].DefaultLength = sizeof def;
  NTSTATUS st = RtlQueryRegistryValues(key.relative, key.path, table, nullptr, nullptr);
  // The caller's variable is written on success alone, so it can be preset.
  if (NT_SUCCESS(st)) *value = slot.dword;
  return st;
}

BOOLEAN Reg_GetValueULong(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PULONG value, ULONG default_value) {
  return NT_SUCCESS(Reg_GetValue_REG_DWORD(hwde, name, value, default_value, 0));
}

NTSTATUS Reg_SetValue_REG_DWORD(PHW_DEVICE_EXTENSION hwde, PCWSTR name, ULONG value, ULONG key_selector) {
  if (!name) return STATUS_INVALID_PARAMETER;
  KeyPath key;
  if (!key.Resolve(hwde, key_selector)) return STATUS_INVALID_PARAMETER;
  return RtlWriteRegistryValue(key.relative, key.path, name, REG_DWORD, &value, sizeof value);
}

NTSTATUS Reg_SetValue_REG_SZ(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PCWSTR string, ULONG length,
                             ULONG key_selector) {
  if (!name || !string) return STATUS_INVALID_PARAMETER;
  KeyPath key;
  if (!key.Resolve(hwde, key_selector)) return STATUS_INVALID_PARAMETER;
  // A length of 0 means measure the string, with its NUL. A caller that gives a length gives bytes
  // and must count the NUL itself.
  ULONG bytes = length ? length : T_WStrLen(string);
  return RtlWriteRegistryValue(key.relative, key.path, name, REG_SZ, const_cast<PWSTR>(string), bytes);
}

namespace {

// A string value into the caller's buffer through one direct query entry
// with the given extra flags.
NTSTATUS ntsQueryString(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PWSTR buffer, ULONG buffer_bytes, ULONG key_selector,
                        ULONG flags) {
  if (!buffer || buffer_bytes < 2 || !name) return STATUS_INVALID_PARAMETER;
  // Emptied first, so that failures from here on, and a missing optional value, leave an empty
  // string.
  buffer[0] = 0;
  KeyPath key;
  if (!key.Resolve(hwde, key_selector)) return STATUS_INVALID_PARAMETER;
  ULONG room = buffer_bytes > kMaxCountedBytes ? kMaxCountedBytes : buffer_bytes;
  // Reserves 2 bytes for the NUL and rounds down to whole characters: a 65 byte buffer offers 62
  // bytes of text.
  UNICODE_STRING text{0, static_cast<USHORT>((room - 2) & ~1u), buffer};
  RTL_QUERY_REGISTRY_TABLE table[2];
  std::memset(table, 0, sizeof table);
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | flags;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &text;
  // No default is supplied. A missing value is therefore a success with an empty string, unless
  // the caller added the required flag.
  table[0].DefaultType = REG_NONE;
  NTSTATUS st = RtlQueryRegistryValues(key.relative, key.path, table, nullptr, nullptr);
  // A value that was not a string lands in the record itself: its words
  // then no longer describe the buffer.
  if (text.Buffer != buffer || text.MaximumLength != static_cast<USHORT>((room - 2) & ~1u) || (text.Length & 1) ||
      text.Length > room - 2) {
    buffer[0] = 0;
    return NT_SUCCESS(st) ? STATUS_OBJECT_NAME_INVALID : st;
  }
  // The checks above bound the length to room - 2, so the NUL falls inside the buffer.
  buffer[text.Length / 2] = 0;
  return st;
}

}  // namespace

NTSTATUS Reg_GetValue_REG_SZ(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PWSTR buffer, ULONG buffer_bytes,
                             ULONG key_selector) {
  return ntsQueryString(hwde, name, buffer, buffer_bytes, key_selector, 0);
}

// Unlike Reg_GetValue_REG_SZ, this fails when the value does not exist, so a caller can tell a
// missing value from an empty one.
NTSTATUS Reg_GetRequiredValue_REG_SZ(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PWSTR buffer, ULONG buffer_bytes,
                                     ULONG key_selector) {
  return ntsQueryString(hwde, name, buffer, buffer_bytes, key_selector, RTL_QUERY_REGISTRY_REQUIRED);
}

NTSTATUS ntsRegistryQueryCallback(PWSTR, ULONG value_type, PVOID value_data, ULONG value_length, PVOID,
                                  PVOID entry_context) {
  auto* out = static_cast<TAVO_BINARY_VALUE*>(entry_context);
  if (!out) return STATUS_INVALID_PARAMETER;
  // Stored before the checks, so the size is known even when the value is refused: 12 bytes
  // offered to an 8 byte buffer record 12 and copy nothing.
  out->ulLength = value_length;
  if (value_type != REG_BINARY) return STATUS_OBJECT_NAME_INVALID;
  // A value larger than the buffer is refused whole, never cut.
  if (value_length > out->ulBufferBytes) return STATUS_BUFFER_TOO_SMALL;
  if (value_length) std::memcpy(out->pvBuffer, value_data, value_length);
  return STATUS_SUCCESS;
}

NTSTATUS Reg_GetValue_REG_BINARY(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PVOID buffer, ULONG buffer_bytes,
                                 PULONG length, ULONG key_selector) {
  if (length) *length = 0;
  // A null buffer is accepted with size 0, which lets a caller ask for the length alone.
  if (!name || (!buffer && buffer_bytes)) return STATUS_INVALID_PARAMETER;
  KeyPath key;
  if (!key.Resolve(hwde, key_selector)) return STATUS_INVALID_PARAMETER;
  TAVO_BINARY_VALUE out{buffer, buffer_bytes, 0};
  RTL_QUERY_REGISTRY_TABLE table[2];
  std::memset(table, 0, sizeof table);
  table[0].QueryRoutine = ntsRegistryQueryCallback;
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &out;
  NTSTATUS st = RtlQueryRegistryValues(key.relative, key.path, table, nullptr, nullptr);
  // Also written when the query fails. It is 0 if the callback did not run, for example because
  // the value is missing.
  if (length) *length = out.ulLength;
  return st;
}

NTSTATUS Reg_SetValue_REG_BINARY(PHW_DEVICE_EXTENSION hwde, PCWSTR name, PVOID data, ULONG length,
                                 ULONG key_selector) {
  // Null data with length 0 is allowed and writes an empty value.
  if (!name || (!data && length)) return STATUS_INVALID_PARAMETER;
  KeyPath key;
  if (!key.Resolve(hwde, key_selector)) return STATUS_INVALID_PARAMETER;
  return RtlWriteRegistryValue(key.relative, key.path, name, REG_BINARY, data, length);
}

NTSTATUS vsRegDeleteValue(PHW_DEVICE_EXTENSION hwde, PCWSTR name, ULONG key_selector) {
  if (!name) return STATUS_INVALID_PARAMETER;
  KeyPath key;
  if (!key.Resolve(hwde, key_selector)) return STATUS_INVALID_PARAMETER;
  return RtlDeleteRegistryValue(key.relative, key.path, name);
}

BOOLEAN bRegValueRequestIsValid(const RegValueRequest* request, ULONG buffer_bytes) {
  // The request is read after the buffer is known to hold the header and at least one character.
  if (!request || buffer_bytes < TAVO_REG_REQUEST_HEADER + 2) return FALSE;
  const ULONG total = request->ulTotalSize;
  if (total < TAVO_REG_REQUEST_HEADER + 2 || total > buffer_bytes) return FALSE;
  // A request may name the service key or the board key and nothing else; a raw relative code,
  // which KeyPath would accept, is refused.
  if (request->ulKeySelector != TAVO_KEY_SERVICE && request->ulKeySelector != TAVO_KEY_BOARD) return FALSE;
  const ULONG chars = (total - TAVO_REG_REQUEST_HEADER) / 2;
  // The name must end inside the request and within the maximum length. With 8 bytes after the
  // header there are 4 characters, so at most 3 of name and the NUL. An empty name is refused as
  // well.
  const ULONG limit = chars < TAVO_REG_NAME_MAX_CHARS + 1 ? chars : TAVO_REG_NAME_MAX_CHARS + 1;
  for (ULONG i = 0; i < limit; i++)
    if (request->wcName[i] == 0) return i > 0;
  return FALSE;
}

VP_STATUS GlintRegistryCallback(PVOID, PVOID context, PWSTR, PVOID value_data, ULONG value_length) {
  if (!value_data || !value_length) return ERROR_INVALID_PARAMETER;
  ULONG v = 0;
  std::memcpy(&v, value_data, value_length < sizeof v ? value_length : sizeof v);
  // With a context it stores the value. Without one it works as a test whose status says whether
  // the value is 0.
  if (context) {
    *static_cast<PULONG>(context) = v;
    return NO_ERROR;
  }
  return v == 0 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

// The first (up to) 4 bytes of a value as a DWORD; FALSE for an empty one.
static BOOLEAN bValueDword(PVOID value_data, ULONG value_length, PULONG v) {
  // An empty value leaves *v unset, so callers must not use it after FALSE.
  if (!value_data || !value_length) return FALSE;
  *v = 0;
  std::memcpy(v, value_data, value_length < sizeof *v ? value_length : sizeof *v);
  return TRUE;
}

VP_STATUS T_RegistryCallbackKorven(PVOID, PVOID context, PWSTR, PVOID value_data, ULONG value_length) {
  ULONG v;
  if (!context || !bValueDword(value_data, value_length, &v)) return ERROR_INVALID_PARAMETER;
  *static_cast<PULONG>(context) = v;
  return NO_ERROR;
}

VP_STATUS S3RegistryCallback(PVOID, PVOID context, PWSTR value_name, PVOID value_data, ULONG value_length) {
  auto* values = static_cast<TAVO_S3_REGISTRY_VALUES*>(context);
  ULONG v;
  // The name is needed because one callback serves two values and picks the field by it.
  if (!values || !value_name || !bValueDword(value_data, value_length, &v)) return ERROR_INVALID_PARAMETER;
  UNICODE_STRING name, alternate, velara;
  RtlInitUnicodeString(&name, value_name);
  RtlInitUnicodeString(&alternate, TavoW(kUseAlternateRegisterSetName));
  RtlInitUnicodeString(&velara, TavoW(kVelaraVGAName));
  // Registry value names are compared without regard to case; a name that matches neither is an
  // error.
  if (RtlEqualUnicodeString(&name, &alternate, TRUE))
    values->UseAlternateRegisterSet = v;
  else if (RtlEqualUnicodeString(&name, &velara, TRUE))
    values->VelaraVGA = v;
  else
    return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

// ---- Values published at discovery ---------------------------------------------------

BOOLEAN bRegistrySetHardwareInformation(PHW_DEVICE_EXTENSION hwde) {
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h || !h->hdw[0]) return FALSE;
  // Collects the results with &=, so one failed value does not keep the others from being written.
  BOOLEAN ok = TRUE;
  UNICODE_STRING s;

  // Chip names of the devices present, with their revisions.
  if (T_UStrInitMulti(&s, kInfoChars, nullptr, nullptr)) {
    for (u16 d = 0; d < GFX_MAX_DEVICES; d++) {
      // A device is listed when its option is set and its data exists. A revision of 0 is left
      // out, so two devices may read "A R2 + B". Pieces that no longer fit are dropped whole by
      // T_UStrCatStr.
      if (!GfxOptionQuery(h, static_cast<u16>(GFX_OPT_DEV0_PRESENT + d)) || !h->hdw[d]) continue;
      if (d > 0) T_UStrCatStr(&s, " + ");
      if (const char* name = GfxLookupId(h, h->hdw[d]->chip_code)) T_UStrCatStr(&s, name);
      if (h->hdw[d]->chip_rev) {
        T_UStrCatStr(&s, " R");
        T_UStrCatUlong(&s, h->hdw[d]->chip_rev, 10);
      }
    }
    ok &= DeviceKeyWriteString(hwde, TavoW(u"HardwareInformation.ChipType"), &s);
    T_UStrFree(&s);
  } else {
    ok = FALSE;
  }

  const u16 dac = h->hdw[0]->dac_code;
  const char* dac_name = GfxLookupDacId(h, dac);
  // An empty name also returns FALSE here; the branch below counts it as a failure only if there
  // was text to store.
  if (dac_name && T_UStrInitMulti(&s, 0, nullptr, dac_name)) {
    ok &= DeviceKeyWriteString(hwde, TavoW(u"HardwareInformation.DacType"), &s);
    T_UStrFree(&s);
  } else if (dac_name && *dac_name) {
    ok = FALSE;
  }

  // Converted to bytes: 8192 becomes 8388608.
  ULONG memory = h->hdw[0]->mem_size * 1024;
  ok &= VideoPortSetRegistryParameters(hwde, const_cast<PWSTR>(TavoW(u"HardwareInformation.MemorySize")), &memory,
                                       sizeof memory) == NO_ERROR;

  const char* board_name = GfxHwQueryBoardName(h);
  if (board_name && *board_name) {
    if (T_UStrInitMulti(&s, 0, nullptr, board_name)) {
      ok &= DeviceKeyWriteString(hwde, TavoW(u"Device Description"), &s);
      T_UStrFree(&s);
    } else {
      ok = FALSE;
    }
    // A second buffer with at least 100 characters, because the memory sizes are appended to the
    // name.
    if (T_UStrInitMulti(&s, kInfoChars, nullptr, board_name)) {
      const u16 code = h->hdw[0]->board_code;
      // On these two boards 8 MB is added for each device after the first. With 8 MB on device 0
      // and 16 MB on device 1 the text ends in " 8 / 24".
      const ULONG extra = (code == GFX_BOARD_VELARA_PRO_DUAL || code == GFX_BOARD_VELARA_PRO_GEOMETRY) ? 8 : 0;
      T_UStrCatStr(&s, " ");
      T_UStrCatUlong(&s, DeviceMemoryMb(h, 0), 10);
      for (ULONG d = 1; d < GFX_MAX_DEVICES; d++) {
        ULONG mb = DeviceMemoryMb(h, d);
        if (!mb) continue;
        T_UStrCatStr(&s, " / ");
        T_UStrCatUlong(&s, mb + extra, 10);
      }
      ok &= DeviceKeyWriteString(hwde, TavoW(u"HardwareInformation.AdapterString"), &s);
      T_UStrFree(&s);
    } else {
      ok = FALSE;
    }
  }
  return ok;
}

BOOLEAN bRegistrySetTavoInformation(PHW_DEVICE_EXTENSION hwde) {
  HDL* h = hwde ? hwde->pHandle : nullptr;
  if (!h) return FALSE;
  BOOLEAN ok = TRUE;
  UNICODE_STRING s;

  const char* board_name = GfxHwQueryBoardName(h);
  if (board_name && *board_name) {
    if (T_UStrInitMulti(&s, kInfoChars, nullptr, board_name)) {
      // Length 0 lets the helper measure the string, so the spare capacity of the buffer is not
      // written to the registry.
      ok &= NT_SUCCESS(Reg_SetValue_REG_SZ(hwde, TavoW(u"BoardName"), s.Buffer, 0, TAVO_KEY_BOARD));
      T_UStrFree(&s);
    } else {
      ok = FALSE;
    }
  }

  std::memset(jBuffer, 0, sizeof jBuffer);
  if (GfxHwQuerySerialNumber(h, jBuffer) == GFX_OK) {
    // Ends the text inside the buffer whatever the query wrote. An empty serial number is skipped
    // and is not an error.
    jBuffer[sizeof jBuffer - 1] = 0;
    if (jBuffer[0]) {
      if (T_UStrInitMulti(&s, 0, nullptr, jBuffer)) {
        ok &= NT_SUCCESS(Reg_SetValue_REG_SZ(hwde, TavoW(u"SerNum"), s.Buffer, 0, TAVO_KEY_BOARD));
        T_UStrFree(&s);
      } else {
        ok = FALSE;
      }
    }
  }
  return ok;
}

BOOLEAN T_VoxarLibVersionWrite(PHW_DEVICE_EXTENSION hwde) {
  static const WCHAR* const kNames[] = {TavoW(u"VersionGfxlib"), TavoW(u"Version"), TavoW(u"OS"), TavoW(u"Driver")};
  // A null extension means removal: the four values are deleted and the key itself stays. A value
  // that cannot be deleted makes the result FALSE, but the rest are still tried.
  if (!hwde) {
    BOOLEAN ok = TRUE;
    for (const WCHAR* name : kNames)
      ok &= NT_SUCCESS(RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kVersionKey, name));
    return ok;
  }
  if (!NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kVersionKey)))) {
    // The parent is created before the key below it. The results are not looked at, since a
    // missing key makes the writes below fail.
    RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kVersionParent));
    RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kVersionKey));
  }
  static const char16_t kOs[] = u"NT";
  static const char16_t kDriver[] = u"TROVAM";
  static const char16_t kVersion[] = u"5.35.00.354";
  // Taken from the open library handle if there is one, else from the version this driver was
  // built with.
  ULONG lib_version = hwde->pHandle ? hwde->pHandle->hdr.version : GFX_VERSION;
  BOOLEAN ok = TRUE;
  // The size is a literal in bytes, two characters and the NUL, and must change together with the
  // string.
  ok &= NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kVersionKey, TavoW(u"OS"), REG_SZ,
                                         TavoWMutable(kOs), 6));
  ok &= NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kVersionKey, TavoW(u"Driver"), REG_SZ,
                                         TavoWMutable(kDriver), 14));
  ok &= NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kVersionKey, TavoW(u"Version"), REG_SZ,
                                         TavoWMutable(kVersion), 22));
  ok &= NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kVersionKey, TavoW(u"VersionGfxlib"), REG_DWORD,
                                         &lib_version, sizeof lib_version));
  return ok;
}
