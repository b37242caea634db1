// The loader's own operations: choosing a reader by extension, opening files, filling definitions from a vertex
// cache (with splitting), computing what the source lacked, and texture limits.
#include "lib/formats/q3d/loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/stream.h"
#include "lib/formats/animation_def.h"
#include "lib/formats/material_def.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/q3d/q3d_loader.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory of its own per test, removed afterwards.
class TScratchDir {
public:
    // The name joins suite, test and process id, so parallel test processes and tests within one
    // run never share a folder. Any leftover folder of the same name is cleared first.
    TScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("quillon_loader_") + info->test_suite_name() + "_" + info->name() + "_" +
                           std::to_string(::getpid());
        // Parameterised test names contain '/', which would otherwise create nested folders
        // instead of one name.
        std::replace(name.begin(), name.end(), '/', '_');
        FPath = fs::temp_directory_path() / name;
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TScratchDir() {
        std::error_code ignored;
        // Owner permissions are added back first so that remove_all can still descend if a test
        // narrowed them. Errors go to a local code so the destructor never throws.
        fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(FPath, ignored);
    }
    // Joins a file name to the folder and returns a plain string, the form the loader calls take.
    std::string operator/(const std::string& AName) const { return (FPath / AName).string(); }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// The access mode (O_RDONLY, O_RDWR ...) of this process's open descriptor of APath; -1 when none is open. The
// kernel's record of the open flags shows read-only opening also where permissions would not (as root).
int OpenAccessMode(const std::string& APath) {
    // Returns the first descriptor whose link target equals the canonical path. A failed
    // canonicalisation or directory listing leaves the loop with nothing to match, so the result
    // is -1.
    std::error_code error;
    const fs::path target = fs::canonical(APath, error);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        // Entries whose link cannot be read yield an empty path and are skipped, like descriptors
        // of other files.
        if (fs::read_symlink(entry.path(), ignored) != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        // The fdinfo "flags:" field is octal, hence base 8. Masking with O_ACCMODE drops creation
        // and status bits such as O_CLOEXEC and keeps only the read/write mode.
        for (std::string line; std::getline(info, line);)
            if (line.rfind("flags:", 0) == 0) return int(std::stol(line.substr(6), nullptr, 8) & O_ACCMODE);
    }
    return -1;
}

// A reader for a made-up format: records what it was given and answers a model named after the bytes it read.
class TFakeReader : public TQuillonLoader {
public:
    // Reports the extension and the open mode it was handed. It then reads everything from the
    // current position to the end, so the id "fake:" plus the bytes shows exactly what the stream
    // held. An empty stream gives "fake:".
    std::unique_ptr<TModelDef> LoadModelDefFromStream(TStream& AStream, const TQuillonLoadOptions& AOptions) override {
        SeenExt = AOptions.FileInfo.Ext;
        SeenAccessMode = OpenAccessMode(AOptions.FileInfo.PathOrUID);
        std::string content(static_cast<size_t>(AStream.GetSize() - AStream.GetPosition()), '\0');
        AStream.Read(content.data(), static_cast<int64_t>(content.size()));
        auto model = std::make_unique<TModelDef>();
        model->SetId("fake:" + content);
        return model;
    }
    std::string SeenExt;
    // -2 is a sentinel that no load has run, kept apart from -1, which OpenAccessMode returns when
    // no descriptor of the path is open.
    int SeenAccessMode = -2;
};

class LoaderChoice : public ::testing::Test {
protected:
    // The registry is reached through static calls and so is shared by the whole process. Each
    // test therefore registers the fake reader itself, and TearDown removes it so no later test
    // finds ".fake".
    void SetUp() override {
        FReader = std::make_shared<TFakeReader>();
        TQuillonLoader::RegisterLoader(".fake", FReader);
    }
    void TearDown() override { TQuillonLoader::UnregisterLoader(".fake"); }

    // Parent folders are created first, so paths such as "dir.v2/thing.FaKe" can be written in one
    // step.
    void Write(const std::string& APath, const std::string& AText) {
        fs::create_directories(fs::path(APath).parent_path());
        std::ofstream(APath, std::ios::binary) << AText;
    }

    std::shared_ptr<TFakeReader> FReader;
    TScratchDir FDir;
};

// Builds a model with one mesh child of three corners and one triangle (0, 1, 2). Only corners 1
// and 2 get positions; corner 0 keeps its default.
std::unique_ptr<TModelDef> OneTriangleModel(const std::string& AId) {
    auto model = std::make_unique<TModelDef>();
    model->SetId(AId);
    auto* mesh = model->AddNewChild<TMeshDef>(model.get());
    mesh->SetId("Triangle");
    TVertexData corners[3];
    corners[1].Position = {1, 0, 0};
    corners[2].Position = {0, 1, 0};
    mesh->AddVertices(corners, 0, 3);
    const uint32_t indices[3] = {0, 1, 2};
    mesh->AddIndices(std::span<const uint32_t>(indices), 0, 3, 0);
    return model;
}

TEST_F(LoaderChoice, ExtensionOfALoad) {
    struct TCase {
        std::string Path, Ext, Expected;
    } cases[] = {
        {"a/model.q3d", "", ".q3d"},     {"a/model.Q3D", "", ".q3d"},
        {"a/model.GlTf", "", ".gltf"},   {"a/model", "", ""},
        {"a.dir/model", "", ""},         {"a.dir/model.obj", "", ".obj"},
        {"a/model.q3d", ".OBJ", ".obj"}, {"a/model.q3d", "fbx", ".fbx"},
        {"a/.hidden", "", ""},           {"a/model.", "", ""},
    };
    // Each case checks GetLoadExtension against the expected result. The result is lower-cased,
    // and a leading dot is added to an option extension given without one ("fbx" becomes ".fbx").
    // A non-empty option extension replaces the path's own. A dot inside a folder name, a name
    // that is only a dot part (".hidden") and a trailing dot all give an empty extension.
    for (const TCase& c : cases) {
        TQuillonLoadOptions options;
        options.FileInfo.PathOrUID = c.Path;
        options.FileInfo.Ext = c.Ext;
        EXPECT_EQ(TQuillonLoader::GetLoadExtension(options), c.Expected) << c.Path << " / " << c.Ext;
    }
}

TEST_F(LoaderChoice, FilesGoToTheReaderOfTheirExtension) {
    const std::string q3d = FDir / "model.q3d";
    const std::string upper = FDir / "MODEL.Q3D";
    TQuillonQ3DExporter().SaveToFile(*OneTriangleModel("Saved"), q3d);
    // The upper-case copy has the same bytes, so reaching "Saved" through it proves that the
    // choice of reader ignores case.
    fs::copy_file(q3d, upper);
    const std::string fake = FDir / "dir.v2/thing.FaKe";
    Write(fake, "payload");

    EXPECT_EQ(TQuillonLoader::LoadUndefinedModelDefFromFile(q3d)->GetId(), "Saved");
    EXPECT_EQ(TQuillonLoader::LoadUndefinedModelDefFromFile(upper)->GetId(), "Saved");
    EXPECT_EQ(TQuillonLoader::LoadUndefinedModelDefFromFile(fake)->GetId(), "fake:payload");
    EXPECT_EQ(FReader->SeenExt, ".fake");  // the reader's copy of the options names the extension

    // The options' extension wins over the path's.
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(FDir / "payload.bin");
    // The path ends in ".bin", which has no reader. Only the option's ".FAKE", lower-cased, can
    // route this file to the fake reader.
    options.FileInfo.Ext = ".FAKE";
    Write(options.FileInfo.PathOrUID, "bin");
    EXPECT_EQ(TQuillonLoader::LoadUndefinedModelDefFromFile(options)->GetId(), "fake:bin");
}

TEST_F(LoaderChoice, NoReaderNamesThePath) {
    // A dot in a folder name is no extension: "q3d.dir/model" must not reach the .q3d reader.
    for (const std::string& path : {FDir / "model.unknown", FDir / "model", FDir / "q3d.dir/model"}) {
        Write(path, "x");
        // Each path has a file on disk, so the failure comes from the missing reader and not from
        // opening. The file-based message is the bare prefix plus the path.
        try {
            TQuillonLoader::LoadUndefinedModelDefFromFile(path);
            ADD_FAILURE() << path;
        } catch (const EQuillonLoaderException& e) {
            EXPECT_EQ(std::string(e.what()), "model format not supported: " + path);
        }
    }
    // The stream variant adds a hint naming a loader unit built from the extension with its case
    // as given ("Abc" becomes "abc" only in the unit name). The empty stream is never read.
    TMemoryStream stream;
    try {
        TQuillonLoader::LoadUndefinedModelDefFromStream(stream, TQuillonLoadOptions::ForPath("in/model.Abc"));
        ADD_FAILURE();
    } catch (const EQuillonLoaderException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "model format not supported: in/model.Abc - check if unit is included \"Quillon.abc.Loader");
    }
}

TEST_F(LoaderChoice, StreamsGoToTheReaderOfTheirExtension) {
    // Reading starts at position 0, so the reader consumes both bytes and names the model
    // "fake:ab".
    TMemoryStream stream(std::vector<uint8_t>{'a', 'b'});
    auto model = TQuillonLoader::LoadUndefinedModelDefFromStream(stream, TQuillonLoadOptions::ForPath("x.Fake"));
    EXPECT_EQ(model->GetId(), "fake:ab");
    EXPECT_EQ(FReader->SeenExt, ".fake");
}

TEST_F(LoaderChoice, OpenFormats) {
    // A download hands the reader an empty stream: it fetches the content itself, no local file is opened.
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath("https://example.invalid/m.fake");
    // This holds both through the static entry point and through the reader's own
    // LoadModelDefFromFile.
    options.FileInfo.OpenFormat = TQuillonFileOpenFormat::fofDownload;
    EXPECT_EQ(TQuillonLoader::LoadUndefinedModelDefFromFile(options)->GetId(), "fake:");
    EXPECT_EQ(FReader->LoadModelDefFromFile(options)->GetId(), "fake:");

    // 7 is cast into the enum only as a value outside the formats the loader handles. Each entry
    // point must then throw with its own class-and-method prefix.
    options.FileInfo.OpenFormat = static_cast<TQuillonFileOpenFormat>(7);
    struct TCase {
        std::function<void()> Load;
        const char* Message;
    } cases[] = {
        {[&] { TQuillonLoader::LoadUndefinedModelDefFromFile(options); },
         "TQuillonLoader.LoadUndefinedModelDefFromFile : open format not supported"},
        {[&] { FReader->LoadModelDefFromFile(options); },
         "TQuillonLoader.LoadModelDefFromFile : open format not supported"},
    };
    for (const TCase& c : cases) {
        try {
            c.Load();
            ADD_FAILURE() << c.Message;
        } catch (const EQuillonLoaderException& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST_F(LoaderChoice, ReadOnlyFileLoads) {
    const std::string path = FDir / "locked.q3d";
    TQuillonQ3DExporter().SaveToFile(*OneTriangleModel("Locked"), path);
    // As root, permission bits do not stop a write open. Read permission alone therefore proves
    // nothing there, which is why the fake reader's check below inspects the descriptor's mode
    // instead.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(TQuillonLoader::LoadUndefinedModelDefFromFile(path)->GetId(), "Locked");
    TQuillonLoaderQ3D reader;
    EXPECT_EQ(reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path))->GetId(), "Locked");

    // The reader sees the file open for reading only.
    const std::string fake = FDir / "locked.fake";
    Write(fake, "x");
    // The fake reader calls OpenAccessMode while the loader still holds the file open, so the mode
    // it records is that of the loader's own descriptor.
    TQuillonLoader::LoadUndefinedModelDefFromFile(fake);
    EXPECT_EQ(FReader->SeenAccessMode, O_RDONLY);
    // Resetting to the sentinel means the next check cannot pass on the value left by the previous
    // load.
    FReader->SeenAccessMode = -2;
    FReader->LoadModelDefFromFile(TQuillonLoadOptions::ForPath(fake));
    EXPECT_EQ(FReader->SeenAccessMode, O_RDONLY);
}

TEST_F(LoaderChoice, AnimationsByExtension) {
    const std::string path = FDir / "walk.fake";
    Write(path, "x");
    // The base reader reads no animations; an unknown extension names the file.
    EXPECT_THROW(TQuillonLoader::LoadUndefinedAnimationDefFromFile(nullptr, path), EQuillonLoaderException);
    // ".none" has no registered reader, so the file-based animation path reports the unsupported
    // format with the full path and no hint. ".fake" did have a reader, but it threw anyway.
    try {
        TQuillonLoader::LoadUndefinedAnimationDefFromFile(nullptr, FDir / "walk.none");
        ADD_FAILURE();
    } catch (const EQuillonLoaderException& e) {
        EXPECT_EQ(std::string(e.what()), "model format not supported: " + FDir / "walk.none");
    }
    // The stream form takes a bare name. Like the model stream loader, it appends the hint naming
    // the "anim" loader unit.
    TMemoryStream stream;
    try {
        TQuillonLoader::LoadUndefinedAnimationDefFromStream(nullptr, stream, "walk.anim");
        ADD_FAILURE();
    } catch (const EQuillonLoaderException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "model format not supported: walk.anim - check if unit is included \"Quillon.anim.Loader");
    }
}

// --- geometry from a vertex cache ---

// Restores the reader-wide splitting switch.
class LoaderMeshData : public ::testing::Test {
protected:
    // The splitting switch and limit are set through static calls and so persist across tests.
    // Resetting to off with limit 0 after each test keeps a test's limit from leaking into the
    // next.
    void TearDown() override { TQuillonLoader::SetMeshSplitting(false, 0); }
};

// A strip of 1000 triangles over a 501 x 2 grid: every inner vertex is shared by up to six triangles, and the
// last triangles reuse vertices of the first, so a vertex range per sub-mesh would miss.
void FillStrip(TVertexCache& ACache) {
    auto& vertices = ACache.GetVertices();
    auto& triangles = ACache.GetIndices();
    for (int i = 0; i < 501; ++i)
        for (int row = 0; row < 2; ++row) {
            TVertexData v;
            v.Position = {float(i), float(row), 0};
            vertices.push_back(v);
        }
    // The strip has 501 * 2 = 1002 vertices and 2 triangles per column pair, 1000 in all. The swap
    // then exchanges triangle i for i = 0, 4, ... 996 with triangle 999 - i, which is always 3 mod
    // 4. Since no swapped-in index is ever a later i, each pair is exchanged exactly once: 0 with
    // 999, 4 with 995, and so on.
    for (uint32_t i = 0; i < 500; ++i) {
        const uint32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        triangles.push_back({a, c, b});
        triangles.push_back({b, c, d});
    }
    // Interleave far-apart triangles so each sub-mesh draws vertices from all over the list.
    for (size_t i = 0; i + 1 < triangles.size(); i += 4) std::swap(triangles[i], triangles[triangles.size() - 1 - i]);
}

using TCorner = std::array<float, 3>;
using TTriangle = std::array<TCorner, 3>;

// The triangles of one mesh definition by their corner positions; indices checked against the vertices.
void CollectTriangles(const TMeshDef& AMesh, std::vector<TTriangle>& ATriangles) {
    // The ASSERTs only return from this helper. Callers check HasFatalFailure afterwards to stop
    // before comparing partial results.
    const TVertexBuffer* vertices = AMesh.GetVertexSource();
    const TIndexBuffer* indices = AMesh.GetIndexSource();
    ASSERT_TRUE(vertices && indices);
    ASSERT_EQ(indices->GetLength() % 3, 0);
    // Each group of three indices is one triangle, so after the length check i steps by 3.
    for (int i = 0; i < indices->GetLength(); i += 3) {
        TTriangle triangle;
        for (int c = 0; c < 3; ++c) {
            const uint32_t index = indices->GetIndices(i + c);
            // An index at or past the vertex count would read outside the buffer, so it is
            // rejected before GetVertices is called.
            ASSERT_LT(index, uint32_t(vertices->GetLength())) << AMesh.GetId();
            const TPoint3D p = vertices->GetVertices(int(index));
            triangle[size_t(c)] = {p.X, p.Y, p.Z};
        }
        ATriangles.push_back(triangle);
    }
}

// The expected triangles are read back from the cache after loading. The comparison therefore
// relies on LoadDefFromData leaving the cache's vertices and triangles in place.
std::vector<TTriangle> SourceTriangles(TVertexCache& ACache) {
    std::vector<TTriangle> result;
    for (const TTriangleIndex& t : ACache.GetIndices()) {
        TTriangle triangle;
        for (size_t c = 0; c < 3; ++c) {
            const TPoint3D p = ACache.GetVertices()[t[c]].Position;
            triangle[c] = {p.X, p.Y, p.Z};
        }
        result.push_back(triangle);
    }
    return result;
}

TEST_F(LoaderMeshData, SplittingKeepsEveryTriangle) {
    // Max is a vertex limit per sub-mesh, and each triangle may need three vertices, so at most
    // Max / 3 triangles fit in one mesh. With 100 that is 33 triangles, giving ceil(1000 / 33) =
    // 31 meshes. 2997 gives 999 triangles and 2 meshes. 3000 holds all 1000, so there is no split.
    // A limit of 0 or 2 cannot fit one triangle, so there is no split either. A limit of 3 gives
    // one triangle per mesh.
    struct TCase {
        bool Enabled;
        int Max;
        int ExpectedMeshes;  // 0: the definition itself holds the geometry
        int PerMesh;
    } cases[] = {
        {false, 100, 0, 1000}, {true, 0, 0, 1000},    {true, 2, 0, 1000},   {true, 3, 1000, 1},
        {true, 100, 31, 33},   {true, 3000, 0, 1000}, {true, 2997, 2, 999},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("enabled " + std::to_string(c.Enabled) + ", max " + std::to_string(c.Max));
        TQuillonLoader::SetMeshSplitting(c.Enabled, c.Max);
        TVertexCache cache;
        FillStrip(cache);
        TMeshDef def;
        def.SetId("Strip");
        // The definition either keeps the geometry itself or receives sub-meshes as children.
        // Which one depends on the reader-wide switch set just above.
        TQuillonLoader::LoadDefFromData(&def, &cache);

        std::vector<TTriangle> got;
        if (c.ExpectedMeshes == 0) {
            EXPECT_EQ(def.GetChildCount(), 0);
            CollectTriangles(def, got);
        } else {
            // A split parent may have no vertex buffer at all, or an empty one. Either counts as
            // holding no geometry of its own.
            EXPECT_FALSE(def.GetVertexSource() && def.GetVertexSource()->GetLength() > 0);
            ASSERT_EQ(def.GetChildCount(), c.ExpectedMeshes);
            for (int k = 0; k < def.GetChildCount(); ++k) {
                auto* sub = dynamic_cast<TMeshDef*>(def.GetChild(k));
                ASSERT_NE(sub, nullptr);
                EXPECT_EQ(sub->GetId(), "Strip_" + std::to_string(k));
                // Sub-meshes are named after the parent with a zero-based suffix, in child order.
                const int triangles = sub->GetIndexSource()->GetLength() / 3;
                EXPECT_LE(triangles, c.PerMesh);
                // Just the vertices its triangles use.
                EXPECT_LE(sub->GetVertexSource()->GetLength(), 3 * triangles);
                // The floor of 3 covers the no-split cases, where Max can be below one triangle.
                // In the split cases this holds each sub-mesh to the configured limit.
                EXPECT_LE(sub->GetVertexSource()->GetLength(), std::max(c.Max, 3));
                CollectTriangles(*sub, got);
            }
        }
        // A fatal ASSERT inside CollectTriangles or on the child count leaves got incomplete.
        // Comparing it would only add noise.
        if (HasFatalFailure()) return;
        std::vector<TTriangle> expected = SourceTriangles(cache);
        // Splitting may reorder triangles across and within sub-meshes, so both lists are sorted.
        // They are then compared as multisets of corner positions.
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }
}

// A 4 x 3 grid whose last column repeats the first under indices of its own, filled into two caches: one as records,
// one as shared-index vertices, the same triangles over both.
void FillGridBothWays(TVertexCache& ARecords, TVertexCache& AShared) {
    // Each of the 12 grid points stores position, normal and two texture coordinates. Column x % 3
    // makes x = 3 repeat x = 0's values under indices 3, 7 and 11.
    std::vector<float> positions, normals, uv;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const int column = x % 3;
            positions.insert(positions.end(), {float(column), float(y), float(column * y)});
            normals.insert(normals.end(), {0, 0, -1});
            uv.insert(uv.end(), {column / 2.0f, y / 2.0f});
        }
    const TSharedIndexLayout layout{.Normals = true, .TexCoords = 1};
    std::vector<uint32_t> corners;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            // Each of the 2 x 3 cells yields two triangles, (a, d, b) and (a, c, d). That is 36
            // corners and 12 triangles over the 4-wide index space.
            const uint32_t a = y * 4 + x, b = a + 1, c = a + 4, d = c + 1;
            corners.insert(corners.end(), {a, d, b, a, c, d});
        }
    // Both caches get identical sources and flags, so any difference in the results comes only
    // from how their vertices were added.
    for (TVertexCache* cache : {&ARecords, &AShared}) {
        cache->SetPositionSource(positions);
        cache->SetNormalSource(normals);
        cache->SetTextureSource(0, uv, false);
        cache->FNormalsAvailable = cache->FTexCoordsAvailable = true;
    }
    std::vector<uint32_t> records, shared(corners.size());
    // Records are added one corner at a time, with position, normal and texture all using the
    // corner's own index. AddVertex returns the index the cache gives that record.
    for (uint32_t corner : corners) {
        TVertexID id;
        id.Position = id.Normal = int32_t(corner);
        id.Textures.Count = 1;
        id.Textures.Indices[0] = int32_t(corner);
        records.push_back(ARecords.AddVertex(id, ARecords.GetVertices()));
    }
    // The shared route takes all corners at once under the layout. It writes each corner's
    // resulting vertex index into the pre-sized shared vector.
    AShared.AddSharedVertices(layout, corners, shared);
    // Triples of returned indices become triangles in the same order in both caches. Equal index
    // buffers then mean equal vertex numbering.
    for (size_t t = 0; t < corners.size(); t += 3) {
        ARecords.GetIndices().push_back({records[t], records[t + 1], records[t + 2]});
        AShared.GetIndices().push_back({shared[t], shared[t + 1], shared[t + 2]});
    }
}

void ExpectSameBuffers(const TMeshDef& AGot, const TMeshDef& AExpected) {
    const TVertexBuffer &got = *AGot.GetVertexSource(), &expected = *AExpected.GetVertexSource();
    EXPECT_EQ(got.GetFormat(), expected.GetFormat()) << AGot.GetId();
    // Sizes must match before memcmp so it never reads past the shorter buffer. The format check
    // ensures the bytes are laid out alike.
    ASSERT_EQ(got.GetSize(), expected.GetSize()) << AGot.GetId();
    EXPECT_EQ(std::memcmp(got.GetBuffer(), expected.GetBuffer(), got.GetSize()), 0) << AGot.GetId();
    EXPECT_EQ(AGot.GetIndexSource()->ToVector(), AExpected.GetIndexSource()->ToVector()) << AGot.GetId();
}

TEST_F(LoaderMeshData, SharedVerticesMakeTheDefinitionRecordsMake) {
    // With a limit of 9 vertices, each sub-mesh takes 3 triangles, so the 12 triangles make 4
    // sub-meshes.
    for (const int max : {0, 9}) {  // whole, and sub-meshes of 3 triangles
        SCOPED_TRACE("max " + std::to_string(max));
        TQuillonLoader::SetMeshSplitting(max > 0, max);
        TVertexCache records, shared;
        FillGridBothWays(records, shared);
        // Of the 12 grid points only 9 are distinct: the 3 copies in the last column merge with
        // the first. Both routes must arrive at 9 vertices.
        EXPECT_EQ(shared.GetSharedVertices().size(), 9u);  // the repeated column joined
        ASSERT_EQ(records.GetVertices().size(), 9u);
        TMeshDef expected, got;
        expected.SetId("Grid");
        got.SetId("Grid");
        // The records cache serves as the reference. Any byte of difference in the shared cache's
        // buffers, with or without splitting, fails ExpectSameBuffers.
        TQuillonLoader::LoadDefFromData(&expected, &records);
        TQuillonLoader::LoadDefFromData(&got, &shared);
        ASSERT_EQ(got.GetChildCount(), expected.GetChildCount());
        EXPECT_EQ(got.GetChildCount(), max > 0 ? 4 : 0);
        if (max == 0) ExpectSameBuffers(got, expected);
        for (int k = 0; k < got.GetChildCount(); ++k)
            ExpectSameBuffers(*static_cast<TMeshDef*>(got.GetChild(k)), *static_cast<TMeshDef*>(expected.GetChild(k)));
        // The tangents were computed from the coordinates.
        const TMeshDef& whole = max > 0 ? *static_cast<TMeshDef*>(got.GetChild(0)) : got;
        // The source supplied normals and coordinates but no tangents. A non-zero tangent on the
        // first vertex shows they were derived.
        EXPECT_NE(whole.GetVertexSource()->GetTangents(0), TPoint3D::Zero);
    }
}

// A cache whose hooks report what the loader did with them, and fail on request.
class TRecordingCache : public TVertexCache {
public:
    // Every default-material request gets the same member material. Each sub-mesh's material
    // reference can then be checked by address.
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return &Material; }
    void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh) override {
        // The count is increased before the comparison. FailAt is 3 here, so the third sub-mesh,
        // zero-based "_2", throws. The default of -1 is never reached because the count starts at
        // 0 and only rises.
        if (++SubMeshes == FailAt) throw EArgumentException("hook refused " + ASubMesh->GetId());
        EXPECT_EQ(ASubMesh->GetOwner(), AMesh);
    }
    // It only counts the calls and then delegates, so the references are still built by the base
    // cache.
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override {
        ++MaterialRefs;
        return TVertexCache::DoOnCreateMaterialRef(AMesh, AMaterial);
    }
    TMaterialDef Material;
    int SubMeshes = 0;
    int MaterialRefs = 0;
    int FailAt = -1;
};

TEST_F(LoaderMeshData, SubMeshesAreAnnouncedAndGetTheMaterial) {
    TQuillonLoader::SetMeshSplitting(true, 900);  // 300 triangles a mesh: 4 meshes
    TRecordingCache cache;
    FillStrip(cache);
    TMeshDef def;
    def.SetId("M");
    TQuillonLoader::LoadDefFromData(&def, &cache);
    // 1000 triangles at 300 per mesh need 4 meshes. Each is announced once to the hook and gets
    // one material reference.
    ASSERT_EQ(def.GetChildCount(), 4);
    EXPECT_EQ(cache.SubMeshes, 4);
    EXPECT_EQ(cache.MaterialRefs, 4);
    for (int k = 0; k < 4; ++k) {
        auto* sub = static_cast<TMeshDef*>(def.GetChild(k));
        ASSERT_NE(sub->GetMaterial(), nullptr);
        // GetMaterial on the reference must lead back to the hook's material and not to a fresh
        // default.
        EXPECT_EQ(sub->GetMaterial()->GetMaterial(), &cache.Material);
    }
}

TEST_F(LoaderMeshData, AFailedSplitLeavesNoSubMeshes) {
    TQuillonLoader::SetMeshSplitting(true, 900);
    TRecordingCache cache;
    cache.FailAt = 3;
    FillStrip(cache);
    TMeshDef def;
    def.SetId("M");
    try {
        TQuillonLoader::LoadDefFromData(&def, &cache);
        ADD_FAILURE();
    } catch (const EQuillonLoaderException& e) {
        // The hook's EArgumentException reaches the caller as the loader's own exception, with the
        // hook's text after the fixed prefix.
        EXPECT_EQ(std::string(e.what()), "failed to split up mesh into multiple meshes - hook refused M_2");
    }
    // Sub-meshes created before the failing one must not stay attached to the definition.
    EXPECT_EQ(def.GetChildCount(), 0);
}

TEST_F(LoaderMeshData, BadIndicesAndEmptyInput) {
    TVertexCache cache;
    std::vector<TVertexData> vertices(3);
    // Index 3 is out of range for 3 vertices (0 to 2). The point index 7 below is likewise out of
    // range.
    std::vector<TTriangleIndex> triangles = {{0, 1, 3}};
    TMeshDef def;
    EXPECT_THROW(TQuillonLoader::LoadDefFromData(&def, &cache, vertices, triangles), EQuillonLoaderException);
    std::vector<uint32_t> points = {0, 7};
    EXPECT_THROW(TQuillonLoader::LoadDefFromData(&def, &cache, vertices, points), EQuillonLoaderException);
    // After both rejected loads, the definition has a vertex buffer but an empty one.
    EXPECT_EQ(def.GetVertexSource()->GetLength(), 0);

    // Nothing without definition, cache or vertices.
    std::vector<TVertexData> none;
    std::vector<TTriangleIndex> noTriangles;
    // An empty vertex list, a null definition and a null cache each return without throwing. The
    // definition stays empty.
    TQuillonLoader::LoadDefFromData(&def, &cache, none, noTriangles);
    TQuillonLoader::LoadDefFromData(nullptr, &cache, vertices, noTriangles);
    TQuillonLoader::LoadDefFromData(&def, nullptr, vertices, noTriangles);
    EXPECT_EQ(def.GetVertexSource()->GetLength(), 0);
}

TEST_F(LoaderMeshData, PointsKeepTheirIndices) {
    TVertexCache cache;
    for (int i = 0; i < 4; ++i) cache.AddPositionSource(float(i), 0, 0);
    // Each of the 4 positions becomes one point. The cache is then marked as holding point indices
    // rather than triangles.
    cache.AddPoints(0, cache.GetVertices(), cache.GetPointIndices());
    cache.SetIndexKind(TCacheIndexKind::ikPointIndex);
    // A limit of 3 would split triangles into one per mesh. Points are expected to stay in one
    // definition regardless, with indices 0 to 3 in order.
    TQuillonLoader::SetMeshSplitting(true, 3);
    TMeshDef def;
    TQuillonLoader::LoadDefFromData(&def, &cache);
    EXPECT_EQ(def.GetChildCount(), 0);
    ASSERT_NE(def.GetIndexSource(), nullptr);
    ASSERT_EQ(def.GetIndexSource()->GetLength(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(def.GetIndexSource()->GetIndices(i), uint32_t(i));
}

// Two triangles of a quad whose source had positions only.
void FillQuadWithoutExtras(TVertexCache& ACache) {
    // Only positions are given, and the fourth corner is raised to z 0.5 so the two triangles are
    // not coplanar.
    for (const TPoint3D& p : {TPoint3D{0, 0, 0}, TPoint3D{1, 0, 0}, TPoint3D{0, 1, 0}, TPoint3D{1, 1, 0.5f}})
        ACache.AddPositionSource(p);
    // The corner ids set only a position index, so no normal or texture index is available to the
    // triangles.
    auto corner = [](int APosition) {
        TVertexID id;
        id.Position = APosition;
        return id;
    };
    ACache.AddTriangle(0, {corner(0), corner(1), corner(2)}, ACache.GetVertices(), ACache.GetIndices(),
                       TVertexOrder::CW);
    ACache.AddTriangle(3, {corner(2), corner(1), corner(3)}, ACache.GetVertices(), ACache.GetIndices(),
                       TVertexOrder::CW);
}

TEST_F(LoaderMeshData, WhatTheSourceLackedIsComputed) {
    // The definition's transform (a node's placement) must not move the centre the coordinates are mapped around.
    for (const TMatrix3D& transform : {TMatrix3D::Identity, TMatrix3D::CreateTranslation({1000, 0, 0})}) {
        // Each pass is labelled with the matrix's m41 entry.
        SCOPED_TRACE(transform.m41);
        TVertexCache cache;
        FillQuadWithoutExtras(cache);
        TMeshDef def;
        def.SetTransform(transform);
        // No availability flag is set on this cache, so normals, tangents, binormals and texture
        // coordinates must all be produced by the loader.
        TQuillonLoader::LoadDefFromData(&def, &cache);
        const TVertexBuffer* v = def.GetVertexSource();
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(v->GetFormat().Contains(TVertexFormat::TexCoord0));
        // The starts are set so that any real coordinate in the range 0 to 1 replaces them.
        float minU = 1, maxU = 0, minV = 1, maxV = 0;
        for (int i = 0; i < v->GetLength(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(v->GetNormals(i).Length(), 1.0f, 1e-4f);
            EXPECT_GT(v->GetTangents(i).Length(), 1e-3f);
            EXPECT_LT(v->GetTangents(i).Length(), 100.0f);
            EXPECT_GT(v->GetBiNormals(i).Length(), 1e-3f);
            minU = std::min(minU, v->GetTexCoord0(i).X);
            maxU = std::max(maxU, v->GetTexCoord0(i).X);
            minV = std::min(minV, v->GetTexCoord0(i).Y);
            maxV = std::max(maxV, v->GetTexCoord0(i).Y);
        }
        // The corners spread over the texture rather than crowding one spot.
        EXPECT_GT(maxU - minU, 0.2f);
        EXPECT_GT(maxV - minV, 0.2f);
    }
}

TEST_F(LoaderMeshData, WhatTheSourceHadIsKept) {
    TVertexCache cache;
    FillQuadWithoutExtras(cache);
    for (TVertexData& vertex : cache.GetVertices()) {
        vertex.Normal = {0, 0, 1};  // deliberately not what the faces say
        vertex.Tangent = {0, 0, 7};
        vertex.TexCoords.push_back({0.25f, 0.75f});
    }
    // With all three flags set, the loader must copy the given values unchanged. That includes the
    // tangent of length 7 and normals that disagree with the faces.
    cache.FNormalsAvailable = cache.FTangentsAvailable = cache.FTexCoordsAvailable = true;
    TMeshDef def;
    TQuillonLoader::LoadDefFromData(&def, &cache);
    const TVertexBuffer* v = def.GetVertexSource();
    for (int i = 0; i < v->GetLength(); ++i) {
        EXPECT_EQ(v->GetNormals(i), (TPoint3D{0, 0, 1}));
        EXPECT_EQ(v->GetTangents(i), (TPoint3D{0, 0, 7}));
        EXPECT_EQ(v->GetTexCoord0(i), (TPointF{0.25f, 0.75f}));
    }
}

// --- texture limits ---

TEST(LoaderTextureLimits, FitsBothSides) {
    // Both sides are scaled by the same factor, chosen so that each limited side fits, and a limit
    // of 0 leaves its side unbounded. For 3000 x 1500 at 2000 x 600 the factor is min(2000 / 3000,
    // 600 / 1500) = 0.4, giving 1200 x 600. 500 x 3000 at 1024 gives 500 * 1024 / 3000, about
    // 170.7, which the expected result takes as 170. 5000 x 2 gives 0.41, kept at 1 pixel. With 0
    // x 1024, 4000 x 2000 scales by 0.512 to 2048 x 1024.
    struct TCase {
        int W, H, LimitW, LimitH;
        bool Changed;
        int NewW, NewH;
    } cases[] = {
        {4000, 2000, 1024, 1024, true, 1024, 512}, {500, 3000, 1024, 1024, true, 170, 1024},
        {800, 600, 1024, 1024, false, 800, 600},   {2000, 4000, 1024, 1024, true, 512, 1024},
        {5000, 2, 1024, 1024, true, 1024, 1},      {2, 5000, 1024, 1024, true, 1, 1024},
        {3000, 1500, 1000, 600, true, 1000, 500},  {3000, 1500, 2000, 600, true, 1200, 600},
        {4000, 2000, 0, 1024, true, 2048, 1024},   {4000, 2000, 1024, 0, true, 1024, 512},
        {4000, 2000, 0, 0, false, 4000, 2000},     {1024, 1024, 1024, 1024, false, 1024, 1024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) + " at " + std::to_string(c.LimitW) + ", " +
                     std::to_string(c.LimitH));
        TBitmap bitmap(c.W, c.H);
        // The return value reports whether the bitmap was resized. An image already within its
        // limits, or one with both limits 0, stays as it is.
        EXPECT_EQ(TQuillonLoader::LimitTextureSize(bitmap, {c.LimitW, c.LimitH}), c.Changed);
        EXPECT_EQ(bitmap.GetWidth(), c.NewW);
        EXPECT_EQ(bitmap.GetHeight(), c.NewH);
    }
}

TEST(LoaderTextureLimits, ShrinkingAveragesTheArea) {
    // Left half red, right half blue, with a transparent column whose colour must not bleed in.
    TBitmap bitmap(8, 2);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    // The left half (x 0 to 3) is opaque red and the right half opaque blue. Both pixels of column
    // 3 are then replaced by fully transparent green.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) data.SetPixel(x, y, x < 4 ? 0xFFFF0000 : 0xFF0000FF);
    data.SetPixel(3, 0, 0x0000FF00);
    data.SetPixel(3, 1, 0x0000FF00);
    bitmap.Unmap(data);
    // A width limit of 2 with no height limit scales 8 x 2 by 0.25, giving 2 x 1. Each result
    // pixel then covers a 4 x 2 block.
    ASSERT_TRUE(TQuillonLoader::LimitTextureSize(bitmap, {2, 0}));
    ASSERT_EQ(bitmap.GetWidth(), 2);
    ASSERT_EQ(bitmap.GetHeight(), 1);
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    // The left block has 6 opaque red and 2 transparent pixels. Alpha averages to 6 * 255 / 8,
    // about 191 (0xBF). The colour, weighted by alpha, stays pure red.
    EXPECT_EQ(data.GetPixel(0, 0), 0xBFFF0000u);  // three opaque red of four, no green
    EXPECT_EQ(data.GetPixel(1, 0), 0xFF0000FFu);
    bitmap.Unmap(data);
}

// The file format follows from the name given, as the tests below use ".png", ".jpg" and ".bmp"
// names.
void SavePicture(const std::string& APath, int AWidth, int AHeight) {
    TBitmap bitmap(AWidth, AHeight);
    bitmap.Clear(0xFF336699);
    bitmap.SaveToFile(APath);
}

TSize PictureSize(const std::string& APath) {
    TBitmap bitmap;
    bitmap.LoadFromFile(APath);
    return {bitmap.GetWidth(), bitmap.GetHeight()};
}

// 64 x 32 limited to 16 x 16 scales by 0.25 to 16 x 8. The 8 x 8 picture already fits.
TEST(LoaderTextureLimits, FilesAreRewrittenOnlyWhenTheyChange) {
    TScratchDir dir;
    SavePicture(dir / "big.png", 64, 32);
    SavePicture(dir / "small.png", 8, 8);
    // The write time is taken before the calls. An unchanged value then shows that the small file
    // was never rewritten.
    const auto before = fs::last_write_time(dir / "small.png");
    EXPECT_TRUE(TQuillonLoader::LimitTextureSize(dir / "big.png", {16, 16}));
    EXPECT_FALSE(TQuillonLoader::LimitTextureSize(dir / "small.png", {16, 16}));
    EXPECT_EQ(PictureSize(dir / "big.png"), (TSize{16, 8}));
    EXPECT_EQ(fs::last_write_time(dir / "small.png"), before);
    // Nothing is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(LoaderTextureLimits, AFailedRewriteKeepsTheOldFile) {
    TScratchDir dir;
    const std::string path = dir / "wall.png";
    SavePicture(path, 64, 32);
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into a string so that, after the failed call, the bytes themselves
    // can be compared.
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary file's place is taken by a directory, so the new image cannot be written (also as root).
    fs::create_directory(path + ".tmp");
    // The image is shrunk first and then written to "wall.png.tmp". That name is a directory, so
    // the write fails and the error surfaces as EStreamError before the original is touched.
    EXPECT_THROW(TQuillonLoader::LimitTextureSize(path, {16, 16}), EStreamError);
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), original);
    // The blocking directory is neither removed nor replaced by the failed attempt.
    EXPECT_TRUE(fs::is_directory(path + ".tmp"));

    // A type the codecs can read but not write is refused rather than rewritten as PNG under its old name.
    const std::string other = dir / "wall.tga";
    // The copy holds the same PNG bytes under a ".tga" name, so reading succeeds. Writing, chosen
    // by that name, does not.
    fs::copy_file(path, other);
    EXPECT_THROW(TQuillonLoader::LimitTextureSize(other, {16, 16}), EInvalidImage);
    EXPECT_EQ(PictureSize(other), (TSize{64, 32}));
    EXPECT_FALSE(TQuillonLoader::LimitTextureSize(other, {100, 100}));  // nothing to write: no fault
}

TEST(LoaderTextureLimits, DirectoryTakesPicturesOfAnyCase) {
    TScratchDir dir;
    // "e.bmp.png" is judged by its last extension only. Upper-case ".PNG" and ".JPEG" must be
    // picked up like the lower-case names.
    for (const char* name : {"a.png", "b.PNG", "c.jpg", "d.JPEG", "e.bmp.png"}) SavePicture(dir / name, 40, 40);
    SavePicture(dir / "f.bin", 40, 40);  // not a picture's name: left alone
    // Every picture-named file in the folder is limited to 10 x 10. The 40 x 40 squares therefore
    // scale to exactly 10 x 10.
    TQuillonLoader::LimitTextureSizes(dir.Path().string(), {10, 10});
    for (const char* name : {"a.png", "b.PNG", "c.jpg", "d.JPEG", "e.bmp.png"})
        EXPECT_EQ(PictureSize(dir / name), (TSize{10, 10})) << name;
    // "f.bin" holds the same image data, so only its name keeps it at full size.
    EXPECT_EQ(PictureSize(dir / "f.bin"), (TSize{40, 40}));
}

}  // namespace
