#pragma once
// Objects whose std::string members are bound to (section, key) places of a JSON document:
// the member `key` inside the object `section` at the root.
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include <rapidjson/document.h>

#include "core/result_codes.h"
#include "util/fnv.h"

namespace Launcher {

// Returns the text for (section, key); "" means "nothing to assign".
using MemberGetter = std::function<std::string(const char* section, const char* key)>;

class CJsonMapper {
public:
    CJsonMapper();
    // Bindings point into the object itself, so a copy would write into its source.
    CJsonMapper(const CJsonMapper&) = delete;
    CJsonMapper& operator=(const CJsonMapper&) = delete;

    virtual ~CJsonMapper();
    // Sets every bound member to "".
    virtual void clear();
    // Assigns every non-empty getter result to its member; members with an empty result keep
    // their value. INVALID_PARAM (nothing changed) for an empty getter.
    virtual RESULT_CODE apply(const MemberGetter& getter);
    // FAIL_TO_PARSE_JSON (nothing changed) for null, empty or malformed text.
    virtual RESULT_CODE loadString(const char* text);
    // Applies the string values of `doc` through the virtual apply.
    virtual RESULT_CODE loadDocument(const rapidjson::Document& doc);
    // Parses the file as a stream (read byte for byte, no unscrambling).
    virtual RESULT_CODE loadFile(const wchar_t* path);

    // A member bound twice keeps its first binding. The strings must outlive the object.
    void bind(std::string* target, const char* section, const char* key);
    // Writes the non-empty members as a pretty-printed document (a whole-file rewrite);
    // FAIL_TO_WRITE_FILE when that fails.
    RESULT_CODE save(const wchar_t* path);

    // The string at root[section][key]; "" for every other shape (numbers are not text).
    static std::string stringAt(const rapidjson::Value& root, const char* section, const char* key);

private:
    using Binding = std::pair<const char*, const char*>;
    static constexpr size_t kInitialBuckets = 8;

    std::unordered_map<std::string*, Binding, _Util::Fnv1a32Hash> bindings_;
};

}  // namespace Launcher
