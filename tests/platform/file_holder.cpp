// Holds a file open without sharing for a while, as a virus scanner or a backup program may,
// so that the Windows end-to-end runs show the launcher waiting for it.
//
//   file_holder FILE MILLISECONDS [TRIGGER]
//
// With TRIGGER, waits (up to two minutes) until a file of that name exists first. Opens FILE
// with share mode 0 (waiting while someone else has it), prints "held" when it has it, keeps
// it for MILLISECONDS, prints "released" and exits 0; exits 1 when it never got the file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD kPollMs = 5;
constexpr DWORD kMaxWaitMs = 120000;

std::wstring wide(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::wstring file = wide(argv[1]);
    const DWORD holdMs = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    const ULONGLONG start = GetTickCount64();
    if (argc > 3) {
        const std::wstring trigger = wide(argv[3]);
        while (GetFileAttributesW(trigger.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (GetTickCount64() - start > kMaxWaitMs)
                return 1;
            Sleep(kPollMs);
        }
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    while ((h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) ==
           INVALID_HANDLE_VALUE) {
        if (GetTickCount64() - start > kMaxWaitMs)
            return 1;
        Sleep(kPollMs);
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(holdMs);
    CloseHandle(h);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
