// Small model files of the common formats, written by the tests (and the fuzz seeds): four boxes seen from the
// file's +Z, Y up: a grey one at the origin (scaled 2), a red one at +X, a green one at +Y and a front one at +Z whose
// material carries a one-colour texture. The same scene as text glTF with a buffer file and a texture file, as GLB
// with the texture embedded, and as OBJ with a material library and a texture file.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/bitmap.h"

namespace box_scene {

inline constexpr float kOffset = 3;                  // of the red, green and front boxes from the origin
inline constexpr TAlphaColor kTexture = 0xFFFF00FF;  // the front box's texture: magenta
inline constexpr uint32_t kBoxVertices = 24;
inline constexpr uint32_t kBoxTriangles = 12;

struct TBox {
    const char* Name;
    const char* Material;
    float X, Y, Z, Scale;
    float R, G, B;
};
inline constexpr TBox kBoxes[] = {{"Centre", "Grey", 0, 0, 0, 2, 0.5f, 0.5f, 0.5f},
                                  {"Right", "Red", kOffset, 0, 0, 1, 1, 0, 0},
                                  {"Up", "Green", 0, kOffset, 0, 1, 0, 1, 0},
                                  {"Front", "Textured", 0, 0, kOffset, 1, 1, 1, 1}};

// A unit box around the origin: 4 corners per side, counter-clockwise seen from outside, UV (0, 0) at the first.
struct TGeometry {
    std::vector<float> Positions, Normals, UVs;
    std::vector<uint32_t> Indices;
};

inline TGeometry UnitBox() {
    TGeometry box;
    // normal, u axis, v axis with u x v = normal
    const float sides[6][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                  {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                  {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& side : sides) {
        const auto first = static_cast<uint32_t>(box.Positions.size() / 3);
        for (const auto& corner : corners) {
            for (int k = 0; k < 3; ++k) {
                box.Positions.push_back(0.5f * (side[0][k] + corner[0] * side[1][k] + corner[1] * side[2][k]));
                box.Normals.push_back(side[0][k]);
            }
            box.UVs.push_back((corner[0] + 1) / 2);
            box.UVs.push_back((corner[1] + 1) / 2);
        }
        for (const uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) box.Indices.push_back(first + i);
    }
    return box;
}

inline std::vector<uint8_t> TexturePNG() {
    TBitmap image(4, 4);
    image.Clear(kTexture);
    std::vector<uint8_t> bytes;
    image.SaveToStream(bytes);
    return bytes;
}

inline void WriteBytes(const std::filesystem::path& APath, const void* AData, size_t ASize) {
    std::ofstream(APath, std::ios::binary).write(static_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
}
inline void WriteText(const std::filesystem::path& APath, const std::string& AText) {
    WriteBytes(APath, AText.data(), AText.size());
}

template <typename T>
void Append(std::vector<uint8_t>& ABytes, const std::vector<T>& AValues) {
    const size_t at = ABytes.size();
    ABytes.resize(at + AValues.size() * sizeof(T));
    std::memcpy(ABytes.data() + at, AValues.data(), AValues.size() * sizeof(T));
}

// ABytes as a data URI of base64 text.
inline std::string DataURI(const std::vector<uint8_t>& ABytes, const std::string& AType = "application/octet-stream") {
    static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = "data:" + AType + ";base64,";
    for (size_t i = 0; i < ABytes.size(); i += 3) {
        const uint32_t n = (uint32_t(ABytes[i]) << 16) | (i + 1 < ABytes.size() ? uint32_t(ABytes[i + 1]) << 8 : 0) |
                           (i + 2 < ABytes.size() ? ABytes[i + 2] : 0);
        text += Digits[(n >> 18) & 63];
        text += Digits[(n >> 12) & 63];
        text += i + 1 < ABytes.size() ? Digits[(n >> 6) & 63] : '=';
        text += i + 2 < ABytes.size() ? Digits[n & 63] : '=';
    }
    return text;
}

inline std::string Number(float AValue) {
    std::string text = std::to_string(AValue);
    return text;
}

// The glTF document; the geometry buffer (and with AImageBytes > 0 the image after it) is buffer 0 of
// ABufferBytes bytes, at ABufferUri (empty: the GLB's own chunk).
inline std::string GLTFJson(const std::string& ABufferUri, size_t ABufferBytes, size_t AImageBytes,
                            const std::string& AImageUri, const std::string& AImageType = "image/png") {
    const TGeometry box = UnitBox();
    const size_t positions = box.Positions.size() * 4, normals = box.Normals.size() * 4, uvs = box.UVs.size() * 4,
                 indices = box.Indices.size() * 4;
    std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)";
    json += R"({"name":"Boxes","children":[1,2,3,4]})";
    for (int b = 0; b < 4; ++b) {
        const TBox& item = kBoxes[b];
        json += std::string(R"(,{"name":")") + item.Name + R"(","mesh":)" + std::to_string(b) + R"(,"translation":[)" +
                Number(item.X) + "," + Number(item.Y) + "," + Number(item.Z) + R"(],"scale":[)" + Number(item.Scale) +
                "," + Number(item.Scale) + "," + Number(item.Scale) + "]}";
    }
    json += R"(],"meshes":[)";
    for (int b = 0; b < 4; ++b)
        json += std::string(b ? "," : "") + R"({"name":")" + kBoxes[b].Name +
                R"(Box","primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3,"material":)" +
                std::to_string(b) + "}]}";
    json += R"(],"materials":[)";
    for (int b = 0; b < 4; ++b) {
        const TBox& item = kBoxes[b];
        json += std::string(b ? "," : "") + R"({"name":")" + item.Material +
                R"(","pbrMetallicRoughness":{"baseColorFactor":[)" + Number(item.R) + "," + Number(item.G) + "," +
                Number(item.B) + R"(,1],"metallicFactor":0,"roughnessFactor":1)";
        if (b == 3) json += R"(,"baseColorTexture":{"index":0})";
        json += "}}";
    }
    json += R"(],"textures":[{"source":0}],"images":[)";
    json += AImageBytes > 0 ? R"({"bufferView":4,"mimeType":")" + AImageType + R"("})"
                            : R"({"uri":")" + AImageUri + R"("})";
    json += R"(],"buffers":[{)";
    if (!ABufferUri.empty()) json += R"("uri":")" + ABufferUri + R"(",)";
    json += R"("byteLength":)" + std::to_string(ABufferBytes) + "}]";
    size_t offset = 0;
    const auto view = [&](size_t ALength) {
        const std::string text = R"({"buffer":0,"byteOffset":)" + std::to_string(offset) + R"(,"byteLength":)" +
                                 std::to_string(ALength) + "}";
        offset += ALength;
        return text;
    };
    json += R"(,"bufferViews":[)";
    json += view(positions) + ",";
    json += view(normals) + ",";
    json += view(uvs) + ",";
    json += view(indices);
    if (AImageBytes > 0) json += "," + view(AImageBytes);
    json += "]";
    json += R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":24,"type":"VEC3",)"
            R"("min":[-0.5,-0.5,-0.5],"max":[0.5,0.5,0.5]},)"
            R"({"bufferView":1,"componentType":5126,"count":24,"type":"VEC3"},)"
            R"({"bufferView":2,"componentType":5126,"count":24,"type":"VEC2"},)"
            R"({"bufferView":3,"componentType":5125,"count":36,"type":"SCALAR"}]})";
    return json;
}

inline std::vector<uint8_t> GeometryBuffer() {
    const TGeometry box = UnitBox();
    std::vector<uint8_t> bytes;
    // glTF's texture coordinates start at the image's top left: V is flipped from our V-up UVs.
    std::vector<float> uvs = box.UVs;
    for (size_t i = 1; i < uvs.size(); i += 2) uvs[i] = 1 - uvs[i];
    Append(bytes, box.Positions);
    Append(bytes, box.Normals);
    Append(bytes, uvs);
    Append(bytes, box.Indices);
    return bytes;
}

// boxes.gltf, boxes.bin, front.png in ADirectory; answers the glTF's path.
inline std::filesystem::path WriteGLTF(const std::filesystem::path& ADirectory) {
    const std::vector<uint8_t> buffer = GeometryBuffer();
    WriteBytes(ADirectory / "boxes.bin", buffer.data(), buffer.size());
    const std::vector<uint8_t> png = TexturePNG();
    WriteBytes(ADirectory / "front.png", png.data(), png.size());
    WriteText(ADirectory / "boxes.gltf", GLTFJson("boxes.bin", buffer.size(), 0, "front.png"));
    return ADirectory / "boxes.gltf";
}

inline std::vector<uint8_t> GLBBytes(const std::string& AImageType = "image/png") {
    std::vector<uint8_t> binary = GeometryBuffer();
    const std::vector<uint8_t> png = TexturePNG();
    const size_t imageBytes = png.size();
    binary.insert(binary.end(), png.begin(), png.end());
    while (binary.size() % 4 != 0) binary.push_back(0);
    std::string json = GLTFJson("", binary.size(), imageBytes, "", AImageType);
    while (json.size() % 4 != 0) json += ' ';
    std::vector<uint8_t> file;
    const auto u32 = [&file](uint32_t AValue) { Append(file, std::vector<uint32_t>{AValue}); };
    u32(0x46546C67);  // "glTF"
    u32(2);
    u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + binary.size()));
    u32(static_cast<uint32_t>(json.size()));
    u32(0x4E4F534A);  // "JSON"
    file.insert(file.end(), json.begin(), json.end());
    u32(static_cast<uint32_t>(binary.size()));
    u32(0x004E4942);  // "BIN"
    file.insert(file.end(), binary.begin(), binary.end());
    return file;
}

inline std::filesystem::path WriteGLB(const std::filesystem::path& ADirectory) {
    const std::vector<uint8_t> bytes = GLBBytes();
    WriteBytes(ADirectory / "boxes.glb", bytes.data(), bytes.size());
    return ADirectory / "boxes.glb";
}

// The OBJ text: every box with its own vertices in place, one object and material each.
inline std::string OBJText(const std::string& AMaterialLibrary) {
    const TGeometry box = UnitBox();
    std::string obj = "# four boxes\nmtllib " + AMaterialLibrary + "\n";
    for (int b = 0; b < 4; ++b) {
        const TBox& item = kBoxes[b];
        obj += std::string("o ") + item.Name + "\nusemtl " + item.Material + "\n";
        for (size_t v = 0; v < kBoxVertices; ++v)
            obj += "v " + Number(item.X + item.Scale * box.Positions[v * 3]) + " " +
                   Number(item.Y + item.Scale * box.Positions[v * 3 + 1]) + " " +
                   Number(item.Z + item.Scale * box.Positions[v * 3 + 2]) + "\n";
        for (size_t v = 0; v < kBoxVertices; ++v)
            obj += "vt " + Number(box.UVs[v * 2]) + " " + Number(box.UVs[v * 2 + 1]) + "\n";
        for (size_t v = 0; v < kBoxVertices; ++v)
            obj += "vn " + Number(box.Normals[v * 3]) + " " + Number(box.Normals[v * 3 + 1]) + " " +
                   Number(box.Normals[v * 3 + 2]) + "\n";
        const auto base = static_cast<uint32_t>(b * kBoxVertices + 1);
        for (size_t side = 0; side < 6; ++side) {
            obj += "f";
            for (uint32_t c = 0; c < 4; ++c) {
                const std::string i = std::to_string(base + side * 4 + c);
                obj += " " + i + "/" + i + "/" + i;
            }
            obj += "\n";
        }
    }
    return obj;
}

inline std::string MTLText(const std::string& ATexture) {
    std::string mtl;
    for (const TBox& item : kBoxes) {
        mtl += std::string("newmtl ") + item.Material + "\nKd " + Number(item.R) + " " + Number(item.G) + " " +
               Number(item.B) + "\nd 1\nillum 1\n";
        if (std::string(item.Material) == "Textured") mtl += "map_Kd " + ATexture + "\n";
    }
    return mtl;
}

// boxes.obj, boxes.mtl and front.png in ADirectory; answers the OBJ's path.
inline std::filesystem::path WriteOBJ(const std::filesystem::path& ADirectory) {
    WriteText(ADirectory / "boxes.obj", OBJText("boxes.mtl"));
    WriteText(ADirectory / "boxes.mtl", MTLText("front.png"));
    const std::vector<uint8_t> png = TexturePNG();
    WriteBytes(ADirectory / "front.png", png.data(), png.size());
    return ADirectory / "boxes.obj";
}

}  // namespace box_scene
