/*
 * Ownership and lookup for material records. A TTextureDef always creates its sampler and owns its
 * texture asset only when told to. TMaterialDef keeps textures, shaders, extensions and behaviour
 * references in lists of unique_ptr. Each Add method sets the list's Has flag, so the list is
 * still written after it empties. Each Get method returns the first match of a linear search.
 */
#include "lib/formats/material_def.h"

#include <utility>

#include "lib/formats/texture_asset.h"

// The sampler is made here, which keeps FSampler non-null for every texture.
TTextureDef::TTextureDef() : FSampler(std::make_unique<TSamplerDef>()) {}

TTextureDef::~TTextureDef() {
    // A borrowed asset is left to its owner; one asset shared by several textures must be owned by
    // at most one of them.
    if (FOwnsAsset) delete FAsset;
}

void TTextureDef::SetAsset(TQuillonTextureAsset* AAsset, bool AOwned) {
    // Passing the current asset again only changes the ownership flag. The delete below would
    // otherwise free the very asset being set.
    if (AAsset == FAsset) {
        FOwnsAsset = AOwned;
        return;
    }
    if (FOwnsAsset) delete FAsset;
    FAsset = AAsset;
    // A null asset is never marked owned, so a later SetAsset deletes nothing.
    FOwnsAsset = AOwned && AAsset != nullptr;
}

TMaterialDef::TMaterialDef(TModelDef* AModel) : FModel(AModel) {}

TMaterialDef::~TMaterialDef() = default;

TExtensionDef* TMaterialDef::GetExtension(const std::string& AId) const {
    for (const auto& extension : FExtensions)
        if (extension->GetId() == AId) return extension.get();
    return nullptr;
}

// No check for an existing id: a second extension with the same id is appended, and GetExtension
// keeps returning the first.
TExtensionDef* TMaterialDef::AddExtension(const std::string& AId) {
    FHasExtensions = true;
    TExtensionDef* extension = FExtensions.emplace_back(std::make_unique<TExtensionDef>()).get();
    extension->SetId(AId);
    return extension;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const {
    for (const auto& shader : FShaders)
        if (shader->FKind == AKind) return shader.get();
    return nullptr;
}

// Like AddExtension, this always appends. GetShader finds only the first shader of each kind.
TShaderDef* TMaterialDef::AddShader(const std::string& AId, TContextShaderKindEx AKind,
                                    const std::vector<std::string>& ASourceCode, TShaderLanguage ALanguage) {
    FHasShaders = true;
    TShaderDef* shader = FShaders.emplace_back(std::make_unique<TShaderDef>()).get();
    shader->SetId(AId);
    shader->FKind = AKind;
    shader->FLanguage = ALanguage;
    shader->FSourceCode = ASourceCode;
    return shader;
}

void TMaterialDef::ClearTextures() {
    // Destroying the textures also deletes the assets they own. FHasTextures stays true, so an
    // empty texture list is still written.
    FTextures.clear();
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TQuillonTextureAsset* AAsset, bool AIsAssetOwner) {
    FHasTextures = true;
    TTextureDef* texture = FTextures.emplace_back(std::make_unique<TTextureDef>()).get();
    texture->FChannel = AChannel;
    texture->SetAsset(AAsset, AIsAssetOwner);
    return texture;
}

TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const {
    for (const auto& texture : FTextures)
        if (texture != nullptr && texture->FChannel == AChannel) return texture.get();
    return nullptr;
}

TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour) {
    FHasBehaviourRefs = true;
    TBehaviourRefDef* reference = FBehaviourRefs.emplace_back(std::make_unique<TBehaviourRefDef>()).get();
    reference->FDisplayName = ADisplayName;
    reference->FReference = ABehaviour;
    // Without a behaviour the reference keeps its default id and FReference stays null.
    if (ABehaviour != nullptr) reference->SetId(ABehaviour->GetId());
    return reference;
}
