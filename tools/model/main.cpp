// quillon-model: inspects and converts the engine's model files (.q3d).
//   quillon-model info FILE
//   quillon-model convert IN OUT [--bson | --json] [--zipped] [--compact] [--fastest | --max-compression]
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/stream.h"
#include "lib/formats/assimp/assimp_loader.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/q3d/q3d_loader.h"
#include "lib/formats/texture_asset.h"

namespace {

// Running totals that Count fills in while walking the tree. Info prints them afterwards.
struct TCounts {
    int64_t Meshes = 0, Vertices = 0, Triangles = 0;
};

// A mesh def with no vertex source counts as zero vertices rather than failing.
int64_t VertexCount(const TCustomMeshDef& AMesh) {
    return AMesh.GetVertexSource() != nullptr ? AMesh.GetVertexSource()->GetLength() : 0;
}

// Whole triangles only: integer division means 7 indices give 2 triangles, and a missing index
// source gives 0.
int64_t TriangleCount(const TCustomMeshDef& AMesh) {
    return AMesh.GetIndexSource() != nullptr ? AMesh.GetIndexSource()->GetLength() / 3 : 0;
}

// Recurses depth-first over every child. Vertices and triangles are added for each mesh def, even
// one that is not counted as a mesh.
void Count(const TTransformDef& ADef, TCounts& ACounts) {
    if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(&ADef)) {
        // The model counts as a mesh only when it holds geometry of its own.
        if (dynamic_cast<const TModelDef*>(&ADef) == nullptr || VertexCount(*mesh) > 0) ++ACounts.Meshes;
        ACounts.Vertices += VertexCount(*mesh);
        ACounts.Triangles += TriangleCount(*mesh);
    }
    for (int i = 0; i < ADef.GetChildCount(); ++i) Count(*ADef.GetChild(i), ACounts);
}

// Prints one line per node, indented by two spaces per level through "%*s" with an empty string,
// then recurses with the level raised by one.
void PrintTree(const TTransformDef& ADef, int ALevel) {
    std::printf("%*s%s \"%s\"", 2 * ALevel, "", ADef.ClassName(), ADef.GetId().c_str());
    if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(&ADef)) {
        std::printf(": %lld vertices, %lld triangles", static_cast<long long>(VertexCount(*mesh)),
                    static_cast<long long>(TriangleCount(*mesh)));
        if (mesh->GetMaterial() != nullptr) std::printf(", material \"%s\"", mesh->GetMaterial()->GetId().c_str());
    }
    std::printf("\n");
    for (int i = 0; i < ADef.GetChildCount(); ++i) PrintTree(*ADef.GetChild(i), ALevel + 1);
}

// Days since 1899-12-30 as a calendar date and time.
std::string TimestampText(double ADays) {
    // The negated range test also rejects NaN, since every comparison with NaN is false.
    if (!(ADays > -1e6 && ADays < 1e7)) return "invalid";
    // Subtracting 25569 days moves the origin to the Unix epoch, and adding 0.5 rounds positive
    // values to the nearest second. For example, 25569.5 gives 43200 s, which prints as 1970-01-01
    // 12:00:00.
    const std::time_t seconds = static_cast<std::time_t>((ADays - 25569.0) * 86400.0 + 0.5);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// Joins the names of the set bits among the low five, in bit order, so 0x06 gives "Zipped,
// Beautified". Bits 5 to 7 are ignored.
std::string OptionsText(uint8_t AOptions) {
    static const char* names[] = {"None", "Zipped", "Beautified", "FastestCompression", "MaxCompression"};
    std::string text;
    for (int bit = 0; bit < 5; ++bit) {
        if ((AOptions & (1u << bit)) == 0) continue;
        if (!text.empty()) text += ", ";
        text += names[bit];
    }
    return text.empty() ? "(none)" : text;
}

// The reader registered for the file's extension: ours for .q3d, the common formats' for the rest.
std::unique_ptr<TModelDef> Load(const std::string& AFileName) {
    // The extension taken from the path picks the reader, not the file's contents.
    const TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(AFileName);
    TQuillonLoader* reader = TQuillonLoader::GetLoaderByExtension(options.FileInfo.Ext);
    // Thrown before any reading. main catches it and exits with status 1.
    if (reader == nullptr) throw EQuillonLoaderException("model format not supported: " + AFileName);
    return reader->LoadModelDefFromFile(options);
}

// Loads the whole model before printing anything, so a file that fails to load prints no partial
// report.
int Info(const std::string& AFileName) {
    const std::unique_ptr<TModelDef> model = Load(AFileName);
    TCounts counts;
    Count(*model, counts);
    std::printf("File: %s\n", AFileName.c_str());
    // The header exists only in our own files.
    if (dynamic_cast<TQuillonLoaderQ3D*>(
            TQuillonLoader::GetLoaderByExtension(TQuillonLoadOptions::ForPath(AFileName).FileInfo.Ext)) != nullptr) {
        // The header is filled by reading its raw bytes from the start of the file, in the
        // struct's own layout.
        TQuillonQ3DHeader header{};
        TFileStream stream(AFileName, TFileMode::fmOpenRead);
        stream.Read(&header, sizeof header);
        // strnlen stops at the field's size, because the name may fill the field with no
        // terminating zero. Trailing space padding is then trimmed.
        std::string exporter(header.Exporter, strnlen(header.Exporter, sizeof header.Exporter));
        while (!exporter.empty() && exporter.back() == ' ') exporter.pop_back();
        std::printf("Exporter: %s\n", exporter.c_str());
        std::printf("Version: %u\n", header.Version);
        std::printf("Written: %s\n", TimestampText(header.Timestamp).c_str());
        // Only 0 prints as BSON. Any other value prints as JSON text.
        std::printf("Format: %s\n", header.Format == 0 ? "BSON" : "JSON text");
        std::printf("Options: %s\n", OptionsText(header.Options).c_str());
    }
    std::printf("Meshes: %lld\n", static_cast<long long>(counts.Meshes));
    std::printf("Vertices: %lld\n", static_cast<long long>(counts.Vertices));
    std::printf("Triangles: %lld\n", static_cast<long long>(counts.Triangles));
    std::printf("Materials: %zu\n", model->GetMaterials().size());
    std::printf("Lights: %zu\n", model->GetLights().size());
    std::printf("Cameras: %zu\n", model->GetCameras().size());
    std::printf("Tree:\n");
    // Lights and cameras come from their own lists, so each is printed as a separate tree at level
    // 1 after the model's tree.
    PrintTree(*model, 1);
    for (const auto& light : model->GetLights()) PrintTree(*light, 1);
    for (const auto& camera : model->GetCameras()) PrintTree(*camera, 1);
    return 0;
}

// Returns the exit code it was given, so callers can write return Usage(...) directly.
int Usage(std::FILE* ATo, int AExitCode) {
    std::fprintf(ATo,
                 "usage: quillon-model info FILE\n"
                 "       quillon-model convert IN OUT [options]\n"
                 "         --bson | --json       document form (default: JSON text)\n"
                 "         --zipped              zlib-compressed payload\n"
                 "         --compact             JSON text without indentation (default: indented)\n"
                 "         --fastest | --max-compression\n"
                 "                               deflate level 1 or 9 (default: zlib's own)\n"
                 "       quillon-model --help\n");
    return AExitCode;
}

// Arguments are IN, OUT, then options. An unknown option ends the run with the usage text and
// status 2 before anything is loaded or written.
int Convert(const std::vector<std::string>& AArguments) {
    TQuillonQ3DExporter exporter;
    for (size_t i = 2; i < AArguments.size(); ++i) {
        const std::string& option = AArguments[i];
        // --fastest and --max-compression clear each other's bit, so the last one given wins.
        if (option == "--bson")
            exporter.SetFormat(TQuillonQ3DFormat::BSONFormat);
        else if (option == "--json")
            exporter.SetFormat(TQuillonQ3DFormat::JSONFormat);
        else if (option == "--zipped")
            exporter.SetZipped(true);
        else if (option == "--compact")
            exporter.SetBeautified(false);
        else if (option == "--fastest")
            exporter.SetOptions((exporter.GetOptions() | FastestCompression) & ~MaxCompression);
        else if (option == "--max-compression")
            exporter.SetOptions((exporter.GetOptions() | MaxCompression) & ~FastestCompression);
        else
            return Usage(stderr, 2);
    }
    // Indentation means nothing to BSON: its files do not claim it.
    if (exporter.GetFormat() == TQuillonQ3DFormat::BSONFormat) exporter.SetBeautified(false);
    // The output file is written before any texture images, so a failing image save still leaves
    // the model file in place.
    const std::unique_ptr<TModelDef> model = Load(AArguments[0]);
    exporter.SaveToFile(*model, AArguments[1]);
    // The textures' images beside the new file as PNG, under their assets' names, where the reader looks for them.
    const std::filesystem::path directory = std::filesystem::path(AArguments[1]).parent_path();
    for (const auto& material : model->GetMaterials())
        for (const auto& texture : material->FTextures) {
            const TQuillonTextureAsset* asset = texture != nullptr ? texture->GetAsset() : nullptr;
            if (asset == nullptr || !asset->HasImage()) continue;
            const std::string& name = asset->GetName();
            // Names that are empty, contain a path separator, or are "." or ".." are skipped, so
            // each image is written directly inside the output's directory.
            if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") continue;
            asset->GetAssetBitmapInstance()->SaveToFile((directory / name).string());
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Registration comes first so that Load finds a reader for non-.q3d extensions in both
    // commands.
    RegisterAssimpModelLoader();
    if (argc < 2) return Usage(stderr, 2);
    const std::string command = argv[1];
    // Help is accepted only as the sole argument.
    if (argc == 2 && (command == "--help" || command == "-h")) return Usage(stdout, 0);
    try {
        // A command with the wrong number of arguments falls through to the usage text with status
        // 2. The exit codes are 0 for success, 1 for a thrown error and 2 for misuse.
        if (command == "info" && argc == 3) return Info(argv[2]);
        if (command == "convert" && argc >= 4) return Convert(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon-model: %s\n", e.what());
        return 1;
    }
    return Usage(stderr, 2);
}
