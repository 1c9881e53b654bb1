// Render contexts as the driver records them: the creation reply against
// the context's record, the window's context list across binds (a second
// context's list node, a failed allocation of it), the window going away,
// the surface's end orphaning the window records, and the sub-buffer
// grant and the creation argument kept.
#include "engwnd.h"
#include "gl_records.h"

namespace {

using gltest::GlRecords;

class GlContextRecords : public GlRecords {};

TEST_F(GlContextRecords, TheReplyAndTheBindingAreTheContextsRecord) {
  Boot();
  HWND w = AddBlitWindow();
  std::vector<uint8_t> reply;
  const ULONG h = Create(w, nullptr, &reply);
  ASSERT_NE(h, 0u);
  RenderContext* prc = Newest();
  ASSERT_NE(prc, nullptr);
  EXPECT_NE(h, static_cast<ULONG>(reinterpret_cast<uintptr_t>(prc)));  // never the record's address
  EXPECT_EQ(Word(reply, 3), prc->cBufferWords * 4);
  if (Word(reply, 2) == RC_TRANSPORT_DMA) {
    EXPECT_EQ(Word(reply, 5), prc->ulDMABusAddress);  // no count asked: the bus address
  }
  EXPECT_EQ(prc->ulDrawBuffer, RC_DRAW_BACK);

  std::vector<uint8_t> out;
  EXPECT_EQ(Cmd(Request(GLINT_CMD_SET_CONTEXT_GID, h, {}, WndWord(w)), &out, 8), 1);
  EXPECT_EQ(Word(out, 1), Record(w)->ulGID);  // the window's GID
  EXPECT_EQ(prc->pwnd, Record(w));
  EXPECT_EQ(Record(w)->rcFirst.prc, prc);
  EXPECT_EQ(Delete(h), 1);
  EXPECT_EQ(Listed(), 0u);
  EXPECT_EQ(Record(w)->rcFirst.prc, nullptr);
}

TEST_F(GlContextRecords, BindingToAWindowOfAnotherFormatKeepsTheOldBinding) {
  Boot();
  HWND a = AddWindow(1);
  HWND b = AddWindow(2);
  HWND c = AddWindow(1);
  const ULONG h = Create(a);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(Bind(h, a), 1);
  EXPECT_EQ(Bind(h, b), -20);
  RenderContext* prc = Newest();
  EXPECT_EQ(prc->pwnd, Record(a));
  EXPECT_EQ(Bind(h, c), 1);  // the same format moves it
  EXPECT_EQ(prc->pwnd, Record(c));
  EXPECT_EQ(Record(a)->rcFirst.prc, nullptr);
  // Two contexts on one window: the second gets a list node. Without one
  // the bind fails and leaves the context unbound.
  const ULONG h2 = Create(c);
  RenderContext* second = Newest();
  hw::FaultPoint& f = eng::Fault(eng::EngFault::Pool);
  f = hw::FaultPoint{};
  f.fail_from = 1;
  EXPECT_EQ(Bind(h2, c), -14);
  f = hw::FaultPoint{};
  EXPECT_EQ(second->pwnd, nullptr);
  EXPECT_EQ(Record(c)->rcFirst.pNext, nullptr);
  ASSERT_EQ(Bind(h2, c), 1);
  ASSERT_NE(Record(c)->rcFirst.pNext, nullptr);
  EXPECT_EQ(Delete(h), 1);
  EXPECT_EQ(Record(c)->rcFirst.prc, Newest());
  EXPECT_EQ(Record(c)->rcFirst.pNext, nullptr);
}

// The window's end unbinds its contexts' records and unlinks its own.
TEST_F(GlContextRecords, AContextsRecordLosesTheWindowWhenTheWindowIsDestroyed) {
  Boot();
  HWND hwnd = Open(RECTL{100, 100, 420, 340}, 1);
  const ULONG h = CreateFor(hwnd);
  ASSERT_NE(h, 0u);
  RenderContext* prc = Newest();
  ASSERT_NE(prc, nullptr);
  EXPECT_EQ(prc->pwnd, Record(hwnd));
  ASSERT_TRUE(eng::DestroyWindow(hwnd));
  EXPECT_EQ(prc->pwnd, nullptr);
  EXPECT_EQ(Ext()->pWindows, nullptr);
  EXPECT_EQ(Delete(h), 1);
}

TEST_F(GlContextRecords, DisablingTheSurfaceOrphansTheWindows) {
  Boot();
  HWND w = AddWindow();
  HWND bare = AddWindow();  // a window that never had a context
  ASSERT_NE(CreateFor(w), 0u);
  OglWindow* records[] = {Record(w), Record(bare)};
  desk_->DisableSurface();
  EXPECT_EQ(Listed(), 0u);
  for (OglWindow* x : records) {
    EXPECT_EQ(x->ulMagic, OGLWINDOW_MAGIC_ORPHAN);
    EXPECT_EQ(x->ppdev, nullptr);
  }
}

// The record keeps the grant the reply names and the creation argument.
class GlSubBufferRecords : public GlRecords, public ::testing::WithParamInterface<LONG> {};

TEST_P(GlSubBufferRecords, TheRecordKeepsTheGrantAndTheCreationArgument) {
  Boot("default.json",
       {support::Dword(support::ServiceKey(), "GLintDMA.NumberOfSubBuffers", static_cast<hw::u32>(GetParam()))});
  HWND w = AddWindow();
  std::vector<uint8_t> out;
  ASSERT_EQ(Cmd(Request(GLINT_CMD_CREATE_CONTEXT_EX, 0, {3, 0}, WndWord(w)), &out, 24), 1);
  ASSERT_NE(Newest(), nullptr);
  EXPECT_EQ(Newest()->cSubBuffers, Word(out, 2) == RC_TRANSPORT_DMA ? Word(out, 5) : 0u);
  EXPECT_EQ(Newest()->ulCreateArg, 3u);
}

INSTANTIATE_TEST_SUITE_P(Counts, GlSubBufferRecords, ::testing::Values(0, 4));

}  // namespace
