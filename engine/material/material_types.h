// The two texture collections of a default material: the source's bitmap pool (images plus everything needed to make
// GPU textures from them) and the material's texture pool (the GPU textures it binds, with the same settings). The
// source copies the first into the second whenever anything in the bitmap pool changes.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/context/context_texturing.h"
#include "framework/collection.h"
#include "framework/context_shader.h"
#include "framework/texture.h"
#include "framework/types.h"

class TQuillonBitmapPoolEntry;
class TTextureDef;

// Shared by both entries: what a texture is declared and made as.
struct TQuillonPoolEntrySettings {
    bool IsDynamic = false;
    bool IgnoreInArray = false;
    TContextShaderKind ShaderKind = TContextShaderKind::PixelShader;
    TQuillonTextureKind TextureKind = TQuillonTextureKind::Texture2D;
    TPixelFormatEx InternalFormat = TPixelFormatEx::None;
    TPixelFormatEx Format = TPixelFormatEx::None;
    TQuillonTextureDataType DataType = TQuillonTextureDataType::dtByte;
    std::array<TQuillonTextureWrap, 3> Wrapping{TQuillonTextureWrap::Clamp, TQuillonTextureWrap::Clamp,
                                                TQuillonTextureWrap::Clamp};  // S, T, R
    std::array<TTextureFilter, 2> MinMagFilter{TTextureFilter::Linear, TTextureFilter::Linear};
    TAlphaColorF BorderColor{0, 0, 0, 0};
};

// ---------------------------------------------------------------------------------------------------------------
// Texture pool

class TQuillonTexturePoolEntry : public TCollectionItem {
public:
    // From another texture entry or from a bitmap entry (whose image then makes its GPU texture); anything else is
    // the collection's assignment error.
    void Assign(const TCollectionItem& ASource) override;
    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }

    TPointF GetTiling() const { return FTiling; }
    void SetTiling(const TPointF& AValue) { FTiling = AValue; }
    // Not owned: it belongs to the image it was made from.
    TTexture* GetTexture() const { return FTexture; }
    void SetTexture(TTexture* AValue) { FTexture = AValue; }
    const TQuillonPoolEntrySettings& GetSettings() const { return FSettings; }
    TQuillonPoolEntrySettings& Settings() { return FSettings; }

    bool GetIsDynamic() const { return FSettings.IsDynamic; }
    bool GetIgnoreInArray() const { return FSettings.IgnoreInArray; }
    TContextShaderKind GetShaderKind() const { return FSettings.ShaderKind; }
    TQuillonTextureKind GetTextureKind() const { return FSettings.TextureKind; }

    // The variable the texture is bound to; for entries of a pool declared as an array "PoolTexture[n]". Set when
    // the material declares its samplers, so that binding on every draw formats nothing.
    const std::string& GetBindName() const { return FBindName; }
    void SetBindName(std::string AValue) { FBindName = std::move(AValue); }

private:
    std::string FName;
    TPointF FTiling{1, 1};
    TTexture* FTexture = nullptr;
    TQuillonPoolEntrySettings FSettings;
    std::string FBindName;
};

class TQuillonTexturePool : public TCollectionOf<TQuillonTexturePoolEntry> {
public:
    // Index of the first entry holding ATexture, -1 when none does.
    int IndexOfTexture(const TTexture* ATexture) const;
    bool GetDeclareAsArray() const { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }

private:
    bool FDeclareAsArray = false;
};

// ---------------------------------------------------------------------------------------------------------------
// Bitmap pool

class TQuillonBitmapPoolEntry : public TCollectionItem {
public:
    TQuillonBitmapPoolEntry();
    ~TQuillonBitmapPoolEntry() override;

    // From another bitmap entry (the image is copied, the protect flag too); anything else is the assignment error.
    void Assign(const TCollectionItem& ASource) override;
    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override;

    TPointF GetTiling() const { return FTiling; }
    void SetTiling(const TPointF& AValue);
    // Index 0: X, 1: Y.
    float GetTilingIndexed(int AIndex) const { return AIndex == 0 ? FTiling.X : FTiling.Y; }
    void SetTilingIndexed(int AIndex, float AValue);

    TQuillonTextureBitmap* GetBitmap() const { return FBitmap.get(); }
    // Copies AValue's image into the entry's image.
    void SetBitmap(TBitmap* AValue);

    const TQuillonPoolEntrySettings& GetSettings() const { return FSettings; }
    bool GetIsDynamic() const { return FSettings.IsDynamic; }
    void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
    bool GetIgnoreInArray() const { return FSettings.IgnoreInArray; }
    void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
    TContextShaderKind GetShaderKind() const { return FSettings.ShaderKind; }
    void SetShaderKind(TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }
    bool GetProtectFormatSettings() const { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }

    TQuillonTextureKind GetTextureKind() const { return FSettings.TextureKind; }
    void SetTextureKind(TQuillonTextureKind AValue);
    TPixelFormatEx GetFormat() const { return FSettings.Format; }
    void SetFormat(TPixelFormatEx AValue);
    TPixelFormatEx GetInternalFormat() const { return FSettings.InternalFormat; }
    void SetInternalFormat(TPixelFormatEx AValue);
    TQuillonTextureDataType GetDataType() const { return FSettings.DataType; }
    void SetDataType(TQuillonTextureDataType AValue);
    TQuillonTextureWrap GetWrapS() const { return FSettings.Wrapping[0]; }
    void SetWrapS(TQuillonTextureWrap AValue);
    TQuillonTextureWrap GetWrapT() const { return FSettings.Wrapping[1]; }
    void SetWrapT(TQuillonTextureWrap AValue);
    TQuillonTextureWrap GetWrapR() const { return FSettings.Wrapping[2]; }
    void SetWrapR(TQuillonTextureWrap AValue);
    TTextureFilter GetMinFilter() const { return FSettings.MinMagFilter[0]; }
    void SetMinFilter(TTextureFilter AValue);
    TTextureFilter GetMagFilter() const { return FSettings.MinMagFilter[1]; }
    void SetMagFilter(TTextureFilter AValue);
    TAlphaColor GetBorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }
    void SetBorderColor(TAlphaColor AValue);

    void GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat, TQuillonTextureDataType& ADataType) const;
    // Nothing when the image holds pixels and the three formats already match (kind and protect flag are then left
    // as they are); otherwise stores all five, reconfigures the image and notifies.
    void SetPixelFormat(TQuillonTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                        TQuillonTextureDataType ADataType, bool AProtectFormatSettings);
    // The same test and the same five values, without touching the image or notifying.
    void SetPixelFormatNoUpdate(TQuillonTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                TQuillonTextureDataType ADataType, bool AProtectFormatSettings);

    // These change the image inside one setup bracket and do not notify.
    void SetTextureWrapping(TQuillonTextureWrap AWrap);
    void SetTextureWrapping(TQuillonTextureWrap AWrapS, TQuillonTextureWrap AWrapT, TQuillonTextureWrap AWrapR);
    void SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag);
    void SetExtendedProperties(TQuillonTextureWrap AWrapS, TQuillonTextureWrap AWrapT, TQuillonTextureWrap AWrapR,
                               TTextureFilter AMin, TTextureFilter AMag, TAlphaColorF ABorder, TTextureStyles AStyles);

    // Calls the pool's OnUpdate with this entry (held back while the pool is inside an update bracket).
    void NotifyUpdate();

    // A model's texture definition: loading takes back what storing writes (tiling, wrapping, filters, border
    // colour) and a copy of the image of the definition's asset when it has one; storing writes the tiling, the
    // flags, the stage and the sampler settings, the border colour quantised to 8 bits a channel.
    virtual void LoadFromDefinition(const TTextureDef& ADef);
    virtual void StoreToDefinition(TTextureDef& ADef) const;

private:
    bool MatchesFormats(TPixelFormatEx AComps, TPixelFormatEx AFormat, TQuillonTextureDataType ADataType) const;
    void ReconfigureImage();
    void ImageChanged();

    std::string FName;
    TPointF FTiling{1, 1};
    std::unique_ptr<TQuillonTextureBitmap> FBitmap;
    TQuillonPoolEntrySettings FSettings;
    bool FProtectFormatSettings = false;
    int FSettingImage = 0;  // image changes made by the entry itself notify once, from the entry
};

class TQuillonBitmapPool : public TCollectionOf<TQuillonBitmapPoolEntry> {
public:
    bool GetDeclareAsArray() const { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) { FDeclareAsArray = AValue; }
    // Sender: the entry that changed, or null after a removal or an update bracket.
    TNotifyEvent OnUpdate;

    TQuillonBitmapPoolEntry* FindByName(const std::string& AName) const;

protected:
    void Notify(TCollectionItem* AItem, bool AAdded) override;
    void Update(TCollectionItem* AItem) override;

private:
    friend class TQuillonBitmapPoolEntry;
    void EntryUpdated(TQuillonBitmapPoolEntry* AEntry);

    bool FDeclareAsArray = false;
    bool FUpdatePending = false;
};
