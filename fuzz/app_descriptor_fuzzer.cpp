// The application descriptor rewrite. The input up to its first NUL byte is the client's
// ".storage" (none without a NUL), the rest is the descriptor.
#include <string>
#include <system_error>

#include "config/storage_layout.h"
#include "fuzz/fuzz_support.h"
#include "handoff/app_descriptor.h"

namespace {

namespace fs = std::filesystem;

// The rewrite's promise, written out again: the first content element's text becomes the
// folder (markup characters escaped) and the content file name.
std::string expectedRewrite(const std::string& text, const std::string& folder, bool& written) {
    const std::string open = "<content>", close = "</content>";
    const std::size_t o = text.find(open), c = text.find(close);
    written = o != std::string::npos && c != std::string::npos && c >= o + open.size();
    if (!written)
        return text;
    std::string escaped;
    for (char ch : folder)
        escaped += ch == '&'   ? "&amp;"
                   : ch == '<' ? "&lt;"
                   : ch == '>' ? "&gt;"
                               : std::string(1, ch);
    return text.substr(0, o + open.size()) + escaped + Launcher::kContentFileSuffix +
           text.substr(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    fuzzsupport::setUpProcess();
    const std::string input = fuzzsupport::inputBytes(data, size);
    const std::size_t nul = input.find('\0');
    const fs::path storage = fs::path(Launcher::clientStorageDir()) / ".storage";
    const fs::path descriptor = Launcher::descriptorPath();
    std::error_code ec;
    fs::remove(Launcher::descriptorTemplatePath(), ec);
    fs::remove(storage, ec);
    if (nul != std::string::npos)
        fuzzsupport::writeBytes(storage, input.substr(0, nul));
    const std::string text = nul == std::string::npos ? input : input.substr(nul + 1);
    fuzzsupport::writeBytes(descriptor, text);

    const std::string folder = Launcher::loadSwfFolder();
    require(!folder.empty(), "the content folder is empty");
    bool expectWritten = false;
    const std::string expected = expectedRewrite(text, folder, expectWritten);
    require(Launcher::rewriteAppDescriptor() == expectWritten, "the rewrite's verdict is wrong");
    require(fuzzsupport::readBytes(descriptor) == expected, "the descriptor was rewritten wrongly");
    return 0;
}
