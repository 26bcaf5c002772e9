// Holds a file open without sharing for a while, as a virus scanner or a backup program may,
// so that the Windows end-to-end runs show the launcher waiting for it.
//
//   file_holder FILE MILLISECONDS [TRIGGER [MIN_BYTES]]
//   file_holder --read-only FILE       marks FILE read-only, as "attrib +r" does (which Wine's
//                                      attrib does not do for paths beyond MAX_PATH)
//
// Prints "waiting" first. With TRIGGER, waits (up to two minutes) until a file of that name
// exists, and with MIN_BYTES also until it is that long or gone again (a download's ".part"
// nearly complete, or renamed to its final name). Opens FILE with share mode 0 (waiting while
// someone else has it), prints "held" and the local time when it has it, keeps it for MILLISECONDS,
// prints "released" and exits 0; exits 1 when it never got the file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD kPollMs = 1;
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
    if (std::string(argv[1]) == "--read-only") {
        const std::wstring file = wide(argv[2]);
        const DWORD attrs = GetFileAttributesW(file.c_str());
        return attrs != INVALID_FILE_ATTRIBUTES &&
                       SetFileAttributesW(file.c_str(), attrs | FILE_ATTRIBUTE_READONLY)
                   ? 0
                   : 1;
    }
    const std::wstring file = wide(argv[1]);
    const DWORD holdMs = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    const ULONGLONG start = GetTickCount64();
    std::printf("waiting\n");
    std::fflush(stdout);
    if (argc > 3) {
        const std::wstring trigger = wide(argv[3]);
        const ULONGLONG minBytes = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
        for (bool seen = false;;) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            const bool exists = GetFileAttributesExW(trigger.c_str(), GetFileExInfoStandard, &data);
            const ULONGLONG size =
                exists ? (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
            if ((exists && size >= minBytes) || (seen && !exists))
                break;
            seen = seen || exists;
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
    // When, in the form of the launcher's log lines (local time), for the runs to compare.
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::printf("held %04u-%02u-%02uT%02u:%02u:%02u.%03u\n", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    std::fflush(stdout);
    Sleep(holdMs);
    CloseHandle(h);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
