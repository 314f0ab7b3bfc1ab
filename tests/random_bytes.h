// Pseudo-random bytes that every platform and compiler makes alike: the fixed inputs of
// the chunker's pinned cut points, and random data for the patch tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_util {

// size bytes of SplitMix64 (Steele, Lea and Flood, 2014) from seed: each output's
// eight bytes, the lowest first. Written out here, apart from the chunker's own copy,
// so that a change there cannot move the inputs along with the cuts.
inline std::string split_mix_bytes(std::uint64_t seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) bytes[i + b] = static_cast<char>(z >> (8 * b));
    }
    return bytes;
}

}  // namespace testing_util
