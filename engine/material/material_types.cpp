/*
 * Keeps two pools of textures for materials: a plain pool whose entries hold a texture, tiling and
 * settings, and a bitmap pool whose entries own an image and mirror its format, wrap and filter
 * settings in FSettings. Most bitmap-entry setters write FSettings first, push the value to the
 * image inside its BeginSetup/EndSetup bracket, then report the entry to its pool through
 * NotifyUpdate. The image's own change event comes back through ImageChanged, and the
 * FSettingImage counter silences it while the entry itself is changing the image, so one edit
 * reports once. The pool passes each report to OnUpdate or, while its update count is above zero,
 * only marks one as pending and sends a single OnUpdate(nullptr) from Update.
 */
#include "engine/material/material_types.h"

#include "framework/exceptions.h"
#include "lib/formats/material_def.h"
#include "lib/formats/texture_asset.h"

// ---- TQuillonTexturePoolEntry ------------------------------------------------------------------------------------

void TQuillonTexturePoolEntry::Assign(const TCollectionItem& ASource) {
    // From another texture entry, each of the four fields is taken as it stands.
    if (const auto* texture = dynamic_cast<const TQuillonTexturePoolEntry*>(&ASource)) {
        FName = texture->FName;
        FTiling = texture->FTiling;
        FTexture = texture->FTexture;
        FSettings = texture->FSettings;
        return;
    }
    // A bitmap entry gives its name, tiling and settings, and its image's GPU texture, or nullptr
    // when it has no image.
    if (const auto* bitmap = dynamic_cast<const TQuillonBitmapPoolEntry*>(&ASource)) {
        FName = bitmap->GetDisplayName();
        FTiling = bitmap->GetTiling();
        FSettings = bitmap->GetSettings();
        // The image makes its GPU texture on this request when it has none.
        FTexture = bitmap->GetBitmap() != nullptr ? bitmap->GetBitmap()->GetTexture() : nullptr;
        return;
    }
    // Any other kind of source falls to the base class.
    TCollectionItem::Assign(ASource);
}

// ---- TQuillonTexturePool -----------------------------------------------------------------------------------------

int TQuillonTexturePool::IndexOfTexture(const TTexture* ATexture) const {
    // A linear search by pointer identity that returns the first match, or -1 when there is none;
    // a nullptr argument matches the first entry with no texture.
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->GetTexture() == ATexture) return i;
    return -1;
}

// ---- TQuillonBitmapPoolEntry -------------------------------------------------------------------------------------

TQuillonBitmapPoolEntry::TQuillonBitmapPoolEntry() : FBitmap(TQuillonTextureBitmap::Create()) {
    // The defaults are RGBA8 stored, with BGRA client data of unsigned bytes; the image takes them
    // through ReconfigureImage below.
    FSettings.InternalFormat = TPixelFormatEx::RGBA8;
    FSettings.Format = TPixelFormatEx::BGRA;
    FSettings.DataType = TQuillonTextureDataType::dtUnsignedByte;
    // The counter is raised around the whole setup so the image's change events do not reach
    // NotifyUpdate before the entry is built.
    ++FSettingImage;
    ReconfigureImage();
    FBitmap->SetWrapS(TQuillonTextureWrap::Clamp);
    FBitmap->SetWrapT(TQuillonTextureWrap::Clamp);
    FBitmap->SetWrapR(TQuillonTextureWrap::Clamp);
    --FSettingImage;
    // The handler is set only after setup; the destructor clears it so a late image event cannot
    // call into a destroyed entry.
    FBitmap->SetOnChange([this](TObject*) { ImageChanged(); });
}

TQuillonBitmapPoolEntry::~TQuillonBitmapPoolEntry() {
    if (FBitmap) FBitmap->SetOnChange(nullptr);
}

void TQuillonBitmapPoolEntry::Assign(const TCollectionItem& ASource) {
    const auto* source = dynamic_cast<const TQuillonBitmapPoolEntry*>(&ASource);
    if (source == nullptr) {
        TCollectionItem::Assign(ASource);
        return;
    }
    // Self-assignment returns early and sends no report.
    if (source == this) return;
    FName = source->FName;
    FTiling = source->FTiling;
    FSettings = source->FSettings;
    FProtectFormatSettings = source->FProtectFormatSettings;
    // The image copy and reconfiguration run silenced; on a throw the counter is restored so later
    // image events are not lost.
    ++FSettingImage;
    try {
        FBitmap->Assign(source->FBitmap.get());
        ReconfigureImage();
    } catch (...) {
        --FSettingImage;
        throw;
    }
    --FSettingImage;
    // One report covers the whole copy.
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetDisplayName(const std::string& AValue) {
    FName = AValue;
    Changed(false);
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetTiling(const TPointF& AValue) {
    FTiling = AValue;
    NotifyUpdate();
}

// Index 0 writes X; any other index, for example 1 or 5, writes Y.
void TQuillonBitmapPoolEntry::SetTilingIndexed(int AIndex, float AValue) {
    (AIndex == 0 ? FTiling.X : FTiling.Y) = AValue;
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetBitmap(TBitmap* AValue) {
    // The image's own change event notifies.
    FBitmap->Assign(AValue);
}

void TQuillonBitmapPoolEntry::SetTextureKind(TQuillonTextureKind AValue) {
    FSettings.TextureKind = AValue;
    ReconfigureImage();
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetDataType(TQuillonTextureDataType AValue) {
    FSettings.DataType = AValue;
    ReconfigureImage();
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue) {
    FSettings.InternalFormat = AValue;
    // The client format is passed through CompatibleFormat with the new internal format, so it can
    // change too.
    FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, FSettings.Format);
    ReconfigureImage();
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetFormat(TPixelFormatEx AValue) {
    // The value is passed as both arguments to CompatibleFormat, so the stored format may differ
    // from AValue.
    FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, AValue);
    ReconfigureImage();
    NotifyUpdate();
}

namespace {

// Runs AChange on the image inside its setup bracket, closed also on failure.
template <typename TChange>
void InSetup(TQuillonTextureBitmap& AImage, TChange AChange) {
    AImage.BeginSetup();
    try {
        AChange();
    } catch (...) {
        AImage.EndSetup();
        throw;
    }
    AImage.EndSetup();
}

// R wrapping applies to the 3D kinds, and to Array2D only when AWithArray is set.
bool WrapsR(TQuillonTextureKind AKind, bool AWithArray) {
    return AKind == TQuillonTextureKind::Texture3D || AKind == TQuillonTextureKind::ImageTexture3D ||
           (AWithArray && AKind == TQuillonTextureKind::Array2D);
}

}  // namespace

// Wrapping[0], [1] and [2] hold S, T and R; the single-axis setters push to the image whatever the
// texture kind.
void TQuillonBitmapPoolEntry::SetWrapS(TQuillonTextureWrap AValue) {
    FSettings.Wrapping[0] = AValue;
    InSetup(*FBitmap, [&] { FBitmap->SetWrapS(AValue); });
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetWrapT(TQuillonTextureWrap AValue) {
    FSettings.Wrapping[1] = AValue;
    InSetup(*FBitmap, [&] { FBitmap->SetWrapT(AValue); });
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetWrapR(TQuillonTextureWrap AValue) {
    FSettings.Wrapping[2] = AValue;
    InSetup(*FBitmap, [&] { FBitmap->SetWrapR(AValue); });
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetMinFilter(TTextureFilter AValue) {
    FSettings.MinMagFilter[0] = AValue;
    InSetup(*FBitmap, [&] { FBitmap->SetMinFilter(AValue); });
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetMagFilter(TTextureFilter AValue) {
    FSettings.MinMagFilter[1] = AValue;
    InSetup(*FBitmap, [&] { FBitmap->SetMagFilter(AValue); });
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::SetBorderColor(TAlphaColor AValue) {
    FSettings.BorderColor = TAlphaColorF::Create(AValue);
    InSetup(*FBitmap, [&] { FBitmap->SetBorderColor(FSettings.BorderColor); });
    NotifyUpdate();
}

void TQuillonBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat,
                                             TQuillonTextureDataType& ADataType) const {
    AComps = FSettings.InternalFormat;
    AFormat = FSettings.Format;
    ADataType = FSettings.DataType;
}

// An empty image never matches, so a format set on an empty image always goes through.
bool TQuillonBitmapPoolEntry::MatchesFormats(TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                             TQuillonTextureDataType ADataType) const {
    return FBitmap && !FBitmap->IsEmpty() && AComps == FSettings.InternalFormat && AFormat == FSettings.Format &&
           ADataType == FSettings.DataType;
}

void TQuillonBitmapPoolEntry::SetPixelFormat(TQuillonTextureKind ATextureKind, TPixelFormatEx AComps,
                                             TPixelFormatEx AFormat, TQuillonTextureDataType ADataType,
                                             bool AProtectFormatSettings) {
    // When the format already matches, nothing changes, not even the texture kind or the protect
    // flag.
    if (MatchesFormats(AComps, AFormat, ADataType)) return;
    SetPixelFormatNoUpdate(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
    ReconfigureImage();
    NotifyUpdate();
}

// Touches only FSettings and the protect flag; the image is not reconfigured and nothing is
// reported, so a caller must call ReconfigureImage itself, as SetPixelFormat does.
void TQuillonBitmapPoolEntry::SetPixelFormatNoUpdate(TQuillonTextureKind ATextureKind, TPixelFormatEx AComps,
                                                     TPixelFormatEx AFormat, TQuillonTextureDataType ADataType,
                                                     bool AProtectFormatSettings) {
    if (MatchesFormats(AComps, AFormat, ADataType)) return;
    FSettings.TextureKind = ATextureKind;
    FSettings.InternalFormat = AComps;
    FSettings.Format = AFormat;
    FSettings.DataType = ADataType;
    FProtectFormatSettings = AProtectFormatSettings;
}

// All three axes are stored, but R reaches the image only for 3D kinds or Array2D. Unlike the
// single-axis setters, this sends no report.
void TQuillonBitmapPoolEntry::SetTextureWrapping(TQuillonTextureWrap AWrap) {
    FSettings.Wrapping = {AWrap, AWrap, AWrap};
    InSetup(*FBitmap, [&] {
        FBitmap->SetWrapS(AWrap);
        FBitmap->SetWrapT(AWrap);
        if (WrapsR(FSettings.TextureKind, true)) FBitmap->SetWrapR(AWrap);
    });
}

// Here an Array2D texture does not get R pushed, unlike the single-wrap overload.
void TQuillonBitmapPoolEntry::SetTextureWrapping(TQuillonTextureWrap AWrapS, TQuillonTextureWrap AWrapT,
                                                 TQuillonTextureWrap AWrapR) {
    FSettings.Wrapping = {AWrapS, AWrapT, AWrapR};
    InSetup(*FBitmap, [&] {
        FBitmap->SetWrapS(AWrapS);
        FBitmap->SetWrapT(AWrapT);
        if (WrapsR(FSettings.TextureKind, false)) FBitmap->SetWrapR(AWrapR);
    });
}

void TQuillonBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag) {
    FSettings.MinMagFilter = {AMin, AMag};
    InSetup(*FBitmap, [&] {
        FBitmap->SetMinFilter(AMin);
        FBitmap->SetMagFilter(AMag);
    });
}

// Everything reaches the image in one bracket; no report is sent here, and LoadFromDefinition
// sends its single report after it.
void TQuillonBitmapPoolEntry::SetExtendedProperties(TQuillonTextureWrap AWrapS, TQuillonTextureWrap AWrapT,
                                                    TQuillonTextureWrap AWrapR, TTextureFilter AMin,
                                                    TTextureFilter AMag, TAlphaColorF ABorder, TTextureStyles AStyles) {
    FSettings.Wrapping = {AWrapS, AWrapT, AWrapR};
    FSettings.MinMagFilter = {AMin, AMag};
    FSettings.BorderColor = ABorder;
    InSetup(*FBitmap, [&] {
        FBitmap->SetWrapS(AWrapS);
        FBitmap->SetWrapT(AWrapT);
        if (WrapsR(FSettings.TextureKind, false)) FBitmap->SetWrapR(AWrapR);
        FBitmap->SetMinFilter(AMin);
        FBitmap->SetMagFilter(AMag);
        FBitmap->SetBorderColor(ABorder);
        FBitmap->SetStyle(AStyles);
    });
}

void TQuillonBitmapPoolEntry::LoadFromDefinition(const TTextureDef& ADef) {
    // ADef must carry a sampler, since it is dereferenced without a check.
    const TSamplerDef& sampler = *ADef.FSampler;
    FTiling = ADef.FTiling;
    // The image takes every setting inside one bracket; the pool hears of the entry once, at the end.
    SetExtendedProperties(sampler.FWrapS, sampler.FWrapT, sampler.FWrapR, sampler.FMinFilter, sampler.FMagFilter,
                          sampler.FBorderColor, FBitmap->GetStyle());
    // Without an asset, or with one that has no image, the current pixels stay.
    if (const TQuillonTextureAsset* asset = ADef.GetAsset(); asset != nullptr && asset->HasImage()) {
        ++FSettingImage;
        try {
            FBitmap->Assign(asset->GetAssetBitmapInstance());
        } catch (...) {
            --FSettingImage;
            throw;
        }
        --FSettingImage;
    }
    NotifyUpdate();
}

// Writes the tiling, flags and sampler fields; the name is not stored.
void TQuillonBitmapPoolEntry::StoreToDefinition(TTextureDef& ADef) const {
    ADef.FTiling = FTiling;
    ADef.FIsDynamic = FSettings.IsDynamic;
    ADef.FIgnoreInArray = FSettings.IgnoreInArray;
    ADef.FDestination = FSettings.ShaderKind;
    TSamplerDef& sampler = *ADef.FSampler;
    sampler.FTextureKind = FSettings.TextureKind;
    sampler.FInternalFormat = FSettings.InternalFormat;
    sampler.FFormat = FSettings.Format;
    sampler.FDataType = FSettings.DataType;
    sampler.FWrapS = FSettings.Wrapping[0];
    sampler.FWrapT = FSettings.Wrapping[1];
    sampler.FWrapR = FSettings.Wrapping[2];
    sampler.FMinFilter = FSettings.MinMagFilter[0];
    sampler.FMagFilter = FSettings.MinMagFilter[1];
    // The border colour passes through the packed TAlphaColor form, as SetBorderColor does on the
    // way in.
    sampler.FBorderColor = TAlphaColorF::Create(FSettings.BorderColor.ToAlphaColor());
}

// An entry in no collection, or in one that is not a TQuillonBitmapPool, reports nothing.
void TQuillonBitmapPoolEntry::NotifyUpdate() {
    if (auto* pool = dynamic_cast<TQuillonBitmapPool*>(GetCollection())) pool->EntryUpdated(this);
}

void TQuillonBitmapPoolEntry::ReconfigureImage() {
    // Setting the image's client format rebuilds (clears) its pixels: only a real change does that.
    ++FSettingImage;
    try {
        InSetup(*FBitmap, [&] {
            FBitmap->SetProtectFormatSettings(FProtectFormatSettings);
            FBitmap->SetKind(FSettings.TextureKind);
            FBitmap->SetComponents(FSettings.InternalFormat);
            // Only a differing format is set, so an unchanged format keeps the pixels.
            if (FBitmap->GetFormat() != FSettings.Format) FBitmap->SetFormat(FSettings.Format);
            FBitmap->SetDataType(FSettings.DataType);
        });
    } catch (...) {
        --FSettingImage;
        throw;
    }
    --FSettingImage;
}

void TQuillonBitmapPoolEntry::ImageChanged() {
    // Reports only image changes made from outside, such as through SetBitmap.
    if (FSettingImage == 0) NotifyUpdate();
}

// ---- TQuillonBitmapPool ------------------------------------------------------------------------------------------

TQuillonBitmapPoolEntry* TQuillonBitmapPool::FindByName(const std::string& AName) const {
    // Returns the first entry with that name; names are not kept unique.
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->GetDisplayName() == AName) return GetItem(i);
    return nullptr;
}

void TQuillonBitmapPool::EntryUpdated(TQuillonBitmapPoolEntry* AEntry) {
    // While an update is open, any number of reports fold into the pending flag; which entry
    // changed is not kept.
    if (GetUpdateCount() > 0) {
        FUpdatePending = true;
        return;
    }
    if (OnUpdate) OnUpdate(AEntry);
}

void TQuillonBitmapPool::Notify(TCollectionItem* AItem, bool AAdded) {
    if (AAdded) {
        // An added entry reports itself at once, or marks a pending update when one is open.
        static_cast<TQuillonBitmapPoolEntry*>(AItem)->NotifyUpdate();
        return;
    }
    // The entry (and the texture its image holds) goes: whoever copies the pool hears of it once it is out.
    FUpdatePending = true;
}

// Only the end of a whole-collection update (AItem null) with something pending sends
// OnUpdate(nullptr); for example, three entries changed inside one update give one call.
void TQuillonBitmapPool::Update(TCollectionItem* AItem) {
    if (AItem != nullptr || !FUpdatePending) return;
    // The flag is cleared before the callback, so a report raised during OnUpdate is not
    // swallowed.
    FUpdatePending = false;
    if (OnUpdate) OnUpdate(nullptr);
}
