/*
 * Moves text between bound string members and a JSON document. Both loads parse first and then go
 * through loadDocument to the virtual apply, so a derived class can add its checks there, and a
 * parse failure changes no member. Saving walks the same bindings in the other direction.
 */
#include "config/json_mapper.h"

#include <cstdio>

#include <rapidjson/filereadstream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "apply/file_io.h"
#include "config/json_parse.h"
#include "platform/files.h"
#include "util/owner.h"

namespace Launcher {
namespace {
constexpr size_t kFileReadBufferBytes = 4096;
}

CJsonMapper::CJsonMapper() : bindings_(kInitialBuckets) {
    bindings_.max_load_factor(1.0f);
}

CJsonMapper::~CJsonMapper() = default;

void CJsonMapper::bind(std::string* target, const char* section, const char* key) {
    if (!target || !section || !key)
        return;
    // emplace leaves an existing entry alone. Only the section and key pointers are stored, so
    // their text must outlive this object, as string literals do.
    bindings_.emplace(target, Binding(section, key));
}

void CJsonMapper::clear() {
    for (auto& [member, binding] : bindings_)
        member->clear();
}

RESULT_CODE CJsonMapper::apply(const MemberGetter& getter) {
    if (!getter)
        return INVALID_PARAM;
    for (auto& [member, binding] : bindings_) {
        std::string value = getter(binding.first, binding.second);
        // An absent key and an empty string look the same here, so a document cannot blank a
        // member.
        if (!value.empty())
            *member = std::move(value);
    }
    return SUCCESS;
}

std::string CJsonMapper::stringAt(const rapidjson::Value& root, const char* section,
                                  const char* key) {
    // FindMember requires an object, so the shape is checked at each level before going deeper.
    if (!root.IsObject())
        return std::string();
    auto s = root.FindMember(section);
    if (s == root.MemberEnd() || !s->value.IsObject())
        return std::string();
    auto k = s->value.FindMember(key);
    if (k == s->value.MemberEnd() || !k->value.IsString())
        return std::string();
    // The explicit length keeps text after an embedded null character.
    return std::string(k->value.GetString(), k->value.GetStringLength());
}

RESULT_CODE CJsonMapper::loadDocument(const rapidjson::Document& doc) {
    // The lambda refers to doc without copying it, so the getter must not be kept beyond this
    // call.
    return apply(
        [&doc](const char* section, const char* key) { return stringAt(doc, section, key); });
}

RESULT_CODE CJsonMapper::loadString(const char* text) {
    if (!text)
        return FAIL_TO_PARSE_JSON;
    rapidjson::Document doc;
    parseJson(doc, text);
    if (doc.HasParseError())
        return FAIL_TO_PARSE_JSON;
    return loadDocument(doc);
}

RESULT_CODE CJsonMapper::loadFile(const wchar_t* path) {
    if (!path)
        return FAIL_TO_PARSE_JSON;
    // Declared outside the inner block because the document is needed after the file and its
    // buffer have gone out of scope.
    rapidjson::Document doc;
    {
        _Util::FilePtr file(platform::openFile(path, "rb"));
        if (!file)
            return FAIL_TO_PARSE_JSON;
        char buffer[kFileReadBufferBytes];
        rapidjson::FileReadStream stream(file.get(), buffer, sizeof buffer);
        parseJsonStream(doc, stream);
    }
    if (doc.HasParseError())
        return FAIL_TO_PARSE_JSON;
    return loadDocument(doc);
}

RESULT_CODE CJsonMapper::save(const wchar_t* path) {
    rapidjson::Document doc;
    doc.SetObject();
    auto& alloc = doc.GetAllocator();
    for (const auto& [member, binding] : bindings_) {
        // Left out rather than written as "", which a later load would ignore anyway.
        if (member->empty())
            continue;
        auto s = doc.FindMember(binding.first);
        if (s == doc.MemberEnd()) {
            doc.AddMember(rapidjson::Value(binding.first, alloc),
                          rapidjson::Value(rapidjson::kObjectType), alloc);
            // AddMember may move the member array and invalidate iterators, so the new section is
            // looked up again. Sections and keys appear in the hash map's order, not the order of
            // binding.
            s = doc.FindMember(binding.first);
        }
        s->value.AddMember(
            rapidjson::Value(binding.second, alloc),
            rapidjson::Value(member->c_str(), static_cast<rapidjson::SizeType>(member->size()),
                             alloc),
            alloc);
    }
    rapidjson::StringBuffer out;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    if (!writeFileBytes(out.GetString(), out.GetSize(), path))
        return FAIL_TO_WRITE_FILE;
    return SUCCESS;
}

}  // namespace Launcher
