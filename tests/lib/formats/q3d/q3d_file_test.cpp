// The .q3d container: header, payload encodings and compression, and files that must be refused.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/stream.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/q3d/q3d_loader.h"
#include "support/allocation_probe.h"
#include "support/model_tree.h"

namespace {

// A model with one mesh of one triangle, enough to carry every part of the container.
std::unique_ptr<TModelDef> SmallModel() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Model");
    auto* mesh = model->AddNewChild<TMeshDef>(model.get());
    mesh->SetId("Triangle");
    // Zero-initialised corners are enough, because only the count of three vertices matters.
    // Indices 0, 1 and 2 then name them, so the mesh has one complete triangle for the exporter to
    // write.
    const TVertexData corners[3] = {};
    mesh->AddVertices(corners, 0, 3);
    const uint32_t indices[3] = {0, 1, 2};
    mesh->AddIndices(std::span<const uint32_t>(indices), 0, 3, 0);
    return model;
}

// Writes the whole container into a memory stream, header first, and returns every byte. Tests can
// then inspect raw offsets or hand the bytes straight to Load.
std::vector<uint8_t> Save(const TModelDef& AModel, TQuillonQ3DFormat AFormat, TQuillonQ3DOptions AOptions) {
    TQuillonQ3DExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(AOptions);
    TMemoryStream stream;
    exporter.SaveToStream(AModel, stream);
    return stream.GetData();
}

// Sets the reader's document cap before reading (1 << 20 = 1048576 bytes unless given) and starts
// at APosition, so a file can sit after other data. The load path "model.q3d" is what the loaded
// model later reports as its file name.
std::unique_ptr<TModelDef> Load(std::vector<uint8_t> ABytes, int64_t AMaxDocumentSize = 1 << 20,
                                int64_t APosition = 0) {
    TQuillonLoaderQ3D loader;
    loader.SetMaxDocumentSize(AMaxDocumentSize);
    TMemoryStream stream(std::move(ABytes));
    stream.SetPosition(APosition);
    return loader.LoadModelDefFromStream(stream, TQuillonLoadOptions::ForPath("model.q3d"));
}

// Flattens a tree to a single JSON string so two trees compare with one string equality, which
// catches any field that changed on a round trip.
std::string Text(const TModelDef& AModel) {
    return JSONToText(AModel.ToJSON(), false);
}

// Builds a header by hand rather than through the exporter, so tests can write format values the
// exporter never produces. Value-initialising the struct leaves every field not set here zero,
// timestamp included.
std::vector<uint8_t> Header(int32_t AFormat, uint8_t AOptions) {
    TQuillonQ3DHeader header{};
    // Exactly 10 bytes are copied, the trailing space included, so no terminator is stored in the
    // header.
    std::memcpy(header.Exporter, "Quillon3D ", 10);
    header.Version = 4;
    header.Format = AFormat;
    header.Options = AOptions;
    std::vector<uint8_t> bytes(sizeof header);
    // The struct is copied byte for byte, so the bytes follow its in-memory layout.
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// Compresses with zlib at level 6. Window bits 15 give a zlib-wrapped stream and 15 + 16 give a
// gzip-wrapped one, so one helper builds both payload kinds the reader must accept.
std::vector<uint8_t> Deflated(std::string_view AText, int AWindowBits = 15) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus 32 bytes is room for the single Z_FINISH call below to end the stream;
    // afterwards the buffer is cut to total_out.
    std::vector<uint8_t> out(deflateBound(&z, AText.size()) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    z.avail_in = static_cast<uInt>(AText.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Payload bytes follow the header directly with no length field, so the reader has to find the
// payload's end from the stream itself.
std::vector<uint8_t> File(int32_t AFormat, uint8_t AOptions, const std::vector<uint8_t>& APayload) {
    std::vector<uint8_t> bytes = Header(AFormat, AOptions);
    bytes.insert(bytes.end(), APayload.begin(), APayload.end());
    return bytes;
}

std::vector<uint8_t> Bytes(std::string_view AText) {
    return {AText.begin(), AText.end()};
}

}  // namespace

TEST(Q3DFile, DefaultsWriteIndentedJSONTextAfterAFixedHeader) {
    const std::vector<uint8_t> bytes = Save(*SmallModel(), TQuillonQ3DFormat::JSONFormat, Beautified);
    // More than 34 bytes keeps every slice below in range: a 32-byte header, then at least the
    // payload's first two characters.
    ASSERT_GT(bytes.size(), 34u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "Quillon3D ");
    const std::vector<uint8_t> zeros{0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 12), zeros);
    // Version 4 is stored as a little-endian 32-bit integer at offset 12.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 16), (std::vector<uint8_t>{4, 0, 0, 0}));
    double timestamp;
    std::memcpy(&timestamp, bytes.data() + 16, 8);
    EXPECT_GT(timestamp, 45000.0);  // days since 1899-12-30: after 2023
    // Format 1 is JSON, the value File uses for JSON payloads in the tests below, where 0 reads as
    // BSON.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 28), (std::vector<uint8_t>{1, 0, 0, 0}));
    // The options byte holds Beautified, which is 4, and the three bytes after it are zero.
    EXPECT_EQ(bytes[28], 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 29, bytes.begin() + 32), (std::vector<uint8_t>{0, 0, 0}));
    // Indented JSON begins with a brace and a line break, which tells it apart from the compact
    // form.
    EXPECT_EQ(std::string(bytes.begin() + 32, bytes.begin() + 34), "{\n");

    // A fresh exporter's defaults equal what was set explicitly above: JSON, beautified, not
    // zipped.
    TQuillonQ3DExporter exporter;
    EXPECT_EQ(exporter.GetFormat(), TQuillonQ3DFormat::JSONFormat);
    EXPECT_TRUE(exporter.GetBeautified());
    EXPECT_FALSE(exporter.GetZipped());
}

TEST(Q3DFile, EveryFormatAndOptionReadsBackTheSameTree) {
    // Every record kind, each material kind, an orthographic camera, metadata with a tag named "Id".
    const auto model = EveryKindModelWithEveryMaterial();
    const std::string expected = Text(*model);
    // Two formats times seven option sets make fourteen round trips, and each must give back the
    // same text.
    for (TQuillonQ3DFormat format : {TQuillonQ3DFormat::BSONFormat, TQuillonQ3DFormat::JSONFormat}) {
        for (TQuillonQ3DOptions options :
             {TQuillonQ3DOptions(0), TQuillonQ3DOptions(None), TQuillonQ3DOptions(Beautified),
              TQuillonQ3DOptions(Zipped), TQuillonQ3DOptions(Zipped | Beautified),
              TQuillonQ3DOptions(Zipped | FastestCompression), TQuillonQ3DOptions(Zipped | MaxCompression)}) {
            SCOPED_TRACE("format " + std::to_string(int(format)) + ", options " + std::to_string(options));
            const std::vector<uint8_t> bytes = Save(*model, format, options);
            // The options byte is written as given, so Zipped combined with a compression level
            // survives in the header.
            EXPECT_EQ(bytes[28], options);
            const auto loaded = Load(bytes);
            // The loader sets the file name from its load options, so the original's name is
            // copied over to compare content alone.
            loaded->FFileName = model->FFileName;
            EXPECT_EQ(Text(*loaded), expected);
        }
    }
}

TEST(Q3DFile, ThePayloadFollowsTheHeaderFromTheStreamsPosition) {
    std::vector<uint8_t> bytes = Bytes("junk!");
    const std::vector<uint8_t> file = Save(*SmallModel(), TQuillonQ3DFormat::BSONFormat, Zipped);
    bytes.insert(bytes.end(), file.begin(), file.end());
    // Five junk bytes come first and reading starts at position 5, so the header is looked for at
    // the stream's current position rather than at offset 0.
    EXPECT_EQ(Load(bytes, 1 << 20, 5)->GetId(), "Model");
}

TEST(Q3DFile, GzipAndZlibPayloadsAreBothRead) {
    const std::string text = R"({"Type": "Quillon.DefTypes.TModelDef", "Id": "Packed"})";
    EXPECT_EQ(Load(File(1, Zipped, Deflated(text)))->GetId(), "Packed");
    // 15 + 16 wraps the same deflate data in gzip under the same Zipped flag, so the reader has to
    // tell the two wrappers apart by their bytes.
    EXPECT_EQ(Load(File(1, Zipped, Deflated(text, 15 + 16)))->GetId(), "Packed");
}

TEST(Q3DFile, ModelsWithoutAnIdAreNumberedPerLoad) {
    // One object has a type but no id, the other is empty; both must still load and be given a
    // numbered id.
    const auto first = Load(File(1, 0, Bytes(R"({"Type": "Quillon.DefTypes.TModelDef"})")));
    const auto second = Load(File(1, 0, Bytes(R"({})")));
    ASSERT_EQ(first->GetId().rfind("Q3DModel", 0), 0u) << first->GetId();
    // substr(8) skips the eight characters of "Q3DModel". Only the step between the two numbers is
    // checked, since earlier loads in the process may already have advanced the counter.
    const int n1 = std::stoi(first->GetId().substr(8)), n2 = std::stoi(second->GetId().substr(8));
    EXPECT_EQ(n2, n1 + 1);
    // FFileName comes from the load options' path, not from the document.
    EXPECT_EQ(first->FFileName, "model.q3d");
}

TEST(Q3DFile, DamagedFilesAreRefusedWithTheirFault) {
    const std::string text = R"({"Type": "Quillon.DefTypes.TModelDef", "Id": "M"})";
    std::vector<uint8_t> zipped = Deflated(text);
    std::vector<uint8_t> damaged = zipped;
    // Bytes 4 and 5 lie past the two-byte zlib header, inside the compressed data, so the stream
    // starts well but fails while inflating.
    damaged[4] ^= 0xFF;
    damaged[5] ^= 0x5A;
    // A single byte appended after a complete stream must be reported, not ignored.
    std::vector<uint8_t> trailing = zipped;
    trailing.push_back(0);
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message;
    } cases[] = {
        {"empty", {}, "a header of 32 bytes expected, 0 found"},
        {"short header", std::vector<uint8_t>(31, 0), "a header of 32 bytes expected, 31 found"},
        {"format 2", File(2, 0, Bytes("{}")), "invalid Q3D format set"},
        {"format -1", File(-1, 0, Bytes("{}")), "invalid Q3D format set"},
        {"empty BSON payload", File(0, 0, {}), "failed to read bson data"},
        {"JSON that does not parse", File(1, 0, Bytes("{\"Id\": ")), "failed to read json data"},
        {"JSON that is no object", File(1, 0, Bytes("[1, 2]")), "Invalid class typecast"},
        {"zipped, not zlib", File(1, Zipped, Bytes("plain text")), "failed to decompress Q3D data"},
        {"zipped, truncated", File(1, Zipped, {zipped.begin(), zipped.end() - 6}),
         "the data end before the compressed stream"},
        {"zipped, damaged", File(1, Zipped, damaged), "failed to decompress Q3D data"},
        {"zipped, bytes after the stream", File(1, Zipped, trailing), "bytes follow the end of the compressed stream"},
        {"zipped, empty", File(1, Zipped, {}), "the data end before the compressed stream"},
    };
    // Each case must throw, and its message only has to contain the expected text. The empty and
    // 31-byte cases show the header takes 32 bytes, and both 2 and -1 are refused as formats.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            Load(c.Bytes);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        // Even after a throw, no loader may stay registered as the current one for this thread.
        EXPECT_EQ(TQuillonLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
    }
}

TEST(Q3DFile, DocumentsPastTheReadersLimitAreRefusedWithoutBeingUnpacked) {
    // 16 MiB of spaces after an object: a few KB zipped.
    std::string text = R"({"Id": "Big"})";
    text.append(16 << 20, ' ');
    const std::vector<uint8_t> zipped = File(1, Zipped, Deflated(text));
    // The document is over 16 MiB, yet its compressed form stays under 200,000 bytes, so the limit
    // check below is cheap to run.
    ASSERT_LT(zipped.size(), 200'000u);
    ResetAllocationPeak();
    // The peak is reset and a baseline taken so only what the failed load allocates is measured.
    const size_t before = AllocatedBytes();
    try {
        Load(zipped, 1 << 20);
        ADD_FAILURE() << "accepted";
    } catch (const EQuillonLoaderException& e) {
        // 1048576 is the 1 << 20 limit passed to Load, quoted back in the message.
        EXPECT_NE(std::string(e.what()).find("MaxDocumentSize of 1048576 bytes"), std::string::npos) << e.what();
    }
    // Under 4 MiB of extra allocation shows inflating stopped near the 1 MiB limit rather than
    // unpacking all 16 MiB.
    EXPECT_LT(AllocationPeak() - before, size_t(4) << 20);
    // An unzipped payload of 2 << 20 characters, twice the limit, is refused as well.
    EXPECT_THROW(Load(File(1, 0, Bytes(text.substr(0, 2 << 20))), 1 << 20), EQuillonLoaderException);
    // At the limit exactly, the document is read.
    const std::string fits = R"({"Id": "Fits"})";
    // The text is 14 bytes and so is the limit, so a document exactly at the limit passes both
    // zipped and plain; only a larger one is refused.
    EXPECT_EQ(Load(File(1, Zipped, Deflated(fits)), int64_t(fits.size()))->GetId(), "Fits");
    EXPECT_EQ(Load(File(1, 0, Bytes(fits)), int64_t(fits.size()))->GetId(), "Fits");
}

TEST(Q3DFile, SavingToAFileReplacesItOnlyWhenAllIsWritten) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillon-q3d-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "model.q3d").string();
    const auto model = SmallModel();
    // A first, successful save creates the file whose size serves as the reference below.
    TQuillonQ3DExporter::SaveModelDefToFile(*model, path, TQuillonQ3DFormat::BSONFormat, Zipped);
    const auto size = std::filesystem::file_size(path);

    // An id that is not UTF-8 cannot be written: the file stays as it was, and nothing is left beside it.
    model->SetId("bad \xFF id");
    // The 0xFF byte makes the id invalid UTF-8, so writing it as JSON throws EJSONError.
    EXPECT_THROW(TQuillonQ3DExporter::SaveModelDefToFile(*model, path, TQuillonQ3DFormat::JSONFormat, 0), EJSONError);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    TQuillonLoaderQ3D loader;
    // The file still reads back as the first save, with id "Model".
    EXPECT_EQ(loader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path))->GetId(), "Model");
    std::filesystem::remove_all(dir);
}

TEST(Q3DFile, TheReaderIsRegisteredUnderItsExtensionWithoutCase) {
    // Lookup takes the extension with its dot, and upper case ".Q3D" still finds the Q3D reader.
    TQuillonLoader* reader = TQuillonLoader::GetLoaderByExtension(".Q3D");
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(dynamic_cast<TQuillonLoaderQ3D*>(reader), nullptr);
    // No reader is registered for ".obj" here.
    EXPECT_EQ(TQuillonLoader::GetLoaderByExtension(".obj"), nullptr);
}
