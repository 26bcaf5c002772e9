#pragma once
// Parsing JSON of outside origin (downloads, cached files, the collector's answers).
// RapidJSON's parser and writer recurse once per nesting level, so a hostile document of a few
// hundred kilobytes of "[" would exhaust the stack. Texts nested deeper than kMaxJsonDepth are
// refused as parse errors; streams are parsed iteratively (their documents are only read at
// fixed, shallow depth).
#include <cstddef>

#include <rapidjson/document.h>

namespace Launcher {

// Deeper than any document of the launcher needs.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether the arrays and objects of `text` (strings skipped) nest at most `maxDepth` deep.
bool jsonDepthWithin(const char* text, std::size_t size, std::size_t maxDepth);

// Parses `text` into `doc` with the default flags; a text nested too deeply leaves `doc` with
// a parse error. Returns !doc.HasParseError().
bool parseJson(rapidjson::Document& doc, const char* text, std::size_t size);
bool parseJson(rapidjson::Document& doc, const char* text);

template <class Stream>
bool parseJsonStream(rapidjson::Document& doc, Stream& stream) {
    doc.ParseStream<rapidjson::kParseIterativeFlag>(stream);
    return !doc.HasParseError();
}

}  // namespace Launcher
