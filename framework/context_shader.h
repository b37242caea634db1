// Shader records of the 3D layer: one shader object per stage, carrying a source per shader architecture together
// with the variables that source declares. Contexts compile the source and keep the driver's handle in the object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/component.h"

// The shading languages a context can compile. A context asks for its own architecture and falls back to GLSL.
enum class TContextShaderArch : uint8_t { Undefined, GLSL };

// The framework knows two stages. The kind is stored as a byte so that an engine can number further stages after
// these two (geometry and tessellation stages) in the same field.
enum class TContextShaderKind : uint8_t { VertexShader, PixelShader };

// What a declared variable holds. Integer and IntegerArray are the engine's additions; they follow Texture.
enum class TContextShaderVariableKind : uint8_t {
    Float,
    Float2,
    Float3,
    Vector,
    Matrix,
    Texture,
    Integer,
    IntegerArray
};

// One declared shader variable. Index and Size are what the declaration says until a program is linked; the program
// then records the driver's location in Index (-1 when the linker dropped the variable), the element count the
// linker reports for matrices in Size, the stage in ShaderKind and, for textures, the texture unit it assigned.
struct TContextShaderVariable {
    std::string Name;
    TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
    int Index = 0;
    int Size = 0;
    uint8_t ShaderKind = 0;
    int TextureUnit = -1;  // -1: no unit assigned

    static TContextShaderVariable Create(std::string AName, TContextShaderVariableKind AKind, int AIndex, int ASize);

    friend bool operator==(const TContextShaderVariable&, const TContextShaderVariable&) = default;
};

// The code of one stage in one architecture (bytes as handed to the compiler) and the variables it declares.
struct TContextShaderSource {
    TContextShaderArch Arch = TContextShaderArch::Undefined;
    std::vector<uint8_t> Code;
    std::vector<TContextShaderVariable> Variables;

    static TContextShaderSource Create(TContextShaderArch AArch, std::vector<uint8_t> ACode,
                                       std::vector<TContextShaderVariable> AVariables = {});
    // The code given as text, stored byte for byte (ASCII).
    static TContextShaderSource Create(TContextShaderArch AArch, std::string_view ACode,
                                       std::vector<TContextShaderVariable> AVariables = {});

    bool IsDefined() const { return Arch != TContextShaderArch::Undefined; }
    std::string CodeAsText() const { return std::string(Code.begin(), Code.end()); }
};

class TContextShader : public TObject {
public:
    // Sources with an undefined architecture are dropped; a later source of an architecture already given replaces
    // the earlier one.
    TContextShader(std::string AName, TContextShaderKind AKind, std::vector<TContextShaderSource> ASources);

    const std::string& GetName() const { return FName; }
    TContextShaderKind GetKind() const { return FKind; }
    const std::vector<TContextShaderSource>& GetSources() const { return FSources; }

    // The source for AArch, else the GLSL source; nullptr when neither exists.
    const TContextShaderSource* GetSourceByArch(TContextShaderArch AArch) const;

    // The driver's name for the compiled stage; 0 while not compiled.
    uintptr_t GetHandle() const { return FHandle; }
    void SetHandle(uintptr_t AHandle) { FHandle = AHandle; }

private:
    std::string FName;
    TContextShaderKind FKind;
    std::vector<TContextShaderSource> FSources;
    uintptr_t FHandle = 0;
};

// The shader registry: shaders by name, shared by every caller that registers the same name with the same content.
// Registering a name again with other content (a material recomposed its text) replaces the shader, so that the new
// text is the one compiled; the replaced shader is handed to OnShaderRelease (which gives its handle back) and
// destroyed, and whoever held it registers again.
class TShaderManager {
public:
    using TShaderReleaseEvent = std::function<void(TContextShader& AShader)>;

    // The registered shader of that name and content, or a new one replacing any other of that name.
    static TContextShader* RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                  std::vector<TContextShaderSource> ASources);
    static TContextShader* FindShader(const std::string& AName);
    // Releases and destroys the shader of that name; an unknown name does nothing.
    static void UnregisterShader(const std::string& AName);
    // Releases and destroys every registered shader (module shut-down).
    static void UnregisterShaders();
    // Every registered shader gives its compiled stage back (OnShaderRelease) and stays registered, to be compiled
    // again on its next use: for a GL context that is about to go.
    static void ReleaseShaderHandles();
    static int ShaderCount();

    // Called for every shader with a handle before the registry destroys it.
    static TShaderReleaseEvent OnShaderRelease;

private:
    static void Release(std::unique_ptr<TContextShader> AShader);

    static std::mutex FLock;
    static std::map<std::string, std::unique_ptr<TContextShader>> FShaders;
};
