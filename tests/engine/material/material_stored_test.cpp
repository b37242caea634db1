// Stored forms of the material sources, without a GPU: every class reads back what it wrote, the bitmap entries keep
// their images through the reconciliation in Loaded, the duplicator copies a mesh together with its source, and bad
// forms are read errors that name the property and leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/material/material_blinn.h"
#include "engine/material/material_bumpmap.h"
#include "engine/material/material_default.h"
#include "engine/material/material_lambert.h"
#include "engine/material/material_layered.h"
#include "engine/material/material_normalmap.h"
#include "engine/material/material_pbr.h"
#include "engine/material/material_phong.h"
#include "engine/material/material_pom.h"
#include "engine/material/material_stored.h"
#include "engine/material/material_vertexcolor.h"
#include "engine/scene/duplicator.h"
#include "engine/scene/mesh.h"
#include "framework/filer.h"
#include "support/error_text.h"
#include "support/material_link_targets.h"
#include "support/memory_buffer.h"
#include "support/memory_texture_bitmap.h"
#include "support/stored_form.h"

namespace {

using TSource = TQuillonDefaultMaterialSource;

// Copies the image's pixel bytes into a vector, so two images owned by different objects can be
// compared with ==.
std::vector<uint8_t> Pixels(const TBitmap& AImage) {
    return {AImage.GetPixels().begin(), AImage.GetPixels().end()};
}

// An opaque pattern of AWidth x AHeight pixels that differs with ASeed.
void Paint(TBitmap& AImage, int AWidth, int AHeight, uint8_t ASeed) {
    // The size is set before mapping, so the write mapping covers exactly AWidth x AHeight pixels.
    AImage.SetSize(AWidth, AHeight);
    TBitmapData data;
    // If Map fails, the image keeps its new size but its pixels are left unwritten, and Unmap is
    // skipped.
    if (AImage.Map(TMapAccess::Write, data)) {
        // Alpha is 0xFF, red is ASeed*7 + x*40, green is y*90 and blue is ASeed. For example, seed
        // 1 at (1, 0) gives red 47, green 0 and blue 1, so images with different seeds differ in
        // pixels.
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x)
                data.SetPixel(x, y, 0xFF000000u | uint32_t(ASeed * 7 + x * 40) << 16 | uint32_t(y * 90) << 8 | ASeed);
        AImage.Unmap(data);
    }
}

// True when AText's bytes occur anywhere in AData. The tests use it to check that a property name
// was not written into a stored form.
bool Holds(const std::vector<uint8_t>& AData, const std::string& AText) {
    return std::search(AData.begin(), AData.end(), AText.begin(), AText.end()) != AData.end();
}

// Originals live in Here, copies are read into There; both belong to Scene, which holds what the links name: "Pass"
// (a render pass), "Glow" (a material behaviour), "Plain" (neither) and "Base" (a material source).
struct StoredMaterials : ::testing::Test {
    // These scopes are declared before Scene, so members are destroyed in reverse order and both
    // scopes outlive Scene and everything it owns.
    TMemoryTextureBitmapClassScope Images;
    TMemoryBufferClassScope Buffers;
    // Has no owner of its own. Every component made in SetUp is given Scene as its owner, so links
    // in a form read into There can name them.
    TComponent Scene{nullptr};
    TComponent* Here = nullptr;
    TComponent* There = nullptr;
    TIdlePass* Pass = nullptr;
    TIdleBehaviour* Glow = nullptr;
    TSource* Base = nullptr;

    // Each test gets a fresh Scene, so the names "Pass", "Glow", "Plain" and "Base" are set once
    // per test.
    void SetUp() override {
        // Runs before anything is created or read.
        RegisterMaterialClasses();
        Here = new TComponent(&Scene);
        There = new TComponent(&Scene);
        Pass = new TIdlePass(&Scene);
        Pass->SetName("Pass");
        Glow = new TIdleBehaviour(&Scene);
        Glow->SetName("Glow");
        (new TComponent(&Scene))->SetName("Plain");
        // The target of the layered case's first layer.
        Base = CreateComponent<TSource>(&Scene);
        Base->SetName("Base");
    }

    // Values away from every class's defaults, links to the pass and the behaviour, an image and entry settings
    // that the reconciliation keeps, and an entry of the source's own.
    void ChangeCommon(TSource& ASource) {
        ASource.SetShadingIntensity(2);
        ASource.SetBrightness(0.5f);
        ASource.SetMeasureTime(true);
        ASource.SetColor(0xFF102030);
        ASource.SetEmissive(0xFF010203);
        ASource.SetAmbient(0xFF405060);
        ASource.SetSpecular(0x80A0B0C0);
        ASource.SetShininess(20);
        ASource.SetClippingColor(0x11223344);
        ASource.SetNormalIntensity(2);
        ASource.SetInverseNormalMapping(true);
        ASource.SetParallaxLevels(32);
        ASource.SetMetallicBias(0.5f);
        ASource.SetRoughnessBias(0.125f);
        ASource.SetAOBias(0.5f);
        ASource.SetNearLimit(2);
        ASource.SetFarLimit(500);
        // One pass fills every pass link, so each link is written as a name and must come back as
        // the same object.
        ASource.SetShadowMethod(TQuillonShadowMethod::VarianceShadowMapping);
        ASource.SetMainShadowMapPass(Pass);
        ASource.SetDepthPass(Pass);
        ASource.SetReflectionPass(Pass);
        ASource.SetReflectionPower(0.75f);
        ASource.SetRefractions(true);
        ASource.SetRefractionPass(Pass);
        ASource.SetRefractionPower(0.25f);
        ASource.SetEnvironmentPass(Pass);
        // Each string is one shader line, so a multi-line list is stored and compared as a whole.
        ASource.SetVertexShader({"void VertexShader(inout TLocals DATA){", "  DATA.Position.y += 1.0;", "}"});
        ASource.SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "}"});
        // Checked on the copy by MaterialBehaviourAttached(Glow).
        ASource.AttachMaterialBehaviour(Glow);
    }

    void ChangeEntries(TSource& ASource) {
        // Fills the pool with its standard entries first. The ASSERT guards GetItem(0), but in a
        // void helper it returns only from this helper, not from the test.
        ASource.UpdateDefaultBitmaps();
        TQuillonBitmapPool& pool = *ASource.GetBitmaps();
        ASSERT_GT(pool.Count(), 0);
        // DeclareAsArray, tiling, wrap, filter and border colour all differ from a new entry's
        // settings, so each must be written and read back to give the same form.
        pool.SetDeclareAsArray(true);
        TQuillonBitmapPoolEntry& first = *pool.GetItem(0);
        // Y = 0.5 is the value the round-trip test checks on the copy's first entry.
        first.SetTiling({2, 0.5f});
        first.SetWrapS(TQuillonTextureWrap::Repeated);
        first.SetMagFilter(TTextureFilter::Nearest);
        first.SetBorderColor(0x40302010);
        TBitmap image;
        Paint(image, 3, 2, 1);
        // A 3x2 image painted with seed 1, so the first entry holds pixels that the form has to
        // carry.
        first.SetBitmap(&image);
        // An entry named by the source itself, with its own formats, vertex-shader stage and
        // Array2D kind, so the form holds more than the standard entries.
        TQuillonBitmapPoolEntry* own = ASource.AddBitmapEntry(
            "Extra", TPixelFormatEx::RGBA16F, TPixelFormatEx::RGBA, TQuillonTextureDataType::dtHalfFloat, true, true,
            true, TContextShaderKind::VertexShader, TQuillonTextureKind::Array2D);
        own->SetWrapR(TQuillonTextureWrap::MirroredRepeat);
    }
};

// One class under test, with a builder and the class's own changes.
struct TClassCase {
    const char* Name;
    std::function<TMaterialSource*(TComponent*)> Make;
    // The class's own values; the default sources get the common ones first.
    std::function<void(TMaterialSource&)> Change;
};

// Turns a class into a builder that creates it with the owner it is given.
template <class T>
std::function<TMaterialSource*(TComponent*)> Maker() {
    return [](TComponent* AOwner) { return CreateComponent<T>(AOwner); };
}

TEST_F(StoredMaterials, EveryClassReadsBackWhatItWroteAndAFreshSourceWritesNoValue) {
    // A reference dynamic_cast throws std::bad_cast for a class that is not a default source,
    // which is why the layered case casts to its own class instead.
    const auto as = [](TMaterialSource& ASource) -> TSource& { return dynamic_cast<TSource&>(ASource); };
    const TClassCase kCases[] = {
        {"default", Maker<TSource>(),
         [&](TMaterialSource& S) {
             as(S).SetShadingModel(TQuillonShadingModel::smLambert);
             as(S).SetShadows(true);
         }},
        {"Lambert", Maker<TQuillonLambertMaterialSource>(),
         [&](TMaterialSource& S) {
             as(S).SetShadows(true);
             as(S).SetUseSpecular(true);
             as(S).SetUseColorClipping(true);
         }},
        {"Phong", Maker<TQuillonPhongMaterialSource>(),
         [&](TMaterialSource& S) {
             as(S).SetShadingModel(TQuillonShadingModel::smPBR);
             as(S).SetUseLighting(false);
         }},
        {"Blinn", Maker<TQuillonBlinnMaterialSource>(), [&](TMaterialSource& S) { as(S).SetUseVertexColor(true); }},
        {"normal map", Maker<TQuillonNormalMapMaterialSource>(),
         [&](TMaterialSource& S) {
             as(S).SetDisplacementComponent(1, 0.3f);
             as(S).SetUseTexture0(false);
         }},
        {"bump map", Maker<TQuillonBumpMapMaterialSource>(),
         [&](TMaterialSource& S) { as(S).SetDisplacementComponent(3, 2); }},
        {"vertex colour", Maker<TQuillonVertexColorMaterialSource>(),
         [&](TMaterialSource& S) { as(S).SetUseSpecular(false); }},
        {"POM", Maker<TQuillonPOMMaterialSource>(),
         [&](TMaterialSource& S) {
             dynamic_cast<TQuillonPOMMaterialSource&>(S).SetParallaxDiscardEdges(false);
             as(S).SetDisplacementComponent(0, 0.5f);
         }},
        {"PBR", Maker<TQuillonPBRMaterialSource>(),
         [&](TMaterialSource& S) {
             as(S).SetUsePBREmissiveTexture(true);
             as(S).SetUsePBRAOTexture(false);
             as(S).SetUseParallaxOcclusion(false);
         }},
        {"layered", Maker<TQuillonLayeredMaterialSource>(),
         [&](TMaterialSource& S) {
             // Two layers: one linked to Base and one with no material, so both a link and an
             // empty link are stored.
             auto& layered = dynamic_cast<TQuillonLayeredMaterialSource&>(S);
             layered.AddLayer("base", Base);
             layered.AddLayer("none", nullptr);
         }},
    };
    // Each class is checked twice: a fresh instance must write no listed value, then a changed
    // instance must round-trip byte for byte.
    for (const TClassCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TMaterialSource* fresh = c.Make(Here);
        const std::vector<uint8_t> freshForm = Store(*fresh);
        // None of these names may appear in a fresh form, so default values and empty pools are
        // not written at all.
        for (const char* value : {"ShadingModel", "Shininess", "UseLighting", "Bitmaps", "Materials"})
            EXPECT_FALSE(Holds(freshForm, value)) << value;
        // Deleted before the second instance is made, so both instances never exist together under
        // Here.
        delete fresh;

        TMaterialSource* original = c.Make(Here);
        original->SetName("Paint");
        // Order: common values first, then the class's own (which may override them), then the
        // entries, so the entry settings are applied last.
        if (auto* source = dynamic_cast<TSource*>(original)) ChangeCommon(*source);
        c.Change(*original);
        if (auto* source = dynamic_cast<TSource*>(original)) ChangeEntries(*source);
        const std::vector<uint8_t> form = Store(*original);

        // Read into There, whose owner Scene holds the pass, behaviour and Base that the form
        // names.
        TComponent* copy = Load(form, There);
        EXPECT_EQ(typeid(*copy), typeid(*original));
        // Writing the copy again must give exactly the same bytes, the main check that every value
        // survived.
        EXPECT_EQ(Store(*copy), form);
        // Spot checks that the links point at the very objects in Scene, not at new ones.
        if (auto* source = dynamic_cast<TSource*>(copy)) {
            EXPECT_EQ(source->GetDepthPass(), Pass);
            EXPECT_TRUE(source->MaterialBehaviourAttached(Glow));
            EXPECT_EQ(source->GetSpecular(), 0x80A0B0C0u);
            EXPECT_EQ(source->GetBitmaps()->GetItem(0)->GetTiling().Y, 0.5f);
        } else {
            // Only the layered class is not a default source. Its first layer must link back to
            // Base.
            EXPECT_EQ(dynamic_cast<TQuillonLayeredMaterialSource*>(copy)->GetMaterials()->GetItem(0)->GetMaterial(),
                      Base);
        }
        // Both are deleted each iteration, so every class starts with Here and There holding only
        // what this iteration made.
        delete copy;
        delete original;
    }
}

TEST_F(StoredMaterials, ASourceReadBackKeepsItsEntriesImagesAndItsMaterialHoldsThem) {
    // A Lambert source with a texture, an extra entry of its own and shadows, so the standard
    // entries change while the form is read.
    auto* paint = CreateComponent<TQuillonLambertMaterialSource>(Here);
    paint->SetName("Paint");
    TBitmap texture, extra;
    Paint(texture, 4, 3, 2);
    Paint(extra, 2, 2, 9);
    paint->SetTexture(&texture);
    paint
        ->AddBitmapEntry("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TQuillonTextureDataType::dtUnsignedByte,
                         false, true, false, TContextShaderKind::PixelShader, TQuillonTextureKind::Texture2D)
        ->SetBitmap(&extra);
    // Shadows reconcile the standard entries while the form is read and again in Loaded: neither drops an image.
    paint->SetShadows(true);

    // A failed cast yields nullptr, which the ASSERT below stops on before any use.
    auto* copy = dynamic_cast<TQuillonLambertMaterialSource*>(Load(Store(*paint), There));
    ASSERT_NE(copy, nullptr);
    // The same count proves that reconciliation neither dropped nor duplicated entries.
    ASSERT_EQ(copy->GetBitmaps()->Count(), paint->GetBitmaps()->Count());
    // The standard texture entry keeps the 4x3 image with seed 2.
    EXPECT_EQ(Pixels(*copy->GetTexture()), Pixels(texture));
    // The source's own entry must survive by name, with its 2x2 seed-9 image.
    ASSERT_NE(copy->FindBitmapByName("Extra"), nullptr);
    EXPECT_EQ(Pixels(*copy->FindBitmapByName("Extra")), Pixels(extra));
    // Present only because shadows are on; it shows that the shadow entries were reconciled in.
    EXPECT_NE(copy->FindBitmapEntryByName("ShadowMapTexture7"), nullptr);
    // The material's textures are made from the entries as read.
    TQuillonTexturePool& textures = *copy->Material()->GetTextures();
    // The material's texture pool mirrors the bitmap entries one to one, in the same order and
    // with the same names.
    ASSERT_EQ(textures.Count(), copy->GetBitmaps()->Count());
    for (int i = 0; i < textures.Count(); ++i)
        EXPECT_EQ(textures.GetItem(i)->GetDisplayName(), copy->GetBitmaps()->GetItem(i)->GetDisplayName());
    // The first texture was made from its entry, so it is not null.
    EXPECT_NE(textures.GetItem(0)->GetTexture(), nullptr);
}

TEST_F(StoredMaterials, TheDuplicatorCopiesAMeshTogetherWithItsMaterialSource) {
    // A mesh linked to a textured, shiny Lambert source, both owned by Here.
    auto* paint = CreateComponent<TQuillonLambertMaterialSource>(Here);
    paint->SetName("Paint");
    TBitmap texture;
    Paint(texture, 2, 2, 5);
    paint->SetTexture(&texture);
    paint->SetShininess(12);
    auto* body = CreateComponent<TQuillonMesh>(Here);
    body->SetName("Body");
    body->SetMaterialSource(paint);

    TQuillonDuplicator duplicator(0);
    // The mesh is copied into There, and the test expects its material source to be copied along
    // with it.
    auto* mesh = dynamic_cast<TQuillonMesh*>(duplicator.Duplicate(*body, There));
    ASSERT_NE(mesh, nullptr);
    auto* copy = dynamic_cast<TQuillonLambertMaterialSource*>(mesh->GetMaterialSource());
    ASSERT_NE(copy, nullptr);
    // The copy's source is a new object, not the original one shared.
    EXPECT_NE(copy, paint);
    EXPECT_EQ(copy->GetOwner(), There);
    // The duplicator's map records the original source against its copy.
    EXPECT_EQ(duplicator.GetMap().at(paint), copy);
    // Identical forms prove that shininess, texture and entries were all copied.
    EXPECT_EQ(Store(*copy), Store(*paint));
    EXPECT_EQ(Pixels(*copy->GetTexture()), Pixels(texture));
    // The original mesh still links to the original source.
    EXPECT_EQ(body->GetMaterialSource(), paint);
}

// ---- bad forms ----

// One component's stored form, written by hand value by value.
class TForm {
public:
    // The form starts with the four bytes "QSF1" with no length, then the class name and the
    // component name "Paint" as length-prefixed strings.
    explicit TForm(const std::string& AClass) {
        FStream.Write("QSF1", 4);
        Raw(AClass);
        Raw("Paint");
    }
    // Writes the property name raw; the caller then writes its value with the returned writer.
    TWriter& Property(const std::string& AName) {
        Raw(AName);
        return FWriter;
    }
    // The end of the properties and of the (absent) children.
    std::vector<uint8_t> Finish() {
        Raw({});
        FWriter.WriteListEnd();
        return FStream.GetData();
    }
    // The bytes written so far, with no end markers, for a case whose value stops partway.
    std::vector<uint8_t> Truncated() const { return FStream.GetData(); }

private:
    // A 4-byte length in host byte order, then the text's bytes with no terminator.
    void Raw(const std::string& AText) {
        const auto length = static_cast<uint32_t>(AText.size());
        FStream.Write(&length, sizeof(length));
        FStream.Write(AText.data(), static_cast<int64_t>(AText.size()));
    }

    // Declared before FWriter, so the stream already exists when the writer is built on it.
    TMemoryStream FStream;
    TWriter FWriter{FStream};
};

// Writes a bitmap pool value: a list holding a leading boolean false, then ACount entry lists.
// Each entry starts with its Name ("E0", "E1", ...) followed by AEntry's pairs. For example,
// ACount 17 gives E0 to E16, one past the 16 in the expected message.
void Entries(TWriter& AWriter, int ACount, const std::function<void(TWriter&)>& AEntry) {
    AWriter.WriteListBegin();
    // The boolean the reader expects first. A case that opens two lists without it fails with "a
    // boolean value was expected".
    AWriter.WriteBoolean(false);
    for (int i = 0; i < ACount; ++i) {
        AWriter.WriteListBegin();
        AWriter.WriteString("Name");
        AWriter.WriteString("E" + std::to_string(i));
        AEntry(AWriter);
        AWriter.WriteListEnd();
    }
    AWriter.WriteListEnd();
}

// One malformed property: its class, its name, the value written, the text expected after the
// name, and whether to cut the form short.
struct TBadCase {
    const char* Class;
    const char* Property;
    std::function<void(TWriter&)> Value;
    const char* Expected;  // part of the message after the property's name
    bool Truncate = false;
};

TEST_F(StoredMaterials, BadFormsAreReadErrorsNamingThePropertyAndLeaveNothing) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // For entries that hold nothing but a name.
    const auto none = [](TWriter&) {};
    const TBadCase kCases[] = {
        {"TQuillonDefaultMaterialSource", "ShadingModel", [](TWriter& W) { W.WriteInteger(7); },
         "invalid shading model 7"},
        {"TQuillonDefaultMaterialSource", "ShadowMethod", [](TWriter& W) { W.WriteInteger(-1); },
         "invalid shadow method -1"},
        {"TQuillonDefaultMaterialSource", "ReflectionPower", [&](TWriter& W) { W.WriteSingle(kNaN); }, "finite"},
        {"TQuillonDefaultMaterialSource", "Shininess", [](TWriter& W) { W.WriteString("20"); },
         "a single value was expected, not a string"},
        {"TQuillonDefaultMaterialSource", "DepthPass", [](TWriter& W) { W.WriteString("Plain"); },
         "\"Plain\" is not a render pass"},
        {"TQuillonDefaultMaterialSource", "Behaviours",
         [](TWriter& W) {
             // The one item names the render pass where a material behaviour is required.
             W.WriteListBegin();
             W.WriteString("item");
             W.WriteString("Pass");
             W.WriteListEnd();
         },
         "\"Pass\" is not a material behaviour"},
        {"TQuillonDefaultMaterialSource", "Behaviours",
         [](TWriter& W) {
             // Two items name the same behaviour.
             W.WriteListBegin();
             for (const char* item : {"one", "two"}) {
                 W.WriteString(item);
                 W.WriteString("Glow");
             }
             W.WriteListEnd();
         },
         "\"Glow\" is attached twice"},
        {"TQuillonDefaultMaterialSource", "VertexShader",
         [](TWriter& W) {
             // A shader line given as an integer instead of a string.
             W.WriteListBegin();
             W.WriteInteger(1);
             W.WriteListEnd();
         },
         "a string value was expected"},
        {"TQuillonDefaultMaterialSource", "Bitmaps", [&](TWriter& W) { Entries(W, 17, none); },
         "maximum number of textures in pool reached = 16"},
        {"TQuillonDefaultMaterialSource", "Bitmaps",
         [](TWriter& W) {
             Entries(W, 1, [](TWriter& E) {
                 E.WriteString("Bitmap");
                 // Bytes that begin like a PNG file but are no image.
                 E.WriteString("\x89PNG\r\n\x1a\n not really");
             });
         },
         "Cannot decode PNG image"},
        {"TQuillonDefaultMaterialSource", "Bitmaps",
         [](TWriter& W) {
             Entries(W, 1, [](TWriter& E) {
                 E.WriteString("WrapT");
                 E.WriteInteger(5);
             });
         },
         "invalid texture wrap 5"},
        {"TQuillonDefaultMaterialSource", "Bitmaps",
         [](TWriter& W) {
             Entries(W, 1, [](TWriter& E) {
                 E.WriteString("InternalFormat");
                 // PixelFormatExCount, which the reader rejects as a format.
                 E.WriteInteger(PixelFormatExCount);
             });
         },
         "invalid format"},
        {"TQuillonDefaultMaterialSource", "Bitmaps",
         [&](TWriter& W) {
             Entries(W, 1, [&](TWriter& E) {
                 E.WriteString("TilingX");
                 E.WriteSingle(kNaN);
             });
         },
         "finite"},
        {"TQuillonDefaultMaterialSource", "Bitmaps",
         [](TWriter& W) {
             Entries(W, 1, [](TWriter& E) {
                 // A key that no bitmap entry has.
                 E.WriteString("Colour");
                 E.WriteInteger(0);
             });
         },
         "a bitmap entry has no value \"Colour\""},
        {"TQuillonDefaultMaterialSource", "Bitmaps",
         [](TWriter& W) {
             // Opens the entry list directly, without the leading boolean.
             W.WriteListBegin();
             W.WriteListBegin();
         },
         "a boolean value was expected"},
        {"TQuillonDefaultMaterialSource", "Bitmaps",
         [](TWriter& W) {
             // The stream ends inside the first entry, right after the key "Name". This case is
             // read from Truncated, so no end markers follow.
             W.WriteListBegin();
             W.WriteBoolean(true);
             W.WriteListBegin();
             W.WriteString("Name");
         },
         "unexpected end of stream", true},
        {"TQuillonPOMMaterialSource", "DisplacementDir",
         [](TWriter& W) { W.WriteSingle(std::numeric_limits<float>::infinity()); }, "finite"},
        {"TQuillonLambertMaterialSource", "UseTexture0", [](TWriter& W) { W.WriteInteger(1); },
         "a boolean value was expected"},
        {"TQuillonLayeredMaterialSource", "Materials",
         [](TWriter& W) {
             W.WriteListBegin();
             W.WriteString("layer");
             W.WriteString("Pass");
             W.WriteListEnd();
         },
         "\"Pass\" is not a material source"},
    };
    for (const TBadCase& c : kCases) {
        SCOPED_TRACE(std::string(c.Class) + " " + c.Property + ": " + c.Expected);
        // Each case builds a complete form holding only its one bad property.
        TForm form(c.Class);
        c.Value(form.Property(c.Property));
        const std::vector<uint8_t> data = c.Truncate ? form.Truncated() : form.Finish();
        // The message of the EFilerError that reading the form raises.
        const std::string message = ErrorOf<EFilerError>([&] { Load(data, There); });
        // The message names the property in double quotes.
        EXPECT_NE(message.find("\"" + std::string(c.Property) + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
        // A failed read leaves no half-built component in There.
        EXPECT_EQ(There->GetComponentCount(), 0);
    }
}

}  // namespace
