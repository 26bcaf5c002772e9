/*
 * Wraps the platform's wide and UTF-8 converters. A failed conversion is only logged; the caller
 * gets whatever the converter returned, with no error flag. The pointer overloads handle null,
 * then pass the text to the string overloads.
 */
#include "core/strings.h"

#include "core/log.h"
#include "platform/text.h"

namespace Launcher {

std::string toUtf8(const std::wstring& text) {
    bool ok = true;
    std::string out = platform::utf8FromWide(text, &ok);
    if (!ok)
        logMessage("fail to convertString converter.to_bytes : %s", "invalid wide text");
    return out;
}

std::string toUtf8(const wchar_t* text) {
    return text ? toUtf8(std::wstring(text)) : std::string();
}

std::wstring fromUtf8(const std::string& text) {
    bool ok = true;
    std::wstring out = platform::wideFromUtf8(text, &ok);
    if (!ok)
        logMessage("fail to convertString : %s", "invalid UTF-8 text");
    return out;
}

std::wstring fromUtf8(const char* text) {
    return text ? fromUtf8(std::string(text)) : std::wstring();
}

}  // namespace Launcher
