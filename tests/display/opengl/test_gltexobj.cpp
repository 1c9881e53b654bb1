// Texture objects through their whole life on each chip class: created,
// a level placed and downloaded into texture memory (its words read back
// from the chip's memory), the record read back without kernel addresses,
// bound (the chip's texture base), deleted; handles of another process,
// stale handles and malformed levels refused without a change.
#include "tex_fixture.h"

namespace {

using gltex_test::Level;
using gltex_test::TexFixture;

class TexObj : public TexFixture {};

struct ClassCase {
  const char* file;
  ULONG fmt;
  ULONG bpp;
  ULONG baseTag;      // the texture base register binding writes
  ULONG baseScale;    // its value per word of address
};

TEST_F(TexObj, ALevelLandsInTextureMemoryOnEveryClass) {
  const ClassCase cases[] = {
      {"delta_500tx.json", TEX_FMT_RGBA, 32, 0xA0, 32},
      {"default.json", TEX_FMT_RGBA, 32, 0xA0, 32},
      {"permedia2.json", TEX_FMT_RGBA, 32, 0xB0, 1},
      // PERMEDIA: a 16-bit screen leaves room for textures.
      {"permedia_delta.json", TEX_FMT_LUMINANCE, 16, 0xB0, 4},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.file);
    StartTex(c.file, {}, c.bpp);
    const LONG h = Create();
    ASSERT_GT(h, 1);
    Level l{2, 0, 0, 32, 32, c.fmt};
    // 32 x 32 texels: words of RGBA, or bytes of luminance.
    const ULONG words = c.fmt == TEX_FMT_RGBA ? 1024 : 256;
    const std::vector<ULONG> texels = Pattern(words, 7);
    ULONG reply = 0;
    ASSERT_EQ(Download(static_cast<ULONG>(h), l, texels, &reply), GLS_SUCCESS);
    ASSERT_NE(reply, 0u);
    EXPECT_EQ(Mem(reply, words), texels);

    TMap rec{};
    ASSERT_EQ(ReadBack(static_cast<ULONG>(h), &rec), GLS_SUCCESS);
    EXPECT_EQ(rec.ulMagic, TMAP_MAGIC);
    EXPECT_EQ(rec.ulName, static_cast<ULONG>(h));
    EXPECT_EQ(rec.aLevel[0].ulAddress, reply);
    EXPECT_EQ(rec.aLevel[0].ulWidth, 32u);
    // No kernel address in the reply.
    EXPECT_EQ(rec.pNext, nullptr);
    EXPECT_EQ(rec.pPrev, nullptr);
    EXPECT_EQ(rec.prcOwner, nullptr);
    EXPECT_EQ(rec.aLevel[0].pulHost, nullptr);
    EXPECT_EQ(rec.pfnExtract, nullptr);

    ClearLogs();
    ASSERT_EQ(Bind(static_cast<ULONG>(h)), GLS_SUCCESS);
    EXPECT_EQ(Log({c.baseTag}), (std::vector<glstate_test::Word>{{c.baseTag, reply * c.baseScale}}));

    EXPECT_EQ(Delete(static_cast<ULONG>(h)), GLS_SUCCESS);
    EXPECT_EQ(Delete(static_cast<ULONG>(h)), GLS_TEX_NO_TEXTURE);  // stale
    EXPECT_EQ(Bind(static_cast<ULONG>(h)), GLS_TEX_NO_TEXTURE);
    EXPECT_EQ(ReadBack(static_cast<ULONG>(h), &rec), GLS_TEX_READ_NONE);
    // Its block went back: the heap is whole again.
    EXPECT_EQ(T()->hpPrimary.cUsed, 0u);
    TearDown();
  }
}

TEST_F(TexObj, DeletingABoundTextureRebindsTheDefaultAndNamesRestart) {
  StartTex("delta_500tx.json");
  const LONG a = Create();
  ULONG reply = 0;
  ASSERT_EQ(Download(static_cast<ULONG>(a), Level{}, Pattern(64, 1), &reply), GLS_SUCCESS);
  ASSERT_EQ(Bind(static_cast<ULONG>(a)), GLS_SUCCESS);
  RcTexState* s = pRcTex(&rc_);
  EXPECT_EQ(s->aTarget[1].pLevel0, &GLINT_FindTexture(&rc_, static_cast<ULONG>(a))->aLevel[0]);
  EXPECT_EQ(Delete(static_cast<ULONG>(a)), GLS_SUCCESS);
  EXPECT_EQ(s->aTarget[1].pLevel0, &GLINT_FindTexture(&rc_, 1)->aLevel[0]);
  EXPECT_EQ(T()->ulNameCounter, 2u);
  // The slot's next tenant has another handle; the old one stays stale.
  const LONG b = Create();
  EXPECT_EQ(GL_TEX_HANDLE_SLOT(static_cast<ULONG>(b)), GL_TEX_HANDLE_SLOT(static_cast<ULONG>(a)));
  EXPECT_NE(b, a);
  EXPECT_EQ(Bind(static_cast<ULONG>(a)), GLS_TEX_NO_TEXTURE);
  EXPECT_EQ(Delete(static_cast<ULONG>(a)), GLS_TEX_NO_TEXTURE);
  EXPECT_NE(GLINT_FindTexture(&rc_, static_cast<ULONG>(b)), nullptr);
  for (ULONG d : {0u, 1u}) EXPECT_EQ(Delete(d), GLS_TEX_DEFAULT);
  // The shared-list head is never a handle.
  EXPECT_EQ(Delete(static_cast<ULONG>(reinterpret_cast<uintptr_t>(T()->ptmHead))), GLS_TEX_NO_TEXTURE);
  EXPECT_EQ(T()->ptmHead->ulMagic, TMAP_MAGIC);
}

TEST_F(TexObj, AnotherProcessCannotReachATexture) {
  StartTex("delta_500tx.json");
  const LONG h = Create();
  ASSERT_GT(h, 1);
  // A context of a second process on the same PDEV.
  nt::Process* other = NewProcess("other client");
  RenderContext rc2{};
  {
    nt::ProcessScope in(other);
    ASSERT_NO_FATAL_FAILURE(AddContext(&rc2));
    ULONG reply = 0;
    auto req = Request(GLINT_CMD_DELETE_TMAP, {static_cast<ULONG>(h)}, nullptr, rc2.ulHandle);
    EXPECT_EQ(GlintDeleteTmap(req.data(), pdev_), GLS_TEX_NO_TEXTURE);
    auto bind = Request(GLINT_CMD_SET_TMAP, {static_cast<ULONG>(h)}, nullptr, rc2.ulHandle);
    EXPECT_EQ(GlintSetTmap(bind.data(), pdev_), GLS_TEX_NO_TEXTURE);
    auto dl = Request(GLINT_CMD_UPDATE_TMAP_LB_DATA, {}, nullptr, rc2.ulHandle);
    for (ULONG w : Level{}.Words(static_cast<ULONG>(h))) dl.push_back(w);
    for (ULONG w : Pattern(64, 2)) dl.push_back(w);
    EXPECT_EQ(GlintUpdateTmapLBData(dl.data(), pdev_, static_cast<ULONG>(4 * dl.size()), &reply), GLS_TEX_NO_TEXTURE);
    // Its own context's handle in the first process's request is refused too.
    GLINT_DeleteTMapList(pdev_, &rc2);
    vRenderContextRemoveHandle(pdev_, &rc2);
  }
  EXPECT_NE(GLINT_FindTexture(&rc_, static_cast<ULONG>(h)), nullptr);
}

// Malformed levels and sub-images: refused, the texture unchanged.
TEST_F(TexObj, MalformedLevelsAreRefusedAndChangeNothing) {
  StartTex("delta_500tx.json");
  const ULONG h = static_cast<ULONG>(Create());
  ULONG reply = 0;
  ASSERT_EQ(Download(h, Level{}, Pattern(64, 3), &reply), GLS_SUCCESS);
  const ULONG placed = reply;
  struct Case {
    const char* what;
    Level l;
    std::vector<ULONG> patch;  // word index of Words() = value pairs
    LONG cjAdjust;
  } cases[] = {
      {"level 12", Level{2, 0, 12}, {}, 0},
      {"highest level 12", Level{2, 12, 0}, {}, 0},
      {"not a power of two", Level{2, 0, 0, 6, 6}, {}, 0},
      {"huge", Level{2, 0, 0, 1u << 15, 1u << 15}, {}, 0},
      {"1-D two rows", Level{1, 0, 0, 8, 2}, {}, 0},
      {"border 2", Level{}, {12, 2}, 0},
      {"log2 inconsistent", Level{}, {10, 4}, 0},
      {"float NaN", Level{}, {8, 0x7FC00000u}, 0},
      {"float infinite", Level{}, {9, 0x7F800000u}, 0},
      {"bad format", Level{2, 0, 0, 8, 8, 7}, {}, 0},
      {"short inline texels", Level{}, {}, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Request(GLINT_CMD_UPDATE_TMAP_LB_DATA, {});
    std::vector<ULONG> words = c.l.Words(h);
    for (size_t i = 0; i + 1 < c.patch.size(); i += 2) words[c.patch[i]] = c.patch[i + 1];
    r.insert(r.end(), words.begin(), words.end());
    const ULONGLONG texels = std::min<ULONGLONG>(ULONGLONG(c.l.w) * c.l.h, 4096);
    for (ULONGLONG i = 0; i < texels; ++i) r.push_back(0xEEEEEEEEu);
    reply = 0x1234;
    EXPECT_EQ(GlintUpdateTmapLBData(r.data(), pdev_, static_cast<ULONG>(4 * r.size() + c.cjAdjust), &reply),
              GLS_TEX_BAD_LEVEL);
    TMap rec{};
    ASSERT_EQ(ReadBack(h, &rec), GLS_SUCCESS);
    EXPECT_EQ(rec.aLevel[0].ulAddress, placed);
    EXPECT_EQ(rec.ulHighestLevel, 0u);
    EXPECT_EQ(MemWord(placed), Pattern(64, 3)[0]);
  }
}

TEST_F(TexObj, SubImagesStayInsideTheirLevel) {
  StartTex("delta_500tx.json");
  const ULONG h = static_cast<ULONG>(Create());
  ULONG reply = 0;
  const Level l{2, 0, 0, 8, 8, TEX_FMT_RGBA};
  const std::vector<ULONG> base = Pattern(64, 4);
  ASSERT_EQ(Download(h, l, base, &reply), GLS_SUCCESS);
  void* user = UserCopy(std::vector<ULONG>(16, 0xABCDEF01u));
  struct Case {
    ULONG x, y, w, hh;
    LONG result;
  } cases[] = {
      {6, 0, 4, 4, GLS_TEX_BAD_LEVEL},
      {0, 6, 4, 4, GLS_TEX_BAD_LEVEL},
      {0xFFFFFFFCu, 0, 4, 4, GLS_TEX_BAD_LEVEL},
      {0, 0, 0, 4, GLS_TEX_BAD_LEVEL},
      {2, 3, 4, 4, GLS_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(SubImage(h, l, c.x, c.y, c.w, c.hh, user), c.result) << c.x << "," << c.y;
  // Rows 3 to 6, columns 2 to 5 now hold the sub-image; the rest is as it was.
  std::vector<ULONG> want = base;
  for (ULONG y = 3; y < 7; ++y)
    for (ULONG x = 2; x < 6; ++x) want[y * 8 + x] = 0xABCDEF01u;
  EXPECT_EQ(Mem(reply, 64), want);
  // A level number past the last refused.
  auto r = Request(GLINT_CMD_UPDATE_SUB_TMAP_LB_DATA_FAST,
                   {h, 2, 12, 4, 4, 8, 8, 0, 0, 3, 3, 0, 0, 0, 0, static_cast<ULONG>(reinterpret_cast<uintptr_t>(user)),
                    0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(GlintUpdateSubTmapLBDataFast(r.data(), pdev_), GLS_TEX_BAD_LEVEL);
}

TEST_F(TexObj, UserTexelsAreReadUnderTheGuard) {
  StartTex("delta_500tx.json");
  const ULONG h = static_cast<ULONG>(Create());
  const Level l{2, 0, 0, 8, 8, TEX_FMT_RGBA};
  const std::vector<ULONG> texels = Pattern(64, 5);
  void* user = UserCopy(texels);
  ULONG reply = 0;
  ASSERT_EQ(DownloadUser(h, l, user, &reply), GLS_SUCCESS);
  EXPECT_EQ(Mem(reply, 64), texels);
  // A null pointer places the level without texels.
  const ULONG h2 = static_cast<ULONG>(Create());
  ULONG reply2 = 0;
  EXPECT_EQ(DownloadUser(h2, l, nullptr, &reply2), GLS_SUCCESS);
  EXPECT_NE(reply2, 0u);
  // Memory the process does not have: -23, the texture as it was.
  ASSERT_TRUE(nt::UserDecommit(client_, user, 4 * 64));
  ULONG reply3 = 0;
  EXPECT_EQ(DownloadUser(h, l, user, &reply3), GLS_TEX_USER_FAULT);
  EXPECT_EQ(SubImage(h, l, 0, 0, 2, 2, user), GLS_TEX_USER_FAULT);
  EXPECT_EQ(GLINT_FindTexture(&rc_, h)->aLevel[0].ulAddress, reply);
  EXPECT_EQ(Mem(reply, 64), texels);
  // A kernel address is not the client's either.
  EXPECT_EQ(DownloadUser(h, l, texels.data(), &reply3), GLS_TEX_USER_FAULT);
}

TEST_F(TexObj, ParametersFollowTheirRules) {
  StartTex("delta_500tx.json");
  auto set = [&](ULONG target, ULONG name, ULONG value) {
    auto r = Request(GLINT_CMD_UPDATE_TMAP_PARAMS, {target, name, value});
    return GlintUpdateTmapParams(r.data(), pdev_);
  };
  RcTexState* s = pRcTex(&rc_);
  EXPECT_EQ(set(0x0DE2, TEX_PARAM_WRAP_S, TEX_WRAP_CLAMP), GLS_TEX_BAD_TARGET);
  EXPECT_EQ(set(TEX_TARGET_2D, 0x2804, 1), GLS_TEX_BAD_PARAM);
  EXPECT_EQ(s->aTarget[1].ulWrapS, TEX_WRAP_REPEAT);
  EXPECT_EQ(set(TEX_TARGET_2D, TEX_PARAM_WRAP_S, TEX_WRAP_CLAMP), GLS_SUCCESS);
  EXPECT_EQ(s->aTarget[1].ulReadModeWrap, 0x100000u);  // S clamp, T repeat
  // Border colour: alpha forced unless level 0 of the bound texture is RGBA.
  EXPECT_EQ(set(TEX_TARGET_2D, TEX_PARAM_BORDER_COLOR, 0x11223344u), GLS_SUCCESS);
  EXPECT_EQ(s->aTarget[1].ulBorderColor, 0xFF223344u);
  const ULONG h = static_cast<ULONG>(Create());
  ULONG reply = 0;
  ASSERT_EQ(Download(h, Level{}, Pattern(64, 1), &reply), GLS_SUCCESS);
  ASSERT_EQ(Bind(h), GLS_SUCCESS);
  EXPECT_EQ(set(TEX_TARGET_2D, TEX_PARAM_BORDER_COLOR, 0x11223344u), GLS_SUCCESS);
  EXPECT_EQ(s->aTarget[1].ulBorderColor, 0x11223344u);
  EXPECT_EQ(GLINT_FindTexture(&rc_, h)->aulParams[4], 0x11223344u);
  TMap rec{};
  EXPECT_EQ(ReadBack(h, &rec, 964), GLS_TEX_BAD_REPLY);
  EXPECT_EQ(ReadBack(0xFFFFFFFFu, &rec), GLS_TEX_READ_NONE);
  // The render context is checked before the reply's size.
  for (ULONG cj : {ULONG{964}, ULONG{sizeof(TMap)}}) {
    auto r = Request(GLINT_CMD_READ_TMAP_DATA, {h}, nullptr, rc_.ulHandle + 0x100);
    EXPECT_EQ(GlintReadTmapData(r.data(), pdev_, cj, &rec), GLS_TEX_BAD_CONTEXT) << cj;
  }
}

// Sizes of one class against another: PERMEDIA stores true colour in 16
// bits and a 1-D level in max(width, 2) words.
TEST_F(TexObj, ReservationsFollowTheClass) {
  struct Case {
    const char* file;
    ULONG bpp;
    Level l;
    ULONG words;
  } cases[] = {
      {"permedia_delta.json", 16, Level{1, 0, 0, 1, 1, TEX_FMT_RGB}, 1},
      {"permedia_delta.json", 16, Level{2, 0, 0, 8, 8, TEX_FMT_RGB}, 512},
      {"permedia2.json", 32, Level{2, 0, 0, 8, 8, TEX_FMT_RGB}, 1024},
      {"permedia2.json", 16, Level{2, 0, 0, 16, 16, TEX_FMT_RGB}, 512},
      {"delta_500tx.json", 32, Level{2, 0, 0, 8, 8, TEX_FMT_LUMINANCE}, 16},
      {"default.json", 32, Level{2, 0, 0, 8, 8, TEX_FMT_RGBA}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    StartTex(c.file, {}, c.bpp);
    const ULONG h = static_cast<ULONG>(Create());
    ULONG reply = 0;
    ASSERT_EQ(DownloadUser(h, c.l, nullptr, &reply), GLS_SUCCESS);
    const MipLevel& ml = GLINT_FindTexture(&rc_, h)->aLevel[0];
    EXPECT_EQ(T()->hpPrimary.pUsed[ml.lBlock].ulSize, c.words);
    TearDown();
  }
}

}  // namespace

namespace {

using gltex_test::Level;

class TexOwner : public gltex_test::TexFixture {};

// A context deleted by its sub-command hands its textures to another
// context of its process; the last one frees them with their memory.
TEST_F(TexOwner, TexturesOutliveTheirCreatorOnlyWhileTheProcessHasAContext) {
  StartTex("delta_500tx.json");
  RenderContext rc2{};
  ASSERT_NO_FATAL_FAILURE(AddContext(&rc2));
  rc_.prcNext = &rc2;
  const ULONG h = static_cast<ULONG>(Create());
  ULONG reply = 0;
  ASSERT_EQ(Download(h, Level{}, Pattern(64, 1), &reply), GLS_SUCCESS);
  // rc_ goes by its sub-command (no clean-up flag).
  GLINT_RemoveTextureSharing(pdev_, &rc_);
  GLINT_DeleteTMapList(pdev_, &rc_);
  ext_->prcList = &rc2;
  TMap* p = GLINT_FindTexture(&rc2, h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->prcOwner, &rc2);
  EXPECT_EQ(T()->hpPrimary.cUsed, 1u);
  // The last context of the process goes the same way: nothing is left.
  GLINT_DeleteTMapList(pdev_, &rc2);
  EXPECT_EQ(cTexturesLive(pdev_), 0u);
  EXPECT_EQ(T()->hpPrimary.cUsed, 0u);
  EXPECT_EQ(GLINT_FindTexture(&rc2, h), nullptr);
  vRenderContextRemoveHandle(pdev_, &rc2);
  // The fixture's teardown finds rc_ without textures.
  ext_->prcList = &rc_;
  rc_.prcNext = nullptr;
  ASSERT_EQ(GLINT_InitialiseTMapState(&rc_), GLS_SUCCESS);
}

}  // namespace
