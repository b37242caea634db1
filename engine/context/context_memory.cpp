/*
 * Holds the process-wide slot for the memory-accounting class: a base object whose two queries
 * raise a context error, and a pointer that SetRegisteredClass swaps and RegisteredClass reads.
 */
#include "engine/context/context_memory.h"

#include <string>

#include "engine/context/context.h"
#include "engine/context/context_messages.h"

namespace {

const TQuillonMemoryManager GBaseClass;
// Never null: it starts at the base object, and null given to SetRegisteredClass puts the base
// back.
const TQuillonMemoryManager* GClass = &GBaseClass;

[[noreturn]] void RaiseNotRegistered(const char* AOperation) {
    TQuillonContext::RaiseContextError(nullptr, FormatMessage(context_messages::MemoryClassNotRegistered, AOperation));
}

}  // namespace

TQuillonMemoryManager::~TQuillonMemoryManager() = default;

// No return statement is needed, since RaiseNotRegistered is declared noreturn.
int64_t TQuillonMemoryManager::GetPlatformTotalMemory() const {
    RaiseNotRegistered("GetPlatformTotalMemory");
}

int64_t TQuillonMemoryManager::GetPlatformCurrentMemory() const {
    RaiseNotRegistered("GetPlatformCurrentMemory");
}

const TQuillonMemoryManager& TQuillonMemoryManager::RegisteredClass() {
    return *GClass;
}

const TQuillonMemoryManager* TQuillonMemoryManager::SetRegisteredClass(const TQuillonMemoryManager* AClass) {
    // Reports the base object as null, so a caller that passes back what it received reinstalls
    // the base.
    const TQuillonMemoryManager* previous = GClass == &GBaseClass ? nullptr : GClass;
    GClass = AClass != nullptr ? AClass : &GBaseClass;
    return previous;
}
