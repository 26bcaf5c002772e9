#pragma once
// What kind of program an executable file is, read from its header.
#include <string>

namespace platform {

enum class ExecutableBits { unknown, bits32, bits64 };

// PE32 for i386 and 32-bit ELF are bits32; PE32+ for AMD64 and 64-bit ELF are bits64; any
// other file, and a file that cannot be read, is unknown.
ExecutableBits executableBits(const std::wstring& path);

}  // namespace platform
