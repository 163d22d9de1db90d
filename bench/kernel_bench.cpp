// Pixel kernel throughput: the shipped convert_pixels and each kernel this CPU
// runs, against the plain per-pixel formula loop and against memcpy of the same
// 3 x N output bytes (the speed of simply producing the output).
#include "convert_pixels.h"
#include "encode_tga.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Holds one benchmark's input and output, built before timing starts so that allocation and
// filling are not measured. The multiplier is odd, so any 65536 consecutive indices give every
// 16-bit value once; index 2, for instance, gives 81006 - 65536 = 15470.
struct buffers {
    explicit buffers(size_t count) : words(count), out(3 * count), copy_source(3 * count, 1) {
        for (size_t i = 0; i < count; ++i) {
            words[i] = static_cast<uint16_t>(i * 40503u);
        }
    }
    std::vector<uint16_t> words;
    std::vector<unsigned char> out;
    std::vector<unsigned char> copy_source;
};

// The yardstick: the conversion as written in the format's description.
void formula_loop(const uint16_t* words, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned p = words[i];
        out[3 * i + 0] = static_cast<unsigned char>(((p >> 10) & 0x1F) << 3);
        out[3 * i + 1] = static_cast<unsigned char>(((p >> 5) & 0x1F) << 3);
        out[3 * i + 2] = static_cast<unsigned char>((p & 0x1F) << 3);
    }
}

void run_kernel(benchmark::State& state, pixel_kernel kernel) {
    const auto count = static_cast<size_t>(state.range(0));
    buffers b(count);
    for (auto _ : state) {
        // The kernel is called through a pointer. The two calls after it make the compiler treat
        // the output as used, so the stores cannot be dropped as dead.
        kernel(b.words.data(), count, b.out.data());
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Counts output bytes, three per pixel, so the rate compares directly with the memcpy
    // benchmark.
    state.SetBytesProcessed(state.iterations() * state.range(0) * 3);
}

void bm_convert_pixels(benchmark::State& state) {
    run_kernel(state, convert_pixels);
}
void bm_formula_loop(benchmark::State& state) {
    run_kernel(state, formula_loop);
}

void bm_memcpy_output(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    buffers b(count);
    for (auto _ : state) {
        std::memcpy(b.out.data(), b.copy_source.data(), 3 * count);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 3);
}

void sizes(benchmark::internal::Benchmark* b) {
    // Pixel counts of 65536, 1048576 and 16777216, which give outputs of 192 KiB, 3 MiB and 48
    // MiB.
    b->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
}

BENCHMARK(bm_formula_loop)->Apply(sizes);
BENCHMARK(bm_convert_pixels)->Apply(sizes);
BENCHMARK(bm_memcpy_output)->Apply(sizes);

// Which kernels can run is known only at run time, so they are registered by this variable's
// initializer, before main starts the benchmarks. The value itself carries no information.
const bool kernels_registered = [] {
    for (const auto& kernel : usable_pixel_kernels()) {
        benchmark::RegisterBenchmark((std::string("bm_kernel_") + kernel.name).c_str(), run_kernel,
                                     kernel.convert)
            ->Apply(sizes);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
