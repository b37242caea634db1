// A context's picture as the tests read it: top row first, one TAlphaColor per pixel.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/context3d.h"

inline std::vector<TAlphaColor> PictureOf(TContext3D& AContext, int AWidth, int AHeight) {
    std::vector<TAlphaColor> pixels(static_cast<size_t>(AWidth * AHeight), 0);
    AContext.CopyToBits(pixels.data(), AWidth * 4, TRect{0, 0, AWidth, AHeight});
    return pixels;
}

inline TAlphaColor PixelAt(const std::vector<TAlphaColor>& APicture, int AWidth, int AX, int AY) {
    return APicture[static_cast<size_t>(AY * AWidth + AX)];
}
