// The OpenGL client process (see glclient.h).
#include "client/glclient.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engsim.h"
#include "ntsimio.h"
#include "tavoif.h"

namespace client {

namespace {

// Built once during static initialization, in the order of kGlintCmdNames. The name pointers are
// shared with that table, not copied. Both lookups below scan from the front, so the first of two
// equal entries would win.
const std::vector<GlSubCommand> kSubCommands = [] {
  std::vector<GlSubCommand> v;
  for (const GLINT_CMD_NAME& c : kGlintCmdNames) v.push_back({c.ulCode, c.pszName});
  return v;
}();

// The escape's failure statuses by the contract's names.
#define GLS_ROW(name) {name, #name}
// The macro makes each name from the constant itself, so the text cannot drift from the status. A
// new status needs a row here, or GlStatusName answers "" for it.
const struct {
  LONG status;
  const char* name;
} kGlStatuses[] = {
    GLS_ROW(GLS_NOT_HANDLED),     GLS_ROW(GLS_FAILED),          GLS_ROW(GLS_BAD_INPUT),
    GLS_ROW(GLS_BAD_CONTEXT),     GLS_ROW(GLS_BAD_WINDOW),      GLS_ROW(GLS_NO_OUTPUT),
    GLS_ROW(GLS_NO_MEMORY),       GLS_ROW(GLS_ALREADY_MAPPED),  GLS_ROW(GLS_NO_WNDOBJ),
    GLS_ROW(GLS_SHORT_INPUT),     GLS_ROW(GLS_SHORT_OUTPUT),    GLS_ROW(GLS_FORMAT_MISMATCH),
    GLS_ROW(GLS_LOAD_FAILED),     GLS_ROW(GLS_NO_REGISTER_CONTEXT), GLS_ROW(GLS_MINIPORT_FAILED),
    GLS_ROW(GLS_BAD_BLOCK_MARKER), GLS_ROW(GLS_BAD_BLOCK_LENGTHS),
};
#undef GLS_ROW

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a signed char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<uint8_t> WordBytes(std::initializer_list<ULONG> words) {
  std::vector<uint8_t> b(words.size() * 4);
  size_t i = 0;
  for (ULONG w : words) std::memcpy(&b[4 * i++], &w, 4);
  return b;
}

// A request on a context: sub-command, the DC's window, the handle at 16,
// the payload words from 20 and the output size.
GlRequest Request(ULONG sub, HWND window, ULONG handle, std::initializer_list<ULONG> words = {}, ULONG cj_out = 0) {
  // cj_in stays unset, so the length sent follows from the payload: one word gives
  // kGlPayloadOffset + 4 bytes, no words gives kGlPayloadOffset.
  GlRequest r;
  r.sub = sub;
  r.handle = handle;
  r.window = window;
  if (words.size()) r.payload = WordBytes(words);
  r.cj_out = cj_out;
  return r;
}

}  // namespace

const std::vector<GlSubCommand>& GlSubCommands() { return kSubCommands; }

const char* GlSubCommandName(ULONG code) {
  for (const GlSubCommand& s : kSubCommands)
    if (s.code == code) return s.name;
  return "";
}

const char* GlStatusName(LONG status) {
  for (const auto& s : kGlStatuses)
    if (s.status == status) return s.name;
  return "";
}

ULONG GlSubCommandCode(const std::string& name) {
  std::string want = Upper(name);
  // rfind with position 0 only tests the start of the string. "set_context" becomes
  // "GLINT_CMD_SET_CONTEXT", while a name that has the prefix already is left alone.
  if (want.rfind("GLINT_CMD_", 0) != 0) want = "GLINT_CMD_" + want;
  for (const GlSubCommand& s : kSubCommands)
    if (want == s.name) return s.code;
  return 0;
}

std::vector<uint8_t> GlRequest::Bytes() const {
  // The zero fill matters: the bytes between fl and the handle are not written here and go out as
  // zeros.
  std::vector<uint8_t> b(kGlPayloadOffset + payload.size(), 0);
  std::memcpy(&b[0], &sub, 4);
  std::memcpy(&b[4], &fl, 4);
  std::memcpy(&b[kGlHandleOffset], &handle, 4);
  std::copy(payload.begin(), payload.end(), b.begin() + kGlPayloadOffset);
  // The resize comes last, so the copies above have a full-sized buffer even when the request is
  // cut short. With cj_in 8 only sub and fl are left.
  if (cj_in) b.resize(*cj_in, 0);
  return b;
}

ULONG GlReply::Word(size_t index) const {
  ULONG v = 0;
  // The index counts words, and a partial word at the end reads as 0: with 6 bytes, word 0 is read
  // and word 1 is not.
  if (4 * index + 4 <= out.size()) std::memcpy(&v, &out[4 * index], 4);
  return v;
}

// ---- Command buffers ----------------------------------------------------------------

IcdWriter& IcdWriter::Pair(uint32_t tag, uint32_t value) {
  // Masking to 11 bits keeps stray high bits out of the fields that Hold and Indexed use for their
  // count, mode bit and mask.
  data_.push_back(tag & 0x7FF);
  data_.push_back(value);
  return *this;
}

IcdWriter& IcdWriter::Hold(uint32_t tag, const std::vector<uint32_t>& values) {
  if (values.empty()) return *this;
  // The upper half holds the count less one, so three values for tag 0x10 give 0x00020010. An
  // empty list has returned already, since its count would wrap. The field has room for 65536
  // values.
  data_.push_back((tag & 0x7FF) | (static_cast<uint32_t>(values.size() - 1) << 16));
  data_.insert(data_.end(), values.begin(), values.end());
  return *this;
}

bool IcdWriter::Indexed(const std::vector<std::pair<uint32_t, uint32_t>>& tag_values) {
  if (tag_values.empty()) return false;
  // The group is the tag with its low four bits cleared. Tags 0x12 and 0x15 have base 0x10 and
  // bits 2 and 5, so the mask is 0x24 and the header 0x00248010.
  const uint32_t base = tag_values.front().first & 0x7F0;
  uint32_t mask = 0;
  int last = -1;
  for (const auto& [tag, value] : tag_values) {
    const int bit = static_cast<int>(tag) - static_cast<int>(base);
    // Requiring each bit to exceed the last rejects duplicates as well as falling order. Nothing
    // has been pushed yet, so a refusal leaves the buffer unchanged.
    if (tag > 0x7FF || bit < 0 || bit > 15 || bit <= last) return false;
    mask |= 1u << bit;
    last = bit;
  }
  data_.push_back(base | 0x8000 | (mask << 16));
  // The values carry no tags of their own; their order has to match the mask bits from lowest to
  // highest, which the loop above has checked.
  for (const auto& tv : tag_values) data_.push_back(tv.second);
  return true;
}

IcdWriter& IcdWriter::Raw(uint32_t word) {
  data_.push_back(word);
  return *this;
}

IcdWriter& IcdWriter::EndBlock() {
  // The length is what was added since the previous EndBlock, so two calls in a row record a block
  // of length 0. Words added after the last call belong to no block, though Build still counts
  // them as data.
  blocks_.push_back(data_words() - block_start_);
  block_start_ = data_words();
  return *this;
}

std::vector<uint32_t> IcdWriter::Build(uint32_t layout, uint32_t first_marker) const {
  std::vector<uint32_t> b(kHeaderWords, 0);
  b.insert(b.end(), data_.begin(), data_.end());
  // Taken before the table is appended, so it is the index of the table's first word: with 11
  // header words and 5 data words it is 16.
  const uint32_t table = static_cast<uint32_t>(b.size());
  // Two 16-bit lengths share a word, the earlier one in the low half. Lengths 3, 4 and 5 become
  // 0x00040003 and 0x00000005; an odd count leaves the last high half 0.
  for (size_t i = 0; i < blocks_.size(); i += 2) {
    const uint32_t lo = blocks_[i] & 0xFFFF;
    const uint32_t hi = i + 1 < blocks_.size() ? blocks_[i + 1] & 0xFFFF : 0;
    b.push_back(lo | (hi << 16));
  }
  // Layout 2 keeps its multi-clip and range words five further on.
  const size_t at = layout == 2 ? ICB_RANGE_FIRST_2 : ICB_RANGE_FIRST_013;
  b[ICB_WORD_LAYOUT] = layout;
  // Without blocks these three words keep the zeros of the initial fill, and the buffer is not
  // multi-clip.
  if (!blocks_.empty()) {
    b[at + ICB_RANGE_BLOCKS] = static_cast<uint32_t>(blocks_.size());
    b[at + ICB_RANGE_MARKER] = first_marker;
    b[at + ICB_RANGE_TABLE] = table;
  }
  // Counts the data words alone, neither header nor table. The start below is the same in every
  // layout, because the data always follows a header of kHeaderWords.
  b[at + ICB_RANGE_COUNT] = data_words();
  b[at + ICB_RANGE_START] = kHeaderWords;
  return b;
}

bool CommandBuffer::Store(const std::vector<uint32_t>& image, uint32_t at) const {
  // The offset is tested first so that the unsigned subtraction cannot wrap. With 10 words and
  // offset 8, two words fit and three are refused.
  if (!words || at > size_words || image.size() > size_words - at) return false;
  std::copy(image.begin(), image.end(), words + at);
  return true;
}

// ---- The client --------------------------------------------------------------------

GlClient::GlClient(eng::Desktop* desktop, const std::string& name)
    : desktop_(desktop), process_(nt::CreateUserProcess(name)) {}

GlClient::~GlClient() { Exit(); }

void GlClient::Exit() {
  if (!process_) return;
  nt::DestroyProcess(process_);
  // A null process_ marks the client as ended: later calls return empty replies or buffers, and
  // the destructor's own Exit does nothing. The device handle belonged to the process and is
  // forgotten with it.
  process_ = nullptr;
  glintdma_ = nullptr;
}

size_t GlClient::MappingCount() const { return process_ ? nt::ProcessMappings(process_).size() : 0; }

GlReply GlClient::GetInfo(ULONG selector, ULONG cj_in, ULONG cj_out, std::optional<HWND> window) {
  GlRequest r;
  r.cj_in = cj_in;
  r.cj_out = cj_out;
  r.window = window;
  std::vector<uint8_t> in = WordBytes({selector});
  // Cuts or pads the selector to exactly cj_in bytes, so the pointer passed below covers the
  // length it is given with.
  in.resize(cj_in, 0);
  GlReply reply;
  reply.out.assign(cj_out, 0);
  if (!process_) return reply;
  eng::ClearLastError();
  const void* pin = cj_in ? in.data() : nullptr;
  void* pout = cj_out ? reply.out.data() : nullptr;
  // The test is whether a window was given, not whether it is non-null: an HWND of 0 still takes
  // the window path.
  const ULONG st = window ? desktop_->WindowEscape(process_, *window, OPENGL_GETINFO, pin, cj_in, pout, cj_out)
                          : desktop_->Escape(process_, OPENGL_GETINFO, pin, cj_in, pout, cj_out);
  reply.status = static_cast<LONG>(st);
  reply.last_error = eng::LastError();
  return reply;
}

GlReply GlClient::Command(const GlRequest& request) {
  const std::vector<uint8_t> in = request.Bytes();
  const auto cj_in = static_cast<ULONG>(in.size());
  GlReply reply;
  reply.out.assign(request.cj_out, 0);
  // After Exit the reply has status 0 and cj_out zero bytes, and no escape is made.
  if (!process_) return reply;
  eng::ClearLastError();
  const void* pin = cj_in ? in.data() : nullptr;
  void* pout = request.cj_out ? reply.out.data() : nullptr;
  const ULONG st = request.window
                       ? desktop_->WindowEscape(process_, *request.window, OPENGL_CMD, pin, cj_in, pout, request.cj_out)
                       : desktop_->Escape(process_, OPENGL_CMD, pin, cj_in, pout, request.cj_out);
  reply.status = static_cast<LONG>(st);
  reply.last_error = eng::LastError();
  return reply;
}

CreateContextReply GlClient::CreateContext(HWND window, ULONG sub, ULONG bottom_up, std::optional<ULONG> sub_buffers,
                                           ULONG creation_argument) {
  GlRequest r;
  r.sub = sub;
  // The handle word carries bottom_up here, since there is no context to name yet.
  r.handle = bottom_up;
  r.window = window;
  r.cj_out = kCreateContextReplyBytes;
  // The dispatcher reads a sub-buffer count at 20 when the input is long
  // enough (24 bytes for CREATE_CONTEXT, 28 for CREATE_CONTEXT_EX, 32 for
  // CREATE_CONTEXT_DMA); CREATE_CONTEXT_EX takes its creation argument
  // from the same word.
  if (sub == GLINT_CMD_CREATE_CONTEXT_EX)
    r.payload = sub_buffers ? WordBytes({*sub_buffers, 0}) : WordBytes({creation_argument});
  else if (sub == GLINT_CMD_CREATE_CONTEXT_DMA)
    r.payload = sub_buffers ? WordBytes({*sub_buffers, 0, 0}) : WordBytes({0, 0});
  else if (sub_buffers)
    r.payload = WordBytes({*sub_buffers});
  // The input length tells the dispatcher whether a count is present. Without one, the payloads
  // above stay 4 bytes below the limit: 20 for CREATE_CONTEXT, 24 for the EX form and 28 for the
  // DMA form.
  const GlReply g = Command(r);
  CreateContextReply c;
  c.status = g.status;
  if (g.status > 0) {
    c.handle = g.Word(0);
    c.double_buffer = g.Word(1);
    c.transport = g.Word(2);
    c.buffer_bytes = g.Word(3);
    c.dma_index = g.Word(4);
    c.dma_word = g.Word(5);
  }
  return c;
}

QueryConfigReply GlClient::QueryConfig(HWND window, ULONG handle) {
  const GlRequest r = Request(GLINT_CMD_QUERY_CONFIG, window, handle, {}, kQueryConfigReplyBytes);
  const GlReply g = Command(r);
  QueryConfigReply q;
  q.status = g.status;
  // On failure words stays empty, so check status before indexing it.
  if (g.status > 0)
    for (size_t i = 0; i < kQueryConfigReplyBytes / 4; ++i) q.words.push_back(g.Word(i));
  return q;
}

GlReply GlClient::SetContext(HWND window, ULONG handle) {
  const GlRequest r = Request(GLINT_CMD_SET_CONTEXT, window, handle, {}, 4);
  return Command(r);
}

GlReply GlClient::DeleteContext(HWND window, ULONG handle) {
  const GlRequest r = Request(GLINT_CMD_DELETE_CONTEXT, window, handle);
  return Command(r);
}

GlReply GlClient::MapMemory(HWND window, ULONG handle, HANDLE section) {
  // The handle travels as one 32-bit word, so its value has to fit in a ULONG.
  const GlRequest r = Request(GLINT_CMD_MAP_MEMORY, window, handle, {static_cast<ULONG>(reinterpret_cast<uintptr_t>(section))});
  return Command(r);
}

MarkerReply GlClient::UserWritemask(HWND window, ULONG handle, ULONG mask) {
  const GlRequest r = Request(GLINT_CMD_USER_WRITEMASK, window, handle, {mask}, 8);
  const GlReply g = Command(r);
  MarkerReply m;
  m.status = g.status;
  m.words[0] = g.Word(0);
  m.words[1] = g.Word(1);
  return m;
}

GlReply GlClient::SendData(HWND window, ULONG handle) {
  const GlRequest r = Request(GLINT_CMD_SEND_DATA, window, handle);
  return Command(r);
}

CommandBuffer GlClient::MapDmaMemory(HWND window, ULONG handle, ULONG index, LONG* status) {
  const GlRequest r = Request(GLINT_CMD_MAP_DMA_MEMORY, window, handle, {index, 0}, 8);
  const GlReply g = Command(r);
  // Written before the early return, so the caller learns why the buffer is empty.
  if (status) *status = g.status;
  CommandBuffer b;
  if (g.status != 1 || !g.Word(0)) return b;
  b.words = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(g.Word(0)));
  // The reply gives bytes, the buffer counts words: 4096 becomes 1024. dma_index is left unset, so
  // UnmapDmaBuffer refuses this buffer; UnmapDmaMemory with the same index is its counterpart.
  b.size_words = g.Word(1) / 4;
  return b;
}

GlReply GlClient::UnmapDmaMemory(HWND window, ULONG handle, ULONG index) {
  const GlRequest r = Request(GLINT_CMD_UNMAP_DMA_MEMORY, window, handle, {index, 0});
  return Command(r);
}

GlReply GlClient::LockMemory(HWND window, ULONG handle, const void* address, ULONG size) {
  const GlRequest r = Request(GLINT_CMD_GAMMA_LOCK_MEMORY, window, handle, {static_cast<ULONG>(reinterpret_cast<uintptr_t>(address)), size}, 8);
  return Command(r);
}

GlReply GlClient::UnlockMemory(HWND window, ULONG handle, ULONG logical) {
  // The value to pass is word 0 of the LockMemory reply, not the client address that was locked.
  const GlRequest r = Request(GLINT_CMD_GAMMA_UNLOCK_MEMORY, window, handle, {logical, 0});
  return Command(r);
}

CommandBuffer GlClient::CreateSection(uint32_t bytes) {
  CommandBuffer b;
  if (!process_ || !bytes) return b;
  b.section = nt::CreateSection(process_, bytes, SECTION_MAP_READ | SECTION_MAP_WRITE);
  if (!b.section) return b;
  // If the view fails, the buffer still carries the section handle, but words is null and
  // size_words 0, so Store refuses it.
  b.words = static_cast<uint32_t*>(nt::user::MapViewOfSection(process_, b.section, bytes));
  if (b.words) b.size_words = bytes / 4;
  return b;
}

CommandBuffer GlClient::MapDmaBuffer(ULONG index) {
  CommandBuffer b;
  if (!process_) return b;
  // The handle is kept for later maps and unmaps. A failed open leaves it null, so the next call
  // tries again.
  if (!glintdma_) glintdma_ = nt::user::CreateFile(process_, "\\\\.\\GlintDMA");
  if (!glintdma_) return b;
  const TAVO_DMA_MAP_REQUEST in{0, index};
  TAVO_DMA_MAP_REPLY out{};
  ULONG got = 0;
  // A success status is not enough: the reply must also be complete and name a non-zero address
  // before it is used as a pointer.
  if (nt::user::DeviceIoControl(process_, glintdma_, IOCTL_VIDEO_TAVO_MAP_DMA_MEMORY, &in, sizeof in, &out,
                                sizeof out, &got) != STATUS_SUCCESS ||
      got < sizeof out || !out.ulUserAddress)
    return b;
  b.words = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(out.ulUserAddress));
  b.size_words = out.ulSize / 4;
  b.dma_index = index;
  return b;
}

bool GlClient::UnmapDmaBuffer(const CommandBuffer& buffer) {
  // Only buffers from MapDmaBuffer carry a dma_index, so sections and driver-mapped buffers are
  // turned away here.
  if (!process_ || !glintdma_ || !buffer.dma_index || !buffer.words) return false;
  // The same request record is used for mapping with address 0; unmapping needs the mapped address
  // and the index together. The caller's buffer is not cleared, so its pointer must be dropped
  // after success.
  const TAVO_DMA_MAP_REQUEST in{static_cast<ULONG>(reinterpret_cast<uintptr_t>(buffer.words)), *buffer.dma_index};
  return nt::user::DeviceIoControl(process_, glintdma_, IOCTL_VIDEO_TAVO_UNMAP_DMA_MEMORY, &in, sizeof in, nullptr, 0,
                                   nullptr) == STATUS_SUCCESS;
}

void* GlClient::Alloc(uint32_t bytes, bool read_only) {
  return process_ ? nt::UserAlloc(process_, bytes, read_only) : nullptr;
}

}  // namespace client
