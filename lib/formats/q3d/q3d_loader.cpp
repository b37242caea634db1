/*
 * Reads a .q3d model from a stream. It reads the 32-byte header and checks the format field, then
 * reads the rest of the stream as the payload. If the zipped option is set, the payload is
 * inflated, and FMaxDocumentSize bounds the size of the unpacked document. The document is parsed
 * as JSON text or BSON, and a new TModelDef is filled from it. ModelCounter is the only state
 * shared across loads; it hands each model a default id.
 */
#include "lib/formats/q3d/q3d_loader.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "lib/formats/model_def.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/q3d/json_bson.h"
#include "lib/formats/q3d/q3d_exporter.h"

namespace {

// Shared by every load and atomic, so concurrent loads still get distinct default ids. It is
// incremented even when the document brings its own "Id".
std::atomic<int64_t> ModelCounter{0};

std::string SizeText(int64_t ABytes) {
    return std::to_string(ABytes) + " bytes";
}

[[noreturn]] void TooLarge(int64_t AMaxDocumentSize) {
    throw EQuillonLoaderException("Q3D document larger than the reader's MaxDocumentSize of " +
                                  SizeText(AMaxDocumentSize));
}

// The rest of the stream. A known size is checked against the limit before anything is allocated.
std::vector<uint8_t> ReadRest(TStream& AStream, int64_t ALimit, bool AIsDocument) {
    std::vector<uint8_t> bytes;
    const int64_t position = AStream.GetPosition();
    const int64_t size = AStream.GetSize();
    // This path runs only when the stream reports a consistent position and size. An uncompressed
    // document is then refused before any allocation, and a short read raises.
    if (position >= 0 && size >= position) {
        if (AIsDocument && size - position > ALimit) TooLarge(ALimit);
        bytes.resize(static_cast<size_t>(size - position));
        if (AStream.Read(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
            throw EStreamError("failed to read Q3D data - the stream ended early");
        return bytes;
    }
    // For streams without a usable size, it reads 64 KiB pieces until Read returns zero or less.
    // The limit is checked before each piece is appended.
    uint8_t buffer[1 << 16];
    for (int64_t got; (got = AStream.Read(buffer, sizeof buffer)) > 0;) {
        if (AIsDocument && static_cast<int64_t>(bytes.size()) + got > ALimit) TooLarge(ALimit);
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// zlib or gzip (told apart by their headers), growing the output only as data arrive and never past the limit.
std::vector<uint8_t> Inflate(std::span<const uint8_t> AInput, int64_t ALimit) {
    z_stream z{};
    // Adding 32 to window bits 15 makes zlib detect a zlib or gzip header by itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK) throw EQuillonLoaderException("failed to decompress Q3D data");
    // Calls inflateEnd on every exit, including the exceptions thrown below.
    struct TEnd {
        z_stream& Z;
        ~TEnd() { inflateEnd(&Z); }
    } end{z};
    std::vector<uint8_t> output;
    size_t consumed = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0) {
            // avail_in is a uInt, so input is handed over in pieces of at most 1 GiB. The next
            // piece is fed only once zlib has used up the previous one.
            const size_t piece = std::min<size_t>(AInput.size() - consumed, 1u << 30);
            z.next_in = const_cast<Bytef*>(AInput.data() + consumed);
            z.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        // Once output has reached the limit, a one-byte probe tells a stream that ends exactly at
        // the limit from one that goes on. If the probe byte gets filled, the document is too
        // large.
        if (static_cast<int64_t>(output.size()) >= ALimit) {
            // Full: one more byte of output means too large.
            Bytef probe;
            z.next_out = &probe;
            z.avail_out = 1;
            result = inflate(&z, Z_NO_FLUSH);
            if (z.avail_out == 0) TooLarge(ALimit);
        } else {
            const size_t used = output.size();
            // Doubles the buffer, at least 64 KiB at a time, but never past the limit. For
            // example, with used 0 it grows by 65536; with used 65536 and a limit of 100000 it
            // grows by min(34464, 65536) = 34464.
            const size_t grow =
                std::min<size_t>(static_cast<size_t>(ALimit) - used, std::max<size_t>(used, size_t(1) << 16));
            output.resize(used + grow);
            z.next_out = output.data() + used;
            z.avail_out = static_cast<uInt>(std::min<size_t>(grow, 1u << 30));
            result = inflate(&z, Z_NO_FLUSH);
            // Trims the buffer back to the bytes inflate actually wrote.
            output.resize(used + (std::min<size_t>(grow, 1u << 30) - z.avail_out));
        }
        if (result == Z_STREAM_END) break;
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
            throw EQuillonLoaderException(std::string("failed to decompress Q3D data - ") +
                                          (z.msg != nullptr ? z.msg : "damaged data"));
        // Z_BUF_ERROR with all input consumed means the compressed stream is truncated. With input
        // still left, the loop simply continues.
        if (result == Z_BUF_ERROR && z.avail_in == 0 && consumed == AInput.size())
            throw EQuillonLoaderException("failed to decompress Q3D data - the data end before the compressed stream");
    }
    // Reaching Z_STREAM_END with input left over is refused.
    if (z.avail_in != 0 || consumed != AInput.size())
        throw EQuillonLoaderException("failed to decompress Q3D data - bytes follow the end of the compressed stream");
    return output;
}

}  // namespace

std::unique_ptr<TModelDef> TQuillonLoaderQ3D::LoadModelDefFromStream(TStream& AStream,
                                                                     const TQuillonLoadOptions& AOptions) {
    TQuillonLoaderThreadScope current(this, AOptions);

    TQuillonQ3DHeader header{};
    const int64_t got = AStream.Read(&header, sizeof header);
    if (got != static_cast<int64_t>(sizeof header))
        throw EQuillonLoaderException("invalid Q3D file - a header of 32 bytes expected, " +
                                      std::to_string(std::max<int64_t>(got, 0)) + " found");
    // Checked before the payload is touched: nothing is unpacked for a file of no known format.
    if (header.Format != static_cast<int32_t>(TQuillonQ3DFormat::BSONFormat) &&
        header.Format != static_cast<int32_t>(TQuillonQ3DFormat::JSONFormat))
        throw EQuillonLoaderException("invalid Q3D format set");

    // A negative limit counts as 0, so any non-empty document is then too large.
    const int64_t limit = std::max<int64_t>(FMaxDocumentSize, 0);
    const bool zipped = (header.Options & Zipped) != 0;
    // Compressed bytes are read without a limit, since the limit applies to what they inflate to.
    // Only uncompressed payloads are checked here.
    std::vector<uint8_t> payload = ReadRest(AStream, limit, !zipped);
    if (zipped) payload = Inflate(payload, limit);

    TJSONValue document;
    if (header.Format == static_cast<int32_t>(TQuillonQ3DFormat::JSONFormat)) {
        try {
            document = ParseJSONText(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        } catch (const EJSONError& e) {
            throw EJSONError(std::string("failed to read json data - ") + e.what());
        }
        // A JSON document must be an object at its top level.
        if (!document.IsObject()) throw EConvertError("Invalid class typecast");
    } else {
        if (payload.empty()) throw EJSONError("failed to read bson data");
        document = ReadBSONDocument(payload);
    }
    // Frees the payload before the model tree is built, so the raw bytes and the model are not
    // both held in memory.
    payload = {};

    auto model = std::make_unique<TModelDef>();
    model->SetBitmapCache(AOptions.BitmapCache);
    model->FFileName = AOptions.FileInfo.PathOrUID;
    // This counter-based id is replaced when the document has a string "Id".
    model->SetId("Q3DModel" + std::to_string(++ModelCounter));
    if (const TJSONValue* id = document.Find("Id"); id != nullptr && id->IsString()) model->SetId(id->AsString());
    model->FromJSON(model.get(), document);
    return model;
}
