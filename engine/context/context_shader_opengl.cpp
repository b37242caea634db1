#include "engine/context/context_shader_opengl.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_gles_state.h"
#include "engine/context/context_messages.h"
#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

constexpr const char* kClassName = "TOpenGLShaderProgram";

// Generic attribute names and the locations the vertex setup of the draws uses; a_ModelMatrix takes 12 to 15.
constexpr const char* kAttributeNames[] = {
    "a_Position",  "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",  "a_Color3",      "a_TexCoord0",
    "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix",
};

const char* CompileErrorFormat(uint32_t AStage) {
    switch (AStage) {
        case GL_VERTEX_SHADER:
            return context_messages::VertexStageCompileFailed;
        case GL_GEOMETRY_SHADER:
            return context_messages::GeometryStageCompileFailed;
        case GL_TESS_EVALUATION_SHADER:
            return context_messages::TessEvaluationStageCompileFailed;
        case GL_TESS_CONTROL_SHADER:
            return context_messages::TessControlStageCompileFailed;
        default:
            return context_messages::FragmentStageCompileFailed;
    }
}

std::string ShaderInfoLog(GLuint AShader) {
    GLint length = 0;
    glGetShaderiv(AShader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(AShader, length, &written, log.data());
    log.resize(static_cast<size_t>(written > 0 ? written : 0));
    return log;
}

std::string ProgramInfoLog(GLuint AProgram) {
    GLint length = 0;
    glGetProgramiv(AProgram, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(AProgram, length, &written, log.data());
    log.resize(static_cast<size_t>(written > 0 ? written : 0));
    return log;
}

bool SameTextIgnoringCase(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The program's active uniforms with their array sizes, read once per link when a matrix asks for them.
class TActiveUniforms {
public:
    explicit TActiveUniforms(GLuint AProgram) : FProgram(AProgram) {}

    // The element count the linker gives the uniform named AName (ASCII case ignored), 0 when it has none.
    int SizeOf(const std::string& AName) {
        Read();
        for (const auto& [name, size] : FUniforms)
            if (SameTextIgnoringCase(name, AName)) return size;
        return 0;
    }

private:
    void Read() {
        if (FRead) return;
        FRead = true;
        GLint count = 0, maxLength = 0;
        glGetProgramiv(FProgram, GL_ACTIVE_UNIFORMS, &count);
        glGetProgramiv(FProgram, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
        std::string name(static_cast<size_t>(maxLength > 0 ? maxLength : 1), '\0');
        for (GLint i = 0; i < count; ++i) {
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(FProgram, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size,
                               &type, name.data());
            FUniforms.emplace_back(name.substr(0, static_cast<size_t>(length > 0 ? length : 0)), size);
        }
    }

    GLuint FProgram;
    bool FRead = false;
    std::vector<std::pair<std::string, int>> FUniforms;
};

class TOpenGLShaderProgramClass : public TShaderProgramClass {
public:
    const char* ClassName() const override { return kClassName; }

    std::unique_ptr<TShaderProgram> Create(TObject* AContextClass, TContextShader* AVS, TContextShader* AGS,
                                           TContextShader* ATSE, TContextShader* ATSC,
                                           TContextShader* APS) const override {
        auto program = std::make_unique<TOpenGLShaderProgram>(AContextClass);
        program->LinkProgram(AVS, AGS, APS, ATSC, ATSE);
        return program;
    }

    uintptr_t BuildShader(uint32_t AStage, const std::vector<uint8_t>& ACode, uint8_t ADesignMode) const override {
        if (!TQuillonContext::IsContextAvailable()) return 0;
        // A negative length would make the driver read the text up to a terminator that is not there.
        if (ACode.size() > static_cast<size_t>(std::numeric_limits<GLint>::max()))
            TQuillonContext::RaiseContextError(nullptr, context_messages::ShaderCodeTooLarge);
        const GLuint shader = glCreateShader(AStage);
        if (shader == 0) return 0;  // an unknown stage; the pending API error tells the caller
        const GLchar* text = reinterpret_cast<const GLchar*>(ACode.data());
        const GLint length = static_cast<GLint>(ACode.size());
        glShaderSource(shader, 1, &text, &length);
        glCompileShader(shader);
        GLint status = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status == GL_FALSE) {
            try {
                TQuillonContext::ReportShaderCompileError(nullptr, ADesignMode, CompileErrorFormat(AStage), kClassName,
                                                          ShaderInfoLog(shader),
                                                          std::string(ACode.begin(), ACode.end()));
            } catch (...) {
                glDeleteShader(shader);  // the caller never sees the name when the report raises
                throw;
            }
        }
        return shader;
    }

    void ActivateDefault() const override {
        if (!TQuillonContext::IsContextAvailable() || GLESStateCache().ProgramInUse(0)) return;
        glUseProgram(0);
        int code = 0;
        if (!TQuillonContext::HasAnyErrors(code)) {
            GLESStateCache().NoteProgramInUse(0);
            return;
        }
        GLESStateCache().ForgetProgram();
        TQuillonContext::RaiseContextError(nullptr,
                                           FormatMessage(context_messages::DefaultProgramFailed, kClassName, code));
    }
};

const TOpenGLShaderProgramClass GOpenGLProgramClass;

}  // namespace

uint32_t GLShaderStage(TContextShaderKindEx AKind) {
    switch (AKind) {
        case TContextShaderKindEx::VertexShader:
            return GL_VERTEX_SHADER;
        case TContextShaderKindEx::GeometryShader:
            return GL_GEOMETRY_SHADER;
        case TContextShaderKindEx::TessEvalShader:
            return GL_TESS_EVALUATION_SHADER;
        case TContextShaderKindEx::TessCtrlShader:
            return GL_TESS_CONTROL_SHADER;
        default:
            return GL_FRAGMENT_SHADER;
    }
}

std::string ShaderVariableGLName(const std::string& ADeclaredName) {
    std::string name = "_";
    name.reserve(ADeclaredName.size() + 4);
    for (const char c : ADeclaredName) {
        name += c;
        if (c == '.') name += '_';
    }
    return name;
}

namespace {

// A shader the registry lets go of: the programs linked from it go first, then the compiled stage itself.
void ReleaseRegisteredShader(TContextShader& AShader) {
    const uintptr_t handle = AShader.GetHandle();
    TQuillonContext::RemoveProgramsOfShader(handle);
    if (TQuillonContext::IsContextAvailable()) glDeleteShader(static_cast<GLuint>(handle));
    AShader.SetHandle(0);
}

}  // namespace

void RegisterShaderOpenGLClasses() {
    TShaderProgram::SetProgramClass(&GOpenGLProgramClass);
    TShaderManager::OnShaderRelease = &ReleaseRegisteredShader;
}

void UnregisterShaderOpenGLClasses() {
    if (&TShaderProgram::ProgramClass() == &GOpenGLProgramClass) TShaderProgram::SetProgramClass(nullptr);
    TShaderManager::OnShaderRelease = nullptr;
}

TOpenGLShaderProgram::TOpenGLShaderProgram(TObject* AContextClass) : TShaderProgram(AContextClass) {}

TOpenGLShaderProgram::~TOpenGLShaderProgram() {
    const GLuint program = static_cast<GLuint>(FProg);
    FProg = 0;
    try {
        ClearUniformBuffers();
    } catch (const std::exception& e) {
        DebugLogF(context_messages::ReleaseUniformBuffersFailed, kClassName, e.what());
    }
    FVariables.clear();
    if (program != 0 && TQuillonContext::IsContextAvailable()) {
        // A deleted program stays in use until another is; its name may come back for a new one.
        if (GLESStateCache().ProgramInUse(program)) GLESStateCache().ForgetProgram();
        glDeleteProgram(program);
    }
}

void TOpenGLShaderProgram::LinkProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS,
                                       TContextShader* ATSC, TContextShader* ATSE) {
    const auto fail = [this](const std::string& AReason) {
        TQuillonContext::RaiseContextError(
            this, FormatMessage(context_messages::ProgramCreateFailed, kClassName, AReason.c_str()));
    };
    if (FProg != 0) fail(context_messages::ProgramLinkedAlready);
    if (AVS == nullptr || APS == nullptr || AVS->GetHandle() == 0 || APS->GetHandle() == 0)
        fail(context_messages::ProgramStagesMissing);
    if (!TQuillonContext::IsContextAvailable()) fail(context_messages::ProgramNoContext);

    // Errors left by unrelated code must not be taken for this program's.
    TQuillonContext::HasAnyErrors();

    FProg = glCreateProgram();
    try {
        const GLuint program = static_cast<GLuint>(FProg);
        glAttachShader(program, static_cast<GLuint>(AVS->GetHandle()));
        glAttachShader(program, static_cast<GLuint>(APS->GetHandle()));
        for (TContextShader* shader : {AGS, ATSE, ATSC})
            if (shader != nullptr && shader->GetHandle() != 0)
                glAttachShader(program, static_cast<GLuint>(shader->GetHandle()));
        for (GLuint location = 0; location < std::size(kAttributeNames); ++location)
            glBindAttribLocation(program, location, kAttributeNames[location]);
        glLinkProgram(program);

        GLint status = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        if (status == GL_FALSE) fail(ProgramInfoLog(program));

        // Texture units count on from 1 across all stages, so that no two samplers of one program share a unit;
        // unit 0 is left to the context's own use.
        const std::pair<TContextShader*, TContextShaderKindEx> stages[] = {
            {AVS, TContextShaderKindEx::VertexShader},    {AGS, TContextShaderKindEx::GeometryShader},
            {ATSE, TContextShaderKindEx::TessEvalShader}, {ATSC, TContextShaderKindEx::TessCtrlShader},
            {APS, TContextShaderKindEx::PixelShader},
        };
        TActiveUniforms active(program);
        int textureUnit = 1;
        std::unordered_map<std::string, TContextShaderVariable> variables;
        for (const auto& [shader, stage] : stages) {
            if (shader == nullptr) continue;
            const TContextShaderSource* source = shader->GetSourceByArch(ShaderArch);
            if (source == nullptr) continue;
            for (const TContextShaderVariable& declared : source->Variables) {
                const std::string glName = ShaderVariableGLName(declared.Name);
                TContextShaderVariable variable = declared;
                variable.ShaderKind = static_cast<uint8_t>(stage);
                variable.Index = glGetUniformLocation(program, glName.c_str());
                if (variable.Kind == TContextShaderVariableKind::Texture || variable.Kind == ImageVariableKind) {
                    variable.TextureUnit = variable.Index >= 0 ? textureUnit++ : -1;
                    // A sampler's unit is fixed for the program's life: set once here, binding a texture to it
                    // later needs no uniform upload. An image reads image unit 0, where its texture is bound.
                    if (variable.Index >= 0)
                        glProgramUniform1i(program, variable.Index,
                                           variable.Kind == ImageVariableKind ? 0 : variable.TextureUnit);
                }
                if (variable.Kind == TContextShaderVariableKind::Matrix) {
                    int size = active.SizeOf(glName);
                    if (size <= 0) size = active.SizeOf(glName + "[0]");
                    if (size > 0) variable.Size = size;
                }
                if (!variables.emplace(declared.Name, std::move(variable)).second)
                    fail(FormatMessage(context_messages::ProgramVariableTwice, declared.Name.c_str()));
            }
        }
        FVariables = std::move(variables);
    } catch (...) {
        glDeleteProgram(static_cast<GLuint>(FProg));
        FProg = 0;
        throw;
    }

    FVS = AVS->GetHandle();
    FGS = AGS != nullptr ? AGS->GetHandle() : 0;
    FTSE = ATSE != nullptr ? ATSE->GetHandle() : 0;
    FTSC = ATSC != nullptr ? ATSC->GetHandle() : 0;
    FPS = APS->GetHandle();

    if (TQuillonContext::HasAnyErrors())
        TQuillonContext::RaiseContextError(this, context_messages::ProgramActivateAfterLinkFailed);
}

bool TOpenGLShaderProgram::Available() const {
    return TShaderProgram::Available() && TQuillonContext::IsContextAvailable() &&
           glIsProgram(static_cast<GLuint>(FProg)) == GL_TRUE;
}

// The record answers what glIsProgram and an error query after glUseProgram would: the name comes from a link that
// succeeded and stays a program until the destructor deletes it, and the program cache is emptied before the GL
// context that made its programs goes. An error the driver reports all the same is found at the scene's end.
void TOpenGLShaderProgram::Use() {
    if (FProg != 0 && GLESStateCache().ProgramInUse(static_cast<GLuint>(FProg))) return;
    if (!TShaderProgram::Available() || !TQuillonContext::IsContextAvailable()) return;
    glUseProgram(static_cast<GLuint>(FProg));
    GLESStateCache().NoteProgramInUse(static_cast<GLuint>(FProg));
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AEntry) {
    if (TQuillonContext::IsContextAvailable())
        GLESStateCache().BindUniformBufferBase(static_cast<GLuint>(AEntry.Binding), 0);
    AEntry.Buffer.reset();
    AEntry.Name.clear();
    AEntry.Binding = 0;
    AEntry.Data = nullptr;
    AEntry.Size = 0;
}
