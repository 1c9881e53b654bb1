// The GLINT Gamma's own units beside its input DMA (glint_dma.h): its hidden
// context with the dump and restore, the rectangle DMA that feeds a tag, and
// the output DMA that writes the words of a rasteriser's output FIFO (or of
// a dump) to memory. The Gamma answers these core-register tags itself (a
// store at 0x8000 + 8 x tag, or the tag in its FIFO window or its DMA):
//
//   0x1B8 ContextDump = mask: the context words of the mask's groups leave
//         the Gamma in group order (at most 997): into the output DMA when
//         one is armed, else down to the rasterisers of the broadcast mask
//         as ContextData 0x1BA words, where FilterMode's feedback bits
//         (0x4000 tag, 0x8000 value) put them into the output FIFO. An armed
//         output DMA ends with the dump.
//   0x1B9 ContextRestore = mask: the ContextData 0x1BA words that follow
//         reload the mask's groups in the same order, as many as the groups
//         hold (more are not context words: they go on as usual). A
//         ContextData word with no restore open goes on to the rasterisers.
//   The groups, by mask bit 0-10, hold 64, 64, 96, 28, 128, 128, 16, 16, 200,
//   64 and 200 words (mask 8: 28 words, 0xC0: 32, 0x5FF: 940). The context
//   starts zeroed and only a restore changes it: the Gamma's geometry units
//   are not modelled (their tags are kept in its registers and its tag log).
//
//   Rectangle DMA: 0x536 source address, 0x537 line pitch in bytes, 0x538 the
//   target tag; a store of 0x535 = width (bits 0-11) | height << 12 (bits
//   12-23) | (bytes per element - 1) << 24 (bits 24-25) starts it: each line
//   of width x bytes per element bytes, rounded up to whole 32-bit words, is
//   read from the address (+ pitch per line) and each word goes to the
//   target tag as a FIFO-window word would (a line that faults is fed up
//   to the fault; a rectangle's own words start no other rectangle).
//   Output DMA, from the output FIFO of the rasteriser 0x53E selects (bit 0,
//   the first one when that chip is missing) or from a dump: 0x53C
//   destination address, a store of 0x53D = count arms a transfer of count
//   words, 0x542 = count arms one that a dump ends (or the count); 0x53A
//   destination, 0x53B line stride in bytes and a store of 0x539 = width
//   (bits 0-11) | lines << 12 (bits 12-23) arm a rectangle of lines x width
//   words. Words already waiting in the FIFO go first; a count of 0 disarms.
//   When it completes, the Gamma register 0xC98 holds the words written and
//   bit 1 of 0xC50 is set (a write of 2 clears it, glint_dma.h). A
//   destination no memory answers ends the transfer, which counts as a
//   fault and raises the error interrupt. With the DMA model's dma_stall
//   knob a transfer writes its words but never reports its completion.
//
// Every engine here and in glint_dma.h reaches memory through one table,
// GlintBusToHost: bus addresses, or logical ones through the Gamma's page
// table while its command mode 0xC40 has bit 2.
#pragma once
#include <array>
#include <vector>

#include "hw/glint.h"

namespace hw {

// Host memory behind a DMA address of the board whose DMA front is `dma_chip`
// (the Gamma translates through its page table, see glint_dma.h), for
// `bytes` bytes that must lie within one page; null when none answers.
// `write`: the engine stores there (for the account of glint_account.h).
u8* GlintBusToHost(const GlintChip& dma_chip, u32 address, u32 bytes, bool write = false);

// n words at address, address + 4, ... (the address wraps at 4 GB) read
// into `out` or written from `in`, as n calls of GlintBusToHost of 4 bytes
// would: returns the words moved before the first that no memory answers
// (n when all were). A shortcut (hw/shortcuts.h): each page is translated
// once and its words copied at once; a page that does not translate whole
// goes word by word, so a fault still falls on the word that the plain way
// stops at, and the account records the same ranges.
u32 GlintBusRead(const GlintChip& dma_chip, u32 address, u32* out, u32 n);
u32 GlintBusWrite(const GlintChip& dma_chip, u32 address, const u32* in, u32 n);

class GlintGammaUnits : public Chip, public GlintChip::OutputSink {
 public:
  static constexpr u32 kGroups = 11;
  static constexpr std::array<u32, kGroups> kGroupWords = {64, 64, 96, 28, 128, 128, 16, 16, 200, 64, 200};
  static constexpr u32 kDumpLimit = 997;

  GlintGammaUnits(GlintBoardModel* model, DeltaChip* gamma);
  ~GlintGammaUnits() override;

  // Whether a core-register offset is one of the tags above.
  static bool Sees(u32 offset) {
    const u32 tag = (offset - gtag::kCoreBase) / 8;  // far past every tag below the core registers
    return tag - gtag::kContextDump <= gtag::kContextData - gtag::kContextDump ||
           tag - gtag::kRectControl <= gtag::kOutMaxCount - gtag::kRectControl;
  }
  // A 32-bit store of such a tag; false when the word goes on as usual.
  bool Store(u32 offset, u32 value);
  // Shortcut: the first of n ContextData stores that the open restore
  // takes, each as Store takes it; returns how many (0 without a restore
  // open or with the shortcuts off).
  u32 RestoreRun(const u32* values, u32 n);
  bool Take(GlintChip& chip, u32 word) override;
  // The Gamma's reset (a write of ResetStatus 0x0000): an armed output DMA
  // and an open restore end; the context keeps its words.
  void Reset();

  // Words of a mask's groups, and the first word of group g.
  static u32 ContextWords(u32 mask);
  static u32 GroupStart(u32 g);
  std::array<u32, 1004> context{};

  // What the units did, for tests.
  u64 dumps = 0, restores = 0;
  struct Transfer {
    bool output = false;  // output DMA (else rectangle input DMA)
    u32 address = 0, words = 0;
    bool fault = false;
  };
  std::vector<Transfer> transfers;
  bool OutputArmed() const { return out_.armed; }

 private:
  struct Output {
    bool armed = false, by_dump = false, rect = false;
    u32 address = 0, stride = 0, width = 0, count = 0, done = 0;
    GlintChip* source = nullptr;
    bool fault = false;
  };
  void Dump(u32 mask);
  void RectangleDma(u32 control);
  void Arm(Output o);
  void Put(u32 word);
  // Shortcut: the next words of the armed output DMA, in order, until it
  // completes: returns how many it took (a word that faults is taken and
  // ends it).
  u32 PutRun(const u32* words, u32 n);
  void Complete();
  void Down(u32 tag, u32 value);  // to the rasterisers of the broadcast mask
  GlintChip* Source() const;

  GlintBoardModel* model_;
  DeltaChip* gamma_;
  Output out_;
  u32 restore_mask_ = 0, restore_pos_ = 0, restore_left_ = 0;
  // Shortcut: where word pos of a restore of mask goes: the place `in`
  // in the group, whose first word is context[start].
  struct Cursor {
    u32 mask = 0, pos = ~0u, group = 0, in = 0, start = 0;
  };
  Cursor cursor_;
  bool RestoreWordAtCursor(u32 value);
  unsigned depth_ = 0;
};

GlintGammaUnits* GlintGamma(const Board* board);
// Gives a Gamma board its units (after the DMA model, which this makes sure
// exists); nothing on other boards.
void AttachGlintGamma(GlintBoard& board);

}  // namespace hw
