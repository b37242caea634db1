#include "engine/material/material_pom.h"

void TQuillonPOMMaterial::DoInitialize() {
    TQuillonDefaultMaterial::DoInitialize();
    SetNormalIntensity(0.1f);
    BeginChange();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    EndChange();
}

void TQuillonPOMMaterial::AddModelDefines(TQuillonNodeBuilder& ABuilder, TContextShaderKind) {
    for (const char* define :
         {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"})
        ABuilder.AddDefine(define);
}

void TQuillonPOMMaterial::CreateVertexBuilder() {
    TQuillonDefaultMaterial::CreateVertexBuilder();
    AddModelDefines(*FVSNode, TContextShaderKind::VertexShader);
}

void TQuillonPOMMaterial::CreateFragmentBuilder() {
    TQuillonDefaultMaterial::CreateFragmentBuilder();
    AddModelDefines(*FFSNode, TContextShaderKind::PixelShader);
}

std::unique_ptr<TMaterial> TQuillonPOMMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonPOMMaterial>(this);
}

bool TQuillonPOMMaterialSource::GetParallaxDiscardEdges() {
    return Material()->GetFSNode()->Defined("POM_DISCARD");
}

void TQuillonPOMMaterialSource::SetParallaxDiscardEdges(bool AValue) {
    for (TQuillonNodeBuilder* builder : {static_cast<TQuillonNodeBuilder*>(Material()->GetVSNode()),
                                         static_cast<TQuillonNodeBuilder*>(Material()->GetFSNode())})
        AValue ? builder->AddDefine("POM_DISCARD") : builder->RemoveDefine("POM_DISCARD");
    Material()->Changed();
}

void TQuillonPOMMaterialSource::UpdateBitmapEntries() {
    if (GetMaterial() == nullptr) return;
    UpdateStandardEntries();
    AddModelEntries();
    AssignBitmapsToMaterial();
}

void TQuillonPOMMaterialSource::AddModelEntries() {
    AddStandardEntry("POMTexture", TPixelFormatEx::RGBA, false, true, true, TContextShaderKind::PixelShader,
                     TQuillonTextureKind::Texture2D);
}
