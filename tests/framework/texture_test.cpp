/*
 * Checks the texture life cycle against a recording context class, installed as the default around
 * each test. InitializeTexture creates a GPU object only for a non-empty texture without a handle.
 * UpdateTexture creates one first if needed, and FinalizeTexture and destruction release it.
 * Assigning a bitmap rebuilds the object, and a texture bitmap keeps one texture, uploading again
 * only after a change. The recorder logs each request as a string, so each test compares the exact
 * sequence of calls.
 */
#include "framework/texture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the framework asks of the context class; "creating" hands out increasing handles.
class TRecordingContextClass : public TContextTextureClass {
public:
    void DoInitializeTexture(TTexture& ATexture) const override {
        Calls.push_back("init");
        // Pre-increment hands out 1, 2, 3 and so on and never 0, the handle a texture has after
        // finalising.
        ATexture.SetHandle(++LastHandle);
    }
    void DoUpdateTexture(TTexture&, const void* ABits, int APitch) const override {
        // The pitch is bytes per row: 4 bytes per pixel times the width, so a 2-wide texture gives
        // 8.
        Calls.push_back("update " + std::to_string(APitch));
        LastBits = ABits;
    }
    void DoFinalizeTexture(TTexture& ATexture) const override {
        Calls.push_back("final");
        ATexture.SetHandle(0);
    }

    // Mutable because the overridden hooks are const.
    mutable std::vector<std::string> Calls;
    mutable uint32_t LastHandle = 0;
    mutable const void* LastBits = nullptr;
};

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override { SetDefaultContextTextureClass(&Context); }
    // Resets the default so it does not point at the fixture member after the fixture is gone.
    void TearDown() override { SetDefaultContextTextureClass(nullptr); }
    TRecordingContextClass Context;
};

}  // namespace

// Traces the guards: a size of zero creates nothing, handle 1 comes from the first creation, and a
// second InitializeTexture with a handle adds no call. A second FinalizeTexture on handle 0 adds
// no call either.
TEST_F(TextureTest, InitializeCreatesOnlyNonEmptyTexturesWithoutHandleAndFillsInThePixelFormat) {
    TTexture texture;
    texture.InitializeTexture();  // empty
    EXPECT_TRUE(Context.Calls.empty());

    texture.SetSize(4, 2);
    texture.InitializeTexture();
    EXPECT_EQ(texture.GetPixelFormat(), TPixelFormat::BGRA);
    EXPECT_EQ(texture.GetHandle(), 1u);
    texture.InitializeTexture();  // has a handle
    EXPECT_EQ(Context.Calls, std::vector<std::string>{"init"});

    texture.FinalizeTexture();
    texture.FinalizeTexture();  // nothing to delete
    EXPECT_EQ(texture.GetHandle(), 0u);
    EXPECT_EQ(Context.Calls, (std::vector<std::string>{"init", "final"}));
}

// The first upload finds no handle and creates the object before updating. The second upload
// updates only, and leaving the scope finalizes.
TEST_F(TextureTest, UpdateCreatesFirstAndDestructionDeletes) {
    {
        TTexture texture;
        texture.SetSize(2, 2);
        const uint8_t pixels[16] = {};
        texture.UpdateTexture(pixels, 8);
        texture.UpdateTexture(pixels, 8);
        EXPECT_EQ(Context.LastBits, pixels);
    }
    EXPECT_EQ(Context.Calls, (std::vector<std::string>{"init", "update 8", "update 8", "final"}));
}

// Assign finalizes the old 1×1 object and creates a new one. It uploads the bitmap's own pixels
// with pitch 3 × 4 = 12 and replaces the previous styles with Dynamic alone.
TEST_F(TextureTest, AssigningABitmapReplacesTheGpuObjectAndTakesStylesScaleSizeAndPixels) {
    TTextureBitmap bitmap(3, 2);
    bitmap.SetBitmapScale(2.0f);
    bitmap.SetPixelFormat(TPixelFormat::RGBA);
    TTexture texture;
    texture.SetSize(1, 1);
    texture.SetStyle({TTextureStyle::RenderTarget, TTextureStyle::MipMaps});
    texture.InitializeTexture();

    texture.Assign(&bitmap);
    EXPECT_EQ(Context.Calls, (std::vector<std::string>{"init", "final", "init", "update 12"}));
    EXPECT_EQ(Context.LastBits, bitmap.GetPixels().data());
    EXPECT_EQ(texture.GetStyle(), TTextureStyles{TTextureStyle::Dynamic});
    EXPECT_EQ(texture.GetTextureScale(), 2.0f);
    EXPECT_EQ(texture.GetWidth(), 3);
    EXPECT_EQ(texture.GetHeight(), 2);
    EXPECT_EQ(texture.GetPixelFormat(), TPixelFormat::RGBA);
}

// The first GetTexture creates and uploads once, and later calls return the same pointer. After
// Clear, the next GetTexture uploads once more, making three calls. After SetSize(4, 4), the
// upload uses pitch 16. After DestroyResources, PeekTexture returns null without creating
// anything.
TEST_F(TextureTest, BitmapCreatesItsTextureOnceAndUploadsAgainOnlyAfterAChange) {
    TTextureBitmap bitmap(2, 2);
    TTexture* texture = bitmap.GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(bitmap.GetTexture(), texture);
    EXPECT_EQ(Context.Calls, (std::vector<std::string>{"init", "update 8"}));

    bitmap.Clear(TAlphaColors::Red);
    EXPECT_EQ(bitmap.GetTexture(), texture);
    EXPECT_EQ(Context.Calls.back(), "update 8");
    EXPECT_EQ(Context.Calls.size(), 3u);

    bitmap.SetSize(4, 4);  // a new size needs a new GPU object
    bitmap.GetTexture();
    EXPECT_EQ(texture->GetWidth(), 4);
    EXPECT_EQ(Context.Calls.back(), "update 16");

    bitmap.DestroyResources();
    EXPECT_EQ(bitmap.PeekTexture(), nullptr);
    EXPECT_EQ(Context.Calls.back(), "final");
}
