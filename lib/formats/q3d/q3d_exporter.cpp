#include "lib/formats/q3d/q3d_exporter.h"

#include <libdeflate.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "lib/formats/model_def.h"
#include "lib/formats/q3d/bson_writer.h"
#include "lib/formats/q3d/json.h"

namespace {

// Local time in days since 1899-12-30, the fraction being the time of day.
double LocalTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return (static_cast<double>(now) + static_cast<double>(local.tm_gmtoff)) / 86400.0 + 25569.0;
}

void WriteAll(TStream& AStream, const void* AData, size_t ACount) {
    if (AStream.Write(AData, static_cast<int64_t>(ACount)) != static_cast<int64_t>(ACount))
        throw EStreamError("failed to write model data - the stream took fewer bytes than written");
}

// Text straight into the stream, in large pieces.
class TStreamSink : public TJSONSink {
public:
    explicit TStreamSink(TStream& AStream) : FStream(AStream) {}
    void Write(std::string_view AText) override { WriteAll(FStream, AText.data(), AText.size()); }

private:
    TStream& FStream;
};

// Collects the text for compressing it in one piece.
class TStringSink : public TJSONSink {
public:
    void Write(std::string_view AText) override { Text.append(AText); }
    std::string Text;
};

// One zlib stream of the whole document. libdeflate compresses whole buffers two to three times faster than zlib's
// streaming deflate at the same level, and the document is in memory anyway.
void WriteDeflated(TStream& AStream, const void* AData, size_t ASize, int ALevel) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(ALevel);
    if (compressor == nullptr) throw EStreamError("failed to start compressing model data");
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, ASize));
    const size_t size = libdeflate_zlib_compress(compressor, AData, ASize, out.data(), out.size());
    libdeflate_free_compressor(compressor);
    if (size == 0) throw EStreamError("failed to compress model data");
    WriteAll(AStream, out.data(), size);
}

// zlib's levels 1 and 6 (its default) are libdeflate's 1 and 6. For the most compression libdeflate's 7 already
// packs model documents tighter than zlib's 9, ten times faster; its levels from 8 on take minutes for a
// million-triangle model.
int DeflateLevel(TQuillonQ3DOptions AOptions) {
    if (AOptions & FastestCompression) return 1;
    if (AOptions & MaxCompression) return 7;
    return 6;
}

}  // namespace

TQuillonQ3DExporter::TQuillonQ3DExporter() {
    std::memcpy(FHeader.Exporter, "Quillon3D ", 10);
    FHeader.Version = Q3DVersion;
    FHeader.Timestamp = LocalTimestamp();
}

void TQuillonQ3DExporter::SaveToStream(const TModelDef& ADef, TStream& AStream) {
    if (FFormat != TQuillonQ3DFormat::BSONFormat && FFormat != TQuillonQ3DFormat::JSONFormat)
        throw EArgumentException("invalid Q3D format set");
    // Everything that can be refused is refused before the first byte: the tree's depth, and for BSON the whole
    // document, which the writer builds in memory anyway.
    const TJSONValue document = ADef.ToJSON();
    if (document.Depth() > MaxJSONDepth)
        throw EJSONError("model tree too deep - at most " + std::to_string(MaxJSONDepth) +
                         " levels of objects and arrays can be stored");
    std::vector<uint8_t> bson;
    if (FFormat == TQuillonQ3DFormat::BSONFormat) bson = TQuillonBSONWriter::WriteDocument(document);

    TQuillonQ3DHeader header = FHeader;
    header.Format = static_cast<int32_t>(FFormat);
    header.Options = FOptions;
    WriteAll(AStream, &header, sizeof header);

    const bool beautified = (FOptions & Beautified) != 0;
    if (FOptions & Zipped) {
        if (FFormat == TQuillonQ3DFormat::BSONFormat) {
            WriteDeflated(AStream, bson.data(), bson.size(), DeflateLevel(FOptions));
        } else {
            TStringSink text;
            WriteJSONText(document, text, beautified);
            WriteDeflated(AStream, text.Text.data(), text.Text.size(), DeflateLevel(FOptions));
        }
    } else if (FFormat == TQuillonQ3DFormat::BSONFormat) {
        WriteAll(AStream, bson.data(), bson.size());
    } else {
        TStreamSink sink(AStream);
        WriteJSONText(document, sink, beautified);
    }
}

void TQuillonQ3DExporter::SaveToFile(const TModelDef& ADef, const std::string& AFileName) {
    // A file of our own beside the target, renamed over it only once complete: a failure keeps the old file.
    const std::string temporary = AFileName + ".writing";
    try {
        {
            TFileStream stream(temporary, TFileMode::fmCreate);
            SaveToStream(ADef, stream);
            stream.Flush();
        }
        std::filesystem::rename(temporary, AFileName);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

void TQuillonQ3DExporter::SaveModelDefToFile(const TModelDef& ADef, const std::string& AFileName,
                                             TQuillonQ3DFormat AFormat, TQuillonQ3DOptions AOptions) {
    TQuillonQ3DExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(AOptions);
    exporter.SaveToFile(ADef, AFileName);
}
