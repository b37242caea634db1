// The sky box: a large, never-culled cube drawn before everything else (the viewport puts every sky box at the
// front of its rendering list), showing six pictures as a cube map, a procedural scattering sky with a sun or
// crescent moon, stars and clouds, or a plain colour.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/scene/cube.h"
#include "engine/scene/skybox_config.h"
#include "engine/scene/skybox_material.h"
#include "framework/bitmap.h"
#include "framework/stream.h"

class TQuillonContext;
class TTexture;

// A float field of the sky's record with its clamped property pair.
#define QUILLON_SKY_FLOAT(NAME)                            \
    float Get##NAME() const {                              \
        return Config().NAME;                              \
    }                                                      \
    void Set##NAME(float AValue) {                         \
        SetField(#NAME, &TSkyBoxShaderData::NAME, AValue); \
    }

class TQuillonSkyBox : public TQuillonCube {
public:
    explicit TQuillonSkyBox(TComponent* AOwner);
    ~TQuillonSkyBox() override;

    const char* ClassName() const override { return "TQuillonSkyBox"; }
    const char* UnitName() const override { return "Quillon.SkyBox"; }

    static constexpr const char* InvalidTextureSizeMessage =
        "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
    static constexpr const char* UnequalSidesMessage =
        "All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)";

    TQuillonSkyBoxMaterialSource* GetMaterial() const { return FMaterial.get(); }

    TQuillonSkyBoxMode GetMode() const;
    // Stores the material's mode and rebuilds the mesh.
    void SetMode(TQuillonSkyBoxMode AValue);
    bool GetAllowFog() const;
    void SetAllowFog(bool AValue);
    bool GetStarsEnabled() const;
    void SetStarsEnabled(bool AValue);
    bool GetCloudsEnabled() const;
    void SetCloudsEnabled(bool AValue);

    // --- the six sides, by cube face (0 +X right, 1 -X left, 2 +Y top, 3 -Y bottom, 4 +Z back, 5 -Z front) ---
    const TBitmap& GetTexture(int AIndex) const { return *FTextures.at(size_t(AIndex)); }
    // Copies ABitmap into the side, which marks the cube map for update. A bitmap that is not square with a
    // power-of-two width raises InvalidTextureSizeMessage and leaves the side unchanged.
    void SetTexture(int AIndex, const TBitmap& ABitmap);
    const TBitmap& GetRightSide() const { return GetTexture(0); }
    void SetRightSide(const TBitmap& AValue) { SetTexture(0, AValue); }
    const TBitmap& GetLeftSide() const { return GetTexture(1); }
    void SetLeftSide(const TBitmap& AValue) { SetTexture(1, AValue); }
    const TBitmap& GetTopSide() const { return GetTexture(2); }
    void SetTopSide(const TBitmap& AValue) { SetTexture(2, AValue); }
    const TBitmap& GetBottomSide() const { return GetTexture(3); }
    void SetBottomSide(const TBitmap& AValue) { SetTexture(3, AValue); }
    const TBitmap& GetBackSide() const { return GetTexture(4); }
    void SetBackSide(const TBitmap& AValue) { SetTexture(4, AValue); }
    const TBitmap& GetFrontSide() const { return GetTexture(5); }
    void SetFrontSide(const TBitmap& AValue) { SetTexture(5, AValue); }
    // APath + "negz" + AFileExt, "posz", "posy", "negy", "negx", "posx" into the sides 5, 4, 2, 3, 1, 0. Every file
    // is read and checked before any side changes.
    void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);
    // Uploads the sides into the cube map when they changed: all six sizes are checked first; on a mismatch nothing
    // is uploaded, UnequalSidesMessage is raised once and the last complete map stays.
    void UpdateCubeMap();
    bool GetDoUpdateCubeMap() const { return FDoUpdateCubeMap; }

    // --- the whole configuration ---
    const TSkyBoxShaderData& GetConfiguration() const { return Config(); }
    // Replaces the whole record; the configurable fields are clamped to their ranges.
    void SetConfiguration(const TSkyBoxShaderData& AValue);
    std::string ToJSON() const;
    // Raises, leaving the configuration unchanged, for text that is not a JSON object.
    void FromJSON(std::string_view AText);
    void SaveToStream(TStream& AStream) const;
    void SaveToFile(const std::string& AFileName) const;
    void LoadFromStream(TStream& AStream);
    void LoadFromFile(const std::string& AFileName);

    // --- the configurable fields, each clamped to its range ---
    QUILLON_SKY_FLOAT(CrescentMoon)
    QUILLON_SKY_FLOAT(MoonSurface)
    QUILLON_SKY_FLOAT(DepolarizationFactor)
    QUILLON_SKY_FLOAT(Luminance)
    QUILLON_SKY_FLOAT(MieCoefficient)
    QUILLON_SKY_FLOAT(MieDirectionalG)
    QUILLON_SKY_FLOAT(MieV)
    QUILLON_SKY_FLOAT(MieZenithLength)
    QUILLON_SKY_FLOAT(NumMolecules)
    QUILLON_SKY_FLOAT(Rayleigh)
    QUILLON_SKY_FLOAT(RayleighZenithLength)
    QUILLON_SKY_FLOAT(RefractiveIndex)
    QUILLON_SKY_FLOAT(SunAngularDiameterDegrees)
    QUILLON_SKY_FLOAT(SunIntensityFactor)
    QUILLON_SKY_FLOAT(SunIntensityFalloffSteepness)
    QUILLON_SKY_FLOAT(TonemapWeighting)
    QUILLON_SKY_FLOAT(Turbidity)
    QUILLON_SKY_FLOAT(Inclination)
    QUILLON_SKY_FLOAT(Azimuth)
    QUILLON_SKY_FLOAT(StarDensity)
    QUILLON_SKY_FLOAT(StarProbe)
    QUILLON_SKY_FLOAT(StarSize)
    QUILLON_SKY_FLOAT(StarSpark)
    QUILLON_SKY_FLOAT(StarBrightness)
    QUILLON_SKY_FLOAT(CloudFrequency)
    QUILLON_SKY_FLOAT(CloudAmplitude)
    int GetCloudIterations() const { return Config().CloudIterations; }
    void SetCloudIterations(int AValue);
    // True when CrescentMoon > 0; writing gives CrescentMoon that sign, keeping its magnitude.
    bool GetCrescent() const { return Config().CrescentMoon > 0; }
    void SetCrescent(bool AValue);

    // 32-bit colours, converted to and from the record's float colours.
    TAlphaColor GetDiffuse() const;
    void SetDiffuse(TAlphaColor AValue);
    TAlphaColor GetEmissive() const;
    void SetEmissive(TAlphaColor AValue);
    TAlphaColor GetStarColor() const;
    void SetStarColor(TAlphaColor AValue);
    TAlphaColor GetCloudColor() const;
    void SetCloudColor(TAlphaColor AValue);

    TPointF GetCrescentOfs() const { return Config().CrescentOfs; }
    void SetCrescentOfs(const TPointF& AValue);
    float GetCrescentOfsX() const { return Config().CrescentOfs.X; }
    void SetCrescentOfsX(float AValue) { SetCrescentOfs({AValue, Config().CrescentOfs.Y}); }
    float GetCrescentOfsY() const { return Config().CrescentOfs.Y; }
    void SetCrescentOfsY(float AValue) { SetCrescentOfs({Config().CrescentOfs.X, AValue}); }
    TVector3D GetMieKCoefficient() const { return Config().MieKCoefficient; }
    void SetMieKCoefficient(const TVector3D& AValue);
    TPoint3D GetPrimaries() const { return Config().Primaries; }
    void SetPrimaries(const TPoint3D& AValue);
    TPoint3D GetSize() const { return {GetWidth(), GetHeight(), GetDepth()}; }
    void SetSize(const TPoint3D& AValue);

    // --- the fog's view of the sky ---
    // The sky drawn unfogged, without stars, clouds and sun or moon disk, into a 32 x 32 cube map around AEye with
    // the main view's resolution; redrawn only when the settings, sides, mode, eye or view size changed. Null when it
    // cannot be drawn (no valid context).
    TTexture* UpdateFogSkyMap(TQuillonContext& AContext, const TPoint3D& AEye, float AWidth, float AHeight);
    // The procedural sky's sun direction; false for the other modes.
    bool FogSunDirection(const TPoint3D& AEye, float AWidth, float AHeight, TPoint3D& ADirection) const;
    // Times the fog's sky map was drawn (for checking that an unchanged sky is not drawn again).
    int GetFogSkyMapDraws() const { return FFogSkyMapDraws; }

    void Render(TContext3D& AContext) override;

protected:
    void DefineProperties(TFiler& AFiler) override;

private:
    const TSkyBoxShaderData& Config() const;
    void SetField(std::string_view AName, float TSkyBoxShaderData::*AField, float AValue);
    void ConfigChanged();
    // The side bitmap reports its changes by marking the cube map for update.
    void SideChanged();

    int FSubdivisionsAxes = 128;
    int FSubdivisionsCylinderHeight = 128;
    bool FDoUpdateCubeMap = false;
    std::array<std::unique_ptr<TBitmap>, 6> FTextures;
    std::unique_ptr<TQuillonSkyBoxMaterialSource> FMaterial;

    struct TFogSkyMap;
    std::unique_ptr<TFogSkyMap> FFogSky;
    uint64_t FConfigVersion = 0;
    int FFogSkyMapDraws = 0;
};

#undef QUILLON_SKY_FLOAT
