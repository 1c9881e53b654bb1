// The interrupt command block, the connection of the interrupt, the
// start-up self-test, and the interrupt routine against the chip model: the
// DMA queue, vertical-blank actions, the shared line.
#include "dma_fixture.h"

namespace {

using dmat::DmaBoot;

class InterruptTest : public DmaBoot {
 protected:
  // A buffer of the pool with command words: tag/value pairs.
  ULONG Commands(ULONG index, std::initializer_list<std::pair<u32, u32>> writes) {
    auto w = static_cast<u32*>(Pool()->Entry[index].pvKernel);
    ULONG n = 0;
    for (const auto& [tag, value] : writes) {
      w[n++] = tag;
      w[n++] = value;
    }
    return n;
  }
  // The display driver's side: queue an entry and kick the chip.
  void Queue(ULONG index, ULONG words, bool kick = true) {
    PInterruptCmdBuf icb = Icb();
    const ULONG length = icb->ulQueueLength;
    icb->Queue[icb->ulHead].ulBusAddress = Pool()->Entry[index].Dma.u.LowPart;
    icb->Queue[icb->ulHead].ulWords = words;
    icb->ulHead = (icb->ulHead + 1) % length;
    if (!kick) return;
    RegWrite(0x38, 7);
    Reg(GLINT_FIFO_WINDOW);
  }
  // Queue on, as the register-context switch turns it on.
  void QueueOn(ULONG length) {
    Icb()->ulQueueLength = length;
    Icb()->ulHead = 0;
    Icb()->ulTail = 0;
    RegWrite(GLINT_INT_ENABLE, GLINT_INT_DMA | GLINT_INT_ERROR);
  }
  // A vertical-blank action as the display driver requests it.
  void Action(ULONG action) {
    Icb()->ulAction = action;
    InterlockedOr(&Icb()->lFlags, ICB_FLAG_ACTION);
    // A retrace that passed before the request is no reason to act: clear it
    // wherever the chip latched it.
    RegWrite(GLINT_INT_FLAGS, GLINT_INT_RETRACE);
    RegWrite(GLINT_DELTA_INT_FLAGS, GLINT_INT_RETRACE);
    RegWrite(GLINT_INT_ENABLE, Reg(GLINT_INT_ENABLE) | GLINT_INT_RETRACE);
  }
};

struct SelfTestCase {
  const char* name;
  std::vector<std::string> knobs;
  bool irq_enable;
  bool disable_in_registry;
  ULONG result;
  ULONG caps;  // of interrupts, DMA, Gamma table
};
class SelfTest : public InterruptTest, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(SelfTest, DecidesInterruptsAndDma) {
  const SelfTestCase& c = GetParam();
  hw::MachineDesc d = Desc(c.knobs, c.irq_enable);
  if (c.disable_in_registry) d.registry.push_back(mpb::Dword(mpb::DeviceKey(0), "DisableGlintInterrupts", 1));
  Boot(d);
  EXPECT_EQ(St()->ulSelfTest, c.result);
  EXPECT_EQ(Caps() & (GLINT_CAPS_INTERRUPTS | GLINT_CAPS_DMA | GLINT_CAPS_GAMMA_TABLE), c.caps);
  // The test leaves the chip quiet.
  EXPECT_EQ(Reg(GLINT_INT_ENABLE), 0u);
  EXPECT_EQ(Reg(GLINT_DELTA_INT_ENABLE), 0u);
  EXPECT_FALSE(hw::Irq().Any());
  EXPECT_TRUE(nt::DriverFaults().empty());
}
const ULONG kAll = GLINT_CAPS_INTERRUPTS | GLINT_CAPS_DMA | GLINT_CAPS_GAMMA_TABLE;
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTest,
    ::testing::Values(
        SelfTestCase{"Working", {}, true, false, TAVO_SELF_TEST_WORKING, kAll},
        SelfTestCase{"SlowDma", {"dma_polls=5"}, true, false, TAVO_SELF_TEST_WORKING, kAll},
        SelfTestCase{"InterruptsNeverArrive", {"no_irq"}, true, false, TAVO_SELF_TEST_NO_INTERRUPT, kAll & ~GLINT_CAPS_INTERRUPTS},
        SelfTestCase{"NotConnected", {}, true, true, TAVO_SELF_TEST_NO_INTERRUPT, kAll & ~GLINT_CAPS_INTERRUPTS},
        SelfTestCase{"DmaNeverEnds", {"dma_stall"}, true, false, TAVO_SELF_TEST_DMA_TIMEOUT, 0},
        SelfTestCase{"InterruptsOff", {}, false, false, TAVO_SELF_TEST_NOT_RUN, kAll & ~GLINT_CAPS_INTERRUPTS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterruptTest, BlockStartsClearWithItsRing) {
  // The block comes from pool, which is not cleared.
  Boot(Desc());
  PInterruptCmdBuf icb = Icb();
  ASSERT_TRUE(icb);
  EXPECT_EQ(hw::HostAddr(icb) % 4096, 0u);
  EXPECT_EQ(icb->ulQueueCapacity, 9u);
  EXPECT_EQ(icb->ulQueueLength, 2u);
  EXPECT_EQ(icb->lCursorLock, 1);
  EXPECT_EQ(icb->ulSelfTestCount, 2u);
  const ULONG logical = Ext()->InterruptCmdBufDesc.ulFlags;
  EXPECT_EQ(icb->ulSelfTestAddress, logical + 208);
  EXPECT_EQ(Ext()->InterruptCmdBufDesc.ulBusAddressLow, MmGetPhysicalAddress(icb).u.LowPart);
  EXPECT_EQ(Ext()->InterruptCmdBufDesc.ulSize, 4096u);
  EXPECT_EQ(icb->ulReserved4, 0u);
  for (size_t i = 0; i < sizeof icb->Reserved216; i++) ASSERT_EQ(icb->Reserved216[i], 0) << i;
  // The self-test saw its DMA interrupt at the device's IRQL.
  EXPECT_NE(icb->lFlags & ICB_FLAG_DMA, 0);
  const nt::InterruptConnection c = Connection();
  EXPECT_EQ(c.line, 11u);
  EXPECT_TRUE(c.shared && c.level_sensitive);
  EXPECT_GT(c.claimed, 0u);
  EXPECT_EQ(c.irql_seen, c.irql);
  EXPECT_GT(c.irql, static_cast<KIRQL>(DISPATCH_LEVEL));
  EXPECT_EQ(c.still_asserted, 0u);
}

TEST_F(InterruptTest, QueuedTransfersRunOneAfterAnother) {
  Boot(Desc());
  QueueOn(9);
  const ULONG before = static_cast<ULONG>(Dma()->transfers.size());
  Queue(0, Commands(0, {{0x160, 0xA}}), false);
  Queue(1, Commands(1, {{0x161, 0xB}}), false);
  Queue(2, Commands(2, {{0x162, 0xC}}));
  PInterruptCmdBuf icb = Icb();
  EXPECT_EQ(icb->ulTail, 3u);
  EXPECT_EQ(icb->ulHead, 3u);
  EXPECT_EQ(icb->ulQueueRunning, 0u);  // found idle after the last one
  ASSERT_EQ(Dma()->transfers.size(), before + 3);
  for (ULONG i = 0; i < 3; i++) {
    EXPECT_EQ(Dma()->transfers[before + i].address, Pool()->Entry[i].Dma.u.LowPart);
    EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x160 + i), 4), 0xAu + i);
  }
  EXPECT_NE(icb->lFlags & ICB_FLAG_DMA, 0);
  // Each start finished at once and interrupted again: the line came back
  // after the routine had dropped it, and every interrupt was served.
  EXPECT_FALSE(hw::Irq().Any());
}

TEST_F(InterruptTest, RingWrapsAtItsCapacityWhateverTheLengthWordSays) {
  Boot(Desc());
  QueueOn(2);
  PInterruptCmdBuf icb = Icb();
  // A length of 2: one entry at a time, head one ahead of the tail.
  Queue(0, Commands(0, {{0x160, 1}}));
  EXPECT_EQ(icb->ulTail, 1u);
  Queue(1, Commands(1, {{0x160, 2}}));
  EXPECT_EQ(icb->ulTail, 0u);
  EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x160), 4), 2u);
  // A length word beyond the ring: the routine wraps at 9 and never reads
  // past entry 8.
  icb->ulQueueLength = 40;
  icb->ulTail = 8;
  icb->Queue[8].ulBusAddress = Pool()->Entry[3].Dma.u.LowPart;
  icb->Queue[8].ulWords = Commands(3, {{0x163, 7}});
  icb->ulHead = 0;
  RegWrite(0x38, 7);
  Reg(GLINT_FIFO_WINDOW);
  EXPECT_EQ(icb->ulTail, 0u);
  EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x163), 4), 7u);
  // Indexes outside the ring start nothing.
  const size_t n = Dma()->transfers.size();
  icb->ulHead = 12;
  RegWrite(0x38, 7);
  Reg(GLINT_FIFO_WINDOW);
  EXPECT_EQ(Dma()->transfers.size(), n);
}

TEST_F(InterruptTest, RetraceActions) {
  Boot(Desc());
  PInterruptCmdBuf icb = Icb();
  hw::Ramdac* dac = Model()->ramdac.get();
  RegWrite(GLINT_DISPLAY_SELECT, 1);
  Action(3);
  Delay(20);
  EXPECT_EQ(Reg(GLINT_DISPLAY_SELECT), 0u);
  EXPECT_EQ(icb->ulAction, 3u);  // left as it is
  EXPECT_EQ(icb->lFlags & ICB_FLAG_ACTION, 0);
  EXPECT_NE(icb->lFlags & ICB_FLAG_RETRACE, 0);
  EXPECT_EQ(Reg(GLINT_INT_ENABLE) & GLINT_INT_RETRACE, 0u);  // one retrace per request
  Action(4);
  Delay(20);
  EXPECT_EQ(Reg(GLINT_DISPLAY_SELECT), 1u);
  Action(1);
  Delay(20);
  EXPECT_EQ(dac->pixel_mask(), 0x0F);
  EXPECT_EQ(icb->ulAction, 0u);
  Action(2);
  Delay(20);
  EXPECT_EQ(dac->pixel_mask(), 0xF0);
  EXPECT_EQ(Connection().still_asserted, 0u);
}

TEST_F(InterruptTest, HoldSkipsRetraceWork) {
  Boot(Desc());
  PInterruptCmdBuf icb = Icb();
  icb->lHold = 1;
  Action(1);
  const ULONG claimed = Connection().claimed;
  Delay(20);
  EXPECT_GT(Connection().claimed, claimed);  // acknowledged
  EXPECT_EQ(icb->ulAction, 1u);
  EXPECT_NE(icb->lFlags & ICB_FLAG_ACTION, 0);
  EXPECT_NE(Reg(GLINT_INT_ENABLE) & GLINT_INT_RETRACE, 0u);  // stays enabled
  icb->lHold = 0;
  Delay(20);
  EXPECT_EQ(icb->ulAction, 0u);
}

TEST_F(InterruptTest, PendingActionHoldsTheQueueUntilItsRetrace) {
  Boot(Desc());
  QueueOn(9);
  PInterruptCmdBuf icb = Icb();
  Action(3);
  Queue(0, Commands(0, {{0x170, 5}}));
  EXPECT_EQ(icb->ulTail, 0u);  // not started while the action waits
  Delay(20);                    // the retrace does the action and the queue check
  EXPECT_EQ(icb->ulTail, 1u);
  EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x170), 4), 5u);
}

TEST_F(InterruptTest, GammaDmaThroughTheCommandRegisters) {
  Boot(Desc());
  QueueOn(9);
  RegWrite(GAMMA_COMMAND_MODE, Reg(GAMMA_COMMAND_MODE) | 1);
  RegWrite(GLINT_DELTA_INT_ENABLE, GLINT_INT_GAMMA_COMMAND);
  RegWrite(GAMMA_COMMAND_INT_ENABLE, 1);
  Queue(0, Commands(0, {{0x171, 9}}), false);
  Queue(1, Commands(1, {{0x172, 10}}));
  EXPECT_EQ(Icb()->ulTail, 2u);
  ASSERT_GE(Dma()->transfers.size(), 2u);
  EXPECT_TRUE(Dma()->transfers.back().gamma);
  EXPECT_EQ(Chip(1)->Peek(TavoTagOffset(0x172), 4), 10u);
  EXPECT_FALSE(hw::Irq().Any());
}

// The deferred routine and the video port's form of the interrupt routine
// are never connected; called here they do what their connected twins do.
TEST_F(InterruptTest, DeferredQueueCheckAndVideoPortFormOfTheRoutine) {
  Boot(Desc());
  QueueOn(9);
  const size_t before = Dma()->transfers.size();
  Queue(0, Commands(0, {{0x160, 0x5}}), false);
  PInterruptCmdBuf icb = Icb();
  // Nothing pending on the chip: not the board's interrupt.
  EXPECT_FALSE(GlintVidInterrupt(Ext()));
  EXPECT_EQ(icb->ulTail, 0u);
  GlintDMADpc(nullptr, Ext(), nullptr, nullptr);
  EXPECT_EQ(icb->ulTail, 1u);
  ASSERT_EQ(Dma()->transfers.size(), before + 1);
  EXPECT_EQ(Dma()->transfers[before].address, Pool()->Entry[0].Dma.u.LowPart);
  // A pending vertical-blank action holds the queue.
  Queue(1, Commands(1, {{0x161, 0x6}}), false);
  InterlockedOr(&icb->lFlags, ICB_FLAG_ACTION);
  GlintDMADpc(nullptr, Ext(), nullptr, nullptr);
  EXPECT_EQ(icb->ulTail, 1u);
  InterlockedAnd(&icb->lFlags, ~ICB_FLAG_ACTION);
  GlintDMADpc(nullptr, Ext(), nullptr, nullptr);
  EXPECT_EQ(icb->ulTail, 2u);
  GlintDMADpc(nullptr, nullptr, nullptr, nullptr);  // no board: nothing
}

TEST_F(InterruptTest, AnotherDevicesInterruptIsNotClaimed) {
  Boot(Desc());
  // A second device on line 11 with its own routine.
  static int token;
  struct Other {
    static BOOLEAN Isr(PKINTERRUPT, PVOID) {
      hw::Irq().Set(11, &token, false);
      return TRUE;
    }
  };
  KIRQL irql;
  KAFFINITY aff;
  const ULONG vector = HalGetInterruptVector(PCIBus, 0, 11, 11, &irql, &aff);
  PKINTERRUPT other = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&other, Other::Isr, nullptr, nullptr, vector, irql, irql, LevelSensitive, TRUE, aff,
                               FALSE),
            STATUS_SUCCESS);
  const nt::InterruptConnection before = Connection();
  PInterruptCmdBuf icb = Icb();
  const LONG flags = icb->lFlags;
  hw::Irq().Set(11, &token, true);
  Reg(GLINT_INT_FLAGS);  // the next access lets the interrupt in
  const nt::InterruptConnection after = Connection();
  EXPECT_EQ(after.calls, before.calls + 1);
  EXPECT_EQ(after.claimed, before.claimed);
  EXPECT_EQ(icb->lFlags, flags);
  EXPECT_FALSE(hw::Irq().Any());
  IoDisconnectInterrupt(other);
  EXPECT_TRUE(nt::DriverFaults().empty());
}

TEST_F(InterruptTest, SleepAndMapInterruptBlockRequests) {
  Boot(Desc());
  std::vector<u8> b(8);
  const LONGLONG interval = 50000000;  // 5 s asked, at most 1 s slept
  std::memcpy(b.data(), &interval, 8);
  const hw::u64 t0 = hw::Now();
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_SLEEP, b, 8, 0).first, ULONG(NO_ERROR));
  EXPECT_GE(hw::Now() - t0, 1000000000ull);
  EXPECT_LT(hw::Now() - t0, 1100000000ull);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_SLEEP, b, 7, 0).first, ULONG(ERROR_INSUFFICIENT_BUFFER));
  b.assign(4, 0);
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, b, 0, 4), std::make_pair(ULONG(NO_ERROR), ULONG(4)));
  EXPECT_EQ(Word(b, 0), hw::HostAddr(Icb()));
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, b, 0, 3).first, ULONG(ERROR_INSUFFICIENT_BUFFER));
  Ext()->ulCapabilities &= ~GLINT_CAPS_INTERRUPTS;
  EXPECT_EQ(Req(IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF, b, 0, 4).first, ULONG(ERROR_INVALID_PARAMETER));
}

}  // namespace
