// expapply_apply PATCH TARGET_DIR: applies a patch through the library's exported interface
// (the calls and arguments the launcher uses), for runs of the library built on its own, for
// example as a 32-bit program. Prints the library's code; exit status 0 on success.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "expapply/expapply.h"

namespace {

std::wstring widen(const char* text) {
    // The bench passes ASCII paths.
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: expapply_apply PATCH TARGET_DIR\n");
        return 2;
    }
    const std::wstring patch = widen(argv[1]), target = widen(argv[2]);
    const wchar_t* files[] = {patch.c_str()};
    ExaPatchStream* stream = nullptr;
    ExaPatchCode code = ExaPatchApplyOpenFileArrayAsStreamW(&stream, files, 1, 1, 0);
    if (code == EXAPATCH_SUCCESS) {
        const ExaPatchHandle handle = ExaPatchApplyOpen();
        ExaPatchApplySetBuffering(handle, 16384, 0, 0);
        code = ExaPatchApplyDoEntireFile(handle, stream, target.c_str(), nullptr, nullptr, 0, 0,
                                         EXAPATCH_APPLY_CHECK_FIRST, nullptr, 0);
        ExaPatchApplyClose(handle);
        ExaPatchApplyCloseStream(stream);
    }
    std::printf("expapply: code %u (%zu-bit process)\n", static_cast<unsigned>(code),
                sizeof(void*) * 8);
    return code == EXAPATCH_SUCCESS ? 0 : 1;
}
