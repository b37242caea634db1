/*
 * Registers the pass controller classes a user can place, each under its class name, so that a
 * stored form naming one can create it. Each registered factory builds the pass with the given
 * owner and an empty identifier, and registration runs at most once per process.
 */
#include "engine/rendering/pass_classes.h"

#include <mutex>

#include "engine/rendering/controller_passes_customblur.h"
#include "engine/rendering/controller_passes_customdepth.h"
#include "engine/rendering/controller_passes_environment.h"
#include "engine/rendering/controller_passes_reflection.h"
#include "engine/rendering/controller_passes_refraction.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "framework/filer.h"

namespace {

// Passes take their identifier at construction; a stored form sets it as one of the pass's values.
template <class T>
void RegisterPass(const char* AName) {
    // The factory leaves the identifier empty; the stored form supplies the real one as one of the
    // pass's values.
    RegisterComponentClass(AName, typeid(T), [](TComponent* AOwner) -> TComponent* {
        return TQuillonRenderPassController::Create<T>(AOwner, std::string());
    });
}

}  // namespace

void RegisterRenderPassClasses() {
    // std::call_once makes repeated or concurrent calls register the classes only once; every
    // caller after the first returns once that first registration has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterPass<TQuillonRenderPassBlur>("TQuillonRenderPassBlur");
        RegisterPass<TQuillonRenderPassCustomDepth>("TQuillonRenderPassCustomDepth");
        RegisterPass<TQuillonRenderPassReflection>("TQuillonRenderPassReflection");
        RegisterPass<TQuillonRenderPassRefraction>("TQuillonRenderPassRefraction");
        RegisterPass<TQuillonRenderPassEnvironment>("TQuillonRenderPassEnvironment");
        // Only the user-placed voxelize class is registered here; the renderer's embedded subclass
        // is made by the renderer itself.
        RegisterPass<TQuillonRenderPassVoxelize>("TQuillonRenderPassVoxelize");
    });
}
