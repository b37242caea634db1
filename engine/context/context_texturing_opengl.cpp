/*
 * Implements the OpenGL side of the engine's texture layer: it maps engine formats, data types and
 * wrap modes to GL values, creates, re-uploads and deletes GL texture objects, and moves pixels
 * between client memory and engine textures and bitmaps. Most GL operations follow one pattern:
 * drop pending errors, bind the texture and unbind any pixel buffer through scope objects that
 * restore the prior state, set the pixel store, make the GL calls, then turn any new GL error into
 * a context error or exception. The state they share is GL's own: the active texture unit,
 * per-unit bindings, pixel buffer bindings and pixel store. RegisterTextureOpenGLClasses installs
 * this file's singletons into the engine's helper and factory slots, and a failed texture creation
 * writes a diagnostics report file.
 */
#include "engine/context/context_texturing_opengl.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/context/context.h"
#include "engine/context/context_gles_state.h"
#include "engine/context/context_messages.h"
#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

using DT = TQuillonTextureDataType;
using PF = TPixelFormatEx;
using Kind = TQuillonTextureKind;

// API values of the TPixelFormatEx rows, in ordinal order.
constexpr GLenum PixelFormatValues[] = {
    0,
    GL_RGB,
    GL_RGBA,
    GL_BGR,
    GL_BGRA,
    GL_RGBA16F,
    GL_BGR,
    GL_BGRA,
    GL_BGR,
    GL_BGRA,
    GL_BGR,
    GL_BGRA,
    GL_RGBA,
    GL_LUMINANCE,
    GL_LUMINANCE_ALPHA,
    GL_LUMINANCE_ALPHA,
    GL_LUMINANCE,
    GL_ALPHA,
    GL_R16F,
    GL_RG16F,
    GL_RGBA16F,
    GL_R32F,
    GL_RG32F,
    GL_RGBA32F,
    GL_RED,
    GL_R8,
    GL_R8_SNORM,
    GL_RED_INTEGER,
    GL_R8UI,
    GL_R8I,
    GL_R16UI,
    GL_R16I,
    GL_R32UI,
    GL_R32I,
    GL_RG,
    GL_RG8,
    GL_RG8_SNORM,
    GL_RG_INTEGER,
    GL_RG8UI,
    GL_RG8I,
    GL_RG16UI,
    GL_RG16I,
    GL_RG32UI,
    GL_RG32I,
    GL_RGB8,
    GL_SRGB8,
    GL_RGB565,
    GL_RGB8_SNORM,
    GL_R11F_G11F_B10F,
    GL_RGB9_E5,
    GL_RGB16F,
    GL_RGB32F,
    GL_RGB_INTEGER,
    GL_RGB8UI,
    GL_RGB8I,
    GL_RGB16UI,
    GL_RGB16I,
    GL_RGB32UI,
    GL_RGB32I,
    GL_RGBA8,
    GL_SRGB8_ALPHA8,
    GL_RGBA8_SNORM,
    GL_RGB5_A1,
    GL_RGBA4,
    GL_RGBA_INTEGER,
    GL_RGBA8UI,
    GL_RGBA8I,
    GL_RGB10_A2UI,
    GL_RGBA16UI,
    GL_RGBA16I,
    GL_RGBA32I,
    GL_RGBA32UI,
    GL_STENCIL_INDEX,
    GL_DEPTH_COMPONENT,
    GL_DEPTH_COMPONENT16,
    GL_DEPTH_COMPONENT24,
    GL_DEPTH_COMPONENT32,
    GL_DEPTH24_STENCIL8,
    GL_DEPTH32F_STENCIL8,
    GL_DEPTH_STENCIL,
};
// DoToValue indexes this table by the enum's integer value, so rows must stay in ordinal order;
// this assertion stops the build when a format is added without a matching row.
static_assert(std::size(PixelFormatValues) == PixelFormatExCount);

// GL data-type values indexed by the TQuillonTextureDataType ordinal, read by
// TOpenGLQuillonTextureDataTypeHelper::DoToValue.
constexpr GLenum DataTypeValues[] = {
    GL_BYTE,
    GL_UNSIGNED_BYTE,
    GL_SHORT,
    GL_UNSIGNED_SHORT,
    GL_INT,
    GL_UNSIGNED_INT,
    GL_FLOAT,
    GL_HALF_FLOAT,
    GL_2_BYTES,
    GL_3_BYTES,
    GL_4_BYTES,
    GL_DOUBLE,
    GL_UNSIGNED_INT_24_8,
    GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
};
// Keeps the table length equal to the enum count, so every ordinal below the count has a row.
static_assert(std::size(DataTypeValues) == TextureDataTypeCount);

// Kinds whose storage has a third extent (depth or layer count); these take the 3D upload calls, a
// depth argument in the pixel state and a WRAP_R parameter.
bool IsVolume(Kind AKind) {
    return AKind == Kind::Texture3D || AKind == Kind::ImageTexture3D || AKind == Kind::Array2D;
}

// Gives both the query enum used to read the currently bound name and the target used to bind;
// ImageTexture3D shares the 3D target, and every kind not listed, Texture2D included, falls to 2D.
void BindingAndTarget(Kind AKind, GLenum& ABinding, GLenum& ATarget) {
    switch (AKind) {
        case Kind::Texture3D:
        case Kind::ImageTexture3D:
            ABinding = GL_TEXTURE_BINDING_3D;
            ATarget = GL_TEXTURE_3D;
            break;
        case Kind::CubeMap:
            ABinding = GL_TEXTURE_BINDING_CUBE_MAP;
            ATarget = GL_TEXTURE_CUBE_MAP;
            break;
        case Kind::Array2D:
            ABinding = GL_TEXTURE_BINDING_2D_ARRAY;
            ATarget = GL_TEXTURE_2D_ARRAY;
            break;
        default:
            ABinding = GL_TEXTURE_BINDING_2D;
            ATarget = GL_TEXTURE_2D;
            break;
    }
}

// Reads the name bound to that binding on the currently active texture unit; 0 means nothing is
// bound.
GLuint BoundTexture(GLenum ABinding) {
    GLint name = 0;
    glGetIntegerv(ABinding, &name);
    return static_cast<GLuint>(name);
}

// Binds ATexture to ATarget for the scope and puts back what was bound before (also when an error leaves).
class TBindScope {
public:
    // The previous name is read before binding so the destructor can put it back; binding is per
    // active unit, so the unit must not change while the scope lives or the restore lands on
    // another unit.
    TBindScope(GLenum ABinding, GLenum ATarget, GLuint ATexture) : FTarget(ATarget), FPrevious(BoundTexture(ABinding)) {
        UncachedBindTexture(ATarget, ATexture);
    }
    // Runs during unwinding as well, so a RaiseContextError inside the scope still restores the
    // earlier binding.
    ~TBindScope() { UncachedBindTexture(FTarget, FPrevious); }
    TBindScope(const TBindScope&) = delete;
    TBindScope& operator=(const TBindScope&) = delete;

private:
    GLenum FTarget;
    GLuint FPrevious;
};

// Client pointers are pointers only while no pixel buffer object is bound; otherwise GL reads them as offsets.
class TPixelBufferScope {
public:
    // Unbinds only when a buffer is bound, and the destructor rebinds only in that case, so with
    // no buffer bound the scope issues no GL calls.
    TPixelBufferScope(GLenum ABinding, GLenum ATarget) : FTarget(ATarget) {
        GLint bound = 0;
        glGetIntegerv(ABinding, &bound);
        FPrevious = static_cast<GLuint>(bound);
        if (FPrevious != 0) glBindBuffer(FTarget, 0);
    }
    ~TPixelBufferScope() {
        if (FPrevious != 0) glBindBuffer(FTarget, FPrevious);
    }
    TPixelBufferScope(const TPixelBufferScope&) = delete;
    TPixelBufferScope& operator=(const TPixelBufferScope&) = delete;

private:
    GLenum FTarget;
    GLuint FPrevious = 0;
};

// SetPixelState / UnsetPixelState as a bracket.
class TPixelStateScope {
public:
    // The FUnpackBuffer member is built before this body runs, so any unpack buffer is already
    // unbound when SetPixelState is set; the bytes-per-pixel value is narrowed to int here.
    TPixelStateScope(int AWidth, int AHeight, int ADepth, int64_t ABytesPerPixel, int APitch)
        : FUnpackBuffer(GL_PIXEL_UNPACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER) {
        TQuillonContext::SetPixelState(AWidth, AHeight, ADepth, static_cast<int>(ABytesPerPixel), APitch);
    }
    // Members are destroyed after the destructor body, so UnsetPixelState runs first and the
    // unpack buffer is rebound last.
    ~TPixelStateScope() { TQuillonContext::UnsetPixelState(); }
    TPixelStateScope(const TPixelStateScope&) = delete;
    TPixelStateScope& operator=(const TPixelStateScope&) = delete;

private:
    TPixelBufferScope FUnpackBuffer;
};

// An error left by code that ran before must neither stop nor be blamed on a texture operation: it is logged and
// dropped before the operation starts.
void DiscardPendingErrors(const char* AOperation) {
    int code = 0;
    // Only the operation name and the code are logged; nothing is raised.
    if (TQuillonContext::HasAnyErrors(code)) DebugLogF(context_messages::PendingErrorDiscarded, AOperation, code);
}

int PendingError() {
    int code = 0;
    // Returns 0 with no error and the GL code otherwise; an error reported with a zero code
    // becomes -1, so callers can test the result with a plain if and still print a nonzero value.
    return TQuillonContext::HasAnyErrors(code) ? (code != 0 ? code : -1) : 0;
}

// What a texture's GL object looks like, for an engine texture or any other.
struct TTextureInfo {
    // Non-null only when the texture is a TQuillonTexture; otherwise every other field keeps the
    // defaults below (2D kind, unit 0, RGBA8 internal format, BGRA with unsigned bytes, 4 bytes
    // per pixel), so a kind other than Texture2D implies Engine is set.
    TQuillonTexture* Engine = nullptr;
    Kind TextureKind = Kind::Texture2D;
    GLenum Binding = GL_TEXTURE_BINDING_2D;
    GLenum Target = GL_TEXTURE_2D;
    int Unit = 0;
    // Depth for 3D textures or layer count for 2D arrays; stays 0 for non-engine textures.
    int Depth = 0;
    GLenum InternalFormat = GL_RGBA8;
    GLenum Format = GL_BGRA;
    GLenum Type = GL_UNSIGNED_BYTE;
    int64_t PixelBytes = 4;  // of client data
    TTextureStyles Styles;
};

// Collects everything the GL calls need from one texture, so later steps do not query the texture
// again; engine textures add their GetStyleEx styles to the common ones.
TTextureInfo Describe(TTexture& ATexture) {
    TTextureInfo info;
    info.Styles = ATexture.GetStyle();
    info.Engine = dynamic_cast<TQuillonTexture*>(&ATexture);
    if (info.Engine != nullptr) {
        TQuillonTexture& texture = *info.Engine;
        info.TextureKind = texture.GetKind();
        uint32_t binding = 0, target = 0;
        texture.GetBindingAndKind(binding, target);
        info.Binding = binding;
        info.Target = target;
        // A negative unit is clamped to 0 so GL_TEXTURE0 + Unit stays a valid unit.
        info.Unit = std::max(texture.GetTextureUnit(), 0);
        info.Depth = texture.GetDepth();
        uint32_t internalFormat = 0, format = 0, type = 0;
        texture.GetFormatAndType(internalFormat, format, type);
        info.InternalFormat = internalFormat;
        info.Format = format;
        info.Type = type;
        info.PixelBytes = texture.ClientPixelBytes();
        info.Styles = info.Styles + texture.GetStyleEx();
    }
    // Render targets get no mip-maps, except cube maps (environment captures filter across their levels).
    if (info.TextureKind != Kind::CubeMap && info.Styles.Contains(TTextureStyle::RenderTarget))
        info.Styles.Exclude(TTextureStyle::MipMaps);
    return info;
}

void SetWraps(const TTextureInfo& AInfo) {
    // Non-engine textures repeat on all axes.
    TQuillonTextureWrap s = TQuillonTextureWrap::Repeated, t = s, r = s;
    if (AInfo.Engine != nullptr) {
        s = AInfo.Engine->GetWrapS();
        t = AInfo.Engine->GetWrapT();
        r = AInfo.Engine->GetWrapR();
    }
    glTexParameteri(AInfo.Target, GL_TEXTURE_WRAP_S, static_cast<GLint>(TQuillonTextureWrapHelper::ToValue(s)));
    glTexParameteri(AInfo.Target, GL_TEXTURE_WRAP_T, static_cast<GLint>(TQuillonTextureWrapHelper::ToValue(t)));
    if (IsVolume(AInfo.TextureKind))
        glTexParameteri(AInfo.Target, GL_TEXTURE_WRAP_R, static_cast<GLint>(TQuillonTextureWrapHelper::ToValue(r)));
}

// Applies to the cube map bound on the active unit; AName is used only in the error message.
void SetCubeMapLevels(GLuint AName) {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    // Any GL error left by the two parameter calls raises with the texture name and the code.
    if (const int error = PendingError())
        TQuillonContext::RaiseContextError(
            nullptr, FormatMessage(context_messages::CubeMapStorageFailed, static_cast<int>(AName), error));
}

// The detail of the creation and upload messages.
std::string CreationDetail(const TTextureInfo& AInfo, int AError) {
    // Engine textures report their components, format and data type by name; other textures only
    // the numeric internal format and format.
    if (AInfo.Engine != nullptr)
        return FormatMessage(context_messages::EngineTextureDetail, TOpenGLContextTextureClass::ContextClassName,
                             AError, TPixelFormatExHelper::ToString(AInfo.Engine->GetComponents()).c_str(),
                             TPixelFormatExHelper::ToString(AInfo.Engine->GetFormat()).c_str(),
                             TQuillonTextureDataTypeHelper::ToString(AInfo.Engine->GetDataType()).c_str());
    return FormatMessage(context_messages::OtherTextureDetail, TOpenGLContextTextureClass::ContextClassName, AError,
                         static_cast<int>(AInfo.InternalFormat), static_cast<int>(AInfo.Format));
}

// Levels of a full mip chain for the largest of the three edges.
int FullChainLevels(int AWidth, int AHeight, int ADepth) {
    // The 1 in the list keeps the result at one level for zero or negative edges. Example:
    // 100x64x1 halves 100 to 50, 25, 12, 6, 3 and 1, giving 7 levels.
    int edge = std::max({AWidth, AHeight, ADepth, 1});
    int levels = 1;
    while (edge > 1) {
        edge >>= 1;
        ++levels;
    }
    return levels;
}

// Allocates storage with null data, so no pixels are read; the caller's TPixelStateScope has
// unbound any unpack buffer, which keeps the null a null and not an offset.
void AllocateStorage(const TTextureInfo& AInfo, int AWidth, int AHeight) {
    const GLint internalFormat = static_cast<GLint>(AInfo.InternalFormat);
    switch (AInfo.TextureKind) {
        case Kind::CubeMap:
            // The six face targets are consecutive GL enums starting at POSITIVE_X, so adding 0 to
            // 5 walks every face; only level 0 is allocated.
            for (GLenum face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internalFormat, AWidth, AHeight, 0, AInfo.Format,
                             AInfo.Type, nullptr);
            break;
        case Kind::Texture3D:
        case Kind::ImageTexture3D:
        case Kind::Array2D: {
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            int levels = 1;
            // Dereferencing Engine is covered by the kind test: ImageTexture3D can only come from
            // an engine texture in Describe.
            if (AInfo.TextureKind == Kind::ImageTexture3D && AInfo.Engine->GetMipMapLevels() > 1) {
                // Each level halves every edge, and no more levels than the chain has: a complete texture.
                levels = std::min(AInfo.Engine->GetMipMapLevels(), FullChainLevels(AWidth, AHeight, AInfo.Depth));
                glTexParameteri(AInfo.Target, GL_TEXTURE_BASE_LEVEL, 0);
                glTexParameteri(AInfo.Target, GL_TEXTURE_MAX_LEVEL, levels - 1);
            }
            // Each level shifts every edge and clamps it at 1; level 3 of 256x128x8 is 32x16x1.
            for (int level = 0; level < levels; ++level)
                glTexImage3D(AInfo.Target, level, internalFormat, std::max(AWidth >> level, 1),
                             std::max(AHeight >> level, 1), std::max(AInfo.Depth >> level, 1), 0, AInfo.Format,
                             AInfo.Type, nullptr);
            break;
        }
        default:
            // The 2D case always uses the GL_TEXTURE_2D target, whatever AInfo.Target holds.
            glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, AWidth, AHeight, 0, AInfo.Format, AInfo.Type, nullptr);
            break;
    }
}

bool HasClearTexImage() {
    // Decides whether Clear can zero levels in place or must upload a buffer of zeros.
    return TQuillonContext::PlatformClass().PlatformSupportsClearTexture();
}

// Singletons with static storage, so the addresses handed to the registries stay valid for the
// program's lifetime.
const TOpenGLPixelFormatExHelper GPixelFormatHelper;
const TOpenGLQuillonTextureWrapHelper GWrapHelper;
const TOpenGLQuillonTextureDataTypeHelper GDataTypeHelper;

class TOpenGLTextureClass : public TQuillonTextureClass {
public:
    // Factory installed by RegisterTextureOpenGLClasses, so engine texture creation yields the
    // OpenGL subclass.
    std::unique_ptr<TQuillonTexture> Create() const override { return std::make_unique<TOpenGLQuillonTexture>(); }
};

class TOpenGLTextureBitmapClass : public TQuillonTextureBitmapClass {
public:
    // Bitmap factory with the same role; the second overload passes the size through.
    std::unique_ptr<TQuillonTextureBitmap> Create() const override {
        return std::make_unique<TOpenGLQuillonTextureBitmap>();
    }
    std::unique_ptr<TQuillonTextureBitmap> Create(int AWidth, int AHeight) const override {
        return std::make_unique<TOpenGLQuillonTextureBitmap>(AWidth, AHeight);
    }
};

const TOpenGLTextureClass GTextureClass;
const TOpenGLTextureBitmapClass GBitmapClass;
const TOpenGLContextTextureClass GContextTextureClass;

}  // namespace

// ---- helpers ----

uint32_t TOpenGLPixelFormatExHelper::DoToValue(TPixelFormatEx AFormat) const {
    const auto index = static_cast<size_t>(AFormat);
    // An ordinal at or past the count returns BGRA instead of reading past the table.
    return index < static_cast<size_t>(PixelFormatExCount) ? PixelFormatValues[index] : GL_BGRA;
}

// Takes GL values, not enum ordinals; PlatformSetTextureFiltering uses it to force nearest
// filtering on integer formats.
bool TOpenGLPixelFormatExHelper::DoIsIntegerTexture(uint32_t AValue) const {
    switch (AValue) {
        case GL_RED_INTEGER:
        case GL_R8UI:
        case GL_R8I:
        case GL_R16UI:
        case GL_R16I:
        case GL_R32UI:
        case GL_R32I:
        case GL_RG_INTEGER:
        case GL_RG8UI:
        case GL_RG8I:
        case GL_RG16UI:
        case GL_RG16I:
        case GL_RG32UI:
        case GL_RG32I:
        case GL_RGB_INTEGER:
        case GL_RGB8UI:
        case GL_RGB8I:
        case GL_RGB16UI:
        case GL_RGB16I:
        case GL_RGB32UI:
        case GL_RGB32I:
        case GL_RGBA_INTEGER:
        case GL_RGBA8UI:
        case GL_RGBA8I:
        case GL_RGB10_A2UI:
        case GL_RGBA16UI:
        case GL_RGBA16I:
        case GL_RGBA32I:
        case GL_RGBA32UI:
            return true;
        default:
            return false;
    }
}

uint32_t TOpenGLQuillonTextureWrapHelper::DoToValue(TQuillonTextureWrap AWrap) const {
    // Every unlisted value, Repeated included, maps to GL_REPEAT.
    switch (AWrap) {
        case TQuillonTextureWrap::Clamp:
            return GL_CLAMP;
        case TQuillonTextureWrap::ClampToEdge:
            return GL_CLAMP_TO_EDGE;
        case TQuillonTextureWrap::ClampToBorder:
            return GL_CLAMP_TO_BORDER;
        case TQuillonTextureWrap::MirroredRepeat:
            return GL_MIRRORED_REPEAT;
        default:
            return GL_REPEAT;
    }
}

uint32_t TOpenGLQuillonTextureDataTypeHelper::DoToValue(TQuillonTextureDataType ADataType) const {
    const auto index = static_cast<size_t>(ADataType);
    // Out-of-range ordinals fall back to unsigned bytes.
    return index < std::size(DataTypeValues) ? DataTypeValues[index] : GL_UNSIGNED_BYTE;
}

// ---- TOpenGLQuillonTexture ----

void TOpenGLQuillonTexture::GetBindingAndKind(uint32_t& ABinding, uint32_t& ATarget) const {
    GLenum binding = 0, target = 0;
    // Converts through GLenum so the values match what BindingAndTarget chose for this kind.
    BindingAndTarget(GetKind(), binding, target);
    ABinding = binding;
    ATarget = target;
}

void TOpenGLQuillonTexture::Clear() {
    // A texture with no GL object has nothing to clear and gets no error.
    if (GetHandle() == 0) return;
    uint32_t internalFormat = 0, format = 0, type = 0;
    GetFormatAndType(internalFormat, format, type);
    DiscardPendingErrors("TOpenGLQuillonTexture.Clear");
    // At least one level is cleared even when no mip levels are reported.
    const int levels = std::max(GetMipMapLevels(), 1);
    if (HasClearTexImage()) {
        // Null data makes glClearTexImage fill each level with zeros, and it needs no binding, so
        // no scope is opened on this path.
        for (int level = 0; level < levels; ++level) glClearTexImage(GetHandle(), level, format, type, nullptr);
    } else {
        uint32_t binding = 0, target = 0;
        GetBindingAndKind(binding, target);
        const int depth = IsVolume(GetKind()) ? std::max(GetDepth(), 1) : 1;
        // Sized for the base extent; 256x256 RGBA with 4 bytes per pixel gives 262144 zero bytes.
        const int64_t size = ClientPixelBytes() * GetWidth() * GetHeight() * depth;
        const std::vector<uint8_t> zeros(static_cast<size_t>(size));
        TBindScope bind(binding, target, GetHandle());
        // Non-volumes pass depth 0 to the pixel state; the scope also unbinds any unpack buffer so
        // zeros.data() is read as a client pointer.
        TPixelStateScope pixelState(GetWidth(), GetHeight(), IsVolume(GetKind()) ? depth : 0, ClientPixelBytes(), 0);
        const int level = GetCurrentMipMapLevel();
        switch (GetKind()) {
            case Kind::CubeMap:
                for (GLenum face = 0; face < 6; ++face)
                    glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, GetWidth(), GetHeight(), format,
                                    type, zeros.data());
                break;
            case Kind::Texture3D:
            case Kind::ImageTexture3D:
            case Kind::Array2D:
                glTexSubImage3D(target, level, 0, 0, 0, GetWidth(), GetHeight(), depth, format, type, zeros.data());
                break;
            default:
                glTexSubImage2D(target, level, 0, 0, GetWidth(), GetHeight(), format, type, zeros.data());
                break;
        }
    }
    // The bind and pixel scopes end with the else block, so the earlier binding and pixel state
    // are back before any error is raised.
    if (const int error = PendingError())
        TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::TextureClearFailed, error));
}

void TOpenGLQuillonTexture::GenerateMipMap() {
    if (GetHandle() == 0) return;
    uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    DiscardPendingErrors("TOpenGLQuillonTexture.GenerateMipMap");
    {
        // The inner block ends the bind scope before the error check, so the earlier binding is
        // restored before raising.
        TBindScope bind(binding, target, GetHandle());
        glGenerateMipmap(target);
    }
    if (const int error = PendingError())
        TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::MipMapsFailed, error));
}

bool TOpenGLQuillonTexture::RequestTextureData(std::vector<uint8_t>& ABytes, int64_t& ASize, int ALevel) {
    ABytes.clear();
    ASize = 0;
    if (GetHandle() == 0) return false;
    // Relies on the declaration order of the kinds: everything ordered after Array2D is refused
    // with an exception.
    if (GetKind() > Kind::Array2D) throw EContext3DException(context_messages::TextureDataUnsupportedKind);
    uint32_t binding = 0, target = 0, internalFormat = 0, format = 0, type = 0;
    GetBindingAndKind(binding, target);
    GetFormatAndType(internalFormat, format, type);
    const int64_t pixelBytes = ClientPixelBytes();
    DiscardPendingErrors("TOpenGLQuillonTexture.RequestTextureData");

    TBindScope bind(binding, target, GetHandle());
    const bool cube = GetKind() == Kind::CubeMap;
    // Cube faces share one size, so the +X face answers for all of them.
    const GLenum levelTarget = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
    // The level's real extent, as GL holds it; a level GL does not have reads as 0 x 0.
    GLint width = 0, height = 0, depth = 1;
    if (ALevel >= 0) {
        glGetTexLevelParameteriv(levelTarget, ALevel, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(levelTarget, ALevel, GL_TEXTURE_HEIGHT, &height);
        if (IsVolume(GetKind())) glGetTexLevelParameteriv(levelTarget, ALevel, GL_TEXTURE_DEPTH, &depth);
    }
    const int faces = cube ? 6 : 1;
    // Example: a 64x64 cube map at 4 bytes per pixel gives 16384 bytes per face and 98304 in
    // total.
    const int64_t faceSize = pixelBytes * width * height * depth;
    std::vector<uint8_t> bytes(static_cast<size_t>(faceSize * faces));

    // Rows go out tightly packed whatever the pack state says, into client memory.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_IMAGES, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    {
        // Pack buffer unbound only around the reads, so the destination is client memory and the
        // buffer is rebound before the pop.
        TPixelBufferScope packBuffer(GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER);
        for (int face = 0; face < faces; ++face) {
            const GLenum faceTarget = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
            // A negative level gets no buffer, only GL's error.
            glGetTexImage(faceTarget, ALevel, format, type, ALevel >= 0 ? bytes.data() + face * faceSize : nullptr);
        }
    }
    glPopClientAttrib();
    // Thrown after the pop, so pack state is already restored; the bind scope restores the texture
    // binding during unwinding.
    if (const int error = PendingError())
        throw EContext3DException(FormatMessage(context_messages::TextureDataFailed, error));
    // The outputs are filled only on success; an early exit or a throw leaves ABytes empty and
    // ASize 0.
    ABytes = std::move(bytes);
    ASize = faceSize * faces;
    return false;
}

// ---- TOpenGLQuillonTextureBitmap ----

void TOpenGLQuillonTextureBitmap::UpdateCubeMapFace(TQuillonCubeMapFace AFace, TTexture* ATexture, const void* ABits,
                                                    int APitch) {
    if (GetKind() != Kind::CubeMap || ATexture == nullptr) return;
    const int width = ATexture->GetWidth();
    const int height = ATexture->GetHeight();
    // Faces must be square with a power-of-two edge: 256 passes, while 384 fails because 384 & 383
    // is 256.
    if (width != height || width <= 0 || (width & (width - 1)) != 0)
        throw EContext3DException(context_messages::CubeFaceSizeInvalid);
    // Keeps the bitmap's size in step with the source texture.
    if (GetWidth() != width || GetHeight() != height) SetSize(width, height);

    TQuillonTexture* own = GetQuillonTexture();
    if (own == nullptr) return;
    // Creates its own cube texture on first use, taking scale and size from the source; if it
    // still has no handle, nothing is uploaded.
    if (own->GetHandle() == 0) {
        own->SetTextureScale(ATexture->GetTextureScale());
        own->SetSize(width, height);
        if (own->GetHandle() == 0) own->InitializeTexture();
        if (own->GetHandle() == 0) return;
    }
    // A face value above 5 is written to face 0 (+X).
    const auto faceIndex = static_cast<GLenum>(AFace) <= 5 ? static_cast<GLenum>(AFace) : 0;
    uint32_t internalFormat = 0, format = 0, type = 0;
    GetFormatAndType(ATexture, internalFormat, format, type);
    auto* source = dynamic_cast<TQuillonTexture*>(ATexture);
    // Non-engine sources are taken as 4 bytes per pixel.
    const int64_t pixelBytes = source != nullptr ? source->ClientPixelBytes() : 4;
    const void* pixels = ABits;
    int pitch = APitch;
    // A source buffer takes precedence over ABits; it is tightly packed, so pitch becomes 0, and
    // one smaller than a full face raises.
    if (source != nullptr && source->GetBuffer() != nullptr) {
        if (source->GetBufferSize() < pixelBytes * width * height)
            TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::BitmapUploadFailed, ClassName()));
        pixels = source->GetBuffer();
        pitch = 0;
    }
    if (pixels == nullptr) return;

    DiscardPendingErrors("TOpenGLQuillonTextureBitmap.UpdateCubeMapFace");
    {
        TBindScope bind(GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP, own->GetHandle());
        // Depth 0 because a face is a single 2D image.
        TPixelStateScope pixelState(width, height, 0, pixelBytes, pitch);
        glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + faceIndex, 0, 0, 0, width, height, format, type, pixels);
    }
    if (PendingError() != 0)
        TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::BitmapUploadFailed, ClassName()));
}

void TOpenGLQuillonTextureBitmap::UpdateBuffer(const void* ABuffer, int64_t ASize) {
    // Cube maps are filled face by face through UpdateCubeMapFace, so this path leaves them alone.
    if (GetKind() == Kind::CubeMap) return;
    TQuillonTexture* texture = GetQuillonTexture();
    if (texture == nullptr) return;
    if (texture->GetHandle() == 0) texture->InitializeTexture();
    if (texture->GetHandle() == 0) return;

    uint32_t binding = 0, target = 0, internalFormat = 0, format = 0, type = 0;
    texture->GetBindingAndKind(binding, target);
    GetFormatAndType(texture, internalFormat, format, type);
    const Kind kind = texture->GetKind();
    const int depth = IsVolume(kind) ? texture->GetDepth() : 0;
    const int64_t pixelBytes = texture->ClientPixelBytes();
    // Example: a 32x32x16 volume at 4 bytes per pixel needs 65536 bytes; non-volumes count a depth
    // of 1.
    const int64_t needed = pixelBytes * texture->GetWidth() * texture->GetHeight() * std::max(depth, 1);
    if (ABuffer == nullptr || ASize < needed)
        TQuillonContext::RaiseContextError(
            this, FormatMessage(context_messages::BitmapUploadFailed, ClassName()) +
                      FormatMessage(context_messages::BitmapUploadShort, static_cast<long long>(ABuffer ? ASize : 0),
                                    static_cast<long long>(needed)));

    DiscardPendingErrors("TOpenGLQuillonTextureBitmap.UpdateBuffer");
    // The unit is chosen before binding so the bind scope saves and restores the binding on that
    // unit; the active unit itself is not put back.
    UncachedActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(std::max(texture->GetTextureUnit(), 0)));
    TBindScope bind(binding, target, texture->GetHandle());
    {
        TPixelStateScope pixelState(texture->GetWidth(), texture->GetHeight(), depth, pixelBytes, 0);
        // Volumes re-specify level 0 with glTexImage3D, while 2D textures overwrite the existing
        // level 0 in place.
        if (IsVolume(kind))
            glTexImage3D(target, 0, static_cast<GLint>(internalFormat), texture->GetWidth(), texture->GetHeight(),
                         depth, 0, format, type, ABuffer);
        else
            glTexSubImage2D(target, 0, 0, 0, texture->GetWidth(), texture->GetHeight(), format, type, ABuffer);
        if (PendingError() != 0)
            TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::BitmapUploadFailed, ClassName()));
        // Filtering is applied after the upload from the combined styles, with mip-maps generated
        // only when that style is present.
        TTextureStyles styles = texture->GetStyleEx() + texture->GetStyle();
        TOpenGLContextTextureClass::PlatformSetTextureFiltering(*texture, styles, internalFormat, target);
        if (styles.Contains(TTextureStyle::MipMaps)) {
            glGenerateMipmap(target);
            if (const int error = PendingError())
                TQuillonContext::RaiseContextError(this,
                                                   FormatMessage(context_messages::UpdateBufferMipMapsFailed, error));
        }
    }
}

// Uploads the first ASlice layers, from layer 0, out of one tightly packed buffer.
void TOpenGLQuillonTextureBitmap::Update3DSlice(int ASlice, const void* ABuffer, int64_t ASize) {
    const Kind kind = GetKind();
    if (!IsVolume(kind)) return;
    TQuillonTexture* texture = GetQuillonTexture();
    if (texture == nullptr) return;
    if (texture->GetHandle() == 0) texture->InitializeTexture();
    if (texture->GetHandle() == 0) return;

    const GLenum target = kind == Kind::Array2D ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_3D;
    const GLenum binding = kind == Kind::Array2D ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_3D;
    uint32_t internalFormat = 0, format = 0, type = 0;
    GetFormatAndType(texture, internalFormat, format, type);
    const int64_t pixelBytes = texture->ClientPixelBytes();
    // The region covers the leading ASlice slices, so the buffer must hold that many.
    const int64_t needed = pixelBytes * texture->GetWidth() * texture->GetHeight() * std::max(ASlice, 0);
    // ASlice may equal the depth, covering the whole volume; a negative slice, a slice past the
    // depth, a null buffer or a short buffer raises.
    if (ASlice < 0 || ASlice > texture->GetDepth() || ABuffer == nullptr || ASize < needed)
        TQuillonContext::RaiseContextError(
            this, FormatMessage(context_messages::BitmapUploadFailed, ClassName()) +
                      FormatMessage(context_messages::BitmapSliceUploadShort, ASlice, texture->GetDepth(),
                                    static_cast<long long>(ABuffer ? ASize : 0), static_cast<long long>(needed)));
    // Zero slices pass the checks but upload nothing and skip mip-map generation.
    if (ASlice == 0) return;

    DiscardPendingErrors("TOpenGLQuillonTextureBitmap.Update3DSlice");
    TBindScope bind(binding, target, texture->GetHandle());
    {
        TPixelStateScope pixelState(texture->GetWidth(), texture->GetHeight(), ASlice, pixelBytes, 0);
        glTexSubImage3D(target, 0, 0, 0, 0, texture->GetWidth(), texture->GetHeight(), ASlice, format, type, ABuffer);
    }
    if (PendingError() != 0)
        TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::BitmapUploadFailed, ClassName()));
    // Mip-maps are rebuilt from the updated level 0 when either style set asks for them.
    if ((texture->GetStyleEx() + texture->GetStyle()).Contains(TTextureStyle::MipMaps)) {
        glGenerateMipmap(target);
        if (const int error = PendingError())
            TQuillonContext::RaiseContextError(this,
                                               FormatMessage(context_messages::Update3DSliceMipMapsFailed, error));
    }
}

// ---- TOpenGLContextTextureClass ----

void TOpenGLContextTextureClass::PlatformSetTextureFiltering(const TTexture& ATexture, TTextureStyles AStyles,
                                                             uint32_t AInternalFormat, uint32_t ATarget) {
    // The integer test takes the GL internal format, not an engine enum.
    const bool mipMaps = AStyles.Contains(TTextureStyle::MipMaps);
    if (TPixelFormatExHelper::IsIntegerTexture(AInternalFormat)) {
        // Integer texels cannot be interpolated: anything but the nearest texel leaves the texture incomplete.
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        const bool magLinear = ATexture.GetMagFilter() == TTextureFilter::Linear;
        const bool minLinear = ATexture.GetMinFilter() == TTextureFilter::Linear;
        glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        // With mip-maps, linear becomes trilinear and nearest becomes nearest-mipmap-nearest; the
        // magnification filter never uses mip levels.
        if (mipMaps) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, minFilter);
    }
    if (mipMaps) {
        // Sets the level range only when mip-maps are requested, leaving other textures at GL's
        // defaults.
        glTexParameteri(ATarget, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(ATarget, GL_TEXTURE_MAX_LEVEL, 16);
    }
}

void TOpenGLContextTextureClass::DoInitializeTexture(TTexture& ATexture) const {
    // Holds only a name this call generated, so the catch deletes that name and never a handle the
    // texture already had.
    GLuint generated = 0;
    try {
        if (!TQuillonContext::IsContextAvailable())
            TQuillonContext::RaiseContextError(&ATexture, context_messages::ContextOpenGLESInvalid);
        // No pixel format or an empty texture returns without a GL object and without error.
        if (ATexture.GetPixelFormat() == TPixelFormat::None || ATexture.IsEmpty()) return;
        DiscardPendingErrors("DoInitializeTexture");

        const TTextureInfo info = Describe(ATexture);
        // The unit is selected before the previous binding is read, so both refer to the same
        // unit.
        UncachedActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(info.Unit));
        const GLuint previous = BoundTexture(info.Binding);
        // A texture that already has a handle keeps it and has its storage re-specified on the
        // same name.
        GLuint name = ATexture.GetHandle();
        if (name == 0) {
            glGenTextures(1, &generated);
            name = generated;
        }
        UncachedBindTexture(info.Target, name);
        // Restores the previous binding on any exit from the try block; during unwinding it runs
        // before the catch handler deletes the generated name.
        struct TRebind {
            GLenum Target;
            GLuint Previous;
            ~TRebind() { UncachedBindTexture(Target, Previous); }
        } rebind{info.Target, previous};

        SetWraps(info);
        if (info.Engine != nullptr) {
            const TAlphaColorF border = info.Engine->GetBorderColor();
            const GLfloat color[4] = {border.R, border.G, border.B, border.A};
            // Only engine textures carry a border color.
            glTexParameterfv(info.Target, GL_TEXTURE_BORDER_COLOR, color);
        }
        PlatformSetTextureFiltering(ATexture, info.Styles, info.InternalFormat, info.Target);
        if (info.TextureKind == Kind::CubeMap) SetCubeMapLevels(name);
        {
            // The pixel state and unbound unpack buffer cover only the allocation and its error
            // check.
            TPixelStateScope pixelState(ATexture.GetWidth(), ATexture.GetHeight(), info.Depth, info.PixelBytes, 0);
            AllocateStorage(info, ATexture.GetWidth(), ATexture.GetHeight());
            if (const int error = PendingError())
                TQuillonContext::RaiseContextError(&ATexture, FormatMessage(context_messages::TextureCreateFailed,
                                                                            CreationDetail(info, error).c_str()));
        }
        // Generates mip levels from the freshly allocated, still undefined level 0 when the style
        // asks for them.
        if (info.Styles.Contains(TTextureStyle::MipMaps)) glGenerateMipmap(info.Target);
        if (const int error = PendingError())
            TQuillonContext::RaiseContextError(
                &ATexture,
                FormatMessage(context_messages::TextureCreateFailed,
                              FormatMessage(context_messages::ErrorDetail, ContextClassName, error).c_str()));
        // The handle is stored only after every step passed, so a failure never leaves a half-made
        // name on the texture.
        ATexture.SetHandle(name);
    } catch (const std::exception& e) {
        // A failed creation leaves no GL object behind and the texture without a handle.
        if (generated != 0) UncachedDeleteTextures(1, &generated);
        WriteContextReport(e.what());
        throw;
    }
}

void TOpenGLContextTextureClass::DoUpdateTexture(TTexture& ATexture, const void* ABits, int APitch) const {
    // No context or no GL object makes the update a no-op.
    if (!TQuillonContext::IsContextAvailable() || ATexture.GetHandle() == 0) return;
    DiscardPendingErrors("DoUpdateTexture");
    const TTextureInfo info = Describe(ATexture);
    UncachedActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(info.Unit));
    {
        TBindScope bind(info.Binding, info.Target, ATexture.GetHandle());
        SetWraps(info);
        PlatformSetTextureFiltering(ATexture, info.Styles, info.InternalFormat, info.Target);
        // Wrap, filter and cube level parameters are reapplied on each update, so changes to those
        // settings take effect here.
        if (info.TextureKind == Kind::CubeMap) SetCubeMapLevels(ATexture.GetHandle());

        // Render targets get their content from rendering, so no pixels are uploaded for them.
        if (!info.Styles.Contains(TTextureStyle::RenderTarget)) {
            const int width = ATexture.GetWidth();
            const int height = ATexture.GetHeight();
            const void* source = ABits;
            int pitch = APitch;
            // The engine's raw buffer takes precedence over ABits and is read with pitch 0.
            if (info.Engine != nullptr && info.Engine->GetBuffer() != nullptr) {
                // The raw buffer holds tightly packed client pixels; it must cover the whole image.
                if (!IsVolume(info.TextureKind) && info.Engine->GetBufferSize() < info.PixelBytes * width * height)
                    TQuillonContext::RaiseContextError(
                        &ATexture,
                        FormatMessage(context_messages::TextureUploadFailed,
                                      FormatMessage(context_messages::TextureBufferShortDetail, ContextClassName,
                                                    static_cast<long long>(info.Engine->GetBufferSize()),
                                                    static_cast<long long>(info.PixelBytes * width * height))
                                          .c_str()));
                source = info.Engine->GetBuffer();
                pitch = 0;
            }
            {
                TPixelStateScope pixelState(width, height, info.Depth, info.PixelBytes, pitch);
                switch (info.TextureKind) {
                    case Kind::Texture3D:
                    case Kind::Array2D:
                        // Volumes get their pixels through the bitmap's UpdateBuffer and Update3DSlice.
                        glTexImage3D(info.Target, 0, static_cast<GLint>(info.InternalFormat), width, height, info.Depth,
                                     0, info.Format, info.Type, nullptr);
                        break;
                    case Kind::ImageTexture3D:
                        // ImageTexture3D keeps its existing storage, including any mip levels
                        // allocated at creation.
                        break;
                    case Kind::CubeMap:
                        // The same source image is written to all six faces.
                        if (source != nullptr)
                            for (GLenum face = 0; face < 6; ++face)
                                glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, width, height,
                                                info.Format, info.Type, source);
                        break;
                    default:
                        if (source != nullptr)
                            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, info.Format, info.Type, source);
                        break;
                }
            }
            if (const int error = PendingError())
                TQuillonContext::RaiseContextError(&ATexture, FormatMessage(context_messages::TextureUploadFailed,
                                                                            CreationDetail(info, error).c_str()));
        }
        // Mip-maps are regenerated inside the bind scope, render targets included.
        if (info.Styles.Contains(TTextureStyle::MipMaps)) glGenerateMipmap(info.Target);
    }
    // A last check catches errors from mip-map generation, which has no check of its own.
    if (TQuillonContext::HasAnyErrors())
        TQuillonContext::RaiseContextError(&ATexture,
                                           FormatMessage(context_messages::TextureUploadFailed, ContextClassName));
}

void TOpenGLContextTextureClass::DoFinalizeTexture(TTexture& ATexture) const {
    const GLuint name = ATexture.GetHandle();
    // The handle is cleared first, so the texture has no handle afterwards even when there is no
    // context or the delete fails.
    ATexture.SetHandle(0);
    if (name == 0 || !TQuillonContext::IsContextAvailable()) return;
    DiscardPendingErrors("DoFinalizeTexture");
    // GL drops a deleted name from any unit where it is bound, so no rebinding is needed.
    UncachedDeleteTextures(1, &name);
    if (TQuillonContext::HasAnyErrors())
        TQuillonContext::RaiseContextError(&ATexture,
                                           FormatMessage(context_messages::ContextMethodFailed, "DoFinalizeTexture"));
}

std::unique_ptr<TTexture> TOpenGLContextTextureClass::DoBitmapToTexture(TBitmap& ABitmap) const {
    // Made through the registered texture class, then filled from the bitmap by Assign.
    std::unique_ptr<TTexture> texture = TQuillonTexture::Create();
    texture->Assign(&ABitmap);
    return texture;
}

// ---- diagnostics file ----

std::string ContextDataFolder() {
    const char* folder = std::getenv("QUILLON_DATA_DIR");
    // A set, non-empty environment variable wins; an unset or empty one falls back to a fixed
    // default folder.
    return folder != nullptr && *folder != '\0' ? folder : "/var/tmp/quillon";
}

std::string ContextReportFileName() {
    return (std::filesystem::path(ContextDataFolder()) / "quillon3d.context.log").string();
}

// Called from the catch block in DoInitializeTexture, so every exception is logged here instead of
// escaping and replacing the error being rethrown.
void WriteContextReport(const std::string& AMessage) {
    try {
        const std::string report =
            FormatMessage(context_messages::ContextReport, AMessage.c_str(), TQuillonContext::GetVendorName().c_str(),
                          TQuillonContext::GetRendererName().c_str(), TQuillonContext::GetVersion().c_str(),
                          TQuillonContext::GetExtensionString().c_str(), TQuillonContext::MaxTextureSize(),
                          TQuillonContext::MaxTexture3DSize(), TQuillonContext::TextureUnitCount(),
                          TQuillonContext::MaxTextureImageUnits(), TQuillonContext::MaxVertexShaderUniformBlocks(),
                          TQuillonContext::MaxFragmentShaderUniformBlocks(), TQuillonContext::MaxUniformBlockSize(),
                          TQuillonContext::MaxDrawBuffers());
        std::error_code error;
        // A failure to create the folder is kept in the error code and only shows when the file
        // cannot be opened or written.
        std::filesystem::create_directories(ContextDataFolder(), error);
        // Truncates the old report, so the file holds only the latest failure.
        std::ofstream file(ContextReportFileName(), std::ios::binary | std::ios::trunc);
        file << report;
        if (!file) DebugLogF(context_messages::ContextReportNotWritten, ContextReportFileName().c_str());
    } catch (const std::exception& e) {
        DebugLogF(context_messages::ContextReportFailed, e.what());
    }
}

// ---- registration ----

void RegisterTextureOpenGLClasses() {
    TPixelFormatExHelper::SetHelperClass(&GPixelFormatHelper);
    TQuillonTextureWrapHelper::SetHelperClass(&GWrapHelper);
    TQuillonTextureDataTypeHelper::SetHelperClass(&GDataTypeHelper);
    TQuillonTexture::SetTextureClass(&GTextureClass);
    TQuillonTextureBitmap::SetBitmapClass(&GBitmapClass);
    SetDefaultContextTextureClass(&GContextTextureClass);
}

void UnregisterTextureOpenGLClasses() {
    // Put back only what is still ours; a later registration of another class keeps its slot.
    if (&TPixelFormatExHelper::HelperClass() == &GPixelFormatHelper) TPixelFormatExHelper::SetHelperClass(nullptr);
    if (&TQuillonTextureWrapHelper::HelperClass() == &GWrapHelper) TQuillonTextureWrapHelper::SetHelperClass(nullptr);
    if (&TQuillonTextureDataTypeHelper::HelperClass() == &GDataTypeHelper)
        TQuillonTextureDataTypeHelper::SetHelperClass(nullptr);
    if (&TQuillonTexture::TextureClass() == &GTextureClass) TQuillonTexture::SetTextureClass(nullptr);
    if (&TQuillonTextureBitmap::BitmapClass() == &GBitmapClass) TQuillonTextureBitmap::SetBitmapClass(nullptr);
    if (&DefaultContextTextureClass() == &GContextTextureClass) SetDefaultContextTextureClass(nullptr);
}
