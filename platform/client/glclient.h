// The OpenGL client as the display driver sees it: a user process that sends
// OPENGL_GETINFO and OPENGL_CMD through the engine's escape path, owns its
// command buffer (a section it creates and maps, or a DMA buffer of the
// miniport's pool that it maps through the GlintDMA device), keeps client
// memory for the driver to probe and lock, and can end.
//
//   client::GlClient gl(&desktop);              a new process over a desktop
//   gl.GetInfo()                                OPENGL_GETINFO, selector 0
//   gl.Command(req)                             OPENGL_CMD: the request's
//        bytes exactly (header, handle at 16, payload from 20), cjIn and cjOut
//        as given (shorter or longer than the bytes, 0 for a NULL buffer),
//        on the DC of the window named (or of none)
//   gl.CreateContext(hwnd) / QueryConfig(...)   typed requests with their
//        replies parsed by their records
//   gl.CreateSection(bytes) / MapDmaBuffer(i)   command buffers the client
//        owns; IcdWriter lays a command buffer out in every layout
//   gl.Alloc(bytes)                             client memory
//   gl.Exit()                                   the process ends: the engine
//        runs the driver objects' callbacks in it, its handles close and
//        what is still mapped into it goes
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trovadif.h"
#include "winddi.h"

namespace eng {
class Desktop;
}
namespace nt {
struct Process;
}

namespace client {

// ---- Requests --------------------------------------------------------------------

// The sub-commands of OPENGL_CMD by number, with their names (the
// contract's list).
struct GlSubCommand {
  ULONG code;
  const char* name;
};
const std::vector<GlSubCommand>& GlSubCommands();
// The name of a sub-command ("" for a number without one); the number of a
// name, with or without its "GLINT_CMD_" prefix, in either case (0: none).
const char* GlSubCommandName(ULONG code);
ULONG GlSubCommandCode(const std::string& name);
// The name of a failure status of the escape (0 and below; "" for a
// number without one).
const char* GlStatusName(LONG status);

constexpr ULONG kGlHeaderBytes = sizeof(OPENGLCMD);  // the engine's header
constexpr ULONG kGlHandleOffset = GLREQ_HANDLE;      // the render-context handle
constexpr ULONG kGlPayloadOffset = GLREQ_PAYLOAD;    // the sub-command's own words
constexpr ULONG kGlGetInfoReplyBytes = sizeof(OglGetInfoReply);

struct GlRequest {
  ULONG sub = 0;                  // ulSubEsc
  FLONG fl = 0;
  ULONG handle = 0;               // the word at offset 16
  std::vector<uint8_t> payload{}; // the bytes from offset 20
  // cjIn: by default the header, the handle and the payload. A shorter one
  // sends the first bytes only; a longer one pads with zeros; 0 sends a
  // NULL input.
  std::optional<ULONG> cj_in{};
  ULONG cj_out = 0;               // 0: a NULL output
  std::optional<HWND> window;     // the DC's window; none: a DC of no window
  // The request's bytes as the client lays them out (the engine writes pwo
  // and pxo over its copy).
  std::vector<uint8_t> Bytes() const;
};

struct GlReply {
  LONG status = 0;                // the escape's answer
  ULONG last_error = 0;           // what the driver or engine set
  std::vector<uint8_t> out;       // cjOut bytes: the driver's reply when status > 0, else zeros
  ULONG Word(size_t index) const; // out word, 0 past its end
};

// GlintCreateContextReply (24 bytes).
struct CreateContextReply {
  LONG status = 0;
  ULONG handle = 0;
  ULONG double_buffer = 0;        // the window's OGLDB_* mode
  ULONG transport = 0;            // RC_TRANSPORT_DMA or RC_TRANSPORT_FIFO
  ULONG buffer_bytes = 0;
  ULONG dma_index = 0;            // DMA transport
  ULONG dma_word = 0;             // DMA transport: granted sub-buffers, or the buffer's bus address
};
constexpr ULONG kCreateContextReplyBytes = sizeof(GlintCreateContextReply);
constexpr ULONG kTransportDma = RC_TRANSPORT_DMA, kTransportFifo = RC_TRANSPORT_FIFO;

// GlintQueryConfigReply (144 bytes, 36 words).
struct QueryConfigReply {
  LONG status = 0;
  std::vector<ULONG> words;       // 36 when the escape succeeded
};
constexpr ULONG kQueryConfigReplyBytes = sizeof(GlintQueryConfigReply);

// The reply of 116 and 117 when cjOut is 8: GL_WRITEMASK_REPLY_MARKER,
// then the write mask loaded.
struct MarkerReply {
  LONG status = 0;
  ULONG words[2] = {};
};

// ---- Command buffers ----------------------------------------------------------------

// Lays out an IcdCommandBuffer: an 11-word header, the GLINT input-FIFO
// words from word 11 on, and for a multi-clip buffer the 16-bit block
// length table after them. Blocks are ended with EndBlock (a buffer that
// has none is not multi-clip).
class IcdWriter {
 public:
  static constexpr uint32_t kHeaderWords = ICB_HEADER_WORDS_2;
  static constexpr uint32_t kMarkerOnce = ICB_MARKER_ONCE, kMarkerPerClip = ICB_MARKER_PER_CLIP;

  // One tag with one value.
  IcdWriter& Pair(uint32_t tag, uint32_t value);
  // Hold: one header, then the values, all to the tag.
  IcdWriter& Hold(uint32_t tag, const std::vector<uint32_t>& values);
  // Indexed: one header for up to 16 tags of one group of 16, in increasing
  // order; false (nothing written) when they are not.
  bool Indexed(const std::vector<std::pair<uint32_t, uint32_t>>& tag_values);
  // Any word (a header or value of the client's own making).
  IcdWriter& Raw(uint32_t word);
  // Ends the current block of a multi-clip buffer at the words so far.
  IcdWriter& EndBlock();

  uint32_t data_words() const { return static_cast<uint32_t>(data_.size()); }
  const std::vector<uint32_t>& data() const { return data_; }
  const std::vector<uint32_t>& blocks() const { return blocks_; }

  // The buffer in a layout (0 to 3; any other number is written as given,
  // with the range words of layout 0): the header names the data's start
  // and count and, with blocks, their count, the first marker and the
  // table's word index.
  std::vector<uint32_t> Build(uint32_t layout, uint32_t first_marker = kMarkerOnce) const;

 private:
  std::vector<uint32_t> data_;
  std::vector<uint32_t> blocks_;  // lengths of the ended blocks
  uint32_t block_start_ = 0;
};

// A command buffer in the client's address space.
struct CommandBuffer {
  uint32_t* words = nullptr;      // the client's view (nullptr: none)
  uint32_t size_words = 0;
  HANDLE section = nullptr;       // a section's handle in the process
  std::optional<ULONG> dma_index; // a pool buffer mapped through the GlintDMA device
  // Copies the words in at the word offset; false when they do not fit.
  bool Store(const std::vector<uint32_t>& image, uint32_t at = 0) const;
};

// ---- The client --------------------------------------------------------------------

class GlClient {
 public:
  explicit GlClient(eng::Desktop* desktop, const std::string& name = "opengl client");
  ~GlClient();  // ends the process when it has not ended
  GlClient(const GlClient&) = delete;
  GlClient& operator=(const GlClient&) = delete;

  // OPENGL_GETINFO with the selector as the first input word.
  GlReply GetInfo(ULONG selector = 0, ULONG cj_in = 4, ULONG cj_out = kGlGetInfoReplyBytes,
                  std::optional<HWND> window = std::nullopt);
  GlReply Command(const GlRequest& request);

  // CREATE_CONTEXT, CREATE_CONTEXT_EX or CREATE_CONTEXT_DMA on the window, with a sub-buffer count when given (for
  // 127 that word is also the creation argument, which is used without one).
  CreateContextReply CreateContext(HWND window, ULONG sub = GLINT_CMD_CREATE_CONTEXT, ULONG bottom_up = 0,
                                   std::optional<ULONG> sub_buffers = std::nullopt, ULONG creation_argument = 0);
  QueryConfigReply QueryConfig(HWND window, ULONG handle);
  // 111 on the window: the status, and the window's double-buffer mode.
  GlReply SetContext(HWND window, ULONG handle);
  GlReply DeleteContext(HWND window, ULONG handle);
  // 114: the section's handle for the context's FIFO-transport buffer.
  GlReply MapMemory(HWND window, ULONG handle, HANDLE section);
  MarkerReply UserWritemask(HWND window, ULONG handle, ULONG mask);
  // 100: the context's command buffer is executed as its header says.
  GlReply SendData(HWND window, ULONG handle);
  // 151: the context's pool buffer mapped into the process by the driver
  // (words nullptr when refused; the status in *status); 152 unmaps it.
  CommandBuffer MapDmaMemory(HWND window, ULONG handle, ULONG index, LONG* status = nullptr);
  GlReply UnmapDmaMemory(HWND window, ULONG handle, ULONG index);
  // 303: client memory locked for the context's Gamma DMA; the reply is
  // {logical address, locked size}. 304 unlocks by logical address.
  GlReply LockMemory(HWND window, ULONG handle, const void* address, ULONG size);
  GlReply UnlockMemory(HWND window, ULONG handle, ULONG logical);

  // A section of the size, created in the process with map access, and the
  // client's own view of it.
  CommandBuffer CreateSection(uint32_t bytes);
  // A pool buffer mapped through \\.\GlintDMA (opened on first use); an
  // empty buffer (words nullptr) when the device refuses.
  CommandBuffer MapDmaBuffer(ULONG index);
  bool UnmapDmaBuffer(const CommandBuffer& buffer);
  // Client memory: pages of simulated RAM in the process (nullptr when RAM
  // runs out or the process has ended).
  void* Alloc(uint32_t bytes, bool read_only = false);

  // Ends the process (a second call does nothing).
  void Exit();
  bool alive() const { return process_ != nullptr; }
  nt::Process* process() const { return process_; }
  // What the process has mapped (views, user memory mappings of locked pages).
  size_t MappingCount() const;

 private:
  eng::Desktop* desktop_;
  nt::Process* process_;
  HANDLE glintdma_ = nullptr;
};

}  // namespace client
