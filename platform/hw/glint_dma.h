// DMA engine and interrupt model of a GLINT board, attached to the chip of
// function 0 (the Delta or Gamma front end, or the lone rendering chip):
//
//   0x0000  ResetStatus: a write stops the DMA engines
//   0x0008  IntEnable, 0x0010 IntFlags (write one to clear): 0x01 DMA done,
//           0x08 error, 0x10 vertical retrace
//   0x0028  DMAAddress, 0x0030 DMACount: a count written starts a fetch of
//           that many words from the bus address; the words are executed
//           as GLINT input-FIFO words (tag/value pairs, hold headers
//           (n-1) << 16 | tag and indexed headers mask << 16 | 0x8000 |
//           base), each value written to the core register 0x8000 + 8 tag
//   0x0038  ErrorFlags (write one to clear); a read of the FIFO window
//           0x2000-0x2FFF with nothing in the output FIFO is an error (bit 2),
//           and raises the error interrupt at once (the access that caused
//           it returns after the interrupt was served)
//   0x2000-0x2FFF  words written into the FIFO window are recorded in
//           fifo_window (the chip model decodes them)
//   0x0080  output-DMA address, 0x0088 output-DMA count: the output FIFO is
//           written to memory (0 once it is empty)
//   Delta and Gamma: 0x0808 / 0x0810 Delta IntEnable / IntFlags (the same
//           sources; 0x2000 = Gamma command interrupt)
//   Gamma: 0x0C00 page-table bus address, 0x0C08 its size in pages,
//           0x0C40 command mode (bit 0 Gamma DMA, bit 2 DMA addresses are
//           logical: translated through the table, entry = bus page | 7),
//           0x0C48 / 0x0C50 command interrupt enable / flags (bit 0 Gamma
//           DMA done; bit 1 output DMA or dump done, set by the Gamma's
//           units of glint_gamma.h without an interrupt of its own), 0x0C60 command status (reads 1 while the Gamma DMA
//           is in progress, 4 when it is idle; writes are ignored),
//           0xA980 / 0xA988 Gamma DMA address and count (core tags 0x530 /
//           0x531: stored there or sent as tags in the FIFO window, where
//           the words behind a count wait until its transfer is done, see
//           glint.h). A read of InFIFOSpace 0x0018 counts as a poll of the
//           Gamma DMA (the "dma_polls" knob), as the reads of 0x0C60 and
//           0xA988 do
//
// Transfers reach memory through GlintBusToHost (glint_gamma.h), the one
// bus-address table of the board's engines. Every source is raised in each
// flag register; the board's interrupt line
// (PCI configuration byte 0x3C of function 0) is asserted while any flag
// register has an enabled bit set. A vertical retrace happens every frame of
// virtual time.
//
// The board's knobs (ChipKnobs): dma_polls (a transfer finishes after N
// reads of its count or status register; default 0: at once), dma_stall
// (transfers never finish), no_irq (the line is never asserted), stale_dma
// (the engine sees memory as it was when DMAAddress was last written: a
// cache the bus does not snoop), retrace_hz (default 60). Set on the model
// itself: dma_ns_per_word (an input transfer takes that much virtual time
// per word; its words are fetched and run at the first poll after that
// time has passed, so memory changed before then is what the chip runs).
#pragma once
#include <deque>
#include <vector>

#include "hw/glint.h"
#include "hw/vtime.h"

namespace hw {

class GlintDmaModel : public Chip, public GlintChipHook {
 public:
  static constexpr u32 kIntDma = 0x01, kIntError = 0x08, kIntRetrace = 0x10, kIntGammaCommand = 0x2000;

  GlintDmaModel(GlintBoardModel* model, GlintChip* primary);
  ~GlintDmaModel() override;

  bool Read(GlintChip& chip, u32 offset, unsigned size, u32* value) override;
  bool PassesFifoSpaceRead() const override;
  bool Write(GlintChip& chip, u32 offset, unsigned size, u32 value) override;
  // The interrupt flags change by themselves only at the next retrace.
  u64 StableUntil(GlintChip& chip, u32 offset, unsigned size) override;
  // A Gamma holds its FIFO-window stream while its DMA is in progress.
  bool HoldsStream(GlintChip& chip) override;

  // Raises a vertical retrace now (besides the ones of every frame).
  void Retrace();
  // Raises the error source, as a chip fault would.
  void RaiseError(u32 error_flags = 0x4);
  bool LineAsserted() const { return line_level_; }
  u32 Line() const;

  GlintChip* primary() const { return primary_; }
  bool gamma() const { return gamma_; }

  // Knobs.
  u32 dma_polls = 0;
  u64 dma_ns_per_word = 0;
  bool dma_stall = false;
  bool no_irq = false;
  bool stale_dma = false;
  u64 retrace_period_ns = 16666667;

  // What the engines did, for tests.
  struct Transfer {
    u32 address = 0;     // as programmed (bus or logical)
    u32 words = 0;
    bool gamma = false;  // through the Gamma DMA registers
    bool to_host = false;
    bool fault = false;  // an address that no memory answers, or an invalid table entry
  };
  std::vector<Transfer> transfers;
  u32 retraces = 0;
  u32 words_executed = 0;
  // Words written into the FIFO window of the primary chip, in order (the
  // newest kFifoWindowLog): the chip's own record, kept while the model is
  // attached.
  // Shortcut: with the shortcuts on, kept only when a reader (a test) asked
  // for it with a KeepWindowRecord alive as the model was built: no model
  // reads it, so every word stored, log entry and the clock are the same
  // either way, and a reader sees every word since the model was built.
  static constexpr size_t kFifoWindowLog = WordRing::kLimit;
  WordRing& fifo_window;
  static inline unsigned record_readers = 0;  // KeepWindowRecord objects alive

 private:
  enum Engine { kMain, kGammaDma, kOutput, kEngines };
  struct Pending {
    bool busy = false;
    u32 polls = 0;
    u64 due_ns = 0;  // virtual time before which the transfer is not done
    u32 address = 0, count = 0;
  };
  void Start(Engine e, u32 address, u32 count);
  void Finish(Engine e);
  void HoldState();  // the primary chip's stream_held, from the Gamma DMA engine
  void Poll(Engine e);
  bool Fetch(u32 address, u32 index, u32* word);  // word index of a transfer
  // Shortcuts of Finish's loops: false when a word faulted.
  bool FetchByPages(u32 address, u32 count, std::vector<u32>* words);
  bool OutputByPages(u32 address, u32 count);
  u8* Translate(u32 address, bool write = false);
  void Execute(const std::vector<u32>& words);
  void Raise(u32 bits);
  void UpdateLine();
  void CatchUpRetrace();
  void ArmRetrace();
  bool OutputFifoEmpty() const;
  GlintChip* FifoChip() const;

  GlintChip* primary_;
  PciFunction* function_ = nullptr;  // of the primary chip: its interrupt line
  bool front_end_ = false, gamma_ = false;
  Pending engines_[kEngines];
  u32 gamma_dma_address_ = 0;
  std::vector<u8> stale_page_;  // snapshot of the memory at DMAAddress
  u32 stale_base_ = 0;
  bool line_level_ = false;
  u64 next_retrace_ = 0;
  VirtualClock::EventId retrace_event_ = 0;
  unsigned depth_ = 0;
};

// While one lives, the DMA models built keep their fifo_window record
// (with the shortcuts off they always do).
struct KeepWindowRecord {
  KeepWindowRecord() { ++GlintDmaModel::record_readers; }
  ~KeepWindowRecord() { --GlintDmaModel::record_readers; }
  KeepWindowRecord(const KeepWindowRecord&) = delete;
  KeepWindowRecord& operator=(const KeepWindowRecord&) = delete;
};

// The DMA model of a GLINT board, or null.
GlintDmaModel* GlintDma(const Board* board);
// Gives a GLINT board the DMA model on the chip of function 0 (after the
// chip models, which this makes sure exist); once per board.
void AttachGlintDma(GlintBoard& board);

}  // namespace hw
