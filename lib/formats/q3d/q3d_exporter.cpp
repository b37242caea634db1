#include "lib/formats/q3d/q3d_exporter.h"

#include <zlib.h>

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

// Deflates everything written into a zlib stream appended to the target.
class TDeflateSink : public TJSONSink {
public:
    TDeflateSink(TStream& AStream, int ALevel) : FStream(AStream), FOut(1 << 16) {
        if (deflateInit(&FZ, ALevel) != Z_OK) throw EStreamError("failed to start compressing model data");
    }
    ~TDeflateSink() override { deflateEnd(&FZ); }

    void Write(std::string_view AText) override { Pump(AText.data(), AText.size(), Z_NO_FLUSH); }
    void Finish() { Pump(nullptr, 0, Z_FINISH); }

private:
    void Pump(const char* AData, size_t ACount, int AFlush) {
        // zlib's counts are 32-bit: feed large buffers in pieces.
        do {
            const size_t piece = std::min<size_t>(ACount, 1u << 30);
            FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData));
            FZ.avail_in = static_cast<uInt>(piece);
            const int flush = piece == ACount ? AFlush : Z_NO_FLUSH;
            int result;
            do {
                FZ.next_out = FOut.data();
                FZ.avail_out = static_cast<uInt>(FOut.size());
                result = deflate(&FZ, flush);
                if (result == Z_STREAM_ERROR) throw EStreamError("failed to compress model data");
                WriteAll(FStream, FOut.data(), FOut.size() - FZ.avail_out);
            } while (FZ.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
            AData += piece;
            ACount -= piece;
        } while (ACount > 0);
    }

    TStream& FStream;
    z_stream FZ{};
    std::vector<Bytef> FOut;
};

int DeflateLevel(TQuillonQ3DOptions AOptions) {
    if (AOptions & FastestCompression) return 1;
    if (AOptions & MaxCompression) return 9;
    return Z_DEFAULT_COMPRESSION;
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
        TDeflateSink sink(AStream, DeflateLevel(FOptions));
        if (FFormat == TQuillonQ3DFormat::BSONFormat)
            sink.Write(std::string_view(reinterpret_cast<const char*>(bson.data()), bson.size()));
        else
            WriteJSONText(document, sink, beautified);
        sink.Finish();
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
