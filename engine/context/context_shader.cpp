/*
 * Holds the platform-neutral half of shader programs: a process-wide class slot, a per-program
 * list of uniform blocks, and a shared count of shader names across materials. The static Create,
 * BuildShader and ActivateDefault calls go to whichever program class is installed, and the base
 * class raises for each. Uniform blocks are registered, moved or removed under one mutex, and each
 * block's Binding stays equal to its list position. Any change sets a modified flag, which
 * PushUniformBuffers reads before a draw to unlink and relink every block. Shader names are
 * counted so that only the last material releasing a name unregisters its shader.
 */
#include "engine/context/context_shader.h"

#include <algorithm>
#include <map>

#include "engine/context/context.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_messages.h"
#include "framework/exceptions.h"

namespace {

const TShaderProgramClass GBaseProgramClass;
// The slot is never null: it points at the base object until a platform class is installed, so
// ProgramClass can dereference it unchecked.
const TShaderProgramClass* GProgramClass = &GBaseProgramClass;

// Marked noreturn so the base methods that must return a value can end in this call alone.
[[noreturn]] void RaiseNotRegistered(const char* AOperation) {
    TQuillonContext::RaiseContextError(nullptr, FormatMessage(context_messages::ProgramClassNotRegistered, AOperation));
}

// Binds, pushes and unbinds, unbinding also when the push fails.
void UploadBlock(TBufferObject& ABuffer, const void* AData, int64_t ASize) {
    ABuffer.Bind();
    try {
        ABuffer.Push(AData, static_cast<size_t>(ASize));
    } catch (...) {
        // The buffer is unbound before the push's exception goes on, so a failed upload does not
        // leave it bound.
        ABuffer.Unbind();
        throw;
    }
    ABuffer.Unbind();
}

}  // namespace

TUniformBufferStruct::TUniformBufferStruct() = default;
TUniformBufferStruct::~TUniformBufferStruct() = default;

// --- the base class object ---

TShaderProgramClass::~TShaderProgramClass() = default;

std::unique_ptr<TShaderProgram> TShaderProgramClass::Create(TObject*, TContextShader*, TContextShader*, TContextShader*,
                                                            TContextShader*, TContextShader*) const {
    RaiseNotRegistered("TShaderProgram.Create");
}

uintptr_t TShaderProgramClass::BuildShader(uint32_t, const std::vector<uint8_t>&, uint8_t) const {
    RaiseNotRegistered("TShaderProgram.BuildShader");
}

void TShaderProgramClass::ActivateDefault() const {
    RaiseNotRegistered("TShaderProgram.ActivateDefault");
}

// --- TShaderProgram ---

const TShaderProgramClass& TShaderProgram::ProgramClass() {
    return *GProgramClass;
}

const TShaderProgramClass* TShaderProgram::SetProgramClass(const TShaderProgramClass* AClass) {
    // The base object is reported as null. Passing the returned value back restores the earlier
    // state: installing a class over the base returns null, and SetProgramClass(nullptr) later
    // brings the base back.
    const TShaderProgramClass* previous = GProgramClass == &GBaseProgramClass ? nullptr : GProgramClass;
    GProgramClass = AClass != nullptr ? AClass : &GBaseProgramClass;
    return previous;
}

TShaderProgram::TShaderProgram(TObject* AContextClass) : FContextClass(AContextClass) {}

// A platform class gives its blocks back in its own destructor (ReleaseUniformBuffer cannot be reached from here);
// whatever is left is only freed.
TShaderProgram::~TShaderProgram() = default;

bool TShaderProgram::Available() const {
    // Geometry and tessellation stages are optional, so only the program, vertex and pixel names
    // must be nonzero.
    return FProg != 0 && FVS != 0 && FPS != 0;
}

const TContextShaderVariable* TShaderProgram::FindVariable(const std::string& AName) const {
    const auto found = FVariables.find(AName);
    return found != FVariables.end() ? &found->second : nullptr;
}

// The caller must hold FUniformBuffersLock. This is a linear scan that returns the first match;
// names stay unique because registering a known name returns the existing entry.
int TShaderProgram::IndexOfLocked(const std::string& AName) const {
    for (size_t i = 0; i < FUniformBuffers.size(); ++i)
        if (FUniformBuffers[i]->Name == AName) return static_cast<int>(i);
    return -1;
}

TUniformBufferStruct* TShaderProgram::RegisterUniformBuffer(const std::string& AName, const void* AData,
                                                            int64_t ASize) {
    std::lock_guard lock(FUniformBuffersLock);
    // A name that is already registered returns its entry unchanged: the new AData and ASize are
    // ignored and nothing is uploaded.
    if (const int index = IndexOfLocked(AName); index >= 0) return FUniformBuffers[index].get();

    if (ASize < 0)
        TQuillonContext::RaiseContextError(
            this, FormatMessage(context_messages::UniformBufferInvalidSize, static_cast<long long>(ASize)));
    // A limit of 0 or less means the platform could not tell; registering anyway would hide the problem until the
    // first draw, so it is an error of its own.
    const int maxVertexBlocks = TQuillonContext::MaxVertexShaderUniformBlocks();
    const int maxFragmentBlocks = TQuillonContext::MaxFragmentShaderUniformBlocks();
    const int maxBlockSize = TQuillonContext::MaxUniformBlockSize();
    if (maxVertexBlocks < 1 || maxFragmentBlocks < 1 || maxBlockSize < 1)
        TQuillonContext::RaiseContextError(this, context_messages::UniformBlockLimitsUnknown);
    // count is the binding point the new block will get. It is checked against both stage limits,
    // since one binding list serves every stage. With a vertex limit of 12 and 12 blocks, 12 >= 12
    // raises.
    const int count = static_cast<int>(FUniformBuffers.size());
    if (count >= maxVertexBlocks)
        TQuillonContext::RaiseContextError(this, context_messages::VertexUniformBlocksExceeded);
    if (count >= maxFragmentBlocks)
        TQuillonContext::RaiseContextError(this, context_messages::FragmentUniformBlocksExceeded);
    if (ASize > maxBlockSize) TQuillonContext::RaiseContextError(this, context_messages::UniformBlockSizeExceeded);

    // The entry joins the list only once its buffer holds the data, so a failed upload leaves no half entry behind.
    auto entry = std::make_unique<TUniformBufferStruct>();
    entry->Name = AName;
    // Binding equals count, which is the entry's index once push_back adds it.
    entry->Binding = count;
    entry->Data = AData;
    entry->Size = ASize;
    entry->Buffer = TBufferObject::Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, FContextClass);
    UploadBlock(*entry->Buffer, AData, ASize);
    FUniformBuffers.push_back(std::move(entry));
    // Set so the next PushUniformBuffers unlinks every block and links it at its current binding.
    FUniformBuffersModified = true;
    return FUniformBuffers.back().get();
}

void TShaderProgram::RemoveLocked(int AIndex) {
    // The entry is moved out first, so the list and the bindings are consistent before the
    // platform release runs, still under the lock.
    std::unique_ptr<TUniformBufferStruct> entry = std::move(FUniformBuffers[AIndex]);
    FUniformBuffers.erase(FUniformBuffers.begin() + AIndex);
    // Later blocks move up one binding point; the next push links them there.
    for (size_t i = AIndex; i < FUniformBuffers.size(); ++i) FUniformBuffers[i]->Binding = static_cast<int>(i);
    FUniformBuffersModified = true;
    ReleaseUniformBuffer(*entry);
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& AName) {
    std::lock_guard lock(FUniformBuffersLock);
    if (const int index = IndexOfLocked(AName); index >= 0) RemoveLocked(index);
}

void TShaderProgram::UnregisterUniformBufferByIdx(int AIndex) {
    std::lock_guard lock(FUniformBuffersLock);
    if (AIndex >= 0 && AIndex < static_cast<int>(FUniformBuffers.size())) RemoveLocked(AIndex);
}

void TShaderProgram::ClearUniformBuffers() {
    std::lock_guard lock(FUniformBuffersLock);
    std::vector<std::unique_ptr<TUniformBufferStruct>> entries = std::move(FUniformBuffers);
    // The clear guarantees an empty list whatever state the move leaves behind; each entry is
    // released only after that.
    FUniformBuffers.clear();
    FUniformBuffersModified = true;
    for (auto& entry : entries) ReleaseUniformBuffer(*entry);
}

int TShaderProgram::IndexOfUniformBuffer(const std::string& AName) const {
    std::lock_guard lock(FUniformBuffersLock);
    return IndexOfLocked(AName);
}

TUniformBufferStruct* TShaderProgram::GetUniformBufferByName(const std::string& AName) const {
    std::lock_guard lock(FUniformBuffersLock);
    const int index = IndexOfLocked(AName);
    // The pointer is used outside the lock and stays valid only until that entry is unregistered
    // or cleared.
    return index >= 0 ? FUniformBuffers[index].get() : nullptr;
}

int TShaderProgram::GetUniformBufferCount() const {
    std::lock_guard lock(FUniformBuffersLock);
    return static_cast<int>(FUniformBuffers.size());
}

bool TShaderProgram::GetUniformBuffersModified() const {
    std::lock_guard lock(FUniformBuffersLock);
    return FUniformBuffersModified;
}

void TShaderProgram::PushUniformBuffers() {
    std::lock_guard lock(FUniformBuffersLock);
    for (size_t i = 0; i < FUniformBuffers.size(); ++i) {
        TUniformBufferStruct& entry = *FUniformBuffers[i];
        if (!entry.Buffer) continue;
        // After a block was added or removed the binding points moved: resolve the block again.
        if (FUniformBuffersModified) entry.Buffer->Unlink();
        // Binding point i equals the entry's Binding. Replace reads the caller's Data again on
        // every push, so that memory must outlive the registration.
        entry.Buffer->LinkWithBindingPoint(static_cast<uint32_t>(i), false);
        entry.Buffer->LinkWithShaderProgram(static_cast<uint32_t>(FProg), entry.Name.c_str(), nullptr, 0, false);
        entry.Buffer->Replace(entry.Data, static_cast<size_t>(entry.Size));
    }
    // The flag is cleared only after every block went through, so a push that throws midway still
    // unlinks again next time.
    FUniformBuffersModified = false;
}

namespace {

// How many materials hold each shared shader name.
std::mutex SharedShaderNamesLock;
// Shared by every TSharedShaderNames instance: it counts the materials that hold each name.
std::map<std::string, int> SharedShaderUsers;

}  // namespace

TContextShader* TSharedShaderNames::Register(const std::string& AName, TContextShaderKind AKind,
                                             const std::string& ACode, std::vector<TContextShaderVariable> AVariables) {
    // Each material counts a name once, however often it registers it. The manager registration
    // below still runs on each call.
    if (std::find(FNames.begin(), FNames.end(), AName) == FNames.end()) {
        FNames.push_back(AName);
        std::lock_guard lock(SharedShaderNamesLock);
        ++SharedShaderUsers[AName];
    }
    return TShaderManager::RegisterShaderFromData(
        AName, AKind, {TContextShaderSource::Create(TContextShaderArch::GLSL, ACode, std::move(AVariables))});
}

void TSharedShaderNames::ReleaseAll() {
    for (const std::string& name : FNames) {
        {
            std::lock_guard lock(SharedShaderNamesLock);
            auto user = SharedShaderUsers.find(name);
            // A name the map no longer has is skipped. With two materials holding a name, the
            // first release leaves 1 and continues; the second reaches 0, erases the name, and
            // unregisters it outside the lock.
            if (user == SharedShaderUsers.end() || --user->second > 0) continue;
            SharedShaderUsers.erase(user);
        }
        TShaderManager::UnregisterShader(name);
    }
    // Emptied so that a later ReleaseAll, such as the destructor's, does not count the same names
    // down twice.
    FNames.clear();
}
