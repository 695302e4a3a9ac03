// Throughput of the package CRC and of a whole-package check on the largest package the
// updater can announce to the controller (a payload of 16 MiB less one byte).
#include "PackageCrcBitwise.h"

#include "update/PackageWriter.h"
#include "update/UpdatePackage.h"

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <cstring>
#include <random>

namespace
{
    // The largest payload the updater can announce; both CRC benchmarks use it as their larger
    // buffer size, and the big package is built to match it.
    constexpr size_t packageBytes = packageLayout::largestPayloadSize;

    // Uses a fixed seed, so every run hashes the same bytes; it fills 8 bytes per draw, and a tail
    // shorter than 8 stays zero (a count of 13 leaves bytes 8 to 12 at zero).
    std::vector<uint8_t> randomBytes (size_t count)
    {
        std::mt19937_64 generator (42);
        std::vector<uint8_t> bytes (count);
        for (size_t i = 0; i + 8 <= count; i += 8)
        {
            const auto value = generator();
            std::memcpy (&bytes[i], &value, 8);
        }
        return bytes;
    }

    // Built once per process on the first call, so neither whole-package benchmark regenerates 16
    // MiB per run.
    const std::vector<uint8_t>& bigPackage()
    {
        static const auto bytes = []
        {
            std::vector<PackageSectionSource> sections;
            for (size_t k = 0; k < 8; ++k)
                sections.push_back ({ randomBytes ((packageBytes + 1) / 8 - (k == 7 ? 1 : 0)), true });
            return writeUpdatePackage (123, sections);
        }();
        return bytes;
    }

    void packageCrcFolded (benchmark::State& state)
    {
        const auto data = randomBytes ((size_t) state.range (0));
        for (auto _ : state)
            benchmark::DoNotOptimize (packageCrc (data.data(), data.size()));
        // Reports bytes per iteration, so the output shows throughput in bytes per second beside
        // the time.
        state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
    }

    void crcBitwiseReference (benchmark::State& state)
    {
        const auto data = randomBytes ((size_t) state.range (0));
        for (auto _ : state)
            benchmark::DoNotOptimize (packageCrcBitwise (data.data(), data.size()));
        state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
    }

    void wholePackageCheck16MB (benchmark::State& state)
    {
        const auto& bytes = bigPackage();
        for (auto _ : state)
            benchmark::DoNotOptimize (checkUpdatePackage (bytes.data(), bytes.size(), packageLayout::signature));
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.size());
    }

    void wholePackageReadFromDisk16MB (benchmark::State& state)
    {
        const auto& bytes = bigPackage();
        // The TemporaryFile removes its file when it goes out of scope, after the loop; each
        // iteration times the file read as well as the check.
        juce::TemporaryFile file (".upd");
        file.getFile().replaceWithData (bytes.data(), bytes.size());
        for (auto _ : state)
            benchmark::DoNotOptimize (readUpdatePackage (file.getFile(), packageLayout::signature));
        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.size());
    }
}

// Runs at 64 KiB (64 << 10 = 65,536) and at the full package size, to show how the rate changes
// with buffer size.
BENCHMARK (packageCrcFolded)->Arg (64 << 10)->Arg (packageBytes)->Unit (benchmark::kMillisecond);
BENCHMARK (crcBitwiseReference)->Arg (packageBytes)->Unit (benchmark::kMillisecond);
BENCHMARK (wholePackageCheck16MB)->Unit (benchmark::kMillisecond);
BENCHMARK (wholePackageReadFromDisk16MB)->Unit (benchmark::kMillisecond);
