#include "mixsum.h"

#include <cstdint>

// The arithmetic is 32-bit two's complement that wraps; it is done on
// uint32_t so that the wrap is defined behaviour.
int mixsum(char* key, int ksize) {
    const uint32_t kSeed = 0x238F13AFu;
    const uint32_t kMultiplier = 0x41C64E6Bu;
    const uint32_t kLow31 = 0x7FFFFFFFu;

    uint32_t value = static_cast<uint32_t>(ksize) * kSeed;
    for (int i = 0; i < ksize; ++i) {
        // Each byte counts as signed: 128..255 add -128..-1.
        const uint32_t byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
        value += byte << ((5 * i) % 24);
        value &= kLow31;
    }
    return static_cast<int>((value * kMultiplier + 12345u) & kLow31);
}
