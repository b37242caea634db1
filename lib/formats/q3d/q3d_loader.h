// Reads .q3d model files: the header, the payload (zlib or gzip when zipped), the BSON or JSON document, and the
// model definition tree from it.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/formats/q3d/loader.h"

class TQuillonLoaderQ3D : public TQuillonLoader {
public:
    // Largest document a file may unpack to, 1 GiB unless set: a small file cannot claim unbounded memory.
    static constexpr int64_t DefaultMaxDocumentSize = int64_t(1) << 30;

    std::unique_ptr<TModelDef> LoadModelDefFromStream(TStream& AStream, const TQuillonLoadOptions& AOptions) override;

    int64_t GetMaxDocumentSize() const { return FMaxDocumentSize; }
    void SetMaxDocumentSize(int64_t AValue) { FMaxDocumentSize = AValue; }

private:
    int64_t FMaxDocumentSize = DefaultMaxDocumentSize;
};
