#pragma once
#include <cstddef>
#include <string>

namespace _Util {

// Two lower-case hexadecimal digits per byte, most significant first: the form of digests in
// manifests and logs.
std::string hexLower(const unsigned char* bytes, std::size_t size);

}  // namespace _Util
