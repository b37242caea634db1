// Helpers of the platform tests: pixel reads and a control that fills its rectangle.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "framework/bitmap.h"
#include "framework/canvas.h"
#include "framework/control.h"
#include "framework/gl/gl_context.h"
#include "support/gl_test.h"

inline TAlphaColor PixelAt(const TBitmap& ABitmap, int X, int Y) {
    uint32_t word = 0;
    std::memcpy(&word, ABitmap.GetPixels().data() + (static_cast<size_t>(Y) * ABitmap.GetWidth() + X) * 4, 4);
    return word;
}

// Pixels inside ARect (clipped to the bitmap) whose colour is not AColor.
inline int CountPixelsOtherThan(const TBitmap& ABitmap, const TRectF& ARect, TAlphaColor AColor) {
    int count = 0;
    for (int y = std::max(0, int(ARect.Top)); y < std::min(ABitmap.GetHeight(), int(ARect.Bottom)); ++y)
        for (int x = std::max(0, int(ARect.Left)); x < std::min(ABitmap.GetWidth(), int(ARect.Right)); ++x)
            count += PixelAt(ABitmap, x, y) != AColor;
    return count;
}

// Fills its local rectangle through the canvas.
class TFillControl : public TControl {
public:
    TFillControl(TComponent* AOwner, TAlphaColor AColor) : TControl(AOwner), FColor(AColor) {}
    void Paint(TCanvas& ACanvas) override { ACanvas.FillRect(GetLocalRect(), 1, FColor); }

private:
    TAlphaColor FColor;
};

// Unsets an environment variable for its lifetime and puts the old value back.
class TScopedUnsetEnv {
public:
    explicit TScopedUnsetEnv(const char* AName) : FName(AName) {
        if (const char* value = std::getenv(AName)) FSaved = value;
        unsetenv(AName);
    }
    ~TScopedUnsetEnv() {
        if (FSaved) setenv(FName, FSaved->c_str(), 1);
    }

private:
    const char* FName;
    std::optional<std::string> FSaved;
};
