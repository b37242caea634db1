// The bitmap and texture pools: entry defaults, the pixel-format rule that protects filled images, the change
// notification that drives the copying, and wrapping of the third axis.
#include "engine/material/material_types.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/context/opengl_registration.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/gl_test.h"

namespace {

using PF = TPixelFormatEx;
using TK = TQuillonTextureKind;
using DT = TQuillonTextureDataType;
using W = TQuillonTextureWrap;

class MaterialPools : public GLTest {
protected:
    // The base set-up runs first. Every report the pool makes is recorded with its sender.
    void SetUp() override {
        GLTest::SetUp();
        RegisterAllOpenGLClasses();
        Pool.OnUpdate = [this](TObject* ASender) { Updates.push_back(ASender); };
    }
    // OnUpdate is cleared before Clear, so emptying the pool pushes nothing into Updates.
    void TearDown() override {
        Pool.OnUpdate = nullptr;
        Pool.Clear();
        UnregisterAllOpenGLClasses();
    }

    // Declared before Pool, so it outlives the pool and captures the driver's lines for the whole
    // test.
    TLogCapture Log;  // the driver's lines at every registration
    TQuillonBitmapPool Pool;
    // Senders in the order reported; nullptr stands for a report about the pool as a whole.
    std::vector<TObject*> Updates;
};

TEST_F(MaterialPools, NewEntriesStartWithTheirDocumentedSettings) {
    TQuillonBitmapPoolEntry& bitmap = *Pool.Add();
    EXPECT_EQ(bitmap.GetInternalFormat(), PF::RGBA8);
    EXPECT_EQ(bitmap.GetFormat(), PF::BGRA);
    EXPECT_EQ(bitmap.GetDataType(), DT::dtUnsignedByte);
    EXPECT_EQ(bitmap.GetShaderKind(), TContextShaderKind::PixelShader);
    EXPECT_EQ(bitmap.GetTextureKind(), TK::Texture2D);
    EXPECT_EQ(bitmap.GetTiling(), (TPointF{1, 1}));
    EXPECT_EQ(bitmap.GetWrapS(), W::Clamp);
    EXPECT_EQ(bitmap.GetWrapR(), W::Clamp);
    EXPECT_EQ(bitmap.GetBitmap()->GetWrapR(), W::Clamp);
    EXPECT_EQ(bitmap.GetMinFilter(), TTextureFilter::Linear);
    EXPECT_EQ(bitmap.GetMagFilter(), TTextureFilter::Linear);
    // A new entry always has a bitmap object, but that bitmap holds no image.
    EXPECT_TRUE(bitmap.GetBitmap()->IsEmpty());
    // A new entry reports itself, name still empty.
    EXPECT_EQ(Updates, std::vector<TObject*>{&bitmap});

    TQuillonTexturePool textures;
    const TQuillonTexturePoolEntry& texture = *textures.Add();
    EXPECT_EQ(texture.GetTextureKind(), TK::Texture2D);
    EXPECT_EQ(texture.GetShaderKind(), TContextShaderKind::PixelShader);
    EXPECT_EQ(texture.GetTiling(), (TPointF{1, 1}));
    EXPECT_EQ(texture.GetSettings().Wrapping[0], W::Clamp);
    EXPECT_EQ(texture.GetSettings().MinMagFilter[1], TTextureFilter::Linear);
    EXPECT_EQ(texture.GetTexture(), nullptr);
    // Formats stay None until an entry is assigned from a bitmap entry.
    EXPECT_EQ(texture.GetSettings().InternalFormat, PF::None);
    EXPECT_EQ(texture.GetSettings().Format, PF::None);
    // 0, because the first entry's texture is still null and so matches.
    EXPECT_EQ(textures.IndexOfTexture(nullptr), 0);
}

// Notifies is expected both as the update count (1 or 0) and as GetProtectFormatSettings.
struct TPixelFormatCase {
    const char* Name;
    bool Filled;
    TK Kind;
    PF Comps, Format;
    TK ExpectedKind;
    PF ExpectedComps;
    bool Notifies;
};

// With an image in place and the same formats, a CubeMap request is ignored and the entry stays
// Texture2D. An empty entry takes CubeMap, and a filled entry with other storage takes the new
// format.
TEST_F(MaterialPools, SetPixelFormatLeavesAFilledEntryOfTheSameFormatsAlone) {
    const TPixelFormatCase kCases[] = {
        {"filled, same formats, other kind", true, TK::CubeMap, PF::RGBA8, PF::BGRA, TK::Texture2D, PF::RGBA8, false},
        {"empty, same formats, other kind", false, TK::CubeMap, PF::RGBA8, PF::BGRA, TK::CubeMap, PF::RGBA8, true},
        {"filled, other storage", true, TK::Texture2D, PF::RGBA16F, PF::BGRA, TK::Texture2D, PF::RGBA16F, true},
    };
    for (const TPixelFormatCase& c : kCases) {
        // Each case starts from an empty pool with one new entry.
        Pool.Clear();
        TQuillonBitmapPoolEntry& entry = *Pool.Add();
        if (c.Filled) {
            // A 2x2 image makes the entry filled.
            TBitmap image(2, 2);
            entry.SetBitmap(&image);
        }
        // Cleared so that only SetPixelFormat's report is counted.
        Updates.clear();
        entry.SetPixelFormat(c.Kind, c.Comps, c.Format, DT::dtUnsignedByte, true);
        EXPECT_EQ(entry.GetTextureKind(), c.ExpectedKind) << c.Name;
        EXPECT_EQ(entry.GetInternalFormat(), c.ExpectedComps) << c.Name;
        EXPECT_EQ(entry.GetBitmap()->GetKind(), c.ExpectedKind) << c.Name;
        EXPECT_EQ(entry.GetProtectFormatSettings(), c.Notifies) << c.Name;
        EXPECT_EQ(Updates.size(), c.Notifies ? 1u : 0u) << c.Name;
        if (c.Filled && !c.Notifies) {
            // The ignored call keeps the image itself, still 2 pixels wide.
            EXPECT_EQ(entry.GetBitmap()->GetWidth(), 2) << c.Name;
        }
    }
}

TEST_F(MaterialPools, EveryChangeReportsItsEntryOnceAndARemovalReportsAfterTheEntryLeft) {
    TQuillonBitmapPoolEntry& entry = *Pool.Add();
    Updates.clear();
    entry.SetDisplayName("Texture0");
    EXPECT_EQ(Updates, std::vector<TObject*>{&entry});
    TBitmap image(1, 1);
    entry.SetBitmap(&image);
    entry.SetWrapT(W::Repeated);
    entry.SetInternalFormat(PF::RGBA8);
    // One report each for the rename, the image, the wrap and the format. The format report comes
    // even though RGBA8 is already the default.
    EXPECT_EQ(Updates.size(), 4u);
    EXPECT_EQ(Pool.FindByName("Texture0"), &entry);

    Updates.clear();
    int countSeen = -1;
    // Reads Count from inside the report, to show when the entry has already left.
    Pool.OnUpdate = [&](TObject* ASender) {
        Updates.push_back(ASender);
        countSeen = Pool.Count();
    };
    // One pool-wide report (nullptr), made after the count has dropped to 0.
    Pool.Delete(0);
    EXPECT_EQ(Updates, std::vector<TObject*>{nullptr});
    EXPECT_EQ(countSeen, 0);

    // Inside an update bracket the pool reports once, at the end.
    Updates.clear();
    // Two adds and two renames inside the bracket collapse into one nullptr report at EndUpdate.
    Pool.BeginUpdate();
    Pool.Add()->SetDisplayName("A");
    Pool.Add()->SetDisplayName("B");
    Pool.EndUpdate();
    EXPECT_EQ(Updates, std::vector<TObject*>{nullptr});
}

TEST_F(MaterialPools, WrappingTheThirdAxisFollowsTheTextureKind) {
    TQuillonBitmapPoolEntry& entry = *Pool.Add();
    // An Array2D entry.
    entry.SetPixelFormat(TK::Array2D, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, false);
    entry.SetTextureWrapping(W::Repeated, W::Repeated, W::Repeated);
    // The entry keeps the third-axis wrap as Repeated, while the bitmap's R wrap stays Clamp.
    EXPECT_EQ(entry.GetBitmap()->GetWrapR(), W::Clamp);
    EXPECT_EQ(entry.GetWrapR(), W::Repeated);
    // With a single argument, the bitmap's R wrap does become Repeated.
    entry.SetTextureWrapping(W::Repeated);
    EXPECT_EQ(entry.GetBitmap()->GetWrapR(), W::Repeated);
}

TEST_F(MaterialPools, AssigningAcrossUnrelatedEntriesFails) {
    TQuillonBitmapPoolEntry& bitmap = *Pool.Add();
    bitmap.SetDisplayName("Texture0");
    bitmap.SetTiling({2, 3});
    TQuillonTexturePool textures;
    TQuillonTexturePoolEntry& texture = *textures.Add();
    // Copies the name, the tiling and the bitmap's texture into the texture entry.
    texture.Assign(bitmap);
    EXPECT_EQ(texture.GetDisplayName(), "Texture0");
    EXPECT_EQ(texture.GetTiling(), (TPointF{2, 3}));
    EXPECT_EQ(texture.GetTexture(), bitmap.GetBitmap()->PeekTexture());
    // The reverse assignment is not supported and throws EConvertError.
    EXPECT_THROW(bitmap.Assign(texture), EConvertError);
}

}  // namespace
