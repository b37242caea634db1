// The process-wide program cache of the engine contexts, the current program, and the shader build steps that
// feed it.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_messages.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

// Owns every program built by any engine context and is searched linearly; a pointer handed out
// stays valid until a removal method below erases its entry.
std::vector<std::unique_ptr<TShaderProgram>> GProgramCache;
// Non-owning pointer into the cache; each removal method clears it before or while erasing its
// target.
TShaderProgram* GCurrentProgram = nullptr;

}  // namespace

// Matches on the vertex and pixel handles only, so a program built with geometry or tessellation
// shaders is also answered for a request with the same two shaders and none of the others.
TShaderProgram* TQuillonContext::GetProgram(TContextShader* AVS, TContextShader* APS) {
    if (AVS == nullptr || APS == nullptr) return nullptr;
    for (const auto& program : GProgramCache)
        if (program->GetVS() == AVS->GetHandle() && program->GetPS() == APS->GetHandle()) return program.get();
    return nullptr;
}

TShaderProgram* TQuillonContext::GetOrCreateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE,
                                                    TContextShader* ATSC, TContextShader* APS) {
    // A zero handle is what DoBuildShader answers without an available context, so such a shader
    // is never linked.
    if (!IsContextAvailable() || AVS == nullptr || APS == nullptr || AVS->GetHandle() == 0 || APS->GetHandle() == 0)
        return nullptr;
    if (TShaderProgram* cached = GetProgram(AVS, APS)) return cached;
    // The program is cached before the error check, so later lookups return it whether or not an
    // error is raised.
    GProgramCache.push_back(TShaderProgram::Create(this, AVS, AGS, ATSE, ATSC, APS));
    TShaderProgram* program = GProgramCache.back().get();
    if (HasAnyErrors()) RaiseContextError(this, FormatMessage(context_messages::ProgramActivateFailed, ClassName()));
    return program;
}

void TQuillonContext::ActivateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE,
                                      TContextShader* ATSC, TContextShader* APS) {
    TShaderProgram* program = GetOrCreateProgram(AVS, AGS, ATSE, ATSC, APS);
    // The current program is replaced even by null, and then the default program is activated
    // instead.
    GCurrentProgram = program;
    if (program != nullptr)
        program->Use();
    else
        TShaderProgram::ActivateDefault();
}

void TQuillonContext::RemoveProgram(TShaderProgram* AProgram) {
    if (AProgram == nullptr) return;
    if (GCurrentProgram == AProgram) GCurrentProgram = nullptr;
    std::erase_if(GProgramCache, [&](const auto& AItem) { return AItem.get() == AProgram; });
}

void TQuillonContext::RemoveProgram(TContextShader* AVS, TContextShader* APS) {
    RemoveProgram(GetProgram(AVS, APS));
}

void TQuillonContext::RemoveProgramsOfShader(uintptr_t AHandle) {
    // Zero is what a build without a context answers, so it names no shader and is ignored.
    if (AHandle == 0) return;
    // Every program that used the handle in any of its five stages is destroyed; the current
    // program is cleared inside the predicate, while its entry is still alive.
    std::erase_if(GProgramCache, [&](const auto& AItem) {
        const TShaderProgram& program = *AItem;
        const bool built = program.GetVS() == AHandle || program.GetGS() == AHandle || program.GetTSE() == AHandle ||
                           program.GetTSC() == AHandle || program.GetPS() == AHandle;
        if (built && GCurrentProgram == AItem.get()) GCurrentProgram = nullptr;
        return built;
    });
}

TShaderProgram* TQuillonContext::GetCurrentProgram() {
    return GCurrentProgram;
}

int TQuillonContext::ProgramCacheCount() {
    return static_cast<int>(GProgramCache.size());
}

void TQuillonContext::ClearProgramCache() {
    GCurrentProgram = nullptr;
    GProgramCache.clear();
}

uintptr_t TQuillonContext::DoBuildShader(uint32_t AType, const std::vector<uint8_t>& ACode) {
    if (!Valid()) throw EContext3DException(context_messages::ContextInvalid);
    // Without an available context nothing is built and 0 is answered; an invalid context throws
    // instead.
    if (!IsContextAvailable()) return 0;
    const uint8_t mode = ContextDesignMode ? 1 : 0;
    const uintptr_t handle = TShaderProgram::BuildShader(AType, ACode, mode);
    int code = 0;
    // On a pending error the source bytes go into the report as text; the handle is still answered
    // if the report returns.
    if (HasAnyErrors(code))
        ReportShaderCompileError(this, mode, context_messages::ShaderCreateFailed, ClassName(), "",
                                 std::string(ACode.begin(), ACode.end()));
    return handle;
}

void TQuillonContext::SetShaders(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                                 TContextShader* APS) {
    if (AVS == nullptr || APS == nullptr) return;
    // All five, optional null ones included, go to InitializeShader even when no context is
    // available to activate the program.
    for (TContextShader* shader : {AVS, AGS, ATSE, ATSC, APS}) InitializeShader(shader);
    if (IsContextAvailable()) ActivateProgram(AVS, AGS, ATSE, ATSC, APS);
}

void TQuillonContext::DoSetShaders(TContextShader* AVS, TContextShader* APS) {
    if (AVS == nullptr || APS == nullptr) return;
    if (IsContextAvailable()) ActivateProgram(AVS, nullptr, nullptr, nullptr, APS);
}

int TQuillonContext::ParseTextureIndex(const std::string& AName) {
    static constexpr std::string_view prefix = "texture";
    // The name must be longer than the prefix: "texture" alone, "tex" or "sampler3" give 0, as
    // does a non-digit after the prefix, so 0 stands for both texture0 and a rejected name.
    if (AName.size() <= prefix.size() || AName.compare(0, prefix.size(), prefix) != 0) return 0;
    int value = 0;
    for (size_t i = prefix.size(); i < AName.size(); ++i) {
        const char c = AName[i];
        if (c < '0' || c > '9') return 0;
        // E.g. texture12 gives 1, then 12; the cap is checked before multiplying, so the largest
        // value reached is 1000009.
        if (value > 100000) return 0;  // no unit is that high; stops overflow on long digit runs
        value = value * 10 + (c - '0');
    }
    return value;
}

void TQuillonContext::LogProgramBinding(const std::string& ACaption, TTexture* ATexture, int AIndex) const {
    const std::string program = GCurrentProgram ? std::to_string(GCurrentProgram->GetProg()) : "?";
    const std::string texture = ATexture ? std::to_string(ATexture->GetHandle()) : "?";
    DebugLog(TLogLevel::Debug,
             ACaption + " - Program = " + program + ", Texture = " + texture + ", Index = " + std::to_string(AIndex));
}
