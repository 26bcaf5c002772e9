#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace _Util {

// 32-bit FNV-1a over raw bytes.
inline std::uint32_t fnv1a32(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Hash of the 32-bit value of a key (an enumerator, a pointer truncated to four bytes).
struct Fnv1a32Hash {
    template <class T>
    std::size_t operator()(const T& key) const {
        std::uint32_t v;
        if constexpr (sizeof(T) >= 4) {
            std::memcpy(&v, &key, 4);
        } else {
            v = static_cast<std::uint32_t>(key);
        }
        return fnv1a32(&v, sizeof v);
    }
};

}  // namespace _Util
