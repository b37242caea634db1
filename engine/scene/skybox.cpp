/*
 * Keeps a sky box cube's six side bitmaps and a material source that owns the sky's shader record,
 * and draws that sky a second time into a small cube map for the fog. Every setter writes the
 * material's record through Config's owner and bumps FConfigVersion, and setters with a named
 * range clamp their values on the way in. A side change only raises FDoUpdateCubeMap, and Render
 * calls UpdateCubeMap before drawing so the sides reach the GPU cube map first. UpdateFogSkyMap
 * compares FConfigVersion, mode, eye, view size and cube map against what it last drew, and
 * redraws its 32-texel cube map only when one of them differs. DefineProperties ties all of this
 * to the filer, and every stored value is read back through the same clamping setters.
 */
#include "engine/scene/skybox.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "framework/exceptions.h"
#include "framework/filer.h"
#include "framework/gl/gl_context.h"
#include "framework/stream.h"

namespace {

// A power of two has a single bit set, so w & (w - 1) clears it to zero. For example, 256 & 255 is
// 0 and passes, while 384 & 383 is 256 and fails. A zero or negative width and any non-square
// bitmap are refused as well.
bool IsPowerOfTwoSquare(const TBitmap& ABitmap) {
    const int w = ABitmap.GetWidth();
    return w > 0 && w == ABitmap.GetHeight() && (w & (w - 1)) == 0;
}

// Face order of the files that LoadCubeMapFacesFromPath reads, and the side each goes to.
constexpr const char* kFaceFiles[6] = {"negz", "posz", "posy", "negy", "negx", "posx"};
// Indexes follow the side numbering used by SetTexture. The file "negz" fills side 5 and "posx"
// fills side 0, matching the two arrays position by position.
constexpr int kFaceSides[6] = {5, 4, 2, 3, 1, 0};

// Reads in 64 KiB chunks into a stack buffer until Read returns zero or less. The text therefore
// holds at most one chunk beyond MaxSkyBoxSettingsSize.
std::string ReadAll(TStream& AStream) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const int64_t read = AStream.Read(buffer, sizeof(buffer));
        if (read <= 0) break;
        text.append(buffer, size_t(read));
        // Settings files are small; a longer stream is refused by the reader, so reading stops just past the limit.
        if (text.size() > MaxSkyBoxSettingsSize) break;
    }
    return text;
}

// Clamps each channel under the colour's name with a suffix. For example, "Diffuse" clamps its
// channels as "DiffuseR", "DiffuseG", "DiffuseB" and "DiffuseA", so each channel gets its own
// range.
TAlphaColorF ClampColor(std::string_view AName, const TAlphaColorF& AValue) {
    const std::string name(AName);
    return {ClampSkyBoxValue(name + "R", AValue.R), ClampSkyBoxValue(name + "G", AValue.G),
            ClampSkyBoxValue(name + "B", AValue.B), ClampSkyBoxValue(name + "A", AValue.A)};
}

}  // namespace

// ================================ the fog's sky map ================================

// The sky drawn into a small cube map around an eye with the sky's own pixel programs: a vertex program of its own
// puts each face's directions on the sky box's surface, so the picture matches the sky as drawn.
struct TQuillonSkyBox::TFogSkyMap {
    // Each cube face is 32 x 32 texels, and the same edge sets the viewport while drawing.
    static constexpr int kEdge = 32;

    // Created on the first UpdateFogSkyMap call as a half-float RGBA cube-map render target.
    std::unique_ptr<TQuillonTextureBitmap> Map;
    // One program per mode, indexed by int(mode). Texts keeps the pixel program each one was built
    // from, so a changed text forces a rebuild.
    GLuint Programs[3] = {};
    std::string Texts[3];
    // These GL names are generated on the first draw and stay zero until then. That is why the
    // destructor only deletes the non-zero ones.
    GLuint Framebuffer = 0, VertexArray = 0, Block = 0;
    // What the picture was drawn for.
    bool Valid = false;
    // FConfigVersion at the last draw. A different value means the settings or sides changed since
    // then.
    uint64_t Version = 0;
    TQuillonSkyBoxMode Mode = TQuillonSkyBoxMode::ProceduralSkyBox;
    TPoint3D Eye;
    float Width = 0, Height = 0;
    TTexture* CubeMap = nullptr;

    // Deletes GL names only while the shared context exists and is current. Otherwise the
    // destructor makes no GL calls at all.
    ~TFogSkyMap() {
        const TGLSharedContext* gl = TGLSharedContext::Get();
        if (gl == nullptr || !gl->IsCurrent()) return;
        for (GLuint program : Programs)
            if (program != 0) glDeleteProgram(program);
        if (Framebuffer != 0) glDeleteFramebuffers(1, &Framebuffer);
        if (VertexArray != 0) glDeleteVertexArrays(1, &VertexArray);
        if (Block != 0) glDeleteBuffers(1, &Block);
    }

    // Draws one triangle covering the whole face from gl_VertexID alone. IDs 0, 1 and 2 give
    // corners (-1,-1), (3,-1) and (-1,3), which cover the [-1,1] square. Each corner's direction
    // is placed u_Radius from the eye, and inverse(_ModelMatrix) turns that point into the sky
    // box's own space. The normal points back toward the eye.
    static std::string VertexText() {
        return GlslLines({"#version 430", "", "", "uniform mat3 u_Face;", "uniform vec3 u_Eye;",
                          "uniform float u_Radius;", "out vec3 v_TexCoord0;", "out vec4 v_Position;",
                          "out vec4 v_EyeVertPos;", "out vec3 v_Normal;"}) +
               TQuillonSkyBoxMaterial::BlockText() +
               GlslLines(
                   {"void main(){",
                    "  vec2 l_Corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));",
                    "  vec3 l_Direction = normalize(u_Face * vec3(l_Corner, 1.0));",
                    "  v_EyeVertPos = vec4(u_Eye + l_Direction * u_Radius, 1.0);",
                    "  v_TexCoord0 = (inverse(_ModelMatrix) * v_EyeVertPos).xyz;",
                    "  v_Position = vec4(l_Corner, 0.0, 1.0);", "  v_Normal = -l_Direction;",
                    "  gl_Position = vec4(l_Corner, 0.0, 1.0);", "}"});
    }

    // On a failed compile the shader is deleted and the first 1023 characters of its log go into
    // the exception, so no shader name is left behind.
    static GLuint Compile(GLenum AKind, const std::string& AText) {
        const GLuint shader = glCreateShader(AKind);
        const char* text = AText.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok == 0) {
            char log[1024] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            glDeleteShader(shader);
            throw Exception(std::string("sky box - fog sky map shader failed: ") + log);
        }
        return shader;
    }

    // Reuses the mode's program while its pixel text is unchanged. The slot is zeroed before
    // compiling, so a throw never leaves a deleted name cached, and the next call simply tries
    // again.
    GLuint Program(int AMode, const std::string& APixelText) {
        if (Programs[AMode] != 0 && Texts[AMode] == APixelText) return Programs[AMode];
        if (Programs[AMode] != 0) glDeleteProgram(Programs[AMode]);
        Programs[AMode] = 0;
        const GLuint vs = Compile(GL_VERTEX_SHADER, VertexText());
        GLuint fs = 0;
        try {
            fs = Compile(GL_FRAGMENT_SHADER, APixelText);
        } catch (...) {
            // The vertex shader is already compiled, so it must be freed here before the fragment
            // shader's exception is passed on.
            glDeleteShader(vs);
            throw;
        }
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        // The shaders can be deleted as soon as linking is done. A program holds on to shaders
        // that are attached to it.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok == 0) {
            glDeleteProgram(program);
            throw Exception("sky box - fog sky map program failed to link");
        }
        Programs[AMode] = program;
        Texts[AMode] = APixelText;
        return program;
    }
};

// ================================ TQuillonSkyBox ================================

TQuillonSkyBox::TQuillonSkyBox(TComponent* AOwner) : TQuillonCube(AOwner) {
    // Sets the sky box up as a fixed backdrop: it cannot be hit, is opaque, is single-sided,
    // measures 500 on each axis, is flipped on Y by its scale, and is never skipped by frustum
    // culling.
    SetLocked(true);
    SetHitTest(false);
    SetOpaque(true);
    SetTwoSide(false);
    SetWidth(500);
    SetHeight(500);
    SetDepth(500);
    SetScale(TPoint3D{1, -1, 1});
    SetFrustumCullingCheck(false);
    // Each side bitmap reports its own changes to SideChanged. Edits made directly on a bitmap
    // returned by GetTexture therefore still mark the cube map for upload.
    for (auto& side : FTextures) {
        side = std::make_unique<TBitmap>();
        side->SetOnChange([this](TObject*) { SideChanged(); });
    }
    // The material source has no owner; the sky box holds and frees it. It is made valid before
    // being attached as this mesh's material source.
    FMaterial = std::make_unique<TQuillonSkyBoxMaterialSource>(nullptr);
    FMaterial->ValidMaterial();
    SetMaterialSource(FMaterial.get());
}

// Detaches the material source before destroying it, so the mesh never refers to a freed source.
// The fog map is also freed before the material.
TQuillonSkyBox::~TQuillonSkyBox() {
    SetMaterialSource(nullptr);
    FFogSky.reset();
    FMaterial.reset();
}

// Every getter reads the material's live record through this method, so there is no separate copy
// to keep in step.
const TSkyBoxShaderData& TQuillonSkyBox::Config() const {
    return FMaterial->GetSkyMaterial()->GetShaderData();
}

// The version bump is what lets UpdateFogSkyMap notice the change. Changed() tells the sky
// material that its record was edited.
void TQuillonSkyBox::ConfigChanged() {
    ++FConfigVersion;
    FMaterial->GetSkyMaterial()->Changed();
}

// Does not upload anything; the upload happens in UpdateCubeMap on the next Render.
void TQuillonSkyBox::SideChanged() {
    FDoUpdateCubeMap = true;
    ++FConfigVersion;
}

// AField selects which float of the record to write, and AName picks that field's clamp range. For
// example, SetField("Turbidity", &TSkyBoxShaderData::Turbidity, v) clamps v with Turbidity's range
// and stores it.
void TQuillonSkyBox::SetField(std::string_view AName, float TSkyBoxShaderData::*AField, float AValue) {
    FMaterial->GetSkyMaterial()->ShaderData().*AField = ClampSkyBoxValue(AName, AValue);
    ConfigChanged();
}

TQuillonSkyBoxMode TQuillonSkyBox::GetMode() const {
    return FMaterial->GetMode();
}

// Refuses any value outside the three listed modes. A valid mode is stored, the version is bumped
// and the mesh is rebuilt.
void TQuillonSkyBox::SetMode(TQuillonSkyBoxMode AValue) {
    if (AValue != TQuillonSkyBoxMode::CubeMapSkyBox && AValue != TQuillonSkyBoxMode::ProceduralSkyBox &&
        AValue != TQuillonSkyBoxMode::Blank)
        throw EArgumentOutOfRangeException("invalid sky box mode " + std::to_string(int(AValue)));
    FMaterial->SetMode(AValue);
    ++FConfigVersion;
    RebuildMesh();
}

bool TQuillonSkyBox::GetAllowFog() const {
    return FMaterial->GetAllowFog();
}

// FConfigVersion is left unchanged, so the fog sky map is not redrawn for this setting. That map
// forces FogMode to zero in any case.
void TQuillonSkyBox::SetAllowFog(bool AValue) {
    FMaterial->SetAllowFog(AValue);
}

bool TQuillonSkyBox::GetStarsEnabled() const {
    return FMaterial->GetSkyMaterial()->GetStarsEnabled();
}

// No version bump either. The fog sky map zeroes the record's Settings before drawing.
void TQuillonSkyBox::SetStarsEnabled(bool AValue) {
    FMaterial->GetSkyMaterial()->SetStarsEnabled(AValue);
}

bool TQuillonSkyBox::GetCloudsEnabled() const {
    return FMaterial->GetSkyMaterial()->GetCloudsEnabled();
}

void TQuillonSkyBox::SetCloudsEnabled(bool AValue) {
    FMaterial->GetSkyMaterial()->SetCloudsEnabled(AValue);
}

// The count is clamped by its own rule instead of the float ranges.
void TQuillonSkyBox::SetCloudIterations(int AValue) {
    FMaterial->GetSkyMaterial()->ShaderData().CloudIterations = ClampCloudIterations(AValue);
    ConfigChanged();
}

void TQuillonSkyBox::SetCrescent(bool AValue) {
    float& moon = FMaterial->GetSkyMaterial()->ShaderData().CrescentMoon;
    moon = AValue ? std::fabs(moon) : -std::fabs(moon);
    ConfigChanged();
}

TAlphaColor TQuillonSkyBox::GetDiffuse() const {
    return Config().Diffuse.ToAlphaColor();
}

// The colour goes through the material source's own setter rather than ConfigChanged, and only the
// version is bumped here.
void TQuillonSkyBox::SetDiffuse(TAlphaColor AValue) {
    FMaterial->SetDiffuse(TAlphaColorF::Create(AValue));
    ++FConfigVersion;
}

TAlphaColor TQuillonSkyBox::GetEmissive() const {
    return Config().Emissive.ToAlphaColor();
}

void TQuillonSkyBox::SetEmissive(TAlphaColor AValue) {
    FMaterial->SetEmissive(TAlphaColorF::Create(AValue));
    ++FConfigVersion;
}

TAlphaColor TQuillonSkyBox::GetStarColor() const {
    return Config().StarColor.ToAlphaColor();
}

// Written straight into the record; ConfigChanged then bumps the version and notifies the
// material.
void TQuillonSkyBox::SetStarColor(TAlphaColor AValue) {
    FMaterial->GetSkyMaterial()->ShaderData().StarColor = TAlphaColorF::Create(AValue);
    ConfigChanged();
}

TAlphaColor TQuillonSkyBox::GetCloudColor() const {
    return Config().CloudColor.ToAlphaColor();
}

void TQuillonSkyBox::SetCloudColor(TAlphaColor AValue) {
    FMaterial->GetSkyMaterial()->ShaderData().CloudColor = TAlphaColorF::Create(AValue);
    ConfigChanged();
}

// Each component is clamped under its own name, "CrescentOfsX" and "CrescentOfsY".
void TQuillonSkyBox::SetCrescentOfs(const TPointF& AValue) {
    FMaterial->GetSkyMaterial()->ShaderData().CrescentOfs = {ClampSkyBoxValue("CrescentOfsX", AValue.X),
                                                             ClampSkyBoxValue("CrescentOfsY", AValue.Y)};
    ConfigChanged();
}

// The four components are clamped separately, under names suffixed X, Y, Z and W.
void TQuillonSkyBox::SetMieKCoefficient(const TVector3D& AValue) {
    FMaterial->GetSkyMaterial()->ShaderData().MieKCoefficient = {
        ClampSkyBoxValue("MieKCoefficientX", AValue.X), ClampSkyBoxValue("MieKCoefficientY", AValue.Y),
        ClampSkyBoxValue("MieKCoefficientZ", AValue.Z), ClampSkyBoxValue("MieKCoefficientW", AValue.W)};
    ConfigChanged();
}

// The point's X, Y and Z are clamped under the names PrimariesA, PrimariesB and PrimariesC.
void TQuillonSkyBox::SetPrimaries(const TPoint3D& AValue) {
    FMaterial->GetSkyMaterial()->ShaderData().Primaries = {ClampSkyBoxValue("PrimariesA", AValue.X),
                                                           ClampSkyBoxValue("PrimariesB", AValue.Y),
                                                           ClampSkyBoxValue("PrimariesC", AValue.Z)};
    ConfigChanged();
}

// Sets the cube's three dimensions in turn. The fog map's radius is later derived from the width
// alone.
void TQuillonSkyBox::SetSize(const TPoint3D& AValue) {
    SetWidth(AValue.X);
    SetHeight(AValue.Y);
    SetDepth(AValue.Z);
}

// Works on a copy, so the record is replaced in one step after all the clamping. Fields not named
// below are copied exactly as given.
void TQuillonSkyBox::SetConfiguration(const TSkyBoxShaderData& AValue) {
    TSkyBoxShaderData d = AValue;
#define QUILLON_CLAMP(NAME) d.NAME = ClampSkyBoxValue(#NAME, d.NAME)
    QUILLON_CLAMP(CrescentMoon);
    QUILLON_CLAMP(MoonSurface);
    QUILLON_CLAMP(DepolarizationFactor);
    QUILLON_CLAMP(Luminance);
    QUILLON_CLAMP(MieCoefficient);
    QUILLON_CLAMP(MieDirectionalG);
    QUILLON_CLAMP(MieV);
    QUILLON_CLAMP(MieZenithLength);
    QUILLON_CLAMP(NumMolecules);
    QUILLON_CLAMP(Rayleigh);
    QUILLON_CLAMP(RayleighZenithLength);
    QUILLON_CLAMP(RefractiveIndex);
    QUILLON_CLAMP(SunAngularDiameterDegrees);
    QUILLON_CLAMP(SunIntensityFactor);
    QUILLON_CLAMP(SunIntensityFalloffSteepness);
    QUILLON_CLAMP(TonemapWeighting);
    QUILLON_CLAMP(Turbidity);
    QUILLON_CLAMP(Inclination);
    QUILLON_CLAMP(Azimuth);
    QUILLON_CLAMP(StarDensity);
    QUILLON_CLAMP(StarProbe);
    QUILLON_CLAMP(StarSize);
    QUILLON_CLAMP(StarSpark);
    QUILLON_CLAMP(StarBrightness);
    QUILLON_CLAMP(CloudFrequency);
    QUILLON_CLAMP(CloudAmplitude);
#undef QUILLON_CLAMP
    // Each field is clamped under its own name, so its range matches the one used by the
    // single-field setter.
    d.CloudIterations = ClampCloudIterations(d.CloudIterations);
    d.CrescentOfs = {ClampSkyBoxValue("CrescentOfsX", d.CrescentOfs.X),
                     ClampSkyBoxValue("CrescentOfsY", d.CrescentOfs.Y)};
    d.MieKCoefficient = {ClampSkyBoxValue("MieKCoefficientX", d.MieKCoefficient.X),
                         ClampSkyBoxValue("MieKCoefficientY", d.MieKCoefficient.Y),
                         ClampSkyBoxValue("MieKCoefficientZ", d.MieKCoefficient.Z),
                         ClampSkyBoxValue("MieKCoefficientW", d.MieKCoefficient.W)};
    d.Primaries = {ClampSkyBoxValue("PrimariesA", d.Primaries.X), ClampSkyBoxValue("PrimariesB", d.Primaries.Y),
                   ClampSkyBoxValue("PrimariesC", d.Primaries.Z)};
    d.Diffuse = ClampColor("Diffuse", d.Diffuse);
    d.Emissive = ClampColor("Emissive", d.Emissive);
    d.StarColor = ClampColor("StarColor", d.StarColor);
    d.CloudColor = ClampColor("CloudColor", d.CloudColor);
    // Sets the whole record at once, then bumps the version once rather than once per field.
    FMaterial->GetSkyMaterial()->SetShaderData(d);
    ++FConfigVersion;
}

std::string TQuillonSkyBox::ToJSON() const {
    return SkyBoxToJSON(Config());
}

void TQuillonSkyBox::FromJSON(std::string_view AText) {
    // Read whole before anything changes: a failure leaves the configuration as it was.
    const TSkyBoxShaderData read = SkyBoxFromJSON(AText);
    SetConfiguration(read);
}

// Writes the JSON text's bytes exactly, with no terminator or length prefix.
void TQuillonSkyBox::SaveToStream(TStream& AStream) const {
    const std::string text = ToJSON();
    AStream.Write(text.data(), int64_t(text.size()));
}

void TQuillonSkyBox::SaveToFile(const std::string& AFileName) const {
    TFileStream stream(AFileName, TFileMode::fmCreate);
    SaveToStream(stream);
}

// The whole stream is read before parsing, so a failed parse in FromJSON changes nothing.
void TQuillonSkyBox::LoadFromStream(TStream& AStream) {
    FromJSON(ReadAll(AStream));
}

void TQuillonSkyBox::LoadFromFile(const std::string& AFileName) {
    TFileStream stream(AFileName, TFileMode::fmOpenRead);
    LoadFromStream(stream);
}

// --- sides and the cube map ---

void TQuillonSkyBox::SetTexture(int AIndex, const TBitmap& ABitmap) {
    // Only sides 0 to 5 exist. The index is checked before the size, and both checks come before
    // anything is copied.
    if (AIndex < 0 || AIndex > 5) throw EArgumentOutOfRangeException("invalid sky box side " + std::to_string(AIndex));
    if (!IsPowerOfTwoSquare(ABitmap)) throw Exception(InvalidTextureSizeMessage);
    FTextures[size_t(AIndex)]->CopyFromBitmap(ABitmap);
    SideChanged();
}

// Loads all six files into local bitmaps first, so a missing or wrongly sized file raises before
// any side is touched. The path is plain concatenation: "sky/" + "negz" + ".png" gives
// "sky/negz.png".
void TQuillonSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt) {
    std::array<TBitmap, 6> loaded;
    for (int i = 0; i < 6; ++i) {
        loaded[size_t(i)].LoadFromFile(APath + kFaceFiles[i] + AFileExt);
        if (!IsPowerOfTwoSquare(loaded[size_t(i)])) throw Exception(InvalidTextureSizeMessage);
    }
    // Each SetTexture call runs SideChanged, so the version rises six times and the cube map is
    // marked once.
    for (int i = 0; i < 6; ++i) SetTexture(kFaceSides[i], loaded[size_t(i)]);
}

void TQuillonSkyBox::UpdateCubeMap() {
    if (!FDoUpdateCubeMap || !FMaterial) return;
    // The flag is cleared before the size check, so a mismatch raises only once. It is not retried
    // until another side changes.
    FDoUpdateCubeMap = false;
    // All sizes first: a mismatch uploads none, so the map never mixes two sets.
    const TBitmap* previous = nullptr;
    // Empty sides are skipped. Every non-empty side must match the first non-empty one: for
    // example, a 256-wide side followed by a 512-wide side raises with 256 and 512.
    for (const auto& side : FTextures) {
        if (side->IsEmpty()) continue;
        if (previous != nullptr &&
            (previous->GetWidth() != side->GetWidth() || previous->GetHeight() != side->GetHeight()))
            throw Exception(FormatMessage(UnequalSidesMessage, previous->GetWidth(), side->GetWidth(),
                                          previous->GetHeight(), side->GetHeight()));
        previous = side.get();
    }
    TQuillonTextureBitmap* cube = FMaterial->GetCubeMap();
    // Side i goes to cube face i, so the side numbering must follow TQuillonCubeMapFace's order.
    // Each side's pixels are copied through a temporary texture, and an empty side keeps its
    // face's earlier contents.
    for (int i = 0; i < 6; ++i) {
        const TBitmap& side = *FTextures[size_t(i)];
        if (side.IsEmpty()) continue;
        std::unique_ptr<TQuillonTexture> face = TQuillonTexture::Create();
        face->SetSize(side.GetWidth(), side.GetHeight());
        face->SetBuffer(side.GetPixels().data(), int64_t(side.GetPixels().size()));
        cube->UpdateCubeMapFace(static_cast<TQuillonCubeMapFace>(i), face.get(), nullptr, 0);
    }
    // The version bump makes the fog sky map redraw with the new sides.
    FMaterial->CubeMapChanged();
    ++FConfigVersion;
}

void TQuillonSkyBox::Render(TContext3D& AContext) {
    // The upload must come first, so the frame draws the sides as they are now.
    UpdateCubeMap();
    TQuillonCube::Render(AContext);
}

// Most stored values are paired with their entry from TSkyBoxShaderData::Initial() as the last
// argument. Reading a value calls the normal setter, so stored values are clamped again when
// loaded.
void TQuillonSkyBox::DefineProperties(TFiler& AFiler) {
    TQuillonCube::DefineProperties(AFiler);
    // The material source is the sky box's own, made with it: never stored.
    AFiler.DefineProperty(
        "MaterialSource", [](TReader& AReader) { AReader.ReadString(); }, [](TWriter&) {}, false);
    const TSkyBoxShaderData initial = TSkyBoxShaderData::Initial();
    // The mode is stored as an integer and converted back through SetMode, which refuses unknown
    // values.
    AFiler.DefineInteger(
        "Mode", int32_t(GetMode()), [this](int32_t AValue) { SetMode(static_cast<TQuillonSkyBoxMode>(AValue)); }, 1);
    AFiler.DefineBoolean(
        "AllowFog", GetAllowFog(), [this](bool AValue) { SetAllowFog(AValue); }, true);
    AFiler.DefineBoolean(
        "StarsEnabled", GetStarsEnabled(), [this](bool AValue) { SetStarsEnabled(AValue); }, true);
    AFiler.DefineBoolean(
        "CloudsEnabled", GetCloudsEnabled(), [this](bool AValue) { SetCloudsEnabled(AValue); }, true);
// Each float is stored under its field's name and read back through SetField, so a loaded value is
// clamped with its own range.
#define QUILLON_STORE(NAME)                                                                                \
    AFiler.DefineSingle(                                                                                   \
        #NAME, Config().NAME, [this](float AValue) { SetField(#NAME, &TSkyBoxShaderData::NAME, AValue); }, \
        initial.NAME)
    QUILLON_STORE(CrescentMoon);
    QUILLON_STORE(MoonSurface);
    QUILLON_STORE(DepolarizationFactor);
    QUILLON_STORE(Luminance);
    QUILLON_STORE(MieCoefficient);
    QUILLON_STORE(MieDirectionalG);
    QUILLON_STORE(MieV);
    QUILLON_STORE(MieZenithLength);
    QUILLON_STORE(NumMolecules);
    QUILLON_STORE(Rayleigh);
    QUILLON_STORE(RayleighZenithLength);
    QUILLON_STORE(RefractiveIndex);
    QUILLON_STORE(SunAngularDiameterDegrees);
    QUILLON_STORE(SunIntensityFactor);
    QUILLON_STORE(SunIntensityFalloffSteepness);
    QUILLON_STORE(TonemapWeighting);
    QUILLON_STORE(Turbidity);
    QUILLON_STORE(Inclination);
    QUILLON_STORE(Azimuth);
    QUILLON_STORE(StarDensity);
    QUILLON_STORE(StarProbe);
    QUILLON_STORE(StarSize);
    QUILLON_STORE(StarSpark);
    QUILLON_STORE(StarBrightness);
    QUILLON_STORE(CloudFrequency);
    QUILLON_STORE(CloudAmplitude);
#undef QUILLON_STORE
    // The count is read back through SetCloudIterations and its clamp.
    AFiler.DefineInteger(
        "CloudIterations", Config().CloudIterations, [this](int32_t AValue) { SetCloudIterations(AValue); },
        initial.CloudIterations);
    // Stores a colour as the int32 of its 32-bit value and restores it through the given setter
    // member.
    const auto color = [&](const char* AName, TAlphaColor AValue, void (TQuillonSkyBox::*ASet)(TAlphaColor),
                           const TAlphaColorF& AInitial) {
        AFiler.DefineInteger(
            AName, int32_t(AValue), [this, ASet](int32_t AStored) { (this->*ASet)(TAlphaColor(AStored)); },
            int32_t(AInitial.ToAlphaColor()));
    };
    color("Diffuse", GetDiffuse(), &TQuillonSkyBox::SetDiffuse, initial.Diffuse);
    color("Emissive", GetEmissive(), &TQuillonSkyBox::SetEmissive, initial.Emissive);
    color("StarColor", GetStarColor(), &TQuillonSkyBox::SetStarColor, initial.StarColor);
    color("CloudColor", GetCloudColor(), &TQuillonSkyBox::SetCloudColor, initial.CloudColor);
    // The offset is stored as two floats. Each one is read back while the other component is kept.
    AFiler.DefineSingle(
        "CrescentOfsX", GetCrescentOfsX(), [this](float AValue) { SetCrescentOfsX(AValue); }, initial.CrescentOfs.X);
    AFiler.DefineSingle(
        "CrescentOfsY", GetCrescentOfsY(), [this](float AValue) { SetCrescentOfsY(AValue); }, initial.CrescentOfs.Y);
    AFiler.DefineVector(
        "MieKCoefficient", GetMieKCoefficient(), [this](const TVector3D& AValue) { SetMieKCoefficient(AValue); },
        initial.MieKCoefficient);
    AFiler.DefinePoint(
        "Primaries", GetPrimaries(), [this](const TPoint3D& AValue) { SetPrimaries(AValue); }, initial.Primaries);
    // The sides as PNG pictures, read through SetTexture and its size check.
    static constexpr const char* kSideNames[6] = {"RightSide",  "LeftSide", "TopSide",
                                                  "BottomSide", "BackSide", "FrontSide"};
    // On reading, the string's bytes are decoded into a bitmap and passed to SetTexture. A stored
    // side of the wrong size therefore raises. On writing, the side is saved into bytes, and the
    // last argument is true only for a side that is not empty.
    for (int i = 0; i < 6; ++i)
        AFiler.DefineProperty(
            kSideNames[i],
            [this, i](TReader& AReader) {
                const std::string bytes = AReader.ReadString();
                TBitmap side;
                side.LoadFromStream(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                SetTexture(i, side);
            },
            [this, i](TWriter& AWriter) {
                std::vector<uint8_t> bytes;
                FTextures[size_t(i)]->SaveToStream(bytes);
                AWriter.WriteString(std::string(bytes.begin(), bytes.end()));
            },
            !FTextures[size_t(i)]->IsEmpty());
}

// --- the fog's view of the sky ---

bool TQuillonSkyBox::FogSunDirection(const TPoint3D& AEye, float AWidth, float AHeight, TPoint3D& ADirection) const {
    // Only the procedural sky has a sun direction. The direction is computed from the same upload
    // values the sky itself sends.
    if (GetMode() != TQuillonSkyBoxMode::ProceduralSkyBox) return false;
    ADirection = SkyBoxSunDirection(SkyBoxUploadValues(Config()), AEye, AWidth, AHeight);
    return true;
}

TTexture* TQuillonSkyBox::UpdateFogSkyMap(TQuillonContext& AContext, const TPoint3D& AEye, float AWidth,
                                          float AHeight) {
    // Returns null without creating anything when the context is not valid.
    if (!AContext.Valid()) return nullptr;
    if (!FFogSky) FFogSky = std::make_unique<TFogSkyMap>();
    TFogSkyMap& map = *FFogSky;
    // The render target is created once. A new target has never been drawn, so Valid is cleared.
    if (!map.Map) {
        map.Map = TQuillonTextureBitmap::Create(TFogSkyMap::kEdge, TFogSkyMap::kEdge);
        map.Map->BeginSetup();
        map.Map->SetKind(TQuillonTextureKind::CubeMap);
        map.Map->SetStyle({TTextureStyle::RenderTarget});
        map.Map->SetComponents(TPixelFormatEx::RGBA16F);
        map.Map->SetFormat(TPixelFormatEx::RGBA);
        map.Map->SetDataType(TQuillonTextureDataType::dtHalfFloat);
        map.Map->EndSetup();
        map.Valid = false;
    }
    TQuillonTexture* texture = map.Map->GetQuillonTexture();
    if (texture == nullptr) return nullptr;
    // A zero handle means there is no GL texture yet. Creating one leaves its contents undefined,
    // so the picture must be drawn again.
    if (texture->GetHandle() == 0) {
        texture->SetStyleEx({TTextureStyle::RenderTarget});
        texture->InitializeTexture();
        map.Valid = false;
    }
    if (texture->GetHandle() == 0) return nullptr;

    // The sides reach the cube map when the sky draws itself; an upload counts as a change, so the map follows.
    TQuillonSkyBoxMaterial* material = FMaterial->GetSkyMaterial();
    const TQuillonSkyBoxMode mode = GetMode();
    // Returns early when every key matches what was last drawn. FFogSkyMapDraws then stays
    // unchanged.
    if (map.Valid && map.Version == FConfigVersion && map.Mode == mode && map.Eye == AEye && map.Width == AWidth &&
        map.Height == AHeight && map.CubeMap == material->GetCubeMap())
        return texture;

    std::string pixelText;
    // Uses the same pixel program the sky uses for its current mode, so the map's colours match
    // the drawn sky.
    switch (mode) {
        case TQuillonSkyBoxMode::CubeMapSkyBox:
            pixelText = TQuillonSkyBoxMaterial::CubeMapPixelProgram();
            break;
        case TQuillonSkyBoxMode::ProceduralSkyBox:
            pixelText = TQuillonSkyBoxMaterial::ProceduralPixelProgram();
            break;
        case TQuillonSkyBoxMode::Blank:
            pixelText = TQuillonSkyBoxMaterial::BlankPixelProgram();
            break;
    }
    const GLuint program = map.Program(int(mode), pixelText);

    // The record as the sky uploads it, without stars, clouds, disk or fog, with the main view's resolution.
    TSkyBoxShaderData d = SkyBoxUploadValues(Config());
    // The vertex program inverts this matrix to turn world points into the sky box's space, so the
    // mesh and absolute matrices must be those the sky is drawn with.
    d.ModelMatrix = GetMeshMatrix() * GetAbsoluteMatrix();
    d.EyePos = {AEye.X, AEye.Y, AEye.Z, 1};
    d.Resolution = {AWidth, AHeight, 0, 0};
    d.Settings = {0, 0, 0, 0};
    d.SunAngularDiameterDegrees = 0;
    d.CrescentMoon = 0;
    d.FogMode = 0;

    // The caller's GL state is saved here and restored after drawing, so the rest of the frame is
    // unaffected.
    GLint previousFramebuffer = 0, previousProgram = 0, previousVertexArray = 0, previousBlock = 0, previousActive = 0,
          previousCube = 0;
    GLint viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &previousBlock);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousActive);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST), cull = glIsEnabled(GL_CULL_FACE),
                    blend = glIsEnabled(GL_BLEND), scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLboolean depthMask = GL_TRUE, colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);

    // Each GL name is created on first use and kept for later redraws.
    if (map.Framebuffer == 0) glGenFramebuffers(1, &map.Framebuffer);
    if (map.VertexArray == 0) glGenVertexArrays(1, &map.VertexArray);
    if (map.Block == 0) glGenBuffers(1, &map.Block);
    glBindBuffer(GL_UNIFORM_BUFFER, map.Block);
    // The record is copied whole into the buffer, and the buffer is bound at uniform index 0 for
    // the block text to read.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(d), &d, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, map.Block);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, map.Framebuffer);
    glUseProgram(program);
    glBindVertexArray(map.VertexArray);
    // The viewport covers exactly one face. Depth, culling, blending and scissor are turned off so
    // each face is filled completely.
    glViewport(0, 0, TFogSkyMap::kEdge, TFogSkyMap::kEdge);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Only the cube-map mode samples the sides. It binds them on unit 0 and binds 0 when the
    // material has no cube map.
    if (mode == TQuillonSkyBoxMode::CubeMapSkyBox) {
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &previousCube);
        TTexture* sides = material->GetCubeMap();
        glBindTexture(GL_TEXTURE_CUBE_MAP, sides != nullptr ? GLuint(sides->GetHandle()) : 0);
        glUniform1i(glGetUniformLocation(program, "_CubeMap"), 0);
    }
    glUniform3f(glGetUniformLocation(program, "u_Eye"), AEye.X, AEye.Y, AEye.Z);
    // The radius puts the sampled points just past the box's half-width. For example, a width of
    // 500 gives a radius of 251.
    glUniform1f(glGetUniformLocation(program, "u_Radius"), 0.5f * std::fabs(GetWidth()) + 1.0f);
    // Each face's corner directions in GL's cube-map convention: (s, t, 1) to a world direction.
    static constexpr float kFaces[6][9] = {{0, 0, -1, 0, -1, 0, 1, 0, 0}, {0, 0, 1, 0, -1, 0, -1, 0, 0},
                                           {1, 0, 0, 0, 0, 1, 0, 1, 0},   {1, 0, 0, 0, 0, -1, 0, -1, 0},
                                           {1, 0, 0, 0, -1, 0, 0, 0, 1},  {-1, 0, 0, 0, -1, 0, 0, 0, -1}};
    const GLint face = glGetUniformLocation(program, "u_Face");
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    // Face i is attached as GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, whose order is +X, -X, +Y, -Y, +Z,
    // -Z, so kFaces must follow that same order. Three vertices draw the single covering triangle.
    for (int i = 0; i < 6; ++i) {
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(i),
                               GLuint(texture->GetHandle()), 0);
        glDrawBuffers(1, &buffer);
        glUniformMatrix3fv(face, 1, GL_FALSE, kFaces[i]);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // Detaches the texture, so the framebuffer no longer refers to it while it is sampled
    // elsewhere.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0);

    if (mode == TQuillonSkyBoxMode::CubeMapSkyBox) glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(previousCube));
    glActiveTexture(GLenum(previousActive));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previousFramebuffer));
    glUseProgram(GLuint(previousProgram));
    glBindVertexArray(GLuint(previousVertexArray));
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, GLuint(previousBlock));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (depthTest) glEnable(GL_DEPTH_TEST);
    if (cull) glEnable(GL_CULL_FACE);
    if (blend) glEnable(GL_BLEND);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glDepthMask(depthMask);
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    // Tells the shared context that its state was changed by calls made outside it.
    TGLSharedContext::ForeignStateChanged();

    // Records what was drawn, so an unchanged sky returns early on the next call.
    map.Valid = true;
    map.Version = FConfigVersion;
    map.Mode = mode;
    map.Eye = AEye;
    map.Width = AWidth;
    map.Height = AHeight;
    map.CubeMap = material->GetCubeMap();
    ++FFogSkyMapDraws;
    return texture;
}
