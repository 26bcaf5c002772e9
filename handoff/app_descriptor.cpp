/*
 * Rewrites one element of an XML descriptor by plain text search, without an XML parser.
 * rewriteAppDescriptor takes the folder from loadSwfFolder, which answers with a default whenever
 * the storage file is unusable, and the text from loadDescriptorTemplate, then passes both to
 * writeAppDescriptor. Only the last two steps can fail, and either failure ends the run with
 * false. Nothing is kept between calls.
 */
#include "handoff/app_descriptor.h"

#include <rapidjson/document.h>
#include <rapidjson/filereadstream.h>

#include "apply/file_io.h"
#include "config/json_parse.h"
#include "config/storage_layout.h"
#include "core/log.h"
#include "platform/files.h"
#include "util/owner.h"

namespace Launcher {
namespace {

// This is the size of one read, not a limit on the document; the stream refills the buffer as
// parsing goes on.
constexpr size_t kJsonReadBufferBytes = 4096;
constexpr const char* kContentOpen = "<content>";
constexpr const char* kContentClose = "</content>";

std::wstring inDescriptorDir(const wchar_t* name) {
    std::wstring dir = joinPath(joinPath(loaderDir(), L"META-INF"), L"AIR");
    return joinPath(dir, name);
}

// The folder goes into element text: markup characters in it would break the document.
std::string escapeElementText(const std::string& text) {
    std::string out;
    // The reservation is only a starting size: "a&b" grows from 3 to 7 bytes. Quotes stay as they
    // are because they need no escaping in element text.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::wstring descriptorTemplatePath() {
    return inDescriptorDir(L"application.template.xml");
}

std::wstring descriptorPath() {
    return inDescriptorDir(L"application.xml");
}

std::string loadSwfFolder() {
    std::wstring path = std::wstring(clientStorageDir()) + L".storage";
    // A missing file and one over the limit both lead to the default before anything is opened.
    auto size = platform::fileSizeOf(path);
    if (!size || *size > kMaxStorageFileBytes)
        return kDefaultSwfFolder;
    _Util::FilePtr file(platform::openFile(path, "rb"));
    if (!file)
        return kDefaultSwfFolder;
    rapidjson::Document doc;
    char buffer[kJsonReadBufferBytes];
    rapidjson::FileReadStream stream(file.get(), buffer, sizeof buffer);
    parseJsonStream(doc, stream);
    file.close();
    if (doc.HasParseError() || !doc.IsObject())
        return kDefaultSwfFolder;
    auto member = doc.FindMember("swf");
    if (member == doc.MemberEnd() || !member->value.IsString() ||
        member->value.GetStringLength() == 0)
        return kDefaultSwfFolder;
    // The length is given explicitly so that a NUL inside the JSON string does not cut the folder
    // short.
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

bool loadDescriptorTemplate(std::string& text) {
    std::wstring source = descriptorTemplatePath();
    if (platform::entryKind(source) == platform::EntryKind::none) {
        logMessage(
            "application.template.xml file not found. use default xml  (application.xml) file.");
        // Using the descriptor as its own source works repeatedly, because the whole element text
        // is replaced and never appended to.
        source = descriptorPath();
    }
    if (!readFileText(source.c_str(), kMaxDescriptorBytes, text)) {
        logMessage("Failed to open application XML file.");
        return false;
    }
    return true;
}

bool writeAppDescriptor(const std::string& text, const std::string& swfFolder) {
    size_t open = text.find(kContentOpen);
    size_t close = text.find(kContentClose);
    size_t textStart =
        open == std::string::npos ? open : open + std::char_traits<char>::length(kContentOpen);
    // The closing tag is searched from the start of the text, so one that precedes the opening tag
    // is refused here. In "<content>old</content>" textStart is 9 and close is 12; equal values
    // mean an empty element, which is accepted.
    if (open == std::string::npos || close == std::string::npos || close < textStart) {
        logMessage("<content> tag not found.");
        return false;
    }
    // Both tags are kept, since the first part ends after the opening tag and the last begins at
    // the closing one. Only the folder is escaped; the suffix is a constant without markup.
    std::string updated = text.substr(0, textStart) + escapeElementText(swfFolder) +
                          kContentFileSuffix + text.substr(close);
    std::wstring path = descriptorPath();
    // A failed write is reported, not taken for success: the old descriptor stays in place.
    if (!writeFileBytes(updated.data(), updated.size(), path.c_str())) {
        logMessage("Failed to open application XML file for writing.");
        return false;
    }
    logMessage("application XML file updated successfully.");
    return true;
}

bool rewriteAppDescriptor() {
    std::string swfFolder = loadSwfFolder();
    std::string text;
    if (!loadDescriptorTemplate(text))
        return false;
    return writeAppDescriptor(text, swfFolder);
}

}  // namespace Launcher
