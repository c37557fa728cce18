#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devserver {

// Seeded generator with a fixed algorithm (SplitMix64), so that the same seed gives the same
// registry on every platform and standard library.
class Rng
{
public:
    explicit Rng(uint64_t seed) : _state(seed) {}

    uint64_t next()
    {
        uint64_t z = (_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n); n must be positive.
    uint64_t below(uint64_t n) { return next() % n; }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(below(uint64_t(hi - lo + 1))); }
    bool chance(double p) { return double(next() >> 11) * 0x1.0p-53 < p; }

    template <class T> const T &pick(const std::vector<T> &items)
    {
        return items[below(items.size())];
    }

private:
    uint64_t _state;
};

} // namespace devserver
