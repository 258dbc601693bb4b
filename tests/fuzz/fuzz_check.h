// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer keeps the input that made it fail), and cutting an input into
// chunks of sizes the input itself picks.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace kro::fuzz {

using Chunks = std::vector<std::vector<uint8_t>>;

// The rest of the provider's bytes as chunks of up to 64 bytes, with an
// empty chunk now and then.
inline Chunks ChunksOf(FuzzedDataProvider& input) {
    Chunks chunks;
    while (input.remaining_bytes() > 0) {
        const size_t size = input.ConsumeIntegralInRange<size_t>(0, 64);
        chunks.push_back(input.ConsumeBytes<uint8_t>(size));
    }
    return chunks;
}

// The chunks end to end: the stream they were cut from.
inline std::vector<uint8_t> Joined(const Chunks& chunks) {
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& chunk : chunks) stream.insert(stream.end(), chunk.begin(), chunk.end());
    return stream;
}

}  // namespace kro::fuzz
