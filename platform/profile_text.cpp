// Profile text as this layer reads it on every system: decoding and the lookup rules of the
// system's reader.
#include "platform/profile_text.h"

#include <cstdio>
#include <memory>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::size_t kReadChunkBytes = 4096;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool readAll(const std::wstring& file, std::string& out) {
    std::unique_ptr<std::FILE, FileCloser> owner(openFile(file, "rb"));
    std::FILE* f = owner.get();
    if (!f)
        return false;
    char chunk[kReadChunkBytes];
    bool ok = true;
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n > kProfileFileMaxBytes - out.size()) {
            ok = false;
            break;
        }
        out.append(chunk, n);
        if (n < sizeof chunk) {
            ok = !std::ferror(f);
            break;
        }
    }
    return ok;
}

std::wstring decode(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring out;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            char32_t unit = static_cast<unsigned char>(bytes[i]) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
                char32_t lo = static_cast<unsigned char>(bytes[i + 2]) |
                              (static_cast<unsigned char>(bytes[i + 3]) << 8);
                if (lo >= 0xDC00 && lo <= 0xDFFF && sizeof(wchar_t) == 4) {
                    out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (lo - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            out += static_cast<wchar_t>(unit);
        }
        return out;
    }
    std::string text = bytes;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    bool ok = false;
    std::wstring out = wideFromUtf8(text, &ok);
    if (ok)
        return out;
    out.clear();
    for (unsigned char c : text)
        out += static_cast<wchar_t>(c);
    return out;
}

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f';
}

std::wstring trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::wstring unquote(const std::wstring& v) {
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

bool readProfileBytes(const std::wstring& file, std::string& out) {
    out.clear();
    return !file.empty() && readAll(file, out);
}

std::wstring profileValue(const std::string& bytes, const std::wstring& section,
                          const std::wstring& key, const std::wstring& defaultValue) {
    const std::wstring text = decode(bytes);
    const std::wstring wantedSection = trim(section);
    const std::wstring wantedKey = trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == L';')
            continue;
        if (line[0] == L'[') {
            if (sectionSeen)
                break;  // only the first section of that name counts
            size_t close = line.find(L']');
            std::wstring name =
                trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            inSection = equalsIgnoreCase(name, wantedSection);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos || !equalsIgnoreCase(trim(line.substr(0, eq)), wantedKey))
            continue;
        std::wstring value = unquote(trim(line.substr(eq + 1)));
        if (value.size() > kProfileValueMaxChars)
            value.resize(kProfileValueMaxChars);
        return value;
    }
    return defaultValue;
}

}  // namespace platform
