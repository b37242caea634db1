/*
 * Implements textures as CPU-side records whose GPU object is created, filled and deleted through
 * a replaceable context texture class. A process-wide pointer selects that class; it starts at a
 * do-nothing base instance, and each texture operation uses whichever class is installed when it
 * is called. A texture bitmap keeps its texture together with the bitmap change count it last
 * uploaded, and GetTexture compares counts to choose between first creation, a pixel re-upload and
 * a full reassignment. Uploads and bitmap assignment hold the texture's recursive monitor, so
 * Assign can call UpdateTexture while already holding it.
 */
#include "framework/texture.h"

#include <algorithm>

#include "framework/exceptions.h"

namespace {

// The fallback class, installed at start and put back when null is installed;
// SetDefaultContextTextureClass recognises it by address.
const TContextTextureClass GBaseContextTextureClass;
const TContextTextureClass* GContextTextureClass = &GBaseContextTextureClass;

}  // namespace

// ---- TContextTextureClass ----

TContextTextureClass::~TContextTextureClass() = default;

void TContextTextureClass::DoInitializeTexture(TTexture&) const {}

void TContextTextureClass::DoUpdateTexture(TTexture&, const void*, int) const {}

// The base creates no GPU object, so finalizing only clears the handle.
void TContextTextureClass::DoFinalizeTexture(TTexture& ATexture) const {
    ATexture.SetHandle(0);
}

std::unique_ptr<TTexture> TContextTextureClass::DoBitmapToTexture(TBitmap& ABitmap) const {
    auto texture = std::make_unique<TTexture>();
    texture->Assign(&ABitmap);
    return texture;
}

const TContextTextureClass& DefaultContextTextureClass() {
    return *GContextTextureClass;
}

const TContextTextureClass* SetDefaultContextTextureClass(const TContextTextureClass* AClass) {
    // The base is reported as null, so a caller can pass the result straight back to restore what
    // was installed before.
    const TContextTextureClass* previous =
        GContextTextureClass == &GBaseContextTextureClass ? nullptr : GContextTextureClass;
    GContextTextureClass = AClass != nullptr ? AClass : &GBaseContextTextureClass;
    return previous;
}

// ---- TTexture ----

TTexture::TTexture() = default;

TTexture::~TTexture() {
    // A destructor must not throw; a context that cannot delete the object has already reported it.
    try {
        FinalizeTexture();
    } catch (...) {
    }
}

void TTexture::SetSize(int AWidth, int AHeight) {
    FWidth = std::max(AWidth, 0);
    FHeight = std::max(AHeight, 0);
}

void TTexture::InitializeTexture() {
    // A nonzero handle means the GPU object already exists; an empty texture (width or height 0)
    // gets none.
    if (FHandle != 0 || IsEmpty()) return;
    const TContextTextureClass& contextClass = DefaultContextTextureClass();
    // A texture without a format takes the context class's (BGRA for the base) and keeps it
    // afterwards.
    if (FPixelFormat == TPixelFormat::None) FPixelFormat = contextClass.PixelFormat();
    contextClass.DoInitializeTexture(*this);
}

void TTexture::UpdateTexture(const void* ABits, int APitch) {
    std::lock_guard lock(FMonitor);
    if (FHandle == 0) InitializeTexture();
    DefaultContextTextureClass().DoUpdateTexture(*this, ABits, APitch);
}

void TTexture::FinalizeTexture() {
    // The handle is cleared even if the context class left it set, so the texture reads as having
    // no GPU object afterwards.
    if (FHandle != 0) DefaultContextTextureClass().DoFinalizeTexture(*this);
    FHandle = 0;
}

void TTexture::Assign(TObject* ASource) {
    if (ASource == this || ASource == nullptr) return;
    if (auto* bitmap = dynamic_cast<TBitmap*>(ASource)) {
        std::lock_guard lock(FMonitor);
        // The old GPU object goes before size and format change, so the upload below creates a new
        // one matching the new values.
        FinalizeTexture();
        auto* textureBitmap = dynamic_cast<TTextureBitmap*>(bitmap);
        // Only texture bitmaps carry a pixel format; plain bitmaps are taken as BGRA.
        FPixelFormat = textureBitmap != nullptr ? textureBitmap->GetPixelFormat() : TPixelFormat::BGRA;
        FStyle = {TTextureStyle::Dynamic};
        FTextureScale = bitmap->GetBitmapScale();
        SetSize(bitmap->GetWidth(), bitmap->GetHeight());
        // An empty bitmap uploads nothing and leaves the texture without a GPU object.
        if (!bitmap->IsEmpty()) UpdateTexture(bitmap->GetPixels().data(), bitmap->GetPitch());
        return;
    }
    // Copying from a texture takes the description only; this texture's handle stays, and neither
    // monitor is taken on this path.
    if (auto* texture = dynamic_cast<TTexture*>(ASource)) {
        SetSize(texture->FWidth, texture->FHeight);
        FPixelFormat = texture->FPixelFormat;
        FStyle = texture->FStyle;
        FMagFilter = texture->FMagFilter;
        FMinFilter = texture->FMinFilter;
        FTextureScale = texture->FTextureScale;
        return;
    }
    throw EArgumentException("Cannot assign this object to a texture");
}

// ---- TTextureBitmap ----

TTextureBitmap::TTextureBitmap(int AWidth, int AHeight) : TBitmap(AWidth, AHeight) {}

TTextureBitmap::~TTextureBitmap() {
    FTexture.reset();
}

void TTextureBitmap::SetPixelFormat(TPixelFormat AValue) {
    // Releasing first drops the owned texture, so no texture built for the old format outlives the
    // change.
    DoReleaseImage();
    DoCreateImage(AValue);
}

TTexture* TTextureBitmap::GetTexture() {
    if (!FTexture) {
        // The change count is recorded at creation, so the next call uploads again only after the
        // pixels have changed.
        FTexture = DefaultContextTextureClass().DoBitmapToTexture(*this);
        FUploadedChangeCount = GetChangeCount();
    } else if (FUploadedChangeCount != GetChangeCount()) {
        // Same size and a non-empty image reuse the GPU object with a pixel upload; otherwise
        // Assign releases and recreates it. A 64x64 texture for a bitmap resized to 128x64 takes
        // the Assign path.
        if (FTexture->GetWidth() == GetWidth() && FTexture->GetHeight() == GetHeight() && !IsEmpty())
            FTexture->UpdateTexture(GetPixels().data(), GetPitch());
        else
            FTexture->Assign(this);
        FUploadedChangeCount = GetChangeCount();
    }
    return FTexture.get();
}

void TTextureBitmap::DestroyResources() {
    SetTexture(nullptr);
}

void TTextureBitmap::Assign(TObject* ASource) {
    auto* bitmap = dynamic_cast<TBitmap*>(ASource);
    if (bitmap == nullptr || bitmap == this) return;
    CopyFromBitmap(*bitmap);
    // The pixel format comes along only from another texture bitmap; copying a plain bitmap leaves
    // this one's format as it was.
    if (auto* textureBitmap = dynamic_cast<TTextureBitmap*>(bitmap)) FPixelFormat = textureBitmap->FPixelFormat;
}

void TTextureBitmap::SetTexture(std::unique_ptr<TTexture> ATexture) {
    FTexture = std::move(ATexture);
    // Marks the handed-in texture as current, so GetTexture does not upload over it until the
    // pixels change again.
    FUploadedChangeCount = GetChangeCount();
}

void TTextureBitmap::DoReleaseImage() {
    DestroyResources();
}

void TTextureBitmap::DoCreateImage(TPixelFormat APixelFormat) {
    FPixelFormat = APixelFormat;
    if (!IsEmpty()) Clear(TAlphaColors::Null);
}
