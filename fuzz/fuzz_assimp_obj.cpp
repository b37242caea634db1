// Fuzz target: the common-format reader on OBJ text from memory, with no other file opened (a material library it
// names is missing). The importer library is not instrumented: guidance comes from our code only.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "framework/log.h"
#include "lib/formats/assimp/assimp_loader.h"
#include "lib/formats/model_def.h"

// Leaks inside the library (its importers drop objects on some damaged files) are its own: reported, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libassimp.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TQuillonLoaderAssimp* reader = [] {
        SetLogSink([](std::string_view) {});
        return new TQuillonLoaderAssimp();
    }();
    TQuillonLoadOptions options;
    options.FileInfo.PathOrUID = "fuzz.obj";
    options.FileInfo.Ext = ".obj";
    try {
        reader->LoadModelDefFromMemory(std::span<const uint8_t>(AData, ASize), options, false);
    } catch (const std::exception&) {
    }
    return 0;
}
