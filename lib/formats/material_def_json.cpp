// The model file form of the material records: keys in their stored order, defaults for missing keys, and
// ordinals checked against the values their enumerations have.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/formats/def_json.h"
#include "lib/formats/material_def.h"
#include "lib/formats/model_def.h"
#include "lib/formats/texture_asset.h"

namespace {

// Unqualified strips this prefix from a stored "Type". TCustomDef::QualifiedClassName puts the
// same text in front of each class name on writing.
constexpr const char* UnitPrefix = "Quillon.DefTypes.";

// Lower-cases byte by byte through std::tolower, passing each char as unsigned char so bytes above
// 127 are valid arguments. Names from files are compared in this form, so "CubeMap", "cubemap" and
// "CUBEMAP" read alike.
std::string Lower(std::string_view AText) {
    std::string text(AText);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The four wrappers below give the kind each key is written as: floats as singles, names and
// colours as strings, ordinals as integers, flags as booleans.
TJSONValue Single(float AValue) {
    return TJSONValue::Single(AValue);
}

TJSONValue Text(std::string AValue) {
    return TJSONValue::String(std::move(AValue));
}

TJSONValue Integer(int64_t AValue) {
    return TJSONValue::Integer(AValue);
}

TJSONValue Boolean(bool AValue) {
    return TJSONValue::Boolean(AValue);
}

template <typename TEnum>
TEnum ReadOrdinal(const TJSONValue& AObject, std::string_view AKey, TEnum ADefault, int ACount) {
    // ReadInteger gets the range 0 to ACount - 1, which are the ordinals the enumeration has, and
    // the default as an integer. With ACount 5, only 0 to 4 are in range.
    return static_cast<TEnum>(ReadInteger(AObject, AKey, static_cast<int64_t>(ADefault), 0, ACount - 1));
}

// The objects of an array key in order; other items are skipped, alike on reading and on late resolution, so the
// n-th object belongs to the n-th definition read.
template <typename F>
void ForEachObject(const TJSONValue& AObject, std::string_view AKey, F&& AVisit) {
    // A missing key, or one holding no array, visits nothing.
    const TJSONValue* array = FindArray(AObject, AKey);
    if (array == nullptr) return;
    for (const TJSONValue& item : array->Items())
        if (item.IsObject()) AVisit(item);
}

// Reads the definitions of an array key into AList (replacing it) when the key holds an array; false otherwise.
template <typename TDef, typename FCreate>
bool ReadList(TModelDef* AModel, const TJSONValue& AObject, std::string_view AKey,
              std::vector<std::unique_ptr<TDef>>& AList, FCreate&& ACreate) {
    // A missing key leaves AList and the caller's flag as they were. An empty array clears AList
    // and still returns true. The new list is built apart and moved in only at the end, so a
    // definition whose FromJSON throws leaves AList untouched.
    if (FindArray(AObject, AKey) == nullptr) return false;
    std::vector<std::unique_ptr<TDef>> list;
    ForEachObject(AObject, AKey, [&](const TJSONValue& AItem) {
        std::unique_ptr<TDef> definition = ACreate();
        definition->FromJSON(AModel, AItem);
        list.push_back(std::move(definition));
    });
    AList = std::move(list);
    return true;
}

template <typename TDef>
void WriteList(TJSONValue& AObject, const char* AKey, const std::vector<std::unique_ptr<TDef>>& AList) {
    // The key is written even for an empty list, so it reads back as present. Null entries are
    // left out, so the array can be shorter than AList.
    TJSONValue& array = AObject.Add(AKey, TJSONValue::Array());
    for (const auto& definition : AList)
        if (definition != nullptr) array.Append(definition->ToJSON());
}

// These tables are indexed by ordinal on writing, so each table's order must follow its
// enumeration's. Only the shader kinds are matched against a table on reading.
constexpr const char* TextureKindNames[] = {"Texture2D", "Texture3D", "CubeMap", "ImageTexture3D", "Array2D"};
constexpr const char* WrapNames[] = {"Clamp", "ClampToEdge", "ClampToBorder", "Repeated", "MirroredRepeat"};
constexpr const char* ShaderKindNames[] = {"VertexShader", "PixelShader", "GeometryShader", "TessEvalShader",
                                           "TessCtrlShader"};
constexpr const char* LanguageNames[] = {"GLSL", "HLSL", "MSL"};

const char* FilterName(TTextureFilter AFilter) {
    // Any filter other than Nearest is written as "Linear".
    return AFilter == TTextureFilter::Nearest ? "Nearest" : "Linear";
}

void ReadFilter(const TJSONValue& AObject, std::string_view AKey, TTextureFilter& AFilter) {
    const std::string text = ReadString(AObject, AKey);
    // Missing or empty text leaves AFilter as it was. Any text other than "nearest", in any case,
    // gives Linear.
    if (!text.empty()) AFilter = Lower(text) == "nearest" ? TTextureFilter::Nearest : TTextureFilter::Linear;
}

void ReadWrap(const TJSONValue& AObject, std::string_view AKey, TQuillonTextureWrap& AWrap) {
    // The text is lower-cased once, so "REPEATED" and "repeated" both give Repeated. Missing or
    // empty text leaves AWrap, and an unknown name such as "Wrap" gives ClampToEdge.
    const std::string text = Lower(ReadString(AObject, AKey));
    if (text.empty()) return;
    if (text == "clamp")
        AWrap = TQuillonTextureWrap::Clamp;
    else if (text == "clamptoborder")
        AWrap = TQuillonTextureWrap::ClampToBorder;
    else if (text == "repeated")
        AWrap = TQuillonTextureWrap::Repeated;
    else if (text == "mirroredrepeat")
        AWrap = TQuillonTextureWrap::MirroredRepeat;
    else
        AWrap = TQuillonTextureWrap::ClampToEdge;
}

std::string FlippingToText(TTextureFlipping AFlipping) {
    // Vertical comes first: both flags give "Vertical,Horizontal", one flag gives its name alone,
    // and none gives empty text.
    std::string text;
    if (AFlipping & tfVertical) text = "Vertical";
    if (AFlipping & tfHorizontal) text += text.empty() ? "Horizontal" : ",Horizontal";
    return text;
}

TTextureFlipping TextToFlipping(std::string_view AText) {
    // Pieces between commas are matched exactly, with case and spaces, and unknown pieces are
    // ignored. "Horizontal,Vertical" gives both flags; "vertical" gives none.
    TTextureFlipping flipping = 0;
    size_t start = 0;
    // The bound is <= so the piece after the last comma is also tested. For empty text, the one
    // empty piece is tested and start moves past the end, which ends the loop.
    while (start <= AText.size()) {
        size_t end = AText.find(',', start);
        if (end == std::string_view::npos) end = AText.size();
        const std::string_view name = AText.substr(start, end - start);
        if (name == "Vertical") flipping |= tfVertical;
        if (name == "Horizontal") flipping |= tfHorizontal;
        start = end + 1;
    }
    return flipping;
}

std::string JoinLines(const std::vector<std::string>& ALines) {
    // Lines are joined with CR LF, and no separator ends the text: {"a", "b"} gives "a\r\nb".
    std::string text;
    for (size_t i = 0; i < ALines.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += ALines[i];
    }
    return text;
}

// Empty text is no lines, so that a shader without code comes back without code.
std::vector<std::string> SplitLines(std::string_view AText) {
    // Only CR LF splits. "a\r\nb\r\n" gives "a", "b" and an empty last line, and a lone LF stays
    // inside its line.
    std::vector<std::string> lines;
    if (AText.empty()) return lines;
    size_t start = 0;
    while (true) {
        const size_t end = AText.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(AText.substr(start));
            return lines;
        }
        lines.emplace_back(AText.substr(start, end - start));
        start = end + 2;
    }
}

// The class name of a "Type" without the unit, as the second pair stores it.
std::string Unqualified(const std::string& AType) {
    // "Quillon.DefTypes.TFoo" gives "TFoo". A name without the prefix comes back whole.
    const std::string_view prefix(UnitPrefix);
    return AType.starts_with(prefix) ? AType.substr(prefix.size()) : AType;
}

// Extension values in the settings' typed-value form: points, vectors and float colours as their records.
TPropertyValue ToProperty(const TDefValue& AValue) {
    // Each record carries its type name and its components in field order, as doubles, so
    // FromProperty can tell the records apart by name and count.
    if (const auto* p = std::get_if<TPoint3D>(&AValue)) return TPropertyRecord{"TPoint3D", {p->X, p->Y, p->Z}, {}};
    if (const auto* v = std::get_if<TVector3D>(&AValue))
        return TPropertyRecord{"TVector3D", {v->X, v->Y, v->Z, v->W}, {}};
    if (const auto* c = std::get_if<TAlphaColorF>(&AValue))
        return TPropertyRecord{"TAlphaColorF", {c->R, c->G, c->B, c->A}, {}};
    return std::visit(
        [](const auto& AItem) -> TPropertyValue {
            using T = std::decay_t<decltype(AItem)>;
            // Every other alternative that the settings form can hold is passed on as it is.
            if constexpr (std::is_constructible_v<TPropertyValue, T>)
                return AItem;
            else
                return std::monostate();  // the records above
        },
        AValue);
}

TDefValue FromProperty(TPropertyValue AValue) {
    // A record becomes its value again only when both its name and its number of values match. A
    // "TVector3D" with three values, or an unknown name, is kept as the record.
    if (const auto* record = std::get_if<TPropertyRecord>(&AValue)) {
        const std::vector<double>& v = record->Values;
        // Components are narrowed from double back to float.
        const auto f = [&](size_t AIndex) { return static_cast<float>(v[AIndex]); };
        if (record->RecordType == "TPoint3D" && v.size() == 3) return TPoint3D{f(0), f(1), f(2)};
        if (record->RecordType == "TVector3D" && v.size() == 4) return TVector3D{f(0), f(1), f(2), f(3)};
        if (record->RecordType == "TAlphaColorF" && v.size() == 4) return TAlphaColorF{f(0), f(1), f(2), f(3)};
    }
    // Every other alternative is moved over as the same kind of value.
    return std::visit([](auto&& AValue) -> TDefValue { return std::move(AValue); }, std::move(AValue));
}

}  // namespace

// ---- TExtensionDef ----

TJSONValue TExtensionDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    TProperties properties;
    // Extension values are converted one by one into the typed form that PropertiesToJSON writes.
    for (const auto& [name, value] : FProperties) properties.emplace(name, ToProperty(value));
    object.Add("Properties", PropertiesToJSON(properties));
    return object;
}

void TExtensionDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    const TJSONValue* array = FindArray(AObject, "Properties");
    // Without a "Properties" array the properties already held are kept; with one, they are all
    // replaced.
    if (array == nullptr) return;
    TProperties properties;
    PropertiesFromJSON(*array, properties);
    FProperties.clear();
    for (auto& [name, value] : properties) FProperties.emplace(name, FromProperty(std::move(value)));
}

// ---- TSamplerDef ----

TJSONValue TSamplerDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // Kind, filters and wraps are written by name; formats and data type are written as ordinals.
    object.Add("Kind", Text(TextureKindNames[static_cast<int>(FTextureKind)]));
    object.Add("InternalFormat", Integer(static_cast<int>(FInternalFormat)));
    object.Add("Format", Integer(static_cast<int>(FFormat)));
    object.Add("DataType", Integer(static_cast<int>(FDataType)));
    object.Add("BorderColor", Text(ColorToText(FBorderColor)));
    object.Add("MinFilter", Text(FilterName(FMinFilter)));
    object.Add("MagFilter", Text(FilterName(FMagFilter)));
    object.Add("WrapS", Text(WrapNames[static_cast<int>(FWrapS)]));
    object.Add("WrapT", Text(WrapNames[static_cast<int>(FWrapT)]));
    object.Add("WrapR", Text(WrapNames[static_cast<int>(FWrapR)]));
    return object;
}

void TSamplerDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    // A missing "Kind" reads as Texture2D, and so does any name not matched below.
    const std::string kind = Lower(ReadString(AObject, "Kind", "Texture2D"));
    if (kind == "texture3d")
        FTextureKind = TQuillonTextureKind::Texture3D;
    else if (kind == "cubemap")
        FTextureKind = TQuillonTextureKind::CubeMap;
    else if (kind == "imagetexture3d")
        FTextureKind = TQuillonTextureKind::ImageTexture3D;
    else if (kind == "array2d")
        FTextureKind = TQuillonTextureKind::Array2D;
    else
        FTextureKind = TQuillonTextureKind::Texture2D;
    FInternalFormat = ReadOrdinal(AObject, "InternalFormat", static_cast<TPixelFormatEx>(59), PixelFormatExCount);
    FFormat = ReadOrdinal(AObject, "Format", static_cast<TPixelFormatEx>(4), PixelFormatExCount);
    FDataType = ReadOrdinal(AObject, "DataType", TQuillonTextureDataType::dtUnsignedByte, TextureDataTypeCount);
    ReadColor(AObject, "BorderColor", FBorderColor);
    ReadFilter(AObject, "MinFilter", FMinFilter);
    ReadFilter(AObject, "MagFilter", FMagFilter);
    ReadWrap(AObject, "WrapS", FWrapS);
    ReadWrap(AObject, "WrapT", FWrapT);
    ReadWrap(AObject, "WrapR", FWrapR);
}

// ---- TTextureDef ----

TJSONValue TTextureDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    object.Add("Channel", Integer(static_cast<int>(FChannel)));
    object.Add("Flipping", Text(FlippingToText(FFlipping)));
    object.Add("Tiling", Text(Point2DToText(FTiling)));
    object.Add("IsDynamic", Boolean(FIsDynamic));
    object.Add("IgnoreInArray", Boolean(FIgnoreInArray));
    object.Add("Destination", Text(FDestination == TContextShaderKind::VertexShader ? "VertexShader" : "PixelShader"));
    // FSampler is dereferenced without a test, so every texture written must have a sampler.
    object.Add("Sampler", FSampler->ToJSON());
    // Null stands for no asset, which FromJSON reads back as clearing it.
    object.Add("Asset", FAsset != nullptr ? FAsset->ToJSON() : TJSONValue::Null());
    // Written only when the flag is set, so a texture read from a file without the key writes none
    // back.
    if (FHasExtensions) WriteList(object, "Extensions", FExtensions);
    return object;
}

void TTextureDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    FChannel = ReadOrdinal(AObject, "Channel", TColorChannelDef::Diffuse, ColorChannelDefCount);
    // Only string text is read. A missing or non-string "Flipping" keeps the flags already held.
    if (const TJSONValue* flipping = AObject.Find("Flipping"); flipping != nullptr && flipping->IsString())
        FFlipping = TextToFlipping(flipping->AsString());
    ReadPoint2D(AObject, "Tiling", FTiling);
    FIsDynamic = ReadBoolean(AObject, "IsDynamic", false);
    FIgnoreInArray = ReadBoolean(AObject, "IgnoreInArray", false);
    // Unlike most keys, a missing "Destination" is not kept: anything but "vertexshader", in any
    // case, gives PixelShader.
    FDestination = Lower(ReadString(AObject, "Destination")) == "vertexshader" ? TContextShaderKind::VertexShader
                                                                               : TContextShaderKind::PixelShader;
    // The sampler reads into the object already held. Without a "Sampler" object it keeps its
    // settings.
    if (const TJSONValue* sampler = FindObject(AObject, "Sampler")) FSampler->FromJSON(AModel, *sampler);
    // An object creates a new asset, whose image is loaded against the model and this id before
    // the asset is handed to SetAsset. Null clears the asset. A missing key, or any other value,
    // keeps the current asset.
    if (const TJSONValue* asset = AObject.Find("Asset"); asset != nullptr && asset->IsObject()) {
        std::unique_ptr<TQuillonTextureAsset> created = TQuillonTextureAsset::FromJSON(*asset);
        created->LoadImage(AModel, FId);
        SetAsset(created.release(), true);
    } else if (asset != nullptr && asset->IsNull()) {
        SetAsset(nullptr, false);
    }
    // The flag is only ever turned on here, never off.
    if (ReadList(AModel, AObject, "Extensions", FExtensions, [] { return std::make_unique<TExtensionDef>(); }))
        FHasExtensions = true;
}

// ---- TShaderDef ----

TJSONValue TShaderDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // Kind and language are written by name, looked up in the tables by ordinal.
    object.Add("Kind", Text(ShaderKindNames[static_cast<int>(FKind)]));
    object.Add("Language", Text(LanguageNames[static_cast<int>(FLanguage)]));
    // The lines are written as one string, which SplitLines takes apart on reading.
    object.Add("SourceCode", Text(JoinLines(FSourceCode)));
    return object;
}

void TShaderDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    // The tessellation kinds are not among the three names files usually carry, but are read back, so that a
    // shader of such a kind keeps its kind.
    const std::string kind = Lower(ReadString(AObject, "Kind"));
    // All five names are tried, in any case. A missing or unknown kind leaves FKind as it was.
    for (int i = 0; i < static_cast<int>(std::size(ShaderKindNames)); ++i)
        if (kind == Lower(ShaderKindNames[i])) FKind = static_cast<TContextShaderKindEx>(i);
    const std::string language = Lower(ReadString(AObject, "Language", "GLSL"));
    // Unlike the kind, the language is reset: a missing or unknown name gives GLSL.
    FLanguage = TShaderLanguage::GLSL;
    if (language == "hlsl") FLanguage = TShaderLanguage::HLSL;
    if (language == "msl") FLanguage = TShaderLanguage::MSL;
    // A missing or non-string "SourceCode" keeps the lines already held.
    if (const TJSONValue* source = AObject.Find("SourceCode"); source != nullptr && source->IsString())
        FSourceCode = SplitLines(source->AsString());
}

// ---- TBehaviourRefDef ----

TJSONValue TBehaviourRefDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // The display name is stored under "Name".
    object.Add("Name", Text(FDisplayName));
    // Written only once resolved. An unresolved reference has no "Reference" key, and on reading
    // its id names the behaviour instead.
    if (FReference != nullptr) object.Add("Reference", Text(FReference->GetId()));
    return object;
}

void TBehaviourRefDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    // Cleared first; otherwise LateResolveFromJSON's early return would keep a behaviour found by
    // an earlier read.
    FReference = nullptr;
    // A missing "Name" keeps the display name already held.
    FDisplayName = ReadString(AObject, "Name", FDisplayName);
    // Behaviours come before materials in a model: most references resolve at once, the rest late.
    LateResolveFromJSON(AModel, AObject);
}

bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    // Already resolved, so there is nothing more to look up.
    if (FReference != nullptr) return true;
    // A reference written unresolved has no "Reference": its id names the behaviour, as when a material is loaded.
    const TJSONValue* reference = AObject.Find("Reference");
    const bool named = reference != nullptr && reference->IsString();
    // With no model, the reference stays unresolved.
    if (AModel != nullptr) FReference = AModel->FindBehaviour(named ? reference->AsString() : FId);
    // Returns false only for a named reference that is still not found, which callers try again
    // later. An id-only reference that finds nothing counts as done. "Reference": "Walk" with no
    // such behaviour gives false; no "Reference" key and no behaviour matching the id gives true.
    return FReference != nullptr || !named;
}

// ---- TBehaviourDef ----

TJSONValue TBehaviourDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // Added after the qualified "Type" from TCustomDef::ToJSON, so the unqualified name is the
    // second pair, which FromJSON finds with FindLast.
    object.Add("Type", Text(FTypeName));
    // PrefabClass data that is not a string is written back as the JSON it was read as. Otherwise
    // the class name goes out as text.
    object.Add("PrefabClass", FPrefabClassData.IsNull() ? Text(FPrefabClass) : FPrefabClassData.Clone());
    object.Add("Properties", PropertiesToJSON(FProperties));
    return object;
}

void TBehaviourDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    // A file with a single, qualified pair still gives the bare class name once Unqualified strips
    // the prefix.
    if (const TJSONValue* type = AObject.FindLast("Type"); type != nullptr && type->IsString())
        FTypeName = Unqualified(type->AsString());
    if (const TJSONValue* prefab = AObject.Find("PrefabClass")) {
        // A string gives the class name and no data. Null gives neither. Any other value is kept
        // whole as data, with an empty name. A missing key leaves both as they were.
        FPrefabClass = prefab->IsString() ? prefab->AsString() : std::string();
        FPrefabClassData = prefab->IsString() || prefab->IsNull() ? TJSONValue::Null() : prefab->Clone();
    }
    if (const TJSONValue* properties = FindArray(AObject, "Properties")) PropertiesFromJSON(*properties, FProperties);
}

// ---- TMaterialDef ----

TJSONValue TMaterialDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    object.Add("Type", Text(FTypeName));
    // Empty text stands for no model.
    object.Add("Model", Text(FModel != nullptr ? FModel->GetId() : std::string()));
    object.Add("Kind", Integer(static_cast<int>(FKind)));
    // The shading keys belong to custom materials only, and ReadJSON reads them only for that
    // kind.
    if (FKind == TMaterialDefKind::mkCustom) {
        object.Add("ShadingModel", Integer(static_cast<int>(FShadingModel)));
        object.Add("UseTexturing", Boolean(FUseTexturing));
        object.Add("UseTexture0", Boolean(FUseTexture0));
        object.Add("UseLighting", Boolean(FUseLighting));
        object.Add("UseVertexColor", Boolean(FUseVertexColor));
        object.Add("UseSpecular", Boolean(FUseSpecular));
    }
    object.Add("UseOpacity", Boolean(FUseOpacity));
    object.Add("Opacity", Single(FOpacity));
    object.Add("DoubleSided", Boolean(FDoubleSided));
    object.Add("Diffuse", Text(ColorToText(FDiffuse)));
    object.Add("Ambient", Text(ColorToText(FAmbient)));
    object.Add("Emissive", Text(ColorToText(FEmissive)));
    object.Add("Specular", Text(ColorToText(FSpecular)));
    object.Add("SpecPow", Single(FSpecPow));
    object.Add("Brightness", Single(FBrightness));
    object.Add("ReflectionColor", Text(ColorToText(FReflectionColor)));
    object.Add("ReflectionPower", Single(FReflectionPower));
    object.Add("UseReflection", Boolean(FUseReflection));
    object.Add("RefractionColor", Text(ColorToText(FRefractionColor)));
    object.Add("RefractionPower", Single(FRefractionPower));
    object.Add("UseRefraction", Boolean(FUseRefraction));
    object.Add("Metallic", Single(FMetallic));
    object.Add("Roughness", Single(FRoughness));
    object.Add("AO", Single(FAO));
    object.Add("UseClipping", Boolean(FUseClipping));
    object.Add("Clipping", Text(ColorToText(FClipping)));
    object.Add("UseAlphaCutoff", Boolean(FUseAlphaCutoff));
    object.Add("AlphaCutoff", Single(FAlphaCutoff));
    object.Add("ParallaxOcclusionMapping", Boolean(FParallaxOcclusionMapping));
    object.Add("ParallaxLevels", Integer(FParallaxLevels));
    object.Add("NormalIntensity", Single(FNormalIntensity));
    object.Add("Tonemapping", Integer(static_cast<int>(FTonemapping)));
    object.Add("TonemappingExposure", Single(FTonemappingExposure));
    // Each list goes out only when its flag says the material has it, so a material read without a
    // key writes none back.
    if (FHasTextures) WriteList(object, "Textures", FTextures);
    if (FHasShaders) WriteList(object, "Shaders", FShaders);
    if (FHasBehaviourRefs) WriteList(object, "BehaviourRefs", FBehaviourRefs);
    if (FHasExtensions) WriteList(object, "Extensions", FExtensions);
    if (FHasMaterials) WriteList(object, "Materials", FMaterials);
    return object;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    ReadJSON(AModel, AObject);
    // Only once all of it was read: a material that fails halfway is freed by its reader and must not stay
    // registered in the model.
    RegisterInModel();
}

void TMaterialDef::ReadJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    // A null model keeps the model the material already has.
    if (AModel != nullptr) FModel = AModel;
    // The second "Type" is the type name; with a single pair, that one.
    if (const TJSONValue* type = AObject.FindLast("Type"); type != nullptr && type->IsString())
        FTypeName = type->AsString();
    FKind = ReadOrdinal(AObject, "Kind", TMaterialDefKind::mkDefault, MaterialDefKindCount);
    // The custom settings are read only for the custom kind. For other kinds they keep their
    // current values.
    if (FKind == TMaterialDefKind::mkCustom) {
        FShadingModel = ReadOrdinal(AObject, "ShadingModel", TQuillonShadingModel::smLambert, ShadingModelCount);
        FUseTexturing = ReadBoolean(AObject, "UseTexturing", false);
        FUseTexture0 = ReadBoolean(AObject, "UseTexture0", false);
        FUseLighting = ReadBoolean(AObject, "UseLighting", false);
        FUseVertexColor = ReadBoolean(AObject, "UseVertexColor", false);
        FUseSpecular = ReadBoolean(AObject, "UseSpecular", false);
    }
    FUseOpacity = ReadBoolean(AObject, "UseOpacity", false);
    // Some missing keys take a literal default, such as 1 for "Opacity" or false for the flags.
    // Keys read with their own field as the default, such as "SpecPow", leave the field as it was.
    FOpacity = ReadFloat(AObject, "Opacity", 1);
    FDoubleSided = ReadBoolean(AObject, "DoubleSided", false);
    ReadColor(AObject, "Diffuse", FDiffuse);
    ReadColor(AObject, "Ambient", FAmbient);
    ReadColor(AObject, "Emissive", FEmissive);
    ReadColor(AObject, "Specular", FSpecular);
    FSpecPow = ReadFloat(AObject, "SpecPow", FSpecPow);
    FBrightness = ReadFloat(AObject, "Brightness", FBrightness);
    ReadColor(AObject, "ReflectionColor", FReflectionColor);
    FReflectionPower = ReadFloat(AObject, "ReflectionPower", FReflectionPower);
    FUseReflection = ReadBoolean(AObject, "UseReflection", false);
    ReadColor(AObject, "RefractionColor", FRefractionColor);
    FRefractionPower = ReadFloat(AObject, "RefractionPower", FRefractionPower);
    FUseRefraction = ReadBoolean(AObject, "UseRefraction", false);
    FMetallic = ReadFloat(AObject, "Metallic", FMetallic);
    FRoughness = ReadFloat(AObject, "Roughness", FRoughness);
    FAO = ReadFloat(AObject, "AO", FAO);
    ReadColor(AObject, "Clipping", FClipping);
    // "Clipping" is read first, so a file without "UseClipping" turns clipping on exactly when the
    // clipping colour's alpha is above 0.
    FUseClipping = ReadBoolean(AObject, "UseClipping", FClipping.A > 0);
    FUseAlphaCutoff = ReadBoolean(AObject, "UseAlphaCutoff", false);
    FAlphaCutoff = ReadFloat(AObject, "AlphaCutoff", 0);
    FParallaxOcclusionMapping = ReadBoolean(AObject, "ParallaxOcclusionMapping", false);
    // Defaults to 16 levels; any 32-bit value is accepted.
    FParallaxLevels = static_cast<int32_t>(ReadInteger(AObject, "ParallaxLevels", 16, INT32_MIN, INT32_MAX));
    FNormalIntensity = ReadFloat(AObject, "NormalIntensity", 0);
    FTonemapping = ReadOrdinal(AObject, "Tonemapping", TQuillonTonemapping::tmNone, TonemappingCount);
    FTonemappingExposure = ReadFloat(AObject, "TonemappingExposure", 0);

    // Each list is replaced only when its key holds an array. A missing key leaves both the list
    // and its flag as they were.
    if (ReadList(AModel, AObject, "Textures", FTextures, [] { return std::make_unique<TTextureDef>(); }))
        FHasTextures = true;
    if (ReadList(AModel, AObject, "Shaders", FShaders, [] { return std::make_unique<TShaderDef>(); }))
        FHasShaders = true;
    if (ReadList(AModel, AObject, "BehaviourRefs", FBehaviourRefs, [] { return std::make_unique<TBehaviourRefDef>(); }))
        FHasBehaviourRefs = true;
    if (ReadList(AModel, AObject, "Extensions", FExtensions, [] { return std::make_unique<TExtensionDef>(); }))
        FHasExtensions = true;
    // Layers are read without registering; the whole tree registers once it is read.
    if (FindArray(AObject, "Materials") != nullptr) {
        std::vector<std::unique_ptr<TMaterialDef>> layers;
        ForEachObject(AObject, "Materials", [&](const TJSONValue& AItem) {
            // Each layer is made with the material's own model, so it belongs to that model even
            // when AModel is null.
            auto layer = std::make_unique<TMaterialDef>(FModel);
            layer->ReadJSON(AModel, AItem);
            layers.push_back(std::move(layer));
        });
        FMaterials = std::move(layers);
        FHasMaterials = true;
    }
}

void TMaterialDef::RegisterInModel() {
    // Layers register before the material that holds them, depth first.
    for (const auto& layer : FMaterials)
        if (layer != nullptr) layer->RegisterInModel();
    // A material without a model, or with an empty id, is not registered.
    if (FModel != nullptr && !FId.empty()) FModel->RegisterMaterial(this);
}

bool TMaterialDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    bool resolved = true;
    size_t index = 0;
    // Objects are walked with ForEachObject, as ReadList and ReadJSON walked them, so the n-th
    // object pairs with the n-th definition. Objects beyond the list are passed over.
    ForEachObject(AObject, "BehaviourRefs", [&](const TJSONValue& AItem) {
        // The call comes before &&, so every reference is tried even after one has failed. The
        // result is false if any of them failed.
        if (index < FBehaviourRefs.size() && FBehaviourRefs[index] != nullptr)
            resolved = FBehaviourRefs[index]->LateResolveFromJSON(AModel, AItem) && resolved;
        ++index;
    });
    index = 0;
    ForEachObject(AObject, "Materials", [&](const TJSONValue& AItem) {
        // Layers resolve their own references and their own layers in turn.
        if (index < FMaterials.size() && FMaterials[index] != nullptr)
            resolved = FMaterials[index]->LateResolveFromJSON(AModel, AItem) && resolved;
        ++index;
    });
    return resolved;
}
