/*
 * Builds shader descriptions and keeps a process-wide registry of them by name. A shader keeps at
 * most one defined source per architecture and answers lookups with that architecture's source or
 * else its GLSL one. The registry owns every shader in a map behind a mutex: registering an
 * identical shader returns the one already held, while replacing, unregistering or releasing
 * handles takes shaders out under the lock and runs the release hook only after the lock is freed.
 */
#include "framework/context_shader.h"

#include <utility>
#include <vector>

TContextShaderVariable TContextShaderVariable::Create(std::string AName, TContextShaderVariableKind AKind, int AIndex,
                                                      int ASize) {
    TContextShaderVariable variable;
    variable.Name = std::move(AName);
    variable.Kind = AKind;
    variable.Index = AIndex;
    variable.Size = ASize;
    return variable;
}

TContextShaderSource TContextShaderSource::Create(TContextShaderArch AArch, std::vector<uint8_t> ACode,
                                                  std::vector<TContextShaderVariable> AVariables) {
    TContextShaderSource source;
    source.Arch = AArch;
    source.Code = std::move(ACode);
    source.Variables = std::move(AVariables);
    return source;
}

TContextShaderSource TContextShaderSource::Create(TContextShaderArch AArch, std::string_view ACode,
                                                  std::vector<TContextShaderVariable> AVariables) {
    return Create(AArch, std::vector<uint8_t>(ACode.begin(), ACode.end()), std::move(AVariables));
}

TContextShader::TContextShader(std::string AName, TContextShaderKind AKind, std::vector<TContextShaderSource> ASources)
    : FName(std::move(AName)), FKind(AKind) {
    // Undefined sources are skipped, and a later source of an architecture already seen overwrites
    // the earlier one in its place: GLSL-a, HLSL, GLSL-b leaves GLSL-b, HLSL.
    for (TContextShaderSource& source : ASources) {
        if (!source.IsDefined()) continue;
        bool replaced = false;
        for (TContextShaderSource& existing : FSources)
            if (existing.Arch == source.Arch) {
                existing = std::move(source);
                replaced = true;
                break;
            }
        if (!replaced) FSources.push_back(std::move(source));
    }
}

// Without a source of AArch the GLSL source is the fallback; with neither the result is null.
const TContextShaderSource* TContextShader::GetSourceByArch(TContextShaderArch AArch) const {
    const TContextShaderSource* glsl = nullptr;
    for (const TContextShaderSource& source : FSources) {
        if (source.Arch == AArch) return &source;
        if (source.Arch == TContextShaderArch::GLSL) glsl = &source;
    }
    return glsl;
}

// --- the registry ---

TShaderManager::TShaderReleaseEvent TShaderManager::OnShaderRelease;
std::mutex TShaderManager::FLock;
std::map<std::string, std::unique_ptr<TContextShader>> TShaderManager::FShaders;

namespace {

// Order counts: the same sources in another order differ, so registering them again replaces the
// shader.
bool SameSources(const std::vector<TContextShaderSource>& A, const std::vector<TContextShaderSource>& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i].Arch != B[i].Arch || A[i].Code != B[i].Code || A[i].Variables != B[i].Variables) return false;
    return true;
}

}  // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                       std::vector<TContextShaderSource> ASources) {
    // The new shader is built before the lock is taken, so that work happens outside it.
    auto shader = std::make_unique<TContextShader>(AName, AKind, std::move(ASources));
    std::unique_ptr<TContextShader> replaced;
    TContextShader* result = nullptr;
    {
        std::lock_guard lock(FLock);
        // For a new name operator[] makes an empty slot, which the move below fills.
        std::unique_ptr<TContextShader>& slot = FShaders[AName];
        // Content, not a digest of it, decides: two texts of equal length are still different programs.
        if (slot && slot->GetKind() == AKind && SameSources(slot->GetSources(), shader->GetSources()))
            return slot.get();
        // The old shader leaves the map under the lock but is released after it, once the new one
        // is already findable.
        replaced = std::move(slot);
        slot = std::move(shader);
        result = slot.get();
    }
    if (replaced) Release(std::move(replaced));
    return result;
}

TContextShader* TShaderManager::FindShader(const std::string& AName) {
    std::lock_guard lock(FLock);
    const auto found = FShaders.find(AName);
    return found != FShaders.end() ? found->second.get() : nullptr;
}

void TShaderManager::UnregisterShader(const std::string& AName) {
    std::unique_ptr<TContextShader> shader;
    {
        std::lock_guard lock(FLock);
        const auto found = FShaders.find(AName);
        if (found == FShaders.end()) return;
        shader = std::move(found->second);
        FShaders.erase(found);
    }
    Release(std::move(shader));
}

// Swapping empties the registry in one step under the lock; each taken shader is then released,
// and destroyed, with the lock free.
void TShaderManager::UnregisterShaders() {
    std::map<std::string, std::unique_ptr<TContextShader>> shaders;
    {
        std::lock_guard lock(FLock);
        shaders.swap(FShaders);
    }
    for (auto& [name, shader] : shaders) Release(std::move(shader));
}

// Only shaders with a nonzero handle are visited; they stay registered, and their handles end at 0
// whether or not a hook is set.
void TShaderManager::ReleaseShaderHandles() {
    std::vector<TContextShader*> shaders;
    {
        std::lock_guard lock(FLock);
        for (auto& [name, shader] : FShaders)
            if (shader->GetHandle() != 0) shaders.push_back(shader.get());
    }
    for (TContextShader* shader : shaders) {
        if (OnShaderRelease) OnShaderRelease(*shader);
        // Without a release hook the name is forgotten all the same: it belongs to the context that goes.
        shader->SetHandle(0);
    }
}

int TShaderManager::ShaderCount() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FShaders.size());
}

// The release hook runs outside the lock: it may reach a context that looks shaders up again.
void TShaderManager::Release(std::unique_ptr<TContextShader> AShader) {
    // A shader with no handle, or with no hook installed, is just destroyed when AShader goes out
    // of scope.
    if (AShader && AShader->GetHandle() != 0 && OnShaderRelease) OnShaderRelease(*AShader);
}
