// A texture-bitmap class that uploads nothing: what lets the engine's material sources, whose bitmap pool makes its
// images through the registered class, be made, stored and read without a GPU. Install it with
// TMemoryTextureBitmapClassScope.
#pragma once

#include <memory>

#include "engine/context/context_texturing.h"

class TMemoryTextureBitmap : public TQuillonTextureBitmap {
public:
    using TQuillonTextureBitmap::TQuillonTextureBitmap;
    using TQuillonTextureBitmap::UpdateCubeMapFace;
    void UpdateCubeMapFace(TQuillonCubeMapFace, TTexture*, const void*, int) override {}
    void UpdateBuffer(const void*, int64_t) override {}
    void Update3DSlice(int, const void*, int64_t) override {}
};

class TMemoryTextureBitmapClass : public TQuillonTextureBitmapClass {
public:
    std::unique_ptr<TQuillonTextureBitmap> Create() const override { return std::make_unique<TMemoryTextureBitmap>(); }
    std::unique_ptr<TQuillonTextureBitmap> Create(int AWidth, int AHeight) const override {
        return std::make_unique<TMemoryTextureBitmap>(AWidth, AHeight);
    }
};

// Installs the class for its lifetime and puts the previous one back.
class TMemoryTextureBitmapClassScope {
public:
    TMemoryTextureBitmapClassScope() : FPrevious(TQuillonTextureBitmap::SetBitmapClass(&FClass)) {}
    ~TMemoryTextureBitmapClassScope() { TQuillonTextureBitmap::SetBitmapClass(FPrevious); }
    TMemoryTextureBitmapClassScope(const TMemoryTextureBitmapClassScope&) = delete;
    TMemoryTextureBitmapClassScope& operator=(const TMemoryTextureBitmapClassScope&) = delete;

private:
    TMemoryTextureBitmapClass FClass;
    const TQuillonTextureBitmapClass* FPrevious;
};
