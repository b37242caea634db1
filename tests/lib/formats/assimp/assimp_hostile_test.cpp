// Damaged and hostile model files: each is refused with an error naming the file and the fault, or loads with a log
// line, without a crash and without an allocation beyond what the file's size allows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assimp_fixture.h"
#include "framework/log.h"
#include "lib/formats/model_def.h"
#include "support/allocation_probe.h"
#include "support/box_scene_files.h"

namespace {

using namespace box_scene;

// Triangles (i, i+1, i+2) over AVertices positions on a line, as one mesh; the nodes given by ANodes (JSON text of
// the nodes array, node 0 the scene's root).
// Its buffer a data URI: one file holds everything.
std::string MeshGLTF(int AVertices, int ACount, const std::string& ANodes, int AIndexCount = -1,
                     uint32_t ALastIndex = 0) {
    std::vector<uint8_t> bytes;
    std::vector<float> positions;
    for (int v = 0; v < AVertices; ++v) positions.insert(positions.end(), {float(v), float(v % 2), 0});
    std::vector<uint32_t> indices;
    for (int v = 0; v + 2 < AVertices; v += 3)
        indices.insert(indices.end(), {uint32_t(v), uint32_t(v + 1), uint32_t(v + 2)});
    if (ALastIndex != 0) indices.back() = ALastIndex;
    Append(bytes, positions);
    Append(bytes, indices);
    const size_t positionBytes = positions.size() * 4;
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":)" + ANodes +
           R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"buffers":[{"uri":")" +
           DataURI(bytes) + R"(","byteLength":)" + std::to_string(bytes.size()) +
           R"(}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" + std::to_string(positionBytes) +
           R"(},{"buffer":0,"byteOffset":)" + std::to_string(positionBytes) + R"(,"byteLength":)" +
           std::to_string(indices.size() * 4) + R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" +
           std::to_string(ACount) +
           R"(,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5125,"count":)" +
           std::to_string(AIndexCount < 0 ? indices.size() : size_t(AIndexCount)) + R"(,"type":"SCALAR"}]})";
}

std::string OneNode() {
    return R"([{"mesh":0}])";
}

// A root whose ACount children each draw the mesh.
std::string ManyUses(int ACount) {
    std::string nodes = R"([{"children":[)";
    for (int i = 1; i <= ACount; ++i) nodes += (i > 1 ? "," : "") + std::to_string(i);
    nodes += "]}";
    for (int i = 1; i <= ACount; ++i) nodes += R"(,{"mesh":0})";
    return nodes + "]";
}

// A chain of ADepth nodes, the last drawing the mesh.
std::string Chain(int ADepth) {
    std::string nodes = "[";
    for (int i = 0; i < ADepth; ++i) {
        nodes += i ? "," : "";
        nodes += i + 1 < ADepth ? R"({"children":[)" + std::to_string(i + 1) + "]}" : R"({"mesh":0})";
    }
    return nodes + "]";
}

// The GLB of the box scene with its PNG's header claiming AWidth x AHeight.
std::vector<uint8_t> GLBClaiming(uint32_t AWidth, uint32_t AHeight) {
    std::vector<uint8_t> file = GLBBytes();
    const std::vector<uint8_t> png = TexturePNG();
    auto at = std::search(file.begin(), file.end(), png.begin(), png.begin() + 24);
    const uint8_t size[8] = {uint8_t(AWidth >> 24),  uint8_t(AWidth >> 16),  uint8_t(AWidth >> 8),  uint8_t(AWidth),
                             uint8_t(AHeight >> 24), uint8_t(AHeight >> 16), uint8_t(AHeight >> 8), uint8_t(AHeight)};
    if (at != file.end()) std::memcpy(&*(at + 16), size, 8);
    return file;
}

std::string Text(const std::vector<uint8_t>& ABytes) {
    return std::string(ABytes.begin(), ABytes.end());
}

struct THostileCase {
    const char* Name;
    const char* FileName;
    std::function<std::string()> Content;
    // Expected: an error whose text holds Fault; empty Fault: a load (a log line when Logged).
    const char* Fault;
    const char* Logged = nullptr;
};

// Found by fuzzing: bytes that no glTF reader takes, which the library would hand to another importer that reads
// past their end.
const std::string kNotGLTF(
    "g.e{"
    "re\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
    "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
    "\xFF\xFFgeometrynode\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xD8\xFF\xFF\xFF\xFF\xFF\xFF\xFFn",
    93);

const THostileCase kCases[] = {
    {"truncated glTF", "cut.gltf",
     [] {
         const std::string t = GLTFJson("boxes.bin", 100, 0, "x.png");
         return t.substr(0, t.size() / 2);
     },
     "failed to load model"},
    {"truncated OBJ", "cut.obj",
     [] {
         const std::string t = OBJText("none.mtl");
         return t.substr(0, t.size() / 2 + 7);
     },
     "", "none.mtl"},
    {"OBJ face beyond its vertices", "far.obj",
     [] { return std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9999\n"); }, "failed to load model"},
    {"glTF index beyond its vertices", "far.gltf", [] { return MeshGLTF(6, 6, OneNode(), -1, 4000000000u); }, "",
     "out-of-range indices"},
    {"glTF count beyond its bytes", "count.gltf", [] { return MeshGLTF(6, 100000000, OneNode()); },
     "failed to load model"},
    {"glTF index count beyond its bytes", "indexcount.gltf", [] { return MeshGLTF(6, 6, OneNode(), 300000000); },
     "failed to load model"},
    {"glTF nested 300 deep", "deep.gltf", [] { return MeshGLTF(6, 6, Chain(300)); },
     "a node depth of 257 exceeds the cap of 256"},
    {"glTF mesh used by 5000 nodes", "uses.gltf", [] { return MeshGLTF(1002, 1002, ManyUses(5000)); },
     "5010000 vertices exceed the cap of 1048576 for"},
    {"bytes no GLB reader takes", "garbage.glb", [] { return kNotGLTF; },
     "not a file of the kind its extension \".glb\" names"},
    {"GLB image of media type \"png\"", "type.glb", [] { return Text(GLBBytes("png")); },
     "media type \"png\" is not of the form type/subtype"},
    {"glTF data URI of media type \"im\"", "uri.gltf",
     [] {
         return GLTFJson(DataURI(GeometryBuffer()), GeometryBuffer().size(), 0, DataURI(TexturePNG(), "im;age/png"));
     },
     "media type \"im\" is not of the form type/subtype"},
    {"GLB whose JSON is no UTF-8", "utf.glb", [] { return Text(GLBBytes("image\x86png")); },
     "the glTF document is no valid JSON"},
    {"GLB chunk claiming 1.6 GB", "chunk.glb",
     [] {
         std::vector<uint8_t> file = GLBBytes();
         const uint32_t length = 1694435520;
         std::memcpy(file.data() + 12, &length, 4);
         return Text(file);
     },
     "a chunk of 1694435520 bytes at byte 12 runs past the end of the file's"},
    {"GLB texture claiming 65535 x 65535", "huge.glb", [] { return Text(GLBClaiming(65535, 65535)); },
     "embedded texture 0 of 65535 x 65535 pixels exceeds the cap of 16384 pixels a side"},
};

class AssimpHostile : public AssimpFiles {};

TEST_F(AssimpHostile, EachFileIsRefusedNamingItsFaultOrLoadsWithALogLineWithinTheCaps) {
    for (const THostileCase& item : kCases) {
        SCOPED_TRACE(item.Name);
        const std::string content = item.Content();
        const std::filesystem::path path = Dir / item.FileName;
        WriteText(path, content);
        TQuillonLoaderAssimp reader;
        TLogCapture log;
        ResetLargestAllocation();
        try {
            const std::unique_ptr<TModelDef> model = reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path));
            EXPECT_STREQ(item.Fault, "") << "loaded";
            if (item.Logged != nullptr) {
                EXPECT_TRUE(log.Contains(item.Logged));
            }
        } catch (const EQuillonLoaderException& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("failed to load model \"" + path.string() + "\" - ", 0), 0u) << message;
            EXPECT_NE(item.Fault[0], '\0') << message;
            EXPECT_NE(message.find(item.Fault), std::string::npos) << message;
        }
        // Nothing near what the counts claim is ever allocated: 64 MiB at most for these files of a few KB.
        EXPECT_LT(LargestAllocation(), size_t(64) << 20) << content.size() << " bytes of input";
    }
}

}  // namespace
