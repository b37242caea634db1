/*
 * Registers the material source classes and streams their properties. Each source declares its
 * values into a private filer through DefineMaterialProperties. DefineProperties serializes each
 * value and compares it with the bytes a freshly made source of the same class writes, so only
 * values that differ are written. Behaviour and layer lists store a display name and a reference
 * key per item, and link the items by fixups once the tree is read. Bitmap pool entries likewise
 * store only the values that differ from a new entry's. The variant sources pick their boolean
 * switches by name from one shared table.
 */
#include "engine/material/material_stored.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "engine/material/material.h"
#include "engine/material/material_blinn.h"
#include "engine/material/material_bumpmap.h"
#include "engine/material/material_default.h"
#include "engine/material/material_lambert.h"
#include "engine/material/material_layered.h"
#include "engine/material/material_normalmap.h"
#include "engine/material/material_pbr.h"
#include "engine/material/material_phong.h"
#include "engine/material/material_pom.h"
#include "engine/material/material_vertexcolor.h"
#include "framework/exceptions.h"
#include "framework/filer.h"
#include "framework/stream.h"

// Guarded by call_once, so every source constructor can call it. The first call installs the mesh
// factory and registers the ten classes, later calls do nothing, and a concurrent caller waits for
// the first to finish.
void RegisterMaterialClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallMeshMaterialFactory();
        RegisterComponentClass<TQuillonDefaultMaterialSource>("TQuillonDefaultMaterialSource");
        RegisterComponentClass<TQuillonLambertMaterialSource>("TQuillonLambertMaterialSource");
        RegisterComponentClass<TQuillonPhongMaterialSource>("TQuillonPhongMaterialSource");
        RegisterComponentClass<TQuillonBlinnMaterialSource>("TQuillonBlinnMaterialSource");
        RegisterComponentClass<TQuillonNormalMapMaterialSource>("TQuillonNormalMapMaterialSource");
        RegisterComponentClass<TQuillonBumpMapMaterialSource>("TQuillonBumpMapMaterialSource");
        RegisterComponentClass<TQuillonVertexColorMaterialSource>("TQuillonVertexColorMaterialSource");
        RegisterComponentClass<TQuillonPOMMaterialSource>("TQuillonPOMMaterialSource");
        RegisterComponentClass<TQuillonPBRMaterialSource>("TQuillonPBRMaterialSource");
        RegisterComponentClass<TQuillonLayeredMaterialSource>("TQuillonLayeredMaterialSource");
    });
}

namespace {

// Every program that holds the material sources gives its meshes their materials, before any source is made.
[[maybe_unused]] const bool GFactoryInstalled = (InstallMeshMaterialFactory(), true);

using TSource = TQuillonDefaultMaterialSource;
// Property name -> the bytes its value writes.
using TStoredValues = std::map<std::string, std::vector<uint8_t>>;

// Set while a fresh source declares its values to serve as the defaults: it declares them all.
thread_local bool GTakingFreshValues = false;

// Wraps names in double quotes for error messages.
std::string Quoted(const std::string& AText) {
    return "\"" + AText + "\"";
}

// An enumeration stored as an integer; a value outside 0 .. ACount - 1 is an error.
template <class TEnum>
TEnum EnumOf(int32_t AValue, int ACount, const char* AWhat) {
    // With ACount 4, as for the shading model, 0 to 3 pass; 4 or -1 throws, e.g. "invalid shading
    // model 4".
    if (AValue < 0 || AValue >= ACount)
        throw EArgumentOutOfRangeException("invalid " + std::string(AWhat) + " " + std::to_string(AValue));
    return static_cast<TEnum>(AValue);
}

// Values that reach the uniform record unclamped: a non-finite one would poison the programs' arithmetic.
float Finite(float AValue) {
    // NaN and both infinities throw; every finite value passes unchanged, with no clamping.
    if (!std::isfinite(AValue)) throw EArgumentOutOfRangeException("the value must be a finite number");
    return AValue;
}

// Runs the property's writer into a memory stream; DefineProperties compares the resulting bytes
// against the defaults.
std::vector<uint8_t> Serialized(const TFiler::TProperty& AProperty) {
    TMemoryStream stream;
    TWriter writer(stream);
    AProperty.WriteData(writer);
    return stream.GetData();
}

// A color is stored as the signed 32-bit integer with the same bits: 0xFF000000 writes as
// -16777216 and reads back through uint32_t as the same color.
void DefineColor(TFiler& AFiler, const char* AName, TAlphaColor AValue, std::function<void(TAlphaColor)> ASet) {
    AFiler.DefineInteger(
        AName, static_cast<int32_t>(AValue),
        [set = std::move(ASet)](int32_t AColor) { set(static_cast<TAlphaColor>(static_cast<uint32_t>(AColor))); },
        std::nullopt);
}

// When the reference is resolved, a component that is not a render pass input is rejected, so the
// setter only ever sees passes.
void DefinePass(TFiler& AFiler, const char* AName, TComponent* AValue, std::function<void(TComponent*)> ASet) {
    AFiler.DefineReference(AName, AValue, [set = std::move(ASet)](TComponent* APass) {
        if (dynamic_cast<IQuillonMaterialPassInput*>(APass) == nullptr)
            throw EConvertError(Quoted(APass->GetName()) + " is not a render pass");
        set(APass);
    });
}

void DefineLines(TFiler& AFiler, const char* AName, const std::vector<std::string>* AValue,
                 std::function<void(const std::vector<std::string>&)> ASet) {
    // Stored only when AValue is non-null. The writer holds a copy of the lines taken now, so
    // edits made after defining are not written.
    AFiler.DefineProperty(
        AName,
        [set = std::move(ASet)](TReader& AReader) {
            std::vector<std::string> lines;
            AReader.ReadListBegin();
            while (!AReader.EndOfList()) lines.push_back(AReader.ReadString());
            AReader.ReadListEnd();
            set(lines);
        },
        [lines = AValue != nullptr ? *AValue : std::vector<std::string>()](TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (const std::string& line : lines) AWriter.WriteString(line);
            AWriter.WriteListEnd();
        },
        AValue != nullptr);
}

// Display names with links, as the behaviour and layer lists store them: each item its name and its link's key,
// the empty string for none.
using TNamedLinks = std::vector<std::pair<std::string, std::string>>;

// Each item is two strings, name then link key, read until the list ends; an empty key means no
// link.
TNamedLinks ReadNamedLinks(TReader& AReader) {
    TNamedLinks result;
    AReader.ReadListBegin();
    while (!AReader.EndOfList()) {
        std::string name = AReader.ReadString();
        result.emplace_back(std::move(name), AReader.ReadString());
    }
    AReader.ReadListEnd();
    return result;
}

// The link goes out as a reference, which ReadNamedLinks reads back as the key string; no link
// writes an empty string.
void WriteNamedLink(TWriter& AWriter, const std::string& AName, const TComponent* ALink) {
    AWriter.WriteString(AName);
    if (ALink != nullptr)
        AWriter.WriteReference(*ALink);
    else
        AWriter.WriteString({});
}

// ---- bitmap entries ----
// Each entry is a list of (value name, value) pairs, in the entry's stored order, holding only the values that
// differ from a new entry's.

TQuillonPoolEntrySettings NewEntrySettings() {
    // The writer and the reader both start from these settings, so a value absent from the stream
    // means the value set here.
    TQuillonPoolEntrySettings settings;
    settings.InternalFormat = TPixelFormatEx::RGBA8;
    settings.Format = TPixelFormatEx::BGRA;
    settings.DataType = TQuillonTextureDataType::dtUnsignedByte;
    return settings;
}

void WriteBitmapEntry(TWriter& AWriter, const TQuillonBitmapPoolEntry& AEntry) {
    const TQuillonPoolEntrySettings fresh = NewEntrySettings();
    const TQuillonPoolEntrySettings& settings = AEntry.GetSettings();
    // Booleans and integers are written only when they differ from a new entry's, and singles only
    // when not 1.0: an entry tiled (1, 2.5) writes just "TilingY" 2.5.
    const auto boolean = [&](const char* AName, bool AValue, bool ADefault) {
        if (AValue == ADefault) return;
        AWriter.WriteString(AName);
        AWriter.WriteBoolean(AValue);
    };
    const auto integer = [&](const char* AName, auto AValue, auto ADefault) {
        if (AValue == ADefault) return;
        AWriter.WriteString(AName);
        AWriter.WriteInteger(static_cast<int32_t>(AValue));
    };
    const auto single = [&](const char* AName, float AValue) {
        if (AValue == 1.0f) return;
        AWriter.WriteString(AName);
        AWriter.WriteSingle(AValue);
    };
    AWriter.WriteListBegin();
    // An empty name is left out; the reader's name also starts empty.
    if (!AEntry.GetDisplayName().empty()) {
        AWriter.WriteString("Name");
        AWriter.WriteString(AEntry.GetDisplayName());
    }
    single("TilingX", AEntry.GetTiling().X);
    single("TilingY", AEntry.GetTiling().Y);
    boolean("IsDynamic", settings.IsDynamic, fresh.IsDynamic);
    boolean("IgnoreInArray", settings.IgnoreInArray, fresh.IgnoreInArray);
    integer("ShaderKind", settings.ShaderKind, fresh.ShaderKind);
    integer("TextureKind", settings.TextureKind, fresh.TextureKind);
    integer("Format", settings.Format, fresh.Format);
    integer("InternalFormat", settings.InternalFormat, fresh.InternalFormat);
    integer("DataType", settings.DataType, fresh.DataType);
    integer("WrapS", settings.Wrapping[0], fresh.Wrapping[0]);
    integer("WrapT", settings.Wrapping[1], fresh.Wrapping[1]);
    integer("WrapR", settings.Wrapping[2], fresh.Wrapping[2]);
    integer("MinFilter", settings.MinMagFilter[0], fresh.MinMagFilter[0]);
    integer("MagFilter", settings.MinMagFilter[1], fresh.MinMagFilter[1]);
    // The border color is compared with a new entry's, converted to an alpha color.
    integer("BorderColor", AEntry.GetBorderColor(), fresh.BorderColor.ToAlphaColor());
    // Compared with false, the value the reader starts from.
    boolean("ProtectFormatSettings", AEntry.GetProtectFormatSettings(), false);
    const TQuillonTextureBitmap* image = AEntry.GetBitmap();
    // The image is encoded through SaveToStream and stored as a string only when it holds pixels;
    // an empty image writes nothing.
    if (image != nullptr && !image->IsEmpty()) {
        std::vector<uint8_t> png;
        image->SaveToStream(png);
        AWriter.WriteString("Bitmap");
        AWriter.WriteString(std::string(png.begin(), png.end()));
    }
    AWriter.WriteListEnd();
}

// Reads one entry and appends it to APool with exactly the stored values: the pixel formats go in together, so
// that none is adjusted to another read before it.
void ReadBitmapEntry(TReader& AReader, TQuillonBitmapPool& APool) {
    // Checked before anything is read, so a full pool throws without consuming the entry.
    if (APool.Count() >= TSource::MaxPoolEntries)
        throw EArgumentOutOfRangeException(
            "failed to add bitmap to pool - maximum number of textures in pool reached = " +
            std::to_string(TSource::MaxPoolEntries));
    std::string name, png;
    // Tiling starts at 1, matching the writer, which leaves out 1.0.
    TPointF tiling{1, 1};
    TQuillonPoolEntrySettings settings = NewEntrySettings();
    TAlphaColor border = settings.BorderColor.ToAlphaColor();
    bool protect = false;
    // Each enumeration read is checked against its count through EnumOf, so an out-of-range number
    // throws before it reaches the entry.
    const auto wrap = [&] { return EnumOf<TQuillonTextureWrap>(AReader.ReadInteger(), 5, "texture wrap"); };
    const auto filter = [&] { return EnumOf<TTextureFilter>(AReader.ReadInteger(), 2, "texture filter"); };
    const auto format = [&] { return EnumOf<TPixelFormatEx>(AReader.ReadInteger(), PixelFormatExCount, "format"); };
    AReader.ReadListBegin();
    // Values may come in any order. A repeated name overwrites the earlier value, and an unknown
    // name throws, abandoning the entry.
    while (!AReader.EndOfList()) {
        const std::string value = AReader.ReadString();
        if (value == "Name")
            name = AReader.ReadString();
        else if (value == "TilingX")
            tiling.X = Finite(AReader.ReadSingle());
        else if (value == "TilingY")
            tiling.Y = Finite(AReader.ReadSingle());
        else if (value == "IsDynamic")
            settings.IsDynamic = AReader.ReadBoolean();
        else if (value == "IgnoreInArray")
            settings.IgnoreInArray = AReader.ReadBoolean();
        else if (value == "ShaderKind")
            settings.ShaderKind = EnumOf<TContextShaderKind>(AReader.ReadInteger(), 2, "shader kind");
        else if (value == "TextureKind")
            settings.TextureKind = EnumOf<TQuillonTextureKind>(AReader.ReadInteger(), 5, "texture kind");
        else if (value == "Format")
            settings.Format = format();
        else if (value == "InternalFormat")
            settings.InternalFormat = format();
        else if (value == "DataType")
            settings.DataType =
                EnumOf<TQuillonTextureDataType>(AReader.ReadInteger(), TextureDataTypeCount, "data type");
        else if (value == "WrapS")
            settings.Wrapping[0] = wrap();
        else if (value == "WrapT")
            settings.Wrapping[1] = wrap();
        else if (value == "WrapR")
            settings.Wrapping[2] = wrap();
        else if (value == "MinFilter")
            settings.MinMagFilter[0] = filter();
        else if (value == "MagFilter")
            settings.MinMagFilter[1] = filter();
        else if (value == "BorderColor")
            border = static_cast<TAlphaColor>(static_cast<uint32_t>(AReader.ReadInteger()));
        else if (value == "ProtectFormatSettings")
            protect = AReader.ReadBoolean();
        else if (value == "Bitmap")
            png = AReader.ReadString();
        else
            throw EConvertError("a bitmap entry has no value " + Quoted(value));
    }
    AReader.ReadListEnd();
    // Decoded before the entry exists, so that a corrupt image adds nothing.
    TBitmap image;
    // An empty "Bitmap" string leaves the image empty and the entry without pixels.
    if (!png.empty()) image.LoadFromStream(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));

    // The entry is added only after every value and the image have been read, so a failure above
    // leaves the pool unchanged.
    TQuillonBitmapPoolEntry* entry = APool.Add();
    entry->SetDisplayName(name);
    entry->SetTiling(tiling);
    entry->SetIsDynamic(settings.IsDynamic);
    entry->SetIgnoreInArray(settings.IgnoreInArray);
    entry->SetShaderKind(settings.ShaderKind);
    // A new entry's image is empty: all five values are taken as they are.
    entry->SetPixelFormat(settings.TextureKind, settings.InternalFormat, settings.Format, settings.DataType, protect);
    entry->SetWrapS(settings.Wrapping[0]);
    entry->SetWrapT(settings.Wrapping[1]);
    entry->SetWrapR(settings.Wrapping[2]);
    entry->SetMinFilter(settings.MinMagFilter[0]);
    entry->SetMagFilter(settings.MinMagFilter[1]);
    entry->SetBorderColor(border);
    // Only an image with pixels is handed to the entry.
    if (!image.IsEmpty()) entry->SetBitmap(&image);
}

// A boolean switch: its stored name, with the source's getter and setter as member pointers, so
// one table serves every variant.
struct TSwitch {
    const char* Name;
    bool (TSource::*Get)();
    void (TSource::*Set)(bool);
};

// The thirteen switches any variant may stream, looked up by name in DefineSwitches.
constexpr TSwitch kSwitches[] = {
    {"UseLighting", &TSource::GetUseLighting, &TSource::SetUseLighting},
    {"UseSpecular", &TSource::GetUseSpecular, &TSource::SetUseSpecular},
    {"UseTexturing", &TSource::GetUseTexturing, &TSource::SetUseTexturing},
    {"UseTexture0", &TSource::GetUseTexture0, &TSource::SetUseTexture0},
    {"UseVertexColor", &TSource::GetUseVertexColor, &TSource::SetUseVertexColor},
    {"UseColorClipping", &TSource::GetUseColorClipping, &TSource::SetUseColorClipping},
    {"UseParallaxOcclusion", &TSource::GetUseParallaxOcclusion, &TSource::SetUseParallaxOcclusion},
    {"UsePBRAlbedoTexture", &TSource::GetUsePBRAlbedoTexture, &TSource::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &TSource::GetUsePBRMetallicTexture, &TSource::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &TSource::GetUsePBRRoughnessTexture, &TSource::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &TSource::GetUsePBRAOTexture, &TSource::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &TSource::GetUsePBREmissiveTexture, &TSource::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", &TSource::GetUsePBRSpecularTexture, &TSource::SetUsePBRSpecularTexture},
};

// The switches of the lit, textured models (Lambert, Phong, Blinn-Phong, normal map).
const std::vector<const char*> kTexturedSwitches = {"UseLighting", "UseSpecular",    "UseTexturing",
                                                    "UseTexture0", "UseVertexColor", "UseColorClipping"};

}  // namespace

// ---- TQuillonDefaultMaterialSource -------------------------------------------------------------------------------

void TQuillonDefaultMaterialSource::DefineProperties(TFiler& AFiler) {
    // The base class's properties go straight to AFiler. This class's own go to a private filer
    // first, so each can be filtered against the defaults.
    TMaterialSource::DefineProperties(AFiler);
    TFiler own;
    DefineMaterialProperties(own);
    // A fresh source of the class gives the defaults; a class outside the registry writes every value.
    const auto takeFreshValues = [this] {
        TStoredValues values;
        try {
            const TComponentFactory factory = FindComponentClass(FindComponentClassName(*this));
            // No factory, or a class that is not a default material source, gives an empty map,
            // and every property with data is then written.
            if (!factory) return values;
            const std::unique_ptr<TComponent> made(factory(nullptr));
            auto* fresh = dynamic_cast<TQuillonDefaultMaterialSource*>(made.get());
            if (fresh == nullptr) return values;
            TFiler filer;
            // The flag makes the fresh instance's DefineProperties skip the cache. That call runs
            // while the mutex below is held, and it would otherwise lock that mutex again on the
            // same thread. The guard clears the flag even when an exception leaves.
            GTakingFreshValues = true;
            struct TReset {
                ~TReset() { GTakingFreshValues = false; }
            } reset;
            fresh->DefineProperties(filer);
            for (const TFiler::TProperty& property : filer.GetProperties())
                if (property.HasData && property.WriteData) values[property.Name] = Serialized(property);
        } catch (const std::exception&) {
            // Any failure empties the map. Since the result is cached, the class then writes every
            // value for the rest of the process.
            values.clear();
        }
        return values;
    };
    const TStoredValues* fresh = nullptr;
    if (!GTakingFreshValues) {
        static std::mutex lock;
        static std::map<std::type_index, TStoredValues> cache;
        const std::lock_guard guard(lock);
        // The defaults are taken once per dynamic type and kept; fresh points into a std::map
        // node, which later insertions leave in place.
        const auto [it, added] = cache.try_emplace(std::type_index(typeid(*this)));
        if (added) it->second = takeFreshValues();
        fresh = &it->second;
    }
    // A fresh source's images are empty: a pool holding pixels differs without encoding them for the comparison.
    bool hasImages = false;
    // Any entry with pixels marks the pool as different from the defaults.
    if (FBitmaps)
        for (int i = 0; i < FBitmaps->Count(); ++i)
            hasImages = hasImages || !FBitmaps->GetItem(i)->GetBitmap()->IsEmpty();
    for (const TFiler::TProperty& property : own.GetProperties()) {
        bool write = property.HasData;
        // A property without data is never written. One with data is written when no default bytes
        // exist for its name or when its bytes differ; e.g. a "Shininess" equal to a fresh
        // source's is left out. "Bitmaps" with pixels skips the comparison, which would encode
        // every image.
        if (write && fresh != nullptr && !(hasImages && property.Name == "Bitmaps")) {
            const auto it = fresh->find(property.Name);
            write = it == fresh->end() || it->second != Serialized(property);
        }
        // The reader is declared for every property whether or not it is written, so reading
        // accepts all of them.
        AFiler.DefineProperty(property.Name, property.ReadData, property.WriteData, write);
    }
}

void TQuillonDefaultMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    using std::nullopt;
    // Shading models 0 to 3 are accepted.
    AFiler.DefineInteger(
        "ShadingModel", static_cast<int32_t>(GetShadingModel()),
        [this](int32_t AValue) { SetShadingModel(EnumOf<TQuillonShadingModel>(AValue, 4, "shading model")); }, nullopt);
    AFiler.DefineSingle(
        "ShadingIntensity", GetShadingIntensity(), [this](float AValue) { SetShadingIntensity(AValue); }, nullopt);
    AFiler.DefineSingle(
        "Brightness", GetBrightness(), [this](float AValue) { SetBrightness(AValue); }, nullopt);
    AFiler.DefineBoolean(
        "MeasureTime", GetMeasureTime(), [this](bool AValue) { SetMeasureTime(AValue); }, nullopt);
    DefineColor(AFiler, "Color", GetColor(), [this](TAlphaColor AValue) { SetColor(AValue); });
    DefineColor(AFiler, "Diffuse", GetDiffuse(), [this](TAlphaColor AValue) { SetDiffuse(AValue); });
    DefineColor(AFiler, "Emissive", GetEmissive(), [this](TAlphaColor AValue) { SetEmissive(AValue); });
    DefineColor(AFiler, "Ambient", GetAmbient(), [this](TAlphaColor AValue) { SetAmbient(AValue); });
    DefineColor(AFiler, "Specular", GetSpecular(), [this](TAlphaColor AValue) { SetSpecular(AValue); });
    AFiler.DefineSingle(
        "Shininess", GetShininess(), [this](float AValue) { SetShininess(AValue); }, nullopt);
    DefineColor(AFiler, "ClippingColor", GetClippingColor(), [this](TAlphaColor AValue) { SetClippingColor(AValue); });
    AFiler.DefineSingle(
        "NormalIntensity", GetNormalIntensity(), [this](float AValue) { SetNormalIntensity(AValue); }, nullopt);
    AFiler.DefineBoolean(
        "InverseNormalMapping", GetInverseNormalMapping(), [this](bool AValue) { SetInverseNormalMapping(AValue); },
        nullopt);
    AFiler.DefineInteger(
        "ParallaxLevels", GetParallaxLevels(), [this](int32_t AValue) { SetParallaxLevels(AValue); }, nullopt);
    AFiler.DefineSingle(
        "MetallicBias", GetMetallicBias(), [this](float AValue) { SetMetallicBias(AValue); }, nullopt);
    AFiler.DefineSingle(
        "RoughnessBias", GetRoughnessBias(), [this](float AValue) { SetRoughnessBias(AValue); }, nullopt);
    AFiler.DefineSingle(
        "AOBias", GetAOBias(), [this](float AValue) { SetAOBias(AValue); }, nullopt);
    // The near and far limits, the two powers and the displacement go through Finite, so a
    // non-finite stored value throws.
    AFiler.DefineSingle(
        "NearLimit", GetNearLimit(), [this](float AValue) { SetNearLimit(Finite(AValue)); }, nullopt);
    AFiler.DefineSingle(
        "FarLimit", GetFarLimit(), [this](float AValue) { SetFarLimit(Finite(AValue)); }, nullopt);
    AFiler.DefineBoolean(
        "Shadows", GetShadows(), [this](bool AValue) { SetShadows(AValue); }, nullopt);
    // Shadow methods 0 and 1 are accepted.
    AFiler.DefineInteger(
        "ShadowMethod", static_cast<int32_t>(GetShadowMethod()),
        [this](int32_t AValue) { SetShadowMethod(EnumOf<TQuillonShadowMethod>(AValue, 2, "shadow method")); }, nullopt);
    DefinePass(AFiler, "MainShadowMapPass", GetMainShadowMapPass(),
               [this](TComponent* APass) { SetMainShadowMapPass(APass); });
    DefinePass(AFiler, "DepthPass", GetDepthPass(), [this](TComponent* APass) { SetDepthPass(APass); });
    AFiler.DefineBoolean(
        "Reflections", GetReflections(), [this](bool AValue) { SetReflections(AValue); }, nullopt);
    DefinePass(AFiler, "ReflectionPass", GetReflectionPass(), [this](TComponent* APass) { SetReflectionPass(APass); });
    AFiler.DefineSingle(
        "ReflectionPower", GetReflectionPower(), [this](float AValue) { SetReflectionPower(Finite(AValue)); }, nullopt);
    AFiler.DefineBoolean(
        "Refractions", GetRefractions(), [this](bool AValue) { SetRefractions(AValue); }, nullopt);
    DefinePass(AFiler, "RefractionPass", GetRefractionPass(), [this](TComponent* APass) { SetRefractionPass(APass); });
    AFiler.DefineSingle(
        "RefractionPower", GetRefractionPower(), [this](float AValue) { SetRefractionPower(Finite(AValue)); }, nullopt);
    AFiler.DefineBoolean(
        "Environment", GetEnvironment(), [this](bool AValue) { SetEnvironment(AValue); }, nullopt);
    DefinePass(AFiler, "EnvironmentPass", GetEnvironmentPass(),
               [this](TComponent* APass) { SetEnvironmentPass(APass); });
    // The shader line lists are stored only while their getters return non-null.
    DefineLines(AFiler, "VertexShader", GetVertexShader(),
                [this](const std::vector<std::string>& ALines) { SetVertexShader(ALines); });
    DefineLines(AFiler, "SurfaceShader", GetSurfaceShader(),
                [this](const std::vector<std::string>& ALines) { SetSurfaceShader(ALines); });

    const TQuillonMaterialBehaviourCollection* behaviours = GetBehaviours();
    // Stored as named links, and written only when there is at least one behaviour.
    AFiler.DefineProperty(
        "Behaviours",
        [this](TReader& AReader) {
            // The whole list is read first, so the stream stays in step even when there is no
            // collection to fill.
            const TNamedLinks items = ReadNamedLinks(AReader);
            TQuillonMaterialBehaviourCollection* collection = GetBehaviours();
            if (collection == nullptr) return;
            // The collection is rebuilt in stored order with names only; links arrive later
            // through fixups.
            collection->Clear();
            for (size_t i = 0; i < items.size(); ++i) {
                collection->Add()->SetDisplayName(items[i].first);
                if (items[i].second.empty()) continue;
                // Linked once the tree is read; the item is found by its place, which later reads may have reused.
                AReader.AddFixup(items[i].second, [this, i](TComponent* ALink) {
                    auto* behaviour = dynamic_cast<TQuillonMaterialBehaviour*>(ALink);
                    if (behaviour == nullptr)
                        throw EConvertError(Quoted(ALink->GetName()) + " is not a material behaviour");
                    TQuillonMaterialBehaviourCollection* current = GetBehaviours();
                    // A fixup for a place beyond the current list, or with no collection, does
                    // nothing.
                    if (current == nullptr || i >= static_cast<size_t>(current->Count())) return;
                    // As when attaching: once per material (each attachment recomposes the programs).
                    const int attached = current->IndexOfBehaviour(behaviour);
                    // The same behaviour already on another item throws; linking it again at its
                    // own place passes.
                    if (attached >= 0 && attached != static_cast<int>(i))
                        throw EConvertError(Quoted(ALink->GetName()) + " is attached twice");
                    current->GetItem(static_cast<int>(i))->SetBehaviour(behaviour);
                });
            }
        },
        [this](TWriter& AWriter) {
            TQuillonMaterialBehaviourCollection* collection = GetBehaviours();
            AWriter.WriteListBegin();
            // A missing collection writes an empty list.
            for (int i = 0; collection != nullptr && i < collection->Count(); ++i)
                WriteNamedLink(AWriter, collection->GetItem(i)->GetDisplayName(),
                               collection->GetItem(i)->GetBehaviour());
            AWriter.WriteListEnd();
        },
        behaviours != nullptr && behaviours->Count() > 0);

    // The pool's DeclareAsArray, then the entries. Reading replaces the entries in one update of the pool; the
    // standard entries are reconciled with the switches once, in Loaded.
    AFiler.DefineProperty(
        "Bitmaps",
        [this](TReader& AReader) {
            // Layout: list begin, the DeclareAsArray flag, then the entries.
            AReader.ReadListBegin();
            const bool declareAsArray = AReader.ReadBoolean();
            // Created on first read if the source has no pool yet.
            if (!FBitmaps) CreateBitmapPool();
            FBitmaps->BeginUpdate();
            // The pool is cleared before reading, so an exception leaves it holding only the
            // entries read so far. EndUpdate runs on both paths, and the exception is rethrown.
            try {
                FBitmaps->Clear();
                FBitmaps->SetDeclareAsArray(declareAsArray);
                while (!AReader.EndOfList()) ReadBitmapEntry(AReader, *FBitmaps);
                // ReadListEnd sits inside the try, so its failure also closes the update.
                AReader.ReadListEnd();
            } catch (...) {
                FBitmaps->EndUpdate();
                throw;
            }
            FBitmaps->EndUpdate();
        },
        [this](TWriter& AWriter) {
            AWriter.WriteListBegin();
            // Runs only when the pool exists, per the flag passed below.
            AWriter.WriteBoolean(FBitmaps->GetDeclareAsArray());
            for (int i = 0; i < FBitmaps->Count(); ++i) WriteBitmapEntry(AWriter, *FBitmaps->GetItem(i));
            AWriter.WriteListEnd();
        },
        FBitmaps != nullptr);
}

// A name missing from kSwitches is skipped without error.
void TQuillonDefaultMaterialSource::DefineSwitches(TFiler& AFiler, const std::vector<const char*>& ANames) {
    for (const char* name : ANames) {
        const auto it = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                     [&](const TSwitch& ASwitch) { return std::strcmp(ASwitch.Name, name) == 0; });
        if (it == std::end(kSwitches)) continue;
        // The defined boolean holds the getter's current value; reading calls the setter from the
        // same table entry.
        AFiler.DefineBoolean(
            name, (this->*(it->Get))(), [this, set = it->Set](bool AValue) { (this->*set)(AValue); }, std::nullopt);
    }
}

void TQuillonDefaultMaterialSource::DefineDisplacement(TFiler& AFiler) {
    // Components 0 to 3 map to X, Y, Z and the direction value, and each read value goes through
    // Finite.
    static const char* const kNames[4] = {"DisplacementX", "DisplacementY", "DisplacementZ", "DisplacementDir"};
    for (int i = 0; i < 4; ++i)
        AFiler.DefineSingle(
            kNames[i], GetDisplacementComponent(i),
            [this, i](float AValue) { SetDisplacementComponent(i, Finite(AValue)); }, std::nullopt);
}

// ---- variants ------------------------------------------------------------------------------------------------------

void TQuillonLambertMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    TQuillonDefaultMaterialSource::DefineMaterialProperties(AFiler);
    // Lambert, Phong and Blinn-Phong stream the same properties: the defaults plus the six
    // textured switches.
    DefineSwitches(AFiler, kTexturedSwitches);
}

void TQuillonPhongMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    TQuillonDefaultMaterialSource::DefineMaterialProperties(AFiler);
    DefineSwitches(AFiler, kTexturedSwitches);
}

void TQuillonBlinnMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    TQuillonDefaultMaterialSource::DefineMaterialProperties(AFiler);
    DefineSwitches(AFiler, kTexturedSwitches);
}

void TQuillonNormalMapMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    TQuillonDefaultMaterialSource::DefineMaterialProperties(AFiler);
    DefineSwitches(AFiler, kTexturedSwitches);
    // The normal-map model adds the four displacement values.
    DefineDisplacement(AFiler);
}

void TQuillonVertexColorMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    TQuillonDefaultMaterialSource::DefineMaterialProperties(AFiler);
    // The vertex-color model streams the lighting, specular, vertex-color and color-clipping
    // switches, and no texturing.
    DefineSwitches(AFiler, {"UseLighting", "UseSpecular", "UseVertexColor", "UseColorClipping"});
}

void TQuillonPOMMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    TQuillonDefaultMaterialSource::DefineMaterialProperties(AFiler);
    // POM streams four switches, the discard-edges flag read from its fragment builder, and the
    // displacement.
    DefineSwitches(AFiler, {"UseLighting", "UseSpecular", "UseTexturing", "UseTexture0"});
    AFiler.DefineBoolean(
        "ParallaxDiscardEdges", GetParallaxDiscardEdges(), [this](bool AValue) { SetParallaxDiscardEdges(AValue); },
        std::nullopt);
    DefineDisplacement(AFiler);
}

void TQuillonPBRMaterialSource::DefineMaterialProperties(TFiler& AFiler) {
    TQuillonPOMMaterialSource::DefineMaterialProperties(AFiler);
    // PBR streams everything POM does plus seven more switches, UseParallaxOcclusion among them.
    DefineSwitches(AFiler,
                   {"UseParallaxOcclusion", "UsePBRAlbedoTexture", "UsePBRMetallicTexture", "UsePBRRoughnessTexture",
                    "UsePBRAOTexture", "UsePBREmissiveTexture", "UsePBRSpecularTexture"});
}

// ---- TQuillonLayeredMaterialSource -------------------------------------------------------------------------------

void TQuillonLayeredMaterialSource::DefineProperties(TFiler& AFiler) {
    // The base properties plus one "Materials" list of named links.
    TMaterialSource::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "Materials",
        [this](TReader& AReader) {
            const TNamedLinks layers = ReadNamedLinks(AReader);
            // Layers are rebuilt in stored order with empty links. Each fixup links the layer at
            // its place through SetMaterial, and a place beyond the current count is ignored.
            FMaterials->Clear();
            for (size_t i = 0; i < layers.size(); ++i) {
                AddLayer(layers[i].first, nullptr);
                if (layers[i].second.empty()) continue;
                AReader.AddFixup(layers[i].second, [this, i](TComponent* ALink) {
                    auto* source = dynamic_cast<TMaterialSource*>(ALink);
                    // A link that is not a material source throws.
                    if (source == nullptr) throw EConvertError(Quoted(ALink->GetName()) + " is not a material source");
                    if (i < static_cast<size_t>(FMaterials->Count()))
                        FMaterials->GetItem(static_cast<int>(i))->SetMaterial(source);
                });
            }
        },
        [this](TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (int i = 0; i < FMaterials->Count(); ++i)
                WriteNamedLink(AWriter, FMaterials->GetItem(i)->GetDisplayName(),
                               FMaterials->GetItem(i)->GetMaterial());
            AWriter.WriteListEnd();
        },
        FMaterials->Count() > 0);
}
