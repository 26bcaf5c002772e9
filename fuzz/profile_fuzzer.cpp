// The profile (INI) reader on a "launcher.ini" written from the input.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

namespace {

constexpr const wchar_t kMissing[] = L"\x1missing";

// The keys the launcher reads, and names with blanks and case to match loosely.
struct Query {
    const wchar_t* section;
    const wchar_t* key;
};
constexpr Query kQueries[] = {{L"config", L"language"}, {L"config", L"tag"}, {L"config", L"arch"},
                              {L" CONFIG ", L"Arch"},   {L"", L""},          {L"[config]", L"="}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::filesystem::path file = fuzzsupport::scratchDir() / "launcher.ini";
    fuzzsupport::writeBytes(file, fuzzsupport::inputBytes(data, size));

    for (const Query& q : kQueries) {
        const std::wstring value =
            platform::readProfileString(file.wstring(), q.section, q.key, kMissing);
        if (value == kMissing)
            continue;
        require(value.size() <= platform::kProfileValueMaxChars, "a value is over the cap");
        require(value.find(L'\n') == std::wstring::npos, "a value spans lines");
    }
    return 0;
}
