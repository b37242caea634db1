// Fuzz target: the model file reader on whole files (header, zlib or gzip, BSON or JSON text, the definition tree),
// with a small document limit so that large claims are refused early.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/stream.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TQuillonLoaderQ3D* loader = [] {
        auto* reader = new TQuillonLoaderQ3D();
        reader->SetMaxDocumentSize(int64_t(8) << 20);
        return reader;
    }();
    TMemoryStream stream(std::vector<uint8_t>(AData, AData + ASize));
    try {
        loader->LoadModelDefFromStream(stream, TQuillonLoadOptions::ForPath("fuzz.q3d"));
    } catch (const Exception&) {
    }
    return 0;
}
