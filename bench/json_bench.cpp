// The model document forms against their libraries' own floors, on a mesh-like document of a million numbers
// (600,000 floats of positions, 400,000 integer indices): reading JSON text against a parse of the same text that
// only sums its numbers; reading BSON against validating and walking every value of the same bytes; writing text
// against formatting each number alone; writing BSON against appending each number to a document. Each reports
// "ratio_to_baseline" (CPU time, ours over the floor's) and "ns_per_number".
#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <time.h>

#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "bench/bench_support.h"
#include "bench/json_number_sum.h"
#include "lib/formats/q3d/bson_writer.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/q3d/json_bson.h"

namespace {

// One million numbers in all, kept as a double for the per-number division.
constexpr int kPositions = 600000;
constexpr int kIndices = 400000;
constexpr double kNumbers = kPositions + kIndices;

// ns_per_number divides the time per document by kNumbers: 20 ms a document gives 20e6 / 1e6 = 20
// ns.
void RunAgainstBaseline(benchmark::State& AState, const std::function<void()>& AKernel,
                        const std::function<void()>& ABaseline) {
    const double baseline = MeasureNs(ABaseline);
    const double start = CpuNs();
    for (auto _ : AState) AKernel();
    const double ns = (CpuNs() - start) / double(AState.iterations());
    AState.counters["ratio_to_baseline"] = ns / baseline;
    AState.counters["ns_per_number"] = ns / kNumbers;
}

// Built once; the fixed seed 7 makes every run see the same values. Indices fall in 0..199999 and
// coordinates in [-100, 100).
const TJSONValue& Document() {
    static const TJSONValue document = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-100, 100);
        TJSONValue root = TJSONValue::Object();
        root.Add("Type", TJSONValue::String("Quillon.DefTypes.TMeshDef"));
        TJSONValue& positions = root.Add("Positions", TJSONValue::Array());
        for (int i = 0; i < kPositions; ++i) positions.Append(TJSONValue::Single(coordinate(random)));
        TJSONValue& indices = root.Add("Indices", TJSONValue::Array());
        for (int i = 0; i < kIndices; ++i) indices.Append(TJSONValue::Integer(random() % 200000));
        return root;
    }();
    return document;
}

void BM_ReadJSONText(benchmark::State& AState) {
    // The text is produced before any timing, so both sides parse the same string.
    const std::string text = JSONToText(Document(), false);
    RunAgainstBaseline(
        AState, [&] { benchmark::DoNotOptimize(ParseJSONText(text)); },
        [&] {
            TJSONNumberSum sum;
            // TJSONNumberSum keeps only a running sum, so the baseline builds no tree.
            nlohmann::json::sax_parse(text, &sum);
            benchmark::DoNotOptimize(sum.Sum);
        });
}
BENCHMARK(BM_ReadJSONText)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadBSON(benchmark::State& AState) {
    // Both sides read the bytes our writer produced.
    const std::vector<uint8_t> bytes = TQuillonBSONWriter::WriteDocument(Document());
    RunAgainstBaseline(
        AState, [&] { benchmark::DoNotOptimize(ReadBSONDocument(bytes)); },
        [&] {
            bson_t document;
            // bson_init_static wraps the vector's bytes without copying, so bytes must outlive
            // document.
            bson_init_static(&document, bytes.data(), bytes.size());
            size_t offset = 0;
            // The validation result is ignored; the call is kept for the full pass it makes over
            // the bytes.
            bson_validate(&document, BSON_VALIDATE_NONE, &offset);
            double sum = 0;
            bson_iter_t iter, child;
            bson_iter_init(&iter, &document);
            // Only array fields are walked, so the Type string is skipped; bson_iter_as_double
            // also converts the integer elements.
            while (bson_iter_next(&iter))
                if (BSON_ITER_HOLDS_ARRAY(&iter) && bson_iter_recurse(&iter, &child))
                    while (bson_iter_next(&child)) sum += bson_iter_as_double(&child);
            benchmark::DoNotOptimize(sum);
        });
}
BENCHMARK(BM_ReadBSON)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WriteJSONText(benchmark::State& AState) {
    const TJSONValue& document = Document();
    RunAgainstBaseline(
        AState, [&] { benchmark::DoNotOptimize(JSONToText(document, false)); },
        [&] {
            std::string text;
            char buffer[32];
            // The baseline writes only the array numbers with a comma after each, with no keys,
            // brackets or quotes.
            for (const TJSONPair& pair : document.Pairs()) {
                if (!pair.Value.IsArray()) continue;
                for (const TJSONValue& item : pair.Value.Items()) {
                    // Integers are formatted as integers and other numbers as float, matching how
                    // Document stored them.
                    const char* end = item.NumberKind() == TJSONNumberKind::Integer
                                          ? std::to_chars(buffer, buffer + 32, item.AsInteger()).ptr
                                          : std::to_chars(buffer, buffer + 32, float(item.AsNumber())).ptr;
                    text.append(buffer, static_cast<size_t>(end - buffer));
                    text += ',';
                }
            }
            benchmark::DoNotOptimize(text);
        });
}
BENCHMARK(BM_WriteJSONText)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WriteBSON(benchmark::State& AState) {
    const TJSONValue& document = Document();
    RunAgainstBaseline(
        AState, [&] { benchmark::DoNotOptimize(TQuillonBSONWriter::WriteDocument(document)); },
        [&] {
            bson_t* bson = bson_new();
            for (const TJSONPair& pair : document.Pairs()) {
                if (!pair.Value.IsArray()) continue;
                bson_t child;
                // A length of -1 makes libbson take the key as a NUL-terminated string.
                bson_append_array_begin(bson, pair.Key.c_str(), -1, &child);
                char key[16];
                uint32_t index = 0;
                for (const TJSONValue& item : pair.Value.Items()) {
                    // BSON array keys are the decimal indices "0", "1" and so on. They are written
                    // into the 16-byte buffer, and their length is passed explicitly because they
                    // are not NUL-terminated.
                    const char* end = std::to_chars(key, key + 16, index++).ptr;
                    // Every item is appended as a double, integers included.
                    bson_append_double(&child, key, int(end - key), item.AsNumber());
                }
                bson_append_array_end(bson, &child);
            }
            const uint8_t* data = bson_get_data(bson);
            // The result is copied into a vector because our writer also returns a vector.
            std::vector<uint8_t> bytes(data, data + bson->len);
            benchmark::DoNotOptimize(bytes);
            bson_destroy(bson);
        });
}
BENCHMARK(BM_WriteBSON)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
