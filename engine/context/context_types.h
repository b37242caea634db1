#pragma once
// Records shared by the engine contexts and the layers above them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "framework/context3d.h"
#include "framework/types.h"

// Primitive kinds a draw can take; the first three share their values with the framework's kinds.
enum class TQuillonPrimitivesKind {
    Points,
    Lines,
    Triangles,
    LineLoop,
    LineStrip,
    TriangleStrip,
    TriangleFan,
    Count  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int QuillonPrimitivesKindCount = int(TQuillonPrimitivesKind::Count);

// Fog mode codes are bit values so that the shader can carry the enabled flag in the same integer.
enum : uint8_t {
    FOG_ENABLED = 1,
    FOG_MODE_LINEAR = 2,
    FOG_MODE_EXP = 4,
    FOG_MODE_EXP2 = 8,
};

// Scene-wide distance fog, copied by value from the viewport into every engine context it renders with.
struct TQuillonFogSettings {
    bool Enabled = false;
    uint8_t Mode = FOG_MODE_LINEAR;
    float Density = 0.001f;
    float FogStart = 100.0f;
    float FogEnd = 500.0f;
    TAlphaColorF Color{0.0f, 0.0f, 0.0f, 1.0f};

    // Fog that meets the sky; every one is off by default, so distance fog alone is drawn as before.
    bool FogFromSky = false;                           // the fog takes the sky's colour in the view direction
    TAlphaColorF FogSunColor{0.0f, 0.0f, 0.0f, 0.0f};  // in-scattering towards the sun; alpha 0 is off
    float FogSunExponent = 8.0f;                       // how tightly the in-scattering gathers around the sun
    bool FogHeight = false;                            // fog thinning with height above a level
    float FogHeightLevel = 0.0f;                       // y of the level (Y points down)
    float FogHeightDensity = 0.05f;                    // density at the level
    float FogHeightFalloff = 0.1f;                     // exponential thinning per unit of height
    float FogMaxOpacity = 1.0f;                        // the most the fog may cover, 0..1

    static TQuillonFogSettings Create(bool AEnabled, uint8_t AMode, float ADensity, float AStart, float AEnd);

    friend bool operator==(const TQuillonFogSettings&, const TQuillonFogSettings&) = default;
};

// One light as the programs' uniform block lays it out (std140, 144 bytes); up to 32 of them per block.
struct TQuillonShaderLight {
    int32_t LightType = 0;  // 0 directional, 1 point, 2 spot
    uint8_t Reserved1[12] = {};
    TVector3D Position;
    TVector3D Direction;  // a spot light packs inner cosine x 1000 and outer cosine into w
    TAlphaColorF Ambient;
    TAlphaColorF Diffuse;
    TAlphaColorF Specular;
    TVector3D Scattering;  // x intensity, y exposure, z decay, w density
    float SpotCutoff = 0;  // degrees
    float SpotCosCutoff = 0;
    float SpotExponent = 0;
    float ConstantAttenuation = 0;
    float LinearAttenuation = 0;
    float QuadraticAttenuation = 0;
    float Intensity = 0;
    int32_t Enabled = 0;
};
static_assert(sizeof(TQuillonShaderLight) == 144);

static_assert(offsetof(TQuillonShaderLight, Position) == 16);
static_assert(offsetof(TQuillonShaderLight, Direction) == 32);
static_assert(offsetof(TQuillonShaderLight, Ambient) == 48);
static_assert(offsetof(TQuillonShaderLight, Diffuse) == 64);
static_assert(offsetof(TQuillonShaderLight, Specular) == 80);
static_assert(offsetof(TQuillonShaderLight, Scattering) == 96);
static_assert(offsetof(TQuillonShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TQuillonShaderLight, Intensity) == 136);
static_assert(offsetof(TQuillonShaderLight, Enabled) == 140);

// --- blending ---
enum class TBlendEquationFunc : uint8_t {
    befAdd,
    befSubtract,
    befReverseSubtract,
    befMin,
    befMax,
    befCount  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int BlendEquationFuncCount = int(TBlendEquationFunc::befCount);
enum class TBlendFactor : uint8_t {
    bfZero,
    bfOne,
    bfSrcColor,
    bfOneMinusSrcColor,
    bfSrcAlpha,
    bfOneMinusSrcAlpha,
    bfDstAlpha,
    bfOneMinusDstAlpha,
    bfDstColor,
    bfOneMinusDstColor,
    bfSrcAlphaSaturate,
    bfCount  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int BlendFactorCount = int(TBlendFactor::bfCount);

struct TBlendSetting {
    bool Enabled = false;
    TBlendEquationFunc Func = TBlendEquationFunc::befAdd;
    TBlendEquationFunc AlphaFunc = TBlendEquationFunc::befAdd;
    TBlendFactor ColorSource = TBlendFactor::bfZero;
    TBlendFactor ColorDest = TBlendFactor::bfZero;
    TBlendFactor AlphaSource = TBlendFactor::bfZero;
    TBlendFactor AlphaDest = TBlendFactor::bfZero;

    // Enabled, add / add, one / one-minus-source-alpha for colour and alpha.
    static TBlendSetting DefaultBlending();
    // The setting that answers out-of-range queries and enables or disables all buffers at once.
    static TBlendSetting ResetSetting(bool AEnabled);

    bool operator==(const TBlendSetting&) const = default;
};
inline constexpr int BlendSettingCount = 32;
using TBlendSettings = std::array<TBlendSetting, BlendSettingCount>;

// --- other records of the context ---
struct TPlaneF {
    float NX = 0, NY = 0, NZ = 0, D = 0;
    bool operator==(const TPlaneF&) const = default;
};

struct TClipPlaneF {
    bool Enabled = false;
    TPlaneF Plane;
    bool operator==(const TClipPlaneF&) const = default;
};
inline constexpr int ClipPlaneCount = 8;

struct TOrthographicData {
    float Left = 0, Top = 0, Right = 0, Bottom = 0, _Near = 0, _Far = 0;
};

// x, y, width, height, in the order the API reports its viewport.
using TQuillonContextSize = std::array<int, 4>;

enum class TMemoryBarrierFlag : uint8_t {
    VertexAttribArrayBarrierBit,
    ElementArrayBarrierBit,
    UniformBarrierBit,
    TextureFetchBarrierBit,
    ShaderImageAccessBarrierBit,
    CommandBarrierBit,
    PixelBufferBarrierBit,
    TextureUpdateBarrierBit,
    BufferUpdateBarrierBit,
    FrameBufferBarrierBit,
    TransformFeedbackBarrierBit,
    AtomicCounterBarrierBit,
    ShaderStorageBarrierBit,
    Count  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int MemoryBarrierFlagCount = int(TMemoryBarrierFlag::Count);

class TMemoryBarrierFlags {
public:
    constexpr TMemoryBarrierFlags() = default;
    constexpr TMemoryBarrierFlags(std::initializer_list<TMemoryBarrierFlag> AFlags) {
        for (TMemoryBarrierFlag F : AFlags) FBits |= Bit(F);
    }
    constexpr bool Contains(TMemoryBarrierFlag F) const { return (FBits & Bit(F)) != 0; }
    constexpr bool operator==(const TMemoryBarrierFlags&) const = default;
    constexpr TMemoryBarrierFlags operator|(TMemoryBarrierFlag F) const {
        TMemoryBarrierFlags result = *this;
        result.FBits |= Bit(F);
        return result;
    }

private:
    static constexpr uint16_t Bit(TMemoryBarrierFlag F) { return uint16_t(1u << static_cast<unsigned>(F)); }
    uint16_t FBits = 0;
};

// Every barrier: what a pass issues before it reads what earlier work wrote in any way.
inline constexpr TMemoryBarrierFlags AllMemoryBarriers = [] {
    TMemoryBarrierFlags flags;
    for (int i = 0; i < MemoryBarrierFlagCount; ++i) flags = flags | TMemoryBarrierFlag(i);
    return flags;
}();
static_assert(AllMemoryBarriers.Contains(TMemoryBarrierFlag::VertexAttribArrayBarrierBit) &&
              AllMemoryBarriers.Contains(TMemoryBarrierFlag::ShaderStorageBarrierBit));

// The framework's stencil operations first, in the same order.
enum class TStencilOpEx : uint8_t {
    Keep,
    Zero,
    Replace,
    Increase,
    Decrease,
    Invert,
    IncreaseWrap,
    DecreaseWrap,
    Count  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int StencilOpExCount = int(TStencilOpEx::Count);
enum class TPolygonOffsetFill : uint8_t { pofOffsetFillOn, pofOffsetFillOff };
enum class TSmoothTarget : uint8_t { stPoints, stLines, stPolygons };

class TSmoothTargets {
public:
    constexpr TSmoothTargets() = default;
    constexpr TSmoothTargets(std::initializer_list<TSmoothTarget> ATargets) {
        for (TSmoothTarget T : ATargets) FBits |= Bit(T);
    }
    constexpr bool Contains(TSmoothTarget T) const { return (FBits & Bit(T)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr bool operator==(const TSmoothTargets&) const = default;

private:
    static constexpr uint8_t Bit(TSmoothTarget T) { return uint8_t(1u << static_cast<unsigned>(T)); }
    uint8_t FBits = 0;
};

struct TSmoothSetting {
    TSmoothTargets Targets;
};
