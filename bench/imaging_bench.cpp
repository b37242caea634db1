// Texture file loading against well-kept decoders measured in the same process: a 2048 x 2048 DXT5 DDS with a full
// mip chain, loaded and decoded to A8R8G8B8, against libsquish decoding the same blocks; a 2048 x 2048 run-length
// encoded TGA against stb_image. Each reports "ratio_to_baseline": our CPU time per file divided by the baseline's.
#include <benchmark/benchmark.h>
#include <squish.h>
#include <time.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#include <functional>
#include <random>

#include "bench/bench_support.h"
#include "framework/stream.h"
#include "lib/imaging/imaging.h"

namespace {

// The baseline is measured once, through MeasureNs, before the benchmark loop. Our time per
// iteration is CPU time over all iterations, and both figures are reported in milliseconds beside
// their ratio.
void RunAgainstBaseline(benchmark::State& AState, const std::function<void()>& AKernel,
                        const std::function<void()>& ABaseline) {
    const double baseline = MeasureNs(ABaseline);
    const double start = CpuNs();
    for (auto _ : AState) AKernel();
    const double ns = (CpuNs() - start) / double(AState.iterations());
    AState.counters["ours_ms"] = ns / 1e6;
    AState.counters["baseline_ms"] = baseline / 1e6;
    AState.counters["ratio_to_baseline"] = ns / baseline;
}

// A picture with smooth areas, edges and alpha, like a texture.
TImageData TexturePicture(int ASize) {
    TImageData image;
    CreateImageData(ASize, ASize, ifA8R8G8B8, image);
    for (int y = 0; y < ASize; ++y)
        for (int x = 0; x < ASize; ++x) {
            uint8_t* p = image.Bits.data() + (size_t(y) * ASize + x) * 4;
            const bool tile = ((x / 64) + (y / 64)) % 2;
            p[0] = uint8_t(tile ? x / 8 : 255 - y / 8), p[1] = uint8_t((x + y) / 16), p[2] = uint8_t(tile ? 200 : 40);
            p[3] = uint8_t(tile ? 255 : 128 + (x % 128));
        }
    return image;
}

// Levels keep the DXT5 blocks of each level for libsquish, Sizes their edge lengths and File the
// saved DDS; all three come from the same chain.
struct TDDSFixture {
    std::vector<uint8_t> File;
    std::vector<std::vector<uint8_t>> Levels;  // the blocks of each level
    std::vector<int> Sizes;
    TDDSFixture() {
        TDynImageDataArray chain;
        TImageData level = TexturePicture(2048);
        // The sizes run 2048, 1024, down to 1, which makes 12 levels; the break comes after size 1
        // is stored.
        for (int size = 2048;; size /= 2) {
            // Each level is scaled from the full picture, not from the level before it.
            TImageData copy = level;
            ScaleImage(copy, size, size, rfBilinear);
            ChangeFormat(copy, ifDXT5);
            Levels.push_back(copy.Bits);
            Sizes.push_back(size);
            chain.push_back(std::move(copy));
            if (size == 1) break;
        }
        TMemoryStream stream;
        FindImageFileFormatByExt("dds")->SaveToStream(stream, chain);
        File = stream.GetData();
    }
};

// The function-local static is built on the first call and shared by later calls.
const TDDSFixture& DDSFixture() {
    static const TDDSFixture fixture;
    return fixture;
}

void BM_LoadDXT5MipChainDDS(benchmark::State& AState) {
    const TDDSFixture& f = DDSFixture();
    TImageFileFormat* dds = FindImageFileFormatByExt("dds");
    std::vector<uint8_t> rgba(size_t(2048) * 2048 * 4);
    RunAgainstBaseline(
        AState,
        [&] {
            TDynImageDataArray images;
            dds->LoadFromMemory(f.File.data(), int64_t(f.File.size()), images);
            // Converting every level to A8R8G8B8 gives our side decoded pixels, to match
            // libsquish's RGBA output.
            for (TImageData& image : images) ChangeFormat(image, ifA8R8G8B8);
            benchmark::DoNotOptimize(images.data());
        },
        [&] {
            for (size_t i = 0; i < f.Levels.size(); ++i) {
                // Each level's output is allocated inside the baseline, as the kernel allocates
                // its images.
                std::vector<uint8_t> level(size_t(f.Sizes[i]) * f.Sizes[i] * 4);
                squish::DecompressImage(level.data(), f.Sizes[i], f.Sizes[i], f.Levels[i].data(), squish::kDxt5);
                benchmark::DoNotOptimize(level.data());
            }
        });
}
BENCHMARK(BM_LoadDXT5MipChainDDS)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::vector<uint8_t>& TGAFixture() {
    static const std::vector<uint8_t> file = [] {
        // Run-length encoding is switched on only while saving; the options are popped only when
        // the push returned nonzero.
        const int pushed = PushOptions();
        SetOption(ImagingTargaRLE, 1);
        TMemoryStream stream;
        FindImageFileFormatByExt("tga")->SaveToStream(stream, {TexturePicture(2048)});
        if (pushed) PopOptions();
        return stream.GetData();
    }();
    return file;
}

void BM_LoadRLETGA(benchmark::State& AState) {
    const std::vector<uint8_t>& file = TGAFixture();
    TImageFileFormat* tga = FindImageFileFormatByExt("tga");
    RunAgainstBaseline(
        AState,
        [&] {
            TDynImageDataArray images;
            tga->LoadFromMemory(file.data(), int64_t(file.size()), images);
            benchmark::DoNotOptimize(images.data());
        },
        [&] {
            int w = 0, h = 0, n = 0;
            // Four channels are requested, so stb_image returns RGBA whatever the file holds.
            stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
            benchmark::DoNotOptimize(pixels);
            stbi_image_free(pixels);
        });
}
BENCHMARK(BM_LoadRLETGA)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
