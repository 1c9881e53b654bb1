// The driver's DMA buffers and the InterruptCmdBuf queue over the real
// miniport (loaded as the platform loads it, its interrupt routine served
// by the kernel stand-in): the buffer table, the queue the interrupt
// routine works off during the producer's own accesses, the Gamma's own
// queue in its input FIFO on the default machine, the bounds on what the
// producer queues, and chips that never drain the queue.
#include "ddi.h"
#include "pdev_builder.h"

namespace {

constexpr ULONG kKey = 0x4F474C31;  // an OpenGL render context's key

class MiniportPdev : public pdevtest::EnabledPdev {
 protected:
  static hw::GlintDmaModel* Dma() { return hw::GlintDma(hw::M().Glint()); }
  static hw::GlintChip* Mx() {
    for (hw::GlintChip* c : hw::GlintModel(hw::M().Glint())->chips)
      if (!c->IsFrontEnd()) return c;
    return nullptr;
  }
  // Loads a context with a ring of `ring` entries (one sub-buffer more:
  // the ring keeps one entry free). No owner: the queue needs no Gamma image.
  LONG QueueContext(ULONG ring) {
    const ULONG tags[] = {0x181};
    const LONG id = GlintAllocateNewContext(pdev_, tags, 1, ring + 1, 0);
    EXPECT_GE(id, 0);
    vGlintSwitchContext(pdev_, id);
    return id;
  }
};

TEST_F(MiniportPdev, BufferTableIsCopiedOnceAndHandedOutByKey) {
  Boot();
  EXPECT_TRUE(pdev_->ul3DCaps & CAPS3D_DMA_BUFFERS);
  EXPECT_TRUE(pdev_->ul3DCaps & CAPS3D_DMA_QUEUE);
  ASSERT_NE(pdev_->pGLInfo->pInterruptCmdBuf, nullptr);
  EXPECT_EQ(pdev_->pGLInfo->ulQueueCapacity, static_cast<ULONG>(ICB_QUEUE_CAPACITY));
  const ULONG n = T_GLintDMABuffersGetNumOf(pdev_);
  ASSERT_GE(n, 2u);
  DMA_BUFFER_DESC a{}, b{};
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &a, kKey));
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &b, kKey + 1));
  EXPECT_NE(a.pvKernelAddress, b.pvKernelAddress);
  EXPECT_EQ(a.ulOwner, kKey);
  EXPECT_EQ(a.ulFlags & DMA_DESC_IN_USE, DMA_DESC_IN_USE);
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, kKey), 0);
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, kKey + 1), 1);
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, 0x99), -1);
  EXPECT_FALSE(T_GLintDMABuffersAlloc(pdev_, &a, 0));  // key 0 holds nothing
  EXPECT_FALSE(T_GLintDMABuffersFree(pdev_, 0x99));     // a key that holds nothing
  EXPECT_TRUE(T_GLintDMABuffersFree(pdev_, kKey));
  EXPECT_EQ(T_GLintDMABuffersGetIndexOf(pdev_, kKey), -1);
  // Every buffer taken: the next request is refused.
  for (ULONG i = 0; i < n; ++i) T_GLintDMABuffersAlloc(pdev_, &a, 0x100 + i);
  EXPECT_FALSE(T_GLintDMABuffersAlloc(pdev_, &a, 0x200));
  // A second PDEV (a new mode) finds the table and asks nothing again.
  const size_t asked = eng::RequestLog().size();
  PDEV* second = Pdev();
  ASSERT_NE(second, nullptr);
  size_t table_requests = 0;
  for (size_t i = asked; i < eng::RequestLog().size(); ++i) {
    const ULONG c = eng::RequestLog()[i].code;
    table_requests += c == IOCTL_VIDEO_TAVO_QUERY_NUM_DMA_BUFFERS || c == IOCTL_VIDEO_TAVO_QUERY_DMA_BUFFERS ||
                      c == IOCTL_VIDEO_TAVO_MAP_INTERRUPT_CMD_BUF;
  }
  EXPECT_EQ(table_requests, 0u);
  EXPECT_EQ(second->pGLInfo->pInterruptCmdBuf, nullptr);
  bGdiDmaDestroy_GL(second);
  vDisableGlintExt(second);
  vDisableGlint(second);
  DrvDisablePDEV(second);
}

TEST_F(MiniportPdev, TwoBoardsHaveNoQueue) {
  Boot();
  vDisableGlint(pdev_);
  vGlintDmaTableRelease();
  pdev_->pbs->ulBoardCount = 2;
  ASSERT_TRUE(bInitializeGlint(pdev_));
  pdev_->pbs->ulBoardCount = 1;
  EXPECT_TRUE(pdev_->ul3DCaps & CAPS3D_DMA_BUFFERS);
  EXPECT_FALSE(pdev_->ul3DCaps & CAPS3D_DMA_QUEUE);
  EXPECT_EQ(pdev_->pGLInfo->pInterruptCmdBuf, nullptr);
  EXPECT_EQ(pdev_->pGLInfo->ulQueueCapacity, 0u);
}

// The producer's kick (ErrorFlags, one FIFO-window read) makes the
// interrupt routine start the queue during that read; each transfer's end
// starts the next, so the queue is drained when the producer returns.
TEST_F(MiniportPdev, QueueIsWorkedOffDuringTheProducersAccesses) {
  Boot();
  DMA_BUFFER_DESC d{};
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &d, kKey));
  auto* words = static_cast<ULONG*>(d.pvKernelAddress);
  QueueContext(4);
  ASSERT_TRUE(GlintBoardStatus[0] & GBS_QUEUE);
  InterruptCmdBuf* icb = pdev_->pGLInfo->pInterruptCmdBuf;
  EXPECT_EQ(icb->ulQueueLength, 4u);
  const size_t before = Dma()->transfers.size();
  for (ULONG i = 0; i < 6; ++i) {
    // One tag/value pair per transfer, each in its own part of the buffer.
    words[4 * i] = 0x181;
    words[4 * i + 1] = 0x100 + i;
    ASSERT_TRUE(DMASendData(pdev_, d.ulBusAddressLow + 16 * i, 2));
  }
  EXPECT_EQ(icb->ulHead, icb->ulTail);
  ASSERT_EQ(Dma()->transfers.size(), before + 6);
  for (ULONG i = 0; i < 6; ++i) {
    EXPECT_EQ(Dma()->transfers[before + i].address, d.ulBusAddressLow + 16 * i);
    EXPECT_EQ(Dma()->transfers[before + i].words, 2u);
  }
  EXPECT_EQ(Mx()->Peek(0x8000 + 8 * 0x181, 4), 0x105u);
  // The idle waits see the drained queue.
  EXPECT_TRUE(bGLintDmaWaitComplete(pdev_));
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
}

// On the default machine's Gamma the queue is the Gamma's own input FIFO:
// the producer sends each transfer as the DMA tags 0x530 / 0x531 through
// the FIFO window, the Gamma runs the transfers in the order sent (also
// when each takes polls to end, the producer's wait for FIFO room giving
// them), and the idle wait sees them done. The InterruptCmdBuf stays unused.
class GammaQueue : public MiniportPdev, public ::testing::WithParamInterface<const char*> {};

TEST_P(GammaQueue, TransfersRunInTheOrderSentAndTheQueueDrains) {
  const std::string knob = GetParam();
  Boot(true, knob.empty() ? std::vector<std::string>{} : std::vector<std::string>{knob}, false);
  ASSERT_TRUE(GlintBoardStatus[0] & GBS_GAMMA);
  DMA_BUFFER_DESC d{};
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &d, kKey));
  auto* words = static_cast<ULONG*>(d.pvKernelAddress);
  QueueContext(4);
  ASSERT_TRUE(GlintBoardStatus[0] & GBS_QUEUE);
  const size_t before = Dma()->transfers.size();
  for (ULONG i = 0; i < 6; ++i) {
    words[4 * i] = 0x181;
    words[4 * i + 1] = 0x100 + i;
    ASSERT_TRUE(DMASendData(pdev_, d.ulBusAddressLow + 16 * i, 2)) << i;
  }
  EXPECT_TRUE(bGLintDmaWaitComplete(pdev_));
  EXPECT_FALSE(bGlintWaitFailed(pdev_));
  ASSERT_EQ(Dma()->transfers.size(), before + 6);
  for (ULONG i = 0; i < 6; ++i) {
    EXPECT_TRUE(Dma()->transfers[before + i].gamma);
    EXPECT_EQ(Dma()->transfers[before + i].address, d.ulBusAddressLow + 16 * i);
    EXPECT_EQ(Dma()->transfers[before + i].words, 2u);
  }
  std::vector<hw::u32> order;  // the values of 0x181 as the MX took them
  for (const hw::GlintTagLog::Entry& e : Mx()->tag_log.Entries())
    if (e.tag == 0x181) order.push_back(e.value);
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(std::vector<hw::u32>(order.end() - 6, order.end()),
            (std::vector<hw::u32>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105}));
  EXPECT_EQ(static_cast<hw::DeltaChip*>(Dma()->primary())->HeldWords(), 0u);
  EXPECT_EQ(pdev_->pGLInfo->pInterruptCmdBuf->ulHead, pdev_->pGLInfo->pInterruptCmdBuf->ulTail);
}
INSTANTIATE_TEST_SUITE_P(Engines, GammaQueue, ::testing::Values("", "dma_polls=3"),
                         [](const auto& info) { return std::string(*info.param ? "AfterPolls" : "AtOnce"); });

// A Gamma whose transfer never ends keeps the stream behind it: the FIFO
// fills, and the producer gives up after its bounded wait for room.
TEST_F(MiniportPdev, GammaThatNeverEndsATransferFailsTheProducer) {
  Boot(true, {}, false);
  Dma()->dma_stall = true;  // after the start-up self-test passed
  DMA_BUFFER_DESC d{};
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &d, kKey));
  QueueContext(4);
  ULONG sent = 0;
  while (sent < 5 && DMASendData(pdev_, d.ulBusAddressLow, 2)) ++sent;
  EXPECT_LT(sent, 5u);
  EXPECT_TRUE(bGlintWaitFailed(pdev_));
}

// Only the driver's own buffers are queued: an address or a count that
// leaves every buffer the driver handed out is refused.
TEST_F(MiniportPdev, ProducerQueuesOnlyTheDriversOwnBuffers) {
  Boot();
  DMA_BUFFER_DESC d{};
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &d, kKey));
  QueueContext(4);
  const size_t before = Dma()->transfers.size();
  EXPECT_FALSE(DMASendData(pdev_, 0x1000, 2));                          // not a buffer
  EXPECT_FALSE(DMASendData(pdev_, d.ulBusAddressLow, d.ulSize / 4 + 1));  // runs past its end
  EXPECT_FALSE(DMASendData(pdev_, d.ulBusAddressLow, 0));
  EXPECT_FALSE(DMASendData(pdev_, d.ulBusAddressLow + 4, 0xFFFFFFFF));   // wraps
  DMA_BUFFER_DESC e{};
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &e, kKey + 1));
  T_GLintDMABuffersFree(pdev_, kKey + 1);
  EXPECT_FALSE(DMASendData(pdev_, e.ulBusAddressLow, 2));  // given back
  EXPECT_EQ(Dma()->transfers.size(), before);
  EXPECT_EQ(pdev_->pGLInfo->pInterruptCmdBuf->ulHead, 0u);
}

// The ring never outgrows the block's nine entries, and a ring of fewer
// than two entries (which could never take one) means no queue.
TEST_F(MiniportPdev, QueueLengthIsBoundedAndNeverZero) {
  Boot();
  InterruptCmdBuf* icb = pdev_->pGLInfo->pInterruptCmdBuf;
  ASSERT_NE(icb, nullptr);
  QueueContext(1000);
  EXPECT_EQ(icb->ulQueueLength, static_cast<ULONG>(ICB_QUEUE_CAPACITY));
  vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  EXPECT_FALSE(GlintBoardStatus[0] & GBS_QUEUE);
  for (ULONG ring : {0u, 1u}) {
    QueueContext(ring);
    EXPECT_FALSE(GlintBoardStatus[0] & GBS_QUEUE) << ring;
    vGlintSwitchContext(pdev_, pdev_->pGLInfo->l2DContext);
  }
  // A length word the driver did not write is bounded where it is read.
  icb->ulQueueLength = 0;
  EXPECT_EQ(ulGlintQueueLength(icb), 0u);
  icb->ulQueueLength = 5000;
  EXPECT_EQ(ulGlintQueueLength(icb), static_cast<ULONG>(ICB_QUEUE_CAPACITY));
}

// Without the interrupt the queue never moves: the producer gives up
// after a bounded wait for room instead of hanging.
TEST_F(MiniportPdev, QueueThatNeverDrainsFailsTheProducer) {
  Boot();
  // The interrupt line dies after the start-up self-test passed.
  Dma()->no_irq = true;
  DMA_BUFFER_DESC d{};
  ASSERT_TRUE(T_GLintDMABuffersAlloc(pdev_, &d, kKey));
  QueueContext(3);
  ULONG sent = 0;
  while (sent < 5 && DMASendData(pdev_, d.ulBusAddressLow, 2)) ++sent;
  EXPECT_LT(sent, 5u);
  EXPECT_TRUE(bGlintWaitFailed(pdev_));
}

}  // namespace
