// Model files of about a million triangles (a 708 x 708 grid mesh: 501,264 vertices, 999,698 triangles), written and
// read as zipped BSON and zipped JSON, each against a peer doing the unavoidable part of the same work in the same
// run:
//  - reading BSON against inflating the same bytes, validating the document and walking every value with bson_iter;
//  - reading JSON against inflating the same bytes and a SAX parse of the text that only sums its numbers;
//  - writing (both forms) against deflating the same document's compact JSON text at zlib's default level.
// The reported time is the engine's; "ratio_to_peer" divides it by the peer's.
#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/bench_support.h"
#include "bench/json_number_sum.h"
#include "framework/stream.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/bson_writer.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/q3d/q3d_loader.h"

namespace {

constexpr int GridSide = 708;

std::unique_ptr<TModelDef> MakeModel() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Grid");
    auto* mesh = model->AddNewChild<TMeshDef>(model.get());
    mesh->SetId("Surface");
    TVertexBuffer vertices(StandardVertexFormat, GridSide * GridSide);
    for (int y = 0; y < GridSide; ++y)
        for (int x = 0; x < GridSide; ++x) {
            const int i = y * GridSide + x;
            vertices.SetVertices(i, {x * 0.1f, std::sin(x * 0.05f) * std::cos(y * 0.07f), y * 0.1f});
            vertices.SetNormals(i, {0.0f, -1.0f, 0.0f});
            vertices.SetTexCoord0(i, {float(x) / GridSide, float(y) / GridSide});
            vertices.SetTangents(i, {1.0f, 0.0f, 0.0f});
            vertices.SetBiNormals(i, {0.0f, 0.0f, 1.0f});
        }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(GridSide - 1) * (GridSide - 1) * 6);
    for (int y = 0; y + 1 < GridSide; ++y)
        for (int x = 0; x + 1 < GridSide; ++x) {
            const uint32_t a = uint32_t(y * GridSide + x), b = a + 1, c = a + GridSide, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    mesh->SetVertices(&vertices);
    mesh->AddIndices(std::span<const uint32_t>(indices), 0, int(indices.size()), 0);
    return model;
}

const TModelDef& Model() {
    static const std::unique_ptr<TModelDef> model = MakeModel();
    return *model;
}

std::vector<uint8_t> Save(TQuillonQ3DFormat AFormat) {
    TQuillonQ3DExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(Zipped);
    TMemoryStream stream;
    exporter.SaveToStream(Model(), stream);
    return std::move(stream.GetData());
}

std::vector<uint8_t> Deflate(const std::string& AText) {
    std::vector<uint8_t> out(compressBound(uLong(AText.size())));
    uLongf size = uLongf(out.size());
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(AText.data()), uLong(AText.size()),
              Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& AFile, size_t ASize) {
    std::vector<uint8_t> out(ASize);
    uLongf size = uLongf(out.size());
    uncompress(out.data(), &size, AFile.data() + 32, uLong(AFile.size() - 32));
    out.resize(size);
    return out;
}

// Every value of a BSON document, the way a reader must at least touch it.
double Walk(bson_iter_t& AIter) {
    double sum = 0;
    while (bson_iter_next(&AIter)) {
        sum += double(std::strlen(bson_iter_key(&AIter)));
        switch (bson_iter_type(&AIter)) {
            case BSON_TYPE_DOUBLE:
                sum += bson_iter_double(&AIter);
                break;
            case BSON_TYPE_INT32:
                sum += bson_iter_int32(&AIter);
                break;
            case BSON_TYPE_INT64:
                sum += double(bson_iter_int64(&AIter));
                break;
            case BSON_TYPE_BOOL:
                sum += bson_iter_bool(&AIter);
                break;
            case BSON_TYPE_UTF8: {
                uint32_t length = 0;
                bson_iter_utf8(&AIter, &length);
                sum += length;
                break;
            }
            case BSON_TYPE_DOCUMENT:
            case BSON_TYPE_ARRAY: {
                bson_iter_t child;
                if (bson_iter_recurse(&AIter, &child)) sum += Walk(child);
                break;
            }
            default:
                break;
        }
    }
    return sum;
}

const std::string& CompactText() {
    static const std::string text = JSONToText(Model().ToJSON(), false);
    return text;
}

void BM_Q3DWrite(benchmark::State& AState, TQuillonQ3DFormat AFormat) {
    const std::string& text = CompactText();
    RunAgainst(
        AState, "ratio_to_peer", [&] { benchmark::DoNotOptimize(Save(AFormat)); },
        [&] { benchmark::DoNotOptimize(Deflate(text)); });
}

void BM_Q3DRead(benchmark::State& AState, TQuillonQ3DFormat AFormat) {
    const std::vector<uint8_t> file = Save(AFormat);
    const size_t documentSize = AFormat == TQuillonQ3DFormat::BSONFormat
                                    ? TQuillonBSONWriter::WriteDocument(Model().ToJSON()).size()
                                    : CompactText().size();
    TQuillonLoaderQ3D loader;
    const auto engine = [&] {
        TMemoryStream stream(file);
        benchmark::DoNotOptimize(loader.LoadModelDefFromStream(stream, TQuillonLoadOptions::ForPath("grid.q3d")));
    };
    const auto peer = [&] {
        // The same copy of the file the engine's stream starts from, then the unavoidable work.
        TMemoryStream stream(file);
        const std::vector<uint8_t> document = Inflate(stream.GetData(), documentSize);
        if (AFormat == TQuillonQ3DFormat::BSONFormat) {
            bson_t bson;
            size_t offset = 0;
            bson_init_static(&bson, document.data(), document.size());
            bson_validate(&bson, BSON_VALIDATE_NONE, &offset);
            bson_iter_t iter;
            bson_iter_init(&iter, &bson);
            benchmark::DoNotOptimize(Walk(iter));
        } else {
            TJSONNumberSum sum;
            nlohmann::json::sax_parse(document.begin(), document.end(), &sum);
            benchmark::DoNotOptimize(sum.Sum);
        }
    };
    RunAgainst(AState, "ratio_to_peer", engine, peer);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Q3DWrite, BSONZipped, TQuillonQ3DFormat::BSONFormat)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Q3DWrite, JSONZipped, TQuillonQ3DFormat::JSONFormat)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Q3DRead, BSONZipped, TQuillonQ3DFormat::BSONFormat)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Q3DRead, JSONZipped, TQuillonQ3DFormat::JSONFormat)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
