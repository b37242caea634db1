// Shader programs: linked stages, where each declared variable lives in the program, and the uniform blocks that
// materials attach to it. TShaderProgram is API-neutral; the program class of the platform is chosen through the
// class-level slot below (the OpenGL one is installed by RegisterShaderOpenGLClasses()).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/component.h"
#include "framework/context_shader.h"

class TBufferObject;
class TShaderProgram;

// The stage codes the engine keeps in the framework shader's kind byte (the first two are the framework's own).
enum class TContextShaderKindEx : uint8_t { VertexShader, PixelShader, GeometryShader, TessEvalShader, TessCtrlShader };

inline TContextShaderKindEx ShaderKindEx(const TContextShader& AShader) {
    return static_cast<TContextShaderKindEx>(AShader.GetKind());
}
inline TContextShaderKind ToShaderKind(TContextShaderKindEx AKind) {
    return static_cast<TContextShaderKind>(AKind);
}

// The engine's variable code for a write-only image (code 9): it gets a texture unit of its own like a sampler, but
// its uniform names image unit 0, where the texture upload binds an image texture that is not image-accessable.
inline constexpr TContextShaderVariableKind ImageVariableKind = static_cast<TContextShaderVariableKind>(9);

// One uniform block registered with a program. Binding is the block's binding point and always equals the entry's
// position in the program's list. Data stays the caller's: it is read again on every push.
struct TUniformBufferStruct {
    TUniformBufferStruct();
    ~TUniformBufferStruct();
    TUniformBufferStruct(const TUniformBufferStruct&) = delete;
    TUniformBufferStruct& operator=(const TUniformBufferStruct&) = delete;

    std::string Name;
    int Binding = 0;
    const void* Data = nullptr;
    int64_t Size = 0;
    std::unique_ptr<TBufferObject> Buffer;
};

// The class-level operations of a program class. The base implementation raises "not registered" for each.
class TShaderProgramClass {
public:
    virtual ~TShaderProgramClass();
    virtual const char* ClassName() const { return "TShaderProgram"; }
    // Creates a program linked from the given stages (null stages are skipped; vertex and pixel are required).
    virtual std::unique_ptr<TShaderProgram> Create(TObject* AContextClass, TContextShader* AVS, TContextShader* AGS,
                                                   TContextShader* ATSE, TContextShader* ATSC,
                                                   TContextShader* APS) const;
    // Compiles one stage (AStage is the API's stage constant) and answers the API's shader name, also when compiling
    // failed: the failure is reported through the shader compile route in ADesignMode, and linking fails later.
    virtual uintptr_t BuildShader(uint32_t AStage, const std::vector<uint8_t>& ACode, uint8_t ADesignMode) const;
    // Leaves no program in use.
    virtual void ActivateDefault() const;
};

class TShaderProgram : public TObject {
public:
    ~TShaderProgram() override;

    // --- the class slot ---
    static const TShaderProgramClass& ProgramClass();
    // Installs AClass (not owned; null puts the base class back) and returns the previous one (null for the base).
    static const TShaderProgramClass* SetProgramClass(const TShaderProgramClass* AClass);

    static std::unique_ptr<TShaderProgram> Create(TObject* AContextClass, TContextShader* AVS, TContextShader* APS) {
        return Create(AContextClass, AVS, nullptr, nullptr, nullptr, APS);
    }
    static std::unique_ptr<TShaderProgram> Create(TObject* AContextClass, TContextShader* AVS, TContextShader* AGS,
                                                  TContextShader* ATSE, TContextShader* ATSC, TContextShader* APS) {
        return ProgramClass().Create(AContextClass, AVS, AGS, ATSE, ATSC, APS);
    }
    static uintptr_t BuildShader(uint32_t AStage, const std::vector<uint8_t>& ACode, uint8_t ADesignMode) {
        return ProgramClass().BuildShader(AStage, ACode, ADesignMode);
    }
    static void ActivateDefault() { ProgramClass().ActivateDefault(); }

    virtual const char* ClassName() const { return "TShaderProgram"; }

    // --- linking (done once, by the class's Create) ---
    void LinkProgram(TContextShader* AVS, TContextShader* APS) { LinkProgram(AVS, nullptr, APS, nullptr, nullptr); }
    virtual void LinkProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS, TContextShader* ATSC,
                             TContextShader* ATSE) = 0;

    // The program is linked and still known to the API.
    virtual bool Available() const;
    // Makes the program current when it is available.
    virtual void Use() = 0;

    TObject* GetContextClass() const { return FContextClass; }
    uintptr_t GetVS() const { return FVS; }
    uintptr_t GetGS() const { return FGS; }
    uintptr_t GetTSE() const { return FTSE; }
    uintptr_t GetTSC() const { return FTSC; }
    uintptr_t GetPS() const { return FPS; }
    uintptr_t GetProg() const { return FProg; }

    // Every declared variable of every stage, by its declared name.
    const std::unordered_map<std::string, TContextShaderVariable>& GetVariables() const { return FVariables; }
    // nullptr for a name the program does not declare.
    const TContextShaderVariable* FindVariable(const std::string& AName) const;

    // --- uniform blocks ---
    // The entry of the block named AName: the existing one, or a new one whose buffer is filled with ASize bytes
    // from AData. Raises when the platform's block limits are exceeded or cannot be read.
    TUniformBufferStruct* RegisterUniformBuffer(const std::string& AName, const void* AData, int64_t ASize);
    // An unknown name or an index out of range does nothing.
    void UnregisterUniformBufferByName(const std::string& AName);
    void UnregisterUniformBufferByIdx(int AIndex);
    void ClearUniformBuffers();
    // Names compare exactly (case-sensitive); -1 when none.
    int IndexOfUniformBuffer(const std::string& AName) const;
    TUniformBufferStruct* GetUniformBufferByName(const std::string& AName) const;
    int GetUniformBufferCount() const;
    bool GetUniformBuffersModified() const;
    // Before a draw with this program: links every block to its binding point and uploads its data.
    void PushUniformBuffers();

protected:
    explicit TShaderProgram(TObject* AContextClass);

    // Gives the block's binding point back and frees its buffer.
    virtual void ReleaseUniformBuffer(TUniformBufferStruct& AEntry) = 0;

    TObject* FContextClass;
    uintptr_t FVS = 0, FGS = 0, FTSE = 0, FTSC = 0, FPS = 0;
    uintptr_t FProg = 0;
    std::unordered_map<std::string, TContextShaderVariable> FVariables;

private:
    int IndexOfLocked(const std::string& AName) const;
    void RemoveLocked(int AIndex);

    // Guards the block list: materials may register blocks while another thread prepares their data.
    mutable std::mutex FUniformBuffersLock;
    std::vector<std::unique_ptr<TUniformBufferStruct>> FUniformBuffers;
    bool FUniformBuffersModified = false;
};

// The registered shader names one material uses. Materials that register the same name share its shader; the last
// one to release the name unregisters it, which drops every program linked with it.
class TSharedShaderNames {
public:
    TSharedShaderNames() = default;
    ~TSharedShaderNames() { ReleaseAll(); }
    TSharedShaderNames(const TSharedShaderNames&) = delete;
    TSharedShaderNames& operator=(const TSharedShaderNames&) = delete;

    // A registered shader of the given program text and variables, compiled lazily by the context.
    TContextShader* Register(const std::string& AName, TContextShaderKind AKind, const std::string& ACode,
                             std::vector<TContextShaderVariable> AVariables);
    void ReleaseAll();

private:
    std::vector<std::string> FNames;
};
