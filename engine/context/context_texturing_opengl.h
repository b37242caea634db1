// The OpenGL side of the engine's textures: the API values of the helpers, the texture and texture-bitmap classes,
// and the texture operations of the OpenGL context (creation, upload, deletion, filtering).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/context_texturing.h"
#include "framework/texture.h"

class TOpenGLPixelFormatExHelper : public TPixelFormatExHelper {
public:
    // GL_BGRA outside the table.
    uint32_t DoToValue(TPixelFormatEx AFormat) const override;
    // True for the API's integer internal and client formats (every *I, *UI and *_INTEGER value).
    bool DoIsIntegerTexture(uint32_t AValue) const override;
};

class TOpenGLQuillonTextureWrapHelper : public TQuillonTextureWrapHelper {
public:
    uint32_t DoToValue(TQuillonTextureWrap AWrap) const override;  // GL_REPEAT outside the table
};

class TOpenGLQuillonTextureDataTypeHelper : public TQuillonTextureDataTypeHelper {
public:
    uint32_t DoToValue(TQuillonTextureDataType ADataType) const override;  // GL_UNSIGNED_BYTE outside the table
};

class TOpenGLQuillonTexture : public TQuillonTexture {
public:
    const char* ClassName() const override { return "TOpenGLQuillonTexture"; }

    void GetBindingAndKind(uint32_t& ABinding, uint32_t& ATarget) const override;
    // Clears every level the texture declares (FMipMapLevels, at least one) to zero.
    void Clear() override;
    void GenerateMipMap() override;
    // Sized by what GL reports for the level and by the client format and data type; rows tightly packed. Raises
    // "failed to request texture data [error = %d]" when GL refuses. Always answers false.
    bool RequestTextureData(std::vector<uint8_t>& ABytes, int64_t& ASize, int ALevel) override;
};

class TOpenGLQuillonTextureBitmap : public TQuillonTextureBitmap {
public:
    using TQuillonTextureBitmap::TQuillonTextureBitmap;
    using TQuillonTextureBitmap::UpdateCubeMapFace;

    const char* ClassName() const override { return "TOpenGLQuillonTextureBitmap"; }

    void UpdateCubeMapFace(TQuillonCubeMapFace AFace, TTexture* ATexture, const void* ABits, int APitch) override;
    void UpdateBuffer(const void* ABuffer, int64_t ASize) override;
    void Update3DSlice(int ASlice, const void* ABuffer, int64_t ASize) override;
};

// The texture operations of the OpenGL context class: the default context class's texture part while the OpenGL
// classes are registered. An engine context forwards its texture operations here.
class TOpenGLContextTextureClass : public TContextTextureClass {
public:
    // The class name the texture messages give for the context.
    static constexpr const char* ContextClassName = "TQuillonContextOpenGLES";

    void DoInitializeTexture(TTexture& ATexture) const override;
    void DoUpdateTexture(TTexture& ATexture, const void* ABits, int APitch) const override;
    void DoFinalizeTexture(TTexture& ATexture) const override;
    // A new engine texture (the registered texture class) assigned from ABitmap.
    std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap& ABitmap) const override;

    // Sets the filters of ATexture, which must be bound to ATarget. Integer formats always sample the nearest texel.
    static void PlatformSetTextureFiltering(const TTexture& ATexture, TTextureStyles AStyles, uint32_t AInternalFormat,
                                            uint32_t ATarget);
};

// Folder of the context's diagnostics file: $QUILLON_DATA_DIR when set, else /var/tmp/quillon.
std::string ContextDataFolder();
// Full name of "quillon3d.context.log" in that folder.
std::string ContextReportFileName();
// Replaces the diagnostics file with the report for AMessage (driver strings and limits). Never raises.
void WriteContextReport(const std::string& AMessage);

// Puts the OpenGL helper, texture and texture-bitmap classes, and the OpenGL texture operations, into their slots;
// Unregister puts the base classes back.
void RegisterTextureOpenGLClasses();
void UnregisterTextureOpenGLClasses();
