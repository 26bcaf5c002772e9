/*
 * Parses JSON text only after a single scan has shown that its nesting stays within a limit.
 * RapidJSON's default parser recurses for each level, so the limit bounds its stack use.
 */
#include "config/json_parse.h"

#include <cstring>

namespace Launcher {

bool jsonDepthWithin(const char* text, std::size_t size, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        // Brackets inside strings do not count: {"a":"[["} has depth 1. The escape flag keeps \"
        // from ending a string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket must not wrap the unsigned depth; malformed text is left for
            // the parser to report.
            --depth;
        }
    }
    return true;
}

bool parseJson(rapidjson::Document& doc, const char* text, std::size_t size) {
    if (!text || !jsonDepthWithin(text, size, kMaxJsonDepth)) {
        doc.Parse("");  // leaves the document empty with a parse error
        return false;
    }
    doc.Parse(text, size);
    return !doc.HasParseError();
}

bool parseJson(rapidjson::Document& doc, const char* text) {
    return parseJson(doc, text, text ? std::strlen(text) : 0);
}

}  // namespace Launcher
