/*
 * Implements the default material: two GLSL node builders hold defines that act as feature
 * switches, their text is composed into vertex and pixel sources, the shaders are registered under
 * names unique to each live instance, and every draw fills one ShaderData record bound to the
 * current program as a uniform block. Switch setters edit defines and call Changed; DoChange
 * recomposes both stages unless FChangeLock is above zero, when it only flags
 * FUpdateShaderProgram. DoApply registers the shaders when that flag is set, binds them, then runs
 * the Apply steps that write transforms, textures, pass inputs, lights and fog into the record
 * before one push.
 */
#include "engine/material/material_default.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "engine/context/context.h"
#include "engine/context/context_shader.h"
#include "engine/material/material_stored.h"
#include "framework/downcast.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "framework/messages.h"

namespace {

using SK = TContextShaderKind;

// Fog distances are kept within 0.1 to 1000, with End at least 0.01 past Start; QuillonFogUniforms
// enforces both.
constexpr float kFogMin = 0.1f;
constexpr float kFogMax = 1000.0f;
constexpr float kFogMinSpan = 0.01f;

// NaN maps to the far limit, so an undefined fog distance becomes 1000 instead of reaching the
// shader.
float ClampFog(float AValue) {
    if (std::isnan(AValue)) return kFogMax;
    return std::clamp(AValue, kFogMin, kFogMax);
}

// Like std::clamp but maps NaN to AMin: Clamp(NaN, 0, 10) gives 0, where std::clamp would return
// NaN because both of its comparisons fail.
float Clamp(float AValue, float AMin, float AMax) {
    if (std::isnan(AValue)) return AMin;
    return std::clamp(AValue, AMin, AMax);
}

// The platform's high-resolution time stamp in seconds.
double NowSeconds() {
    return double(TStopwatch::GetTimeStamp()) / double(TStopwatch::Frequency);
}

// Widens a point to a homogeneous vector with W = 1, the form the frustum and scene fields of the
// record take.
TVector3D AsPoint(const TPoint3D& APoint) {
    return TVector3D::Create(APoint, 1.0f);
}

// Name under which FShaderData is registered on a program; RegisterUniformBuffers looks the block
// up by it.
const std::string kShaderDataName = "ShaderData";

// Inputs named with this prefix are shadow maps; ApplyPassInputs skips them and ApplyShadowMaps
// handles them.
constexpr std::string_view kShadowMapPrefix = "ShadowMapTexture";

// 0..7 for "ShadowMapTexture0" .. "ShadowMapTexture7", else -1.
int ShadowMapIndex(const std::string& AName) {
    // The name must be exactly the prefix plus one character: "ShadowMapTexture3" gives 3, while
    // "ShadowMapTexture12", "ShadowMapTexture8" and "ShadowMapTexture" give -1.
    if (AName.size() != kShadowMapPrefix.size() + 1 || AName.compare(0, kShadowMapPrefix.size(), kShadowMapPrefix) != 0)
        return -1;
    const char c = AName.back();
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// Null for components without the pass-input interface, and for a null component, so callers
// simply skip them.
IQuillonMaterialPassInput* PassOf(TComponent* AComponent) {
    return dynamic_cast<IQuillonMaterialPassInput*>(AComponent);
}

}  // namespace

// Mode carries the mode value with the enabled flag ORed into bit 0. Example: Start 50, End 20
// gives End raised to 50.01; Start 1000, End 1000 would need End 1000.01, so End stays 1000 and
// Start drops to 999.99.
TQuillonFogUniforms QuillonFogUniforms(const TQuillonFogSettings& AFog) {
    TQuillonFogUniforms result{};
    result.Mode = int32_t(AFog.Mode) | (AFog.Enabled ? 1 : 0);
    result.Density = AFog.Density;
    result.Start = ClampFog(AFog.FogStart);
    result.End = ClampFog(AFog.FogEnd);
    if (!(result.End >= result.Start + kFogMinSpan)) {
        result.End = result.Start + kFogMinSpan;
        // At the upper limit the minimum span is kept by moving Start down instead of pushing End
        // past 1000.
        if (result.End > kFogMax) {
            result.End = kFogMax;
            result.Start = kFogMax - kFogMinSpan;
        }
    }
    result.Color = AFog.Color;
    return result;
}

// ---- TQuillonDefaultMaterial -------------------------------------------------------------------------------------

// Setters that run several switches recompose once, when the outermost bracket closes.
class TQuillonMaterialChangeBracket {
public:
    // Counts nesting in the material's FChangeLock; while it is above zero DoChange only sets
    // FUpdateShaderProgram, so the setters inside a bracket defer recomposition.
    explicit TQuillonMaterialChangeBracket(int& ALock) : FLock(ALock) { ++FLock; }
    // Only decrements; unlike EndChange it never calls Changed, which is why each bracketed setter
    // calls Changed after its closing brace to recompose once.
    ~TQuillonMaterialChangeBracket() { --FLock; }

private:
    int& FLock;
};

// Both shader names embed this object's address, so each live material registers and later
// unregisters its own pair of entries.
TQuillonDefaultMaterial::TQuillonDefaultMaterial(TQuillonDefaultMaterialSource* ASource) : FSource(ASource) {
    char identity[17];
    // The buffer holds 16 hex digits plus the terminator.
    std::snprintf(identity, sizeof identity, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(this));
    FVertexShaderName = std::string("default-") + identity + ".fvs";
    FPixelShaderName = std::string("default-") + identity + ".fps";
    FStopWatch.Reset();
    FStopWatch.Start();
    const float now = float(NowSeconds());
    // X keeps the start time; ApplyTime later moves Y into Z and writes the current time to Y and
    // elapsed stopwatch seconds to W.
    FShaderData.TimeInfo = {now, now, now, 0.0f};
}

TQuillonDefaultMaterial::~TQuillonDefaultMaterial() {
    // Behaviour items take their blocks out of the program while the shaders are still known.
    FBehaviours.reset();
    // The program of this pair holds a pointer into this material's record, whoever releases the shaders.
    if (FVertexShader != nullptr && FPixelShader != nullptr)
        TQuillonContext::RemoveProgram(FVertexShader, FPixelShader);
    // ReleaseShaders only clears the two pointers; the registered stages stay until the unregister
    // calls below.
    ReleaseShaders();
    // The registry gives the compiled stages back; every cached program built from them goes with them, and with
    // those programs the block pointers into this material.
    TShaderManager::UnregisterShader(FVertexShaderName);
    TShaderManager::UnregisterShader(FPixelShaderName);
}

// The pool is emptied and the behaviour collection created before composing, so the first
// composition sees no texture entries and already runs the behaviours' OnUpdateShader hooks; each
// builder must exist before the update that composes from it.
void TQuillonDefaultMaterial::DoInitialize() {
    CreateTexturePool();
    if (!FBehaviours) FBehaviours = std::make_unique<TQuillonMaterialBehaviourCollection>(this);
    CreateVertexBuilder();
    UpdateVertexShader();
    CreateFragmentBuilder();
    UpdateFragmentShader();
    FNormalIntensity = 1.0f;
    FInverseNormalMapping = false;
}

// Under a lock only the flag is set and recomposition waits for the Changed that follows the
// outermost unlock; otherwise both stages are recomposed and the base class is notified.
void TQuillonDefaultMaterial::DoChange() {
    if (FChangeLock > 0) {
        FUpdateShaderProgram = true;
        return;
    }
    UpdateVertexShader();
    UpdateFragmentShader();
    TCustomMaterial::DoChange();
}

// A call with the lock already at zero does nothing; only the call that brings the lock back to
// zero triggers Changed.
void TQuillonDefaultMaterial::EndChange() {
    if (FChangeLock > 0 && --FChangeLock == 0) Changed();
}

// Forces recomposition and re-registration even when no define changed; under a lock it only
// leaves the flag set.
void TQuillonDefaultMaterial::UpdateShaderProgram() {
    FUpdateShaderProgram = true;
    DoChange();
}

// --- defines ---

void TQuillonDefaultMaterial::AddDefines(const char* AName) {
    // A missing builder is skipped, so before DoInitialize these calls change nothing.
    if (FVSNode) FVSNode->AddDefine(AName);
    if (FFSNode) FFSNode->AddDefine(AName);
}

void TQuillonDefaultMaterial::RemoveDefines(const char* AName) {
    if (FVSNode) FVSNode->RemoveDefine(AName);
    if (FFSNode) FFSNode->RemoveDefine(AName);
}

// True only when both builders exist and both carry the define; a define present in one stage
// alone reads as off.
bool TQuillonDefaultMaterial::BothDefined(const char* AName) const {
    return FVSNode && FFSNode && FVSNode->Defined(AName) && FFSNode->Defined(AName);
}

bool TQuillonDefaultMaterial::FragmentDefined(const char* AName) const {
    return FFSNode && FFSNode->Defined(AName);
}

// Touches only the pixel stage; Changed runs even when there is no builder.
void TQuillonDefaultMaterial::SetFragmentSwitch(const char* AName, bool AValue) {
    if (FFSNode) AValue ? FFSNode->AddDefine(AName) : FFSNode->RemoveDefine(AName);
    Changed();
}

// Adds USE_TEXTURE to both stages when either lacks it, since GetTextureSwitch reads a feature as
// on only together with it.
void TQuillonDefaultMaterial::EnsureTexturing() {
    if (!BothDefined("USE_TEXTURE")) AddDefines("USE_TEXTURE");
}

// Turning a feature on also turns texturing on; turning it off leaves USE_TEXTURE as it is.
void TQuillonDefaultMaterial::SetTextureSwitch(const char* AName, bool AValue) {
    if (AValue) {
        EnsureTexturing();
        AddDefines(AName);
    } else {
        RemoveDefines(AName);
    }
    Changed();
}

// A feature reads as on only with USE_TEXTURE in both stages and the feature in the pixel stage; a
// feature define present only in the vertex stage reads as off.
bool TQuillonDefaultMaterial::GetTextureSwitch(const char* AName) const {
    return BothDefined("USE_TEXTURE") && FragmentDefined(AName);
}

// --- uniform-only settings ---

TQuillonShadingModel TQuillonDefaultMaterial::GetShadingModel() const {
    // Stored values outside 0..3 are clamped, so -1 reads as value 0 and 7 as value 3.
    return static_cast<TQuillonShadingModel>(std::clamp(FShaderData.ShadingModel, 0, 3));
}

// Changed is needed because the model chooses which model define the builders get; the numeric
// setters below only write the record and take effect at the next push, without recomposing.
void TQuillonDefaultMaterial::SetShadingModel(TQuillonShadingModel AValue) {
    FShaderData.ShadingModel = int32_t(AValue);
    Changed();
}

void TQuillonDefaultMaterial::SetShadingIntensity(float AValue) {
    FShaderData.ShadingIntensity = Clamp(AValue, 0.0f, 10.0f);
}

void TQuillonDefaultMaterial::SetBrightness(float AValue) {
    FShaderData.Brightness = Clamp(AValue, 0.0f, 10.0f);
}

// Turning measuring on restarts all three time stamps at the current time, so the first ApplyTime
// measures its interval from that moment and not from construction.
void TQuillonDefaultMaterial::SetMeasureTime(bool AValue) {
    FMeasureTime = AValue;
    if (AValue) {
        const float now = float(NowSeconds());
        FShaderData.TimeInfo = {now, now, now, 0.0f};
    }
}

void TQuillonDefaultMaterial::SetShininess(float AValue) {
    FShaderData.Material.Shininess = Clamp(AValue, 0.0f, 100.0f);
}

void TQuillonDefaultMaterial::SetNormalIntensity(float AValue) {
    FNormalIntensity = Clamp(AValue, 0.0f, 10.0f);
}

void TQuillonDefaultMaterial::SetParallaxLevels(int AValue) {
    // Integer clamp to 4..256; for example 0 becomes 4 and 1000 becomes 256.
    FShaderData.PassData.ParallaxLevels = std::clamp(AValue, 4, 256);
}

void TQuillonDefaultMaterial::SetTonemappingExposure(float AValue) {
    FShaderData.Material.ToneMapExp = Clamp(AValue, 0.0f, 10.0f);
}

void TQuillonDefaultMaterial::SetMetallicBias(float AValue) {
    FShaderData.PassData.PBRMetallic = Clamp(AValue, 0.0f, 1.0f);
}

void TQuillonDefaultMaterial::SetRoughnessBias(float AValue) {
    FShaderData.PassData.PBRRoughness = Clamp(AValue, 0.0f, 1.0f);
}

void TQuillonDefaultMaterial::SetAOBias(float AValue) {
    FShaderData.PassData.PBRAO = Clamp(AValue, 0.0f, 1.0f);
}

// --- switches ---

bool TQuillonDefaultMaterial::GetUseLighting() const {
    return BothDefined("LIGHTING");
}

void TQuillonDefaultMaterial::SetUseLighting(bool AValue) {
    AValue ? AddDefines("LIGHTING") : RemoveDefines("LIGHTING");
    FUpdateShaderProgram = true;
    Changed();
}

bool TQuillonDefaultMaterial::GetUseSpecular() const {
    return BothDefined("USE_SPECULAR");
}

void TQuillonDefaultMaterial::SetUseSpecular(bool AValue) {
    AValue ? AddDefines("USE_SPECULAR") : RemoveDefines("USE_SPECULAR");
    FUpdateShaderProgram = true;
    Changed();
}

bool TQuillonDefaultMaterial::GetUseTexturing() const {
    return BothDefined("USE_TEXTURE");
}

// Turning texturing off also drops USE_TEXTURE0 from the pixel stage; other texture features keep
// their defines but read as off through GetTextureSwitch until texturing returns.
void TQuillonDefaultMaterial::SetUseTexturing(bool AValue) {
    if (AValue) {
        AddDefines("USE_TEXTURE");
    } else {
        RemoveDefines("USE_TEXTURE");
        if (FFSNode) FFSNode->RemoveDefine("USE_TEXTURE0");
    }
    Changed();
}

bool TQuillonDefaultMaterial::GetUseTexture0() const {
    return GetTextureSwitch("USE_TEXTURE0");
}

// USE_TEXTURE0 lives only in the pixel stage, while EnsureTexturing still adds USE_TEXTURE to both
// stages.
void TQuillonDefaultMaterial::SetUseTexture0(bool AValue) {
    if (AValue) {
        EnsureTexturing();
        if (FFSNode) FFSNode->AddDefine("USE_TEXTURE0");
    } else if (FFSNode) {
        FFSNode->RemoveDefine("USE_TEXTURE0");
    }
    Changed();
}

bool TQuillonDefaultMaterial::GetUseDisplacementMapping() const {
    return GetTextureSwitch("DISPLACEMENT");
}

void TQuillonDefaultMaterial::SetUseDisplacementMapping(bool AValue) {
    SetTextureSwitch("DISPLACEMENT", AValue);
}

bool TQuillonDefaultMaterial::GetUseNormalMapping() const {
    return GetTextureSwitch("NORMALMAP");
}

// NORMALMAP and BUMP always change together; the bracket turns the two inner Changed calls into
// flag updates, and the final Changed recomposes once.
void TQuillonDefaultMaterial::SetUseNormalMapping(bool AValue) {
    {
        TQuillonMaterialChangeBracket bracket(FChangeLock);
        SetTextureSwitch("NORMALMAP", AValue);
        SetTextureSwitch("BUMP", AValue);
    }
    Changed();
}

bool TQuillonDefaultMaterial::GetUseSpecularMapping() const {
    return GetTextureSwitch("SPECULARMAP");
}

void TQuillonDefaultMaterial::SetUseSpecularMapping(bool AValue) {
    SetTextureSwitch("SPECULARMAP", AValue);
}

bool TQuillonDefaultMaterial::GetUseEmissiveTexture() const {
    return GetTextureSwitch("EMISSIVEMAP");
}

void TQuillonDefaultMaterial::SetUseEmissiveTexture(bool AValue) {
    SetTextureSwitch("EMISSIVEMAP", AValue);
}

bool TQuillonDefaultMaterial::GetUseDepthMap() const {
    return GetTextureSwitch("DEPTH");
}

void TQuillonDefaultMaterial::SetUseDepthMap(bool AValue) {
    SetTextureSwitch("DEPTH", AValue);
}

bool TQuillonDefaultMaterial::GetUseParallaxOcclusion() const {
    return BothDefined("POM");
}

// Unlike the texture switches, this one neither needs nor adds USE_TEXTURE.
void TQuillonDefaultMaterial::SetUseParallaxOcclusion(bool AValue) {
    AValue ? AddDefines("POM") : RemoveDefines("POM");
    Changed();
}

bool TQuillonDefaultMaterial::GetUseVertexColor() const {
    return BothDefined("USE_VERTEXCOLOR");
}

void TQuillonDefaultMaterial::SetUseVertexColor(bool AValue) {
    AValue ? AddDefines("USE_VERTEXCOLOR") : RemoveDefines("USE_VERTEXCOLOR");
    Changed();
}

// The state reaches the shader twice: as the pixel define and as AlphaCutoff.X set to 1 or 0.
void TQuillonDefaultMaterial::SetUseAlphaCutoff(bool AValue) {
    if (FFSNode) AValue ? FFSNode->AddDefine("USE_ALPHACUTOFF") : FFSNode->RemoveDefine("USE_ALPHACUTOFF");
    FShaderData.Material.AlphaCutoff.X = AValue ? 1.0f : 0.0f;
    Changed();
}

// Every tone-mapping define is removed first; values 1..10 then add table entries 0..9, and any
// other value, such as 0, leaves none.
void TQuillonDefaultMaterial::SetTonemapping(TQuillonTonemapping AValue) {
    if (FFSNode) {
        for (const char* define : QuillonToneMappingDefines) FFSNode->RemoveDefine(define);
        const int index = int(AValue);
        if (index >= 1 && index <= 10) FFSNode->AddDefine(QuillonToneMappingDefines[index - 1]);
    }
    FTonemapping = AValue;
    Changed();
}

// On, shadows force texturing and exactly one of SHADOWMAPPING or VARIANCESHADOWMAPPING, chosen
// from FShadowMethod; off, all three shadow defines are removed.
void TQuillonDefaultMaterial::SetShadows(bool AValue) {
    {
        TQuillonMaterialChangeBracket bracket(FChangeLock);
        FShadows = AValue;
        if (AValue) {
            AddDefines("SHADOW");
            SetUseTexturing(true);
            const bool variance = FShadowMethod == TQuillonShadowMethod::VarianceShadowMapping;
            AddDefines(variance ? "VARIANCESHADOWMAPPING" : "SHADOWMAPPING");
            RemoveDefines(variance ? "SHADOWMAPPING" : "VARIANCESHADOWMAPPING");
        } else {
            RemoveDefines("SHADOW");
            RemoveDefines("SHADOWMAPPING");
            RemoveDefines("VARIANCESHADOWMAPPING");
        }
    }
    Changed();
}

// Re-runs SetShadows with the stored state, so the method's define is swapped in only while
// shadows are on.
void TQuillonDefaultMaterial::SetShadowMethod(TQuillonShadowMethod AValue) {
    FShadowMethod = AValue;
    SetShadows(FShadows);
}

// The nested SetUseTexturing runs under the bracket, so turning depth mapping on recomposes once.
void TQuillonDefaultMaterial::SetDepthMapping(bool AValue) {
    {
        TQuillonMaterialChangeBracket bracket(FChangeLock);
        FDepthMapping = AValue;
        if (AValue) {
            if (!GetUseTexturing()) SetUseTexturing(true);
            AddDefines("DEPTH");
        } else {
            RemoveDefines("DEPTH");
        }
    }
    Changed();
}

// Reflections switch the environment mode off whatever AValue is; UpdateDefaultBitmaps runs inside
// the bracket, before the single recomposition that follows it.
void TQuillonDefaultMaterial::SetReflections(bool AValue) {
    {
        TQuillonMaterialChangeBracket bracket(FChangeLock);
        FEnvironment = false;
        RemoveDefines("ENVIRONMENT");
        FReflections = AValue;
        if (AValue) {
            SetUseTexturing(true);
            AddDefines("REFLECTION");
        } else {
            RemoveDefines("REFLECTION");
        }
        if (FSource != nullptr) FSource->UpdateDefaultBitmaps();
    }
    Changed();
}

// Same pattern as SetReflections: the environment mode is always cleared, and the source adjusts
// its bitmaps before recomposition.
void TQuillonDefaultMaterial::SetRefractions(bool AValue) {
    {
        TQuillonMaterialChangeBracket bracket(FChangeLock);
        FEnvironment = false;
        RemoveDefines("ENVIRONMENT");
        FRefractions = AValue;
        if (AValue) {
            SetUseTexturing(true);
            AddDefines("REFRACTION");
        } else {
            RemoveDefines("REFRACTION");
        }
        if (FSource != nullptr) FSource->UpdateDefaultBitmaps();
    }
    Changed();
}

// Clears both reflections and refractions, so after any of these three setters ENVIRONMENT is
// never on together with REFLECTION or REFRACTION.
void TQuillonDefaultMaterial::SetEnvironment(bool AValue) {
    {
        TQuillonMaterialChangeBracket bracket(FChangeLock);
        FReflections = false;
        FRefractions = false;
        RemoveDefines("REFLECTION");
        RemoveDefines("REFRACTION");
        FEnvironment = AValue;
        if (AValue) {
            SetUseTexturing(true);
            AddDefines("ENVIRONMENT");
        } else {
            RemoveDefines("ENVIRONMENT");
        }
        if (FSource != nullptr) FSource->UpdateDefaultBitmaps();
    }
    Changed();
}

// --- textures ---

void TQuillonDefaultMaterial::UpdateAllowedTextures() {
    // Each allowance follows the current defines: displacement reads the vertex stage, the rest
    // the pixel stage, and shadow maps need SHADOW plus one of the two methods.
    FAllowDisplacementMapTexture = FVSNode && FVSNode->Defined("DISPLACEMENT");
    FAllowTexture0 = FragmentDefined("USE_TEXTURE0");
    FAllowNormalMapTexture = FragmentDefined("NORMALMAP");
    FAllowDepthTexture = FragmentDefined("DEPTH");
    FAllowReflectionTexture = FragmentDefined("REFLECTION");
    FAllowRefractionTexture = FragmentDefined("REFRACTION");
    FAllowEnvironmentTexture = FragmentDefined("ENVIRONMENT");
    FAllowShadowMapTexture =
        FragmentDefined("SHADOW") && (FragmentDefined("SHADOWMAPPING") || FragmentDefined("VARIANCESHADOWMAPPING"));
}

// The same pool object is kept and emptied, so later additions go into it.
void TQuillonDefaultMaterial::CreateTexturePool() {
    if (!FTextures) FTextures = std::make_unique<TQuillonTexturePool>();
    FTextures->Clear();
}

// Replaces the entries with copies assigned from each bitmap entry in order; without a collection
// or a pool nothing changes.
void TQuillonDefaultMaterial::AssignTexturePool(const TQuillonBitmapPool* ACollection) {
    if (ACollection == nullptr || !FTextures) return;
    FTextures->Clear();
    for (int i = 0; i < ACollection->Count(); ++i) FTextures->Add()->Assign(*ACollection->GetItem(i));
}

// Linear search by display name; with duplicate names the first entry wins.
TQuillonTexturePoolEntry* TQuillonDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const {
    if (!FTextures) return nullptr;
    for (int i = 0; i < FTextures->Count(); ++i)
        if (FTextures->GetItem(i)->GetDisplayName() == AName) return FTextures->GetItem(i);
    return nullptr;
}

void TQuillonDefaultMaterial::CreateTextureUniformNode(TQuillonCompositeNode* ANode,
                                                       const TQuillonTexturePoolEntry& AEntry) {
    ANode->AddNew<TQuillonGLSLTextureUniformNode>(AEntry.GetDisplayName(), AEntry.GetTextureKind());
}

// Rebuilds one stage's texture declarations and appends one shader variable per pool entry of that
// stage, advancing AVarIndex for each. Outside array mode each named entry is declared under its
// own name; in array mode static entries bind as PoolTexture[n] behind one array declaration,
// while dynamic or excluded entries keep their own. Example: three static pixel entries and one
// dynamic give PoolTexture[0..2], a PoolTexture[3] declaration, one separate uniform and
// PoolTextures = 3.
void TQuillonDefaultMaterial::DoGetTextureShaderVariables(TContextShaderKind AKind, int& AVarIndex,
                                                          std::vector<TContextShaderVariable>& AVariables) {
    TQuillonNodeBuilder* builder = nullptr;
    if (AKind == SK::VertexShader)
        builder = FVSNode.get();
    else if (AKind == SK::PixelShader)
        builder = FFSNode.get();
    // Only the vertex and pixel kinds have builders; any other kind throws.
    if (builder == nullptr)
        throw Exception("TQuillonDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
    TQuillonCompositeNode* node = builder->GetGlobals() != nullptr && builder->GetGlobals()->GetUniforms() != nullptr
                                      ? builder->GetGlobals()->GetUniforms()->GetTextures()
                                      : nullptr;
    if (node == nullptr) throw Exception("texture node not found in uniform globals");
    // Clearing first keeps repeated compositions from piling up declarations.
    node->Clear();

    const bool asArray = FTextures && FTextures->GetDeclareAsArray();
    int arrayCount = 0;
    if (FTextures) {
        for (int i = 0; i < FTextures->Count(); ++i) {
            TQuillonTexturePoolEntry& entry = *FTextures->GetItem(i);
            if (entry.GetShaderKind() != AKind) continue;
            if (!asArray || entry.GetIsDynamic() || entry.GetIgnoreInArray()) {
                // Unnamed entries outside the array get no declaration, no variable and no index.
                if (entry.GetDisplayName().empty()) continue;
                CreateTextureUniformNode(node, entry);
                entry.SetBindName(entry.GetDisplayName());
                AVariables.push_back(TContextShaderVariable::Create(entry.GetDisplayName(),
                                                                    TContextShaderVariableKind::Texture, AVarIndex, 0));
            } else {
                // Slots are numbered in pool order among this stage's static entries.
                entry.SetBindName("PoolTexture[" + std::to_string(arrayCount++) + "]");
                AVariables.push_back(TContextShaderVariable::Create(entry.GetBindName(),
                                                                    TContextShaderVariableKind::Texture, AVarIndex, 0));
            }
            ++AVarIndex;
        }
    }
    if (asArray) {
        // With no array entries the pixel stage still declares PoolTexture[1], while the vertex
        // stage then declares nothing.
        const int declared = arrayCount > 0 ? arrayCount : (AKind == SK::PixelShader ? 1 : 0);
        if (declared > 0)
            node->AddNew<TQuillonGLSLTextureUniformNode>("PoolTexture[" + std::to_string(declared) + "]",
                                                         TQuillonTextureKind::Texture2D);
        // Each stage's call overwrites PoolTextures; the pixel stage is composed after the vertex
        // stage, so its count is the one kept.
        FShaderData.Material.PoolTextures = arrayCount;
    } else {
        FShaderData.Material.PoolTextures = 0;
    }
}

// --- composition ---

namespace {

// At most one model define remains: the other names are removed and the wanted one added, and the
// Lambert model leaves none of the three.
void SetShadingModelDefine(TQuillonNodeBuilder& ABuilder, TQuillonShadingModel AModel) {
    static constexpr const char* kDefines[] = {"PHONG", "BLINNPHONG", "PBR"};
    const char* wanted = nullptr;
    switch (AModel) {
        case TQuillonShadingModel::smPhong:
            wanted = "PHONG";
            break;
        case TQuillonShadingModel::smBlinnPhong:
            wanted = "BLINNPHONG";
            break;
        case TQuillonShadingModel::smPBR:
            wanted = "PBR";
            break;
        case TQuillonShadingModel::smLambert:
            break;
    }
    for (const char* define : kDefines)
        if (define != wanted) ABuilder.RemoveDefine(define);
    if (wanted != nullptr) ABuilder.AddDefine(wanted);
}

}  // namespace

// A new builder discards every define the old one held, so switches must be applied again
// afterwards; the flag makes the next DoApply register shaders.
void TQuillonDefaultMaterial::CreateVertexBuilder() {
    FUpdateShaderProgram = true;
    FVSNode = std::make_unique<TQuillonGLSLVertexShader>(this);
}

// Like CreateVertexBuilder, this drops all pixel-stage defines, and FFogDefines is reset to 0
// along with them.
void TQuillonDefaultMaterial::CreateFragmentBuilder() {
    FUpdateShaderProgram = true;
    FFogDefines = 0;
    FFSNode = std::make_unique<TQuillonGLSLFragmentShader>(this);
}

// CLIPPINGPLANE and the current model define are set before the text is taken, so they reach every
// composed source; this stage's variables are numbered from 0.
void TQuillonDefaultMaterial::ComposeVertexSource() {
    if (!FVSNode) return;
    FVSNode->AddDefine("CLIPPINGPLANE");
    SetShadingModelDefine(*FVSNode, GetShadingModel());
    FVSVarIndex = 0;
    std::vector<TContextShaderVariable> variables;
    DoGetTextureShaderVariables(SK::VertexShader, FVSVarIndex, variables);
    FVSShaderSource = TContextShaderSource::Create(TContextShaderArch::GLSL, QuillonGLSLToASCII(FVSNode->ToString()),
                                                   std::move(variables));
}

// Besides the source, records which depth and environment defines the composed text had; the Apply
// steps check these flags, so a pass is used only when the source was composed with its define.
void TQuillonDefaultMaterial::ComposeFragmentSource() {
    if (!FFSNode) return;
    FFSNode->AddDefine("CLIPPINGPLANE");
    SetShadingModelDefine(*FFSNode, GetShadingModel());
    FFSVarIndex = 0;
    std::vector<TContextShaderVariable> variables;
    DoGetTextureShaderVariables(SK::PixelShader, FFSVarIndex, variables);
    // Fog and sky variables are numbered after the texture variables.
    DeclareFogSkyVariables(FFSVarIndex, variables);
    FFSShaderSource = TContextShaderSource::Create(TContextShaderArch::GLSL, QuillonGLSLToASCII(FFSNode->ToString()),
                                                   std::move(variables));
    FComposedDepth = FFSNode->Defined("DEPTH");
    FComposedReflection = FFSNode->Defined("REFLECTION");
    FComposedRefraction = FFSNode->Defined("REFRACTION");
    FComposedEnvironment = FFSNode->Defined("ENVIRONMENT");
}

// Behaviour hooks run on the builder after ComposeVertexSource has stored its text.
void TQuillonDefaultMaterial::UpdateVertexShader() {
    ComposeVertexSource();
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->GetItem(i)->OnUpdateShader(FVSNode.get(), SK::VertexShader);
    FUpdateShaderProgram = true;
}

void TQuillonDefaultMaterial::UpdateFragmentShader() {
    ComposeFragmentSource();
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->GetItem(i)->OnUpdateShader(FFSNode.get(), SK::PixelShader);
    FUpdateShaderProgram = true;
}

// --- registration ---

void TQuillonDefaultMaterial::ReleaseShaders() {
    // The registry keeps the shaders by name: registering again replaces changed texts (and releases them, which
    // drops their programs), and hands back the same shaders, with their programs, when the texts did not change.
    FVertexShader = nullptr;
    FPixelShader = nullptr;
}

// Clearing the error flag gives a failed build one new attempt per registration; since the update
// flag is cleared here, a build that fails in the designer is retried only after the next change
// sets it again.
void TQuillonDefaultMaterial::RegisterShaders() {
    ReleaseShaders();
    FErrorOnBuildingShader = false;
    FVertexShader = TShaderManager::RegisterShaderFromData(FVertexShaderName, SK::VertexShader, {FVSShaderSource});
    FPixelShader = TShaderManager::RegisterShaderFromData(FPixelShaderName, SK::PixelShader, {FFSShaderSource});
    FUpdateShaderProgram = false;
}

// If the program already holds this material's record under that name, only fog is registered
// again; a block of that name pointing at other data is removed and replaced, then behaviours
// register theirs and fog comes last.
void TQuillonDefaultMaterial::RegisterUniformBuffers(TQuillonContext& AContext, TShaderProgram* AProgram) {
    if (AProgram == nullptr) return;
    // Checked on every draw, not only after a registration: a program built anew for the same shaders (after the
    // cache dropped the old one) must get the block too.
    if (const TUniformBufferStruct* block = AProgram->GetUniformBufferByName(kShaderDataName)) {
        if (block->Data == &FShaderData) {
            RegisterFogUniformBuffer(*AProgram);
            return;
        }
        AProgram->UnregisterUniformBufferByName(kShaderDataName);
    }
    AProgram->RegisterUniformBuffer(kShaderDataName, &FShaderData, int64_t(sizeof(FShaderData)));
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->GetItem(i)->OnRegisterUniformBuffer(this, AContext, AProgram);
    RegisterFogUniformBuffer(*AProgram);
}

// Acts on the cached program for the current shader pair if there is one; otherwise nothing
// happens.
void TQuillonDefaultMaterial::UnregisterUniformBuffer(const std::string& AName) {
    if (TShaderProgram* program = TQuillonContext::GetProgram(FVertexShader, FPixelShader))
        program->UnregisterUniformBufferByName(AName);
}

// --- apply ---

void TQuillonDefaultMaterial::DoApply(TContext3D& AContext) {
    // For a context that is not a TQuillonContext the base class applies the material and every
    // step after the try block is skipped.
    auto* context = CachedDowncast<TQuillonContext>(&AContext);
    if (context != nullptr) UpdateFogDefines(context->GetFog());
    if (FUpdateShaderProgram) RegisterShaders();
    // After a failed build in the designer drawing stops here until FUpdateShaderProgram is set
    // again and RegisterShaders clears the error.
    if (FErrorOnBuildingShader) return;

    try {
        if (context != nullptr)
            context->SetShaders(FVertexShader, nullptr, nullptr, nullptr, FPixelShader);
        else
            TCustomMaterial::DoApply(AContext);
    } catch (const std::exception& e) {
        // Outside the designer, or without a source, the exception reaches the caller unchanged.
        if (FSource == nullptr || !FSource->IsDesigning()) throw;
        // The designer shows the failure and the material stops drawing until one of its switches changes.
        const std::string name = FSource->GetName().empty() ? "?" : FSource->GetName();
        ShowLogWindow(FormatMessage("%s (%s) - failed to compile shader ...", name.c_str(), FSource->ClassName()),
                      e.what());
        FErrorOnBuildingShader = true;
        return;
    }
    if (context == nullptr) return;

    // Taken after SetShaders, so it is the program for this pair; when null the record is still
    // filled below but not pushed.
    TShaderProgram* program = TQuillonContext::GetCurrentProgram();
    RegisterUniformBuffers(*context, program);
    // Every step below writes FShaderData or binds textures; the record reaches the program only
    // through the push at the end.
    ApplyBehaviours(*context);
    if (FMeasureTime) ApplyTime(*context);
    ApplyTransforms(*context);
    ApplyTextures(*context);
    ApplyPassInputs(*context);
    ApplyShadowMaps(*context);
    ApplyReflection(*context);
    ApplyRefraction(*context);
    ApplyDepth(*context);
    ApplyEnvironment(*context);
    ApplyLights(*context);
    ApplyFog(*context);
    if (program != nullptr) program->PushUniformBuffers();
}

void TQuillonDefaultMaterial::ApplyBehaviours(TQuillonContext& AContext) {
    if (!FBehaviours) return;
    for (int i = 0; i < FBehaviours->Count(); ++i) FBehaviours->GetItem(i)->Apply(this, AContext);
}

// Z keeps the previous stamp and Y the new one, so Y - Z is the interval between draws; stamps
// 10.0 then 10.016 give Z = 10.0 and Y = 10.016.
void TQuillonDefaultMaterial::ApplyTime(TQuillonContext&) {
    FShaderData.TimeInfo.Z = FShaderData.TimeInfo.Y;
    FShaderData.TimeInfo.Y = float(NowSeconds());
    FShaderData.TimeInfo.W = float(double(FStopWatch.ElapsedTicks()) / double(TStopwatch::Frequency));
}

void TQuillonDefaultMaterial::ApplyTransforms(TQuillonContext& AContext) {
    FShaderData.ModelViewProjectionMatrix = AContext.GetCurrentModelViewProjectionMatrix();
    const TMatrix3D& view = AContext.GetCurrentCameraMatrix();
    FShaderData.ViewMatrix = view;
    FShaderData.ProjectionMatrix = AContext.GetCurrentProjectionMatrix();
    // The model matrix reaches the program as the per-instance attribute of a single instance.
    if (AContext.GetInstanceCount() == 0) AContext.SetInstances(1, &AContext.GetCurrentMatrix());

    // The camera position is minus the rotation part times the translation row (m41, m42, m43); an
    // unrotated view translated by (0, 0, -5) gives (0, 0, 5).
    FShaderData.EyePos = {-(view.m11 * view.m41 + view.m12 * view.m42 + view.m13 * view.m43),
                          -(view.m21 * view.m41 + view.m22 * view.m42 + view.m23 * view.m43),
                          -(view.m31 * view.m41 + view.m32 * view.m42 + view.m33 * view.m43), 1.0f};
    // The view direction is the third column of the rotation part, normalized.
    FShaderData.ViewDir = TPoint3D{view.m13, view.m23, view.m33}.Normalize();

    TClipPlaneF* clip = AContext.GetClippingPlane(0);
    const bool clipping = clip != nullptr && clip->Enabled;
    // Bit 0 is set when clipping plane 0 is enabled and bit 1 during translucent rendering, so
    // both give 3; without clipping the plane is all zeros.
    FShaderData.Options = (clipping ? 1 : 0) | (AContext.IsTranslucentRendering() ? 2 : 0);
    FShaderData.ClippingPlane =
        clipping ? TVector3D{clip->Plane.NX, clip->Plane.NY, clip->Plane.NZ, clip->Plane.D} : TVector3D{};

    const TBoundingBox& frustum = AContext.GetFrustumBoundary();
    const TBoundingBox& scene = AContext.GetSceneBoundary();
    FShaderData.FrustumMin = AsPoint(frustum.MinPoint());
    FShaderData.FrustumMax = AsPoint(frustum.MaxPoint());
    FShaderData.SceneMin = AsPoint(scene.MinPoint());
    FShaderData.SceneMax = AsPoint(scene.MaxPoint());
    // The boundary is the intersection of the frustum and scene boxes: the larger minimum and
    // smaller maximum on each axis.
    FShaderData.BoundaryMin = {std::max(frustum.Left, scene.Left), std::max(frustum.Top, scene.Top),
                               std::max(frustum.Near, scene.Near), 1.0f};
    FShaderData.BoundaryMax = {std::min(frustum.Right, scene.Right), std::min(frustum.Bottom, scene.Bottom),
                               std::min(frustum.Far, scene.Far), 1.0f};
    // Packs width, height, near plane and far plane into one vector.
    FShaderData.ViewSize = {float(AContext.GetWidth()), float(AContext.GetHeight()), AContext.GetNearPlane(),
                            AContext.GetFarPlane()};
    // Inverse normal mapping reaches the shader as a negative intensity, e.g. 1.5 becomes -1.5.
    FShaderData.PassData.NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

// Textures counts every pool entry, but only the first 16 get their tiling written; entries that
// are dynamic, have no texture, or got no bind name during composition are not bound here.
void TQuillonDefaultMaterial::ApplyTextures(TQuillonContext& AContext) {
    FShaderData.Material.Features.X = AContext.GetCurrentOpacity();
    FShaderData.PassData.TranslucentDistance = AContext.GetTranslucentDistance();
    if (!FTextures) {
        FShaderData.Material.Textures = 0;
        return;
    }
    const int count = FTextures->Count();
    FShaderData.Material.Textures = count;
    for (int i = 0; i < count; ++i) {
        const TQuillonTexturePoolEntry& entry = *FTextures->GetItem(i);
        if (i < 16) FShaderData.Material.Texture[i].Tiling = entry.GetTiling();
        // Dynamic entries are bound by the passes that supply them.
        if (entry.GetIsDynamic() || entry.GetTexture() == nullptr || entry.GetBindName().empty()) continue;
        AContext.SetShaderVariable(entry.GetBindName(), entry.GetTexture());
    }
}

void TQuillonDefaultMaterial::ApplyPassInputs(TQuillonContext& AContext) {
    if (FSource == nullptr) return;
    // Inputs whose names start with the shadow-map prefix are left to ApplyShadowMaps; any other
    // input whose pass yields an output texture is bound under its input name.
    for (const auto& [name, component] : FSource->GetInputs()) {
        if (component == nullptr || name.starts_with(kShadowMapPrefix)) continue;
        if (IQuillonMaterialPassInput* pass = PassOf(component))
            if (TTexture* texture = pass->GetPassOutputTexture()) AContext.SetShaderVariable(name, texture);
    }
}

// Only ShadowMapTexture0 to 7 are used, each digit selecting the matrix slot: "ShadowMapTexture2"
// writes ShadowMapMatrix[2], and the matrix is written even when the pass has no output texture.
void TQuillonDefaultMaterial::ApplyShadowMaps(TQuillonContext& AContext) {
    if (!FShadows || FSource == nullptr) return;
    for (const auto& [name, component] : FSource->GetInputs()) {
        const int index = ShadowMapIndex(name);
        IQuillonMaterialPassInput* pass = index >= 0 ? PassOf(component) : nullptr;
        if (pass == nullptr) continue;
        FShaderData.PassData.ShadowMapMatrix[index] = pass->GetPassMatrix();
        if (TTexture* texture = pass->GetPassOutputTexture()) AContext.SetShaderVariable(name, texture);
    }
}

// Needs the switch, REFLECTION in the composed source and a positive reflection power; only the
// texture matrix is written, and no texture is bound here.
void TQuillonDefaultMaterial::ApplyReflection(TQuillonContext&) {
    if (!FReflections || FSource == nullptr || !FComposedReflection || FShaderData.PassData.ReflectionPower <= 0)
        return;
    IQuillonMaterialPassInput* pass = PassOf(FSource->GetReflectionPass());
    if (pass != nullptr && pass->GetPassEnabled()) FShaderData.PassData.ReflectTextureMatrix = pass->GetPassMatrix();
}

// With FUseRefractionDepth set, the refraction pass's depth texture fills DepthTexture and
// ApplyDepth leaves that variable alone.
void TQuillonDefaultMaterial::ApplyRefraction(TQuillonContext& AContext) {
    if (!FRefractions || FSource == nullptr || !FComposedRefraction || FShaderData.PassData.RefractionPower <= 0)
        return;
    IQuillonMaterialPassInput* pass = PassOf(FSource->GetRefractionPass());
    if (pass == nullptr) return;
    FShaderData.PassData.RefractTextureMatrix = pass->GetPassMatrix();
    if (FUseRefractionDepth)
        if (TTexture* depth = pass->GetPassDepthTexture()) AContext.SetShaderVariable("DepthTexture", depth);
}

// Skipped while FUseRefractionDepth is set, so this step and ApplyRefraction never both bind
// DepthTexture in one draw.
void TQuillonDefaultMaterial::ApplyDepth(TQuillonContext& AContext) {
    if (!FComposedDepth || FUseRefractionDepth || FSource == nullptr) return;
    IQuillonMaterialPassInput* pass = PassOf(FSource->GetDepthPass());
    if (pass != nullptr && pass->GetPassEnabled())
        if (TTexture* texture = pass->GetPassOutputTexture()) AContext.SetShaderVariable("DepthTexture", texture);
}

// Shares ReflectTextureMatrix with reflections; SetEnvironment clears reflections, so both do not
// write it in one draw.
void TQuillonDefaultMaterial::ApplyEnvironment(TQuillonContext&) {
    if (!FEnvironment || FSource == nullptr || !FComposedEnvironment) return;
    IQuillonMaterialPassInput* pass = PassOf(FSource->GetEnvironmentPass());
    if (pass != nullptr && pass->GetPassEnabled()) FShaderData.PassData.ReflectTextureMatrix = pass->GetPassMatrix();
}

// Enabled lights are copied in order, up to 32; 40 lights with 5 disabled give LightsCount 32,
// dropping the last 3 enabled.
void TQuillonDefaultMaterial::ApplyLights(TQuillonContext& AContext) {
    int count = 0;
    for (const TQuillonShaderLight& light : AContext.GetShaderLights()) {
        if (light.Enabled <= 0) continue;
        FShaderData.Lights[count++] = light;
        if (count == 32) break;
    }
    FShaderData.LightsCount = count;
}

// The record's fog fields get the same packing and clamping QuillonFogUniforms gives the context's
// settings; the sky part follows.
void TQuillonDefaultMaterial::ApplyFog(TQuillonContext& AContext) {
    const TQuillonFogUniforms fog = QuillonFogUniforms(AContext.GetFog());
    FShaderData.FogMode = fog.Mode;
    FShaderData.FogDensity = fog.Density;
    FShaderData.FogStart = fog.Start;
    FShaderData.FogEnd = fog.End;
    FShaderData.FogColor = fog.Color;
    ApplyFogSky(AContext);
}
