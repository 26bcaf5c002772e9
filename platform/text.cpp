/*
 * Converts between UTF-8 and wide text, and compares text without regard to letter case. Both
 * converters decode one code point at a time, check it and encode it again; the first invalid
 * sequence discards the whole result instead of being replaced. The width of wchar_t decides at
 * compile time whether surrogate pairs are handled. The prefix and suffix tests compare lengths
 * first and then leave the work to the equality functions.
 */
#include "platform/text.h"

namespace platform {
namespace {

// Expects a code point already checked by the caller. The lead byte carries the length and the top
// bits, each further byte six bits: U+20AC becomes E2 82 AC.
void put(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// An empty result alone is ambiguous, since empty input gives one too; only ok tells the two
// apart.
template <typename T>
T fail(bool* ok) {
    if (ok)
        *ok = false;
    return T();
}

}  // namespace

std::string utf8FromWide(const std::wstring& text, bool* ok) {
    if (ok)
        *ok = true;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
                char32_t lo = static_cast<char32_t>(text[i + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // U+1F600. The extra increment keeps the low half from being read again.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                }
            }
        }
        // A surrogate still present here had no partner, and UTF-8 has no valid form for it.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return fail<std::string>(ok);
        put(out, cp);
    }
    return out;
}

std::wstring wideFromUtf8(const std::string& text, bool* ok) {
    if (ok)
        *ok = true;
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        char32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return fail<std::wstring>(ok);
        }
        // The sequence is cut off by the end of the text; this must be known before the loop reads
        // the following bytes.
        if (i + len > n)
            return fail<std::wstring>(ok);
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return fail<std::wstring>(ok);
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point allowed for each sequence length, indexed by len. It rejects
        // overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes require.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail<std::wstring>(ok);
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out += static_cast<wchar_t>(0xD800 + (cp >> 10));
                out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
                i += len;
                continue;
            }
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        c = asciiLower(c);
    return text;
}

bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

bool asciiStartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    // The length test must come first: it keeps a longer prefix from matching a shorter text. An
    // empty prefix matches everything.
    return text.size() >= prefix.size() &&
           asciiEqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool startsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() &&
           equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace platform
