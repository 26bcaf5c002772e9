#include "apply/file_ops.h"
#include "core/log.h"
#include "core/strings.h"
#include "net/download.h"
#include "net/release_verifier.h"
#include "platform/files.h"
#include "update/checksum.h"
#include "update/update_info.h"

namespace Launcher {

namespace {
constexpr const wchar_t kPartSuffix[] = L".part";
}  // namespace

RESULT_CODE CUpdateINFO::Item::download(const std::wstring& dest, bool resume) const {
    if (resume && isFile(dest.c_str())) {
        const std::int64_t existing = fileSize(dest.c_str());
        if (existing != 0 && (size == 0 || size == existing))
            return SUCCESS;
    }
    const std::wstring part = dest + kPartSuffix;
    _Util::FilePtr file(platform::openFile(part, "ab"));
    if (!file) {
        logMessage("Fail to open file %s", toUtf8(part).c_str());
        return FAIL_TO_OPEN_FILE;
    }
    // Under signed manifests a package that does not match its checksum is refused on the
    // endpoint that sent it, so the next one can deliver the publisher's.
    std::function<RESULT_CODE()> check;
    if (releaseVerifier())
        check = [this, &part] { return verifyChecksum(part, checksum); };
    RESULT_CODE r = downloadToFile(url.c_str(), file, resume, size, check);
    if (r != SUCCESS)
        return r;
    // A stream that could not flush its last bytes holds a truncated package.
    if (!file.close()) {
        logMessage("Fail to write file %s", toUtf8(part).c_str());
        return FAIL_TO_WRITE_FILE;
    }
    return replaceFile(part.c_str(), dest.c_str());
}

}  // namespace Launcher
