#pragma once
// The limits a ".bmp" file must keep before a window layer hands it to the system's loader:
// pictures come from the network, so a file or a declared size beyond these is refused
// before anything is allocated for it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint64_t kMaxBitmapFileBytes = 64u * 1024u * 1024u;
inline constexpr int kMaxBitmapSide = 8192;
// The file header and the part of the information header that holds the size.
inline constexpr std::size_t kBitmapHeaderBytes = 26;

// True when `header` (kBitmapHeaderBytes long) starts a bitmap file whose declared width and
// height are within kMaxBitmapSide. Does not check the rest of the file.
bool bitmapHeaderAcceptable(const unsigned char* header);
// True when the file exists, its size is within kMaxBitmapFileBytes and its header is
// acceptable.
bool bitmapFileAcceptable(const std::wstring& path);

}  // namespace platform
