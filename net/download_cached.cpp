#include <cstdio>
#include <cwchar>
#include <string>

#include "apply/file_io.h"
#include "apply/file_ops.h"
#include "config/placeholders.h"
#include "config/storage_layout.h"
#include "core/log.h"
#include "core/strings.h"
#include "net/cache_header.h"
#include "net/download.h"
#include "net/file_attempt.h"
#include "net/http_date.h"
#include "net/request_url.h"
#include "platform/files.h"

namespace Launcher {

namespace {

// A file that cannot be read is parsed as empty text, dropping whatever the failed read left in
// the buffer.
CacheHeader readCacheFile(const std::wstring& path) {
    std::string bytes;
    if (!readFileText(path.c_str(), CacheHeader::kMaxFileBytes, bytes))
        bytes.clear();
    return parseCacheHeader(bytes);
}

// The conditional request is only sound when the destination is the file that the stored
// time describes.
bool cacheStillApplies(const CacheHeader& header, const std::wstring& destination,
                       const char* relativePath) {
    if (!pathExists(destination.c_str()) || isDirectory(destination.c_str()))
        return false;
    return pathEqualsIgnoreCase(fromUtf8(header.path), fromUtf8(relativePath));
}

void storeCacheFile(const std::wstring& path, CacheHeader header, const char* relativePath) {
    header.magic = CacheHeader::kMagic;
    header.version = CacheHeader::kVersion;
    header.path = relativePath;
    std::string bytes = serializeCacheHeader(header);
    // A ".cache" that could not be written must not describe the new file with an old time.
    if (!writeFileBytes(bytes.data(), bytes.size(), path.c_str()))
        reserveDelete(path.c_str());
}

}  // namespace

RESULT_CODE downloadCached(const char* relativePath, const wchar_t* destination, RunServices* run) {
    return downloadCached(relativePath, destination, KeptFileRules{}, run);
}

RESULT_CODE downloadCached(const char* relativePath, const wchar_t* destination,
                           const KeptFileRules& rules, RunServices* run) {
    if (!relativePath || !*relativePath || !destination || std::wcslen(destination) <= 3)
        return INVALID_PARAM;
    const std::wstring dest = destination;
    const std::wstring cachePath = dest + L".cache";
    const std::wstring partPath = dest + L".part";
    createDirectories(parentPath(dest).c_str());

    CacheHeader header = readCacheFile(cachePath);
    if (header.lastModified > 0 && !cacheStillApplies(header, dest, relativePath))
        header.lastModified = 0;
    // A kept copy that fails the rules is no reason to keep it unchanged.
    if (header.lastModified > 0 && rules.check && rules.check(dest, std::string()) != SUCCESS)
        header.lastModified = 0;

    _Util::FilePtr part(platform::openFile(partPath, "wb"));
    if (!part) {
        logMessage("Fail to open file %s", toUtf8(partPath).c_str());
        return FAIL_TO_OPEN_FILE;
    }

    DownloadHooks hooks;
    hooks.maxBytes = rules.maxBytes;
    if (header.lastModified > 0) {
        std::string condition = "If-Modified-Since: " + httpDate(header.lastModified);
        hooks.before = [condition](CRequestURL& req) { req.appendHeader(condition.c_str()); };
    }
    hooks.before = [condition = std::move(hooks.before), &part](CRequestURL& req) {
        // Each attempt starts over: nothing a refused answer sent is continued.
        if (!platform::truncateStream(part.get())) {
            logMessage("Fail to truncate download file");
            req.cancel();
        }
        if (condition)
            condition(req);
    };
    hooks.afterSuccess = [&header](CRequestURL& req) {
        curl_off_t fileTime = -1;
        if (curl_easy_getinfo(req.handle(), CURLINFO_FILETIME_T, &fileTime) != CURLE_OK)
            fileTime = -1;
        header.lastModified = fileTime;
    };

    std::string urlPath = relativePath;
    substitutePlaceholders(urlPath);

    RESULT_CODE result = URLConfig::tryFallbacks(
        URLConfig::cdnUrls(), urlPath,
        [&](const std::string& url) {
            RESULT_CODE r = runFileAttempt(url, hooks, part, rules.expectedSize, run);
            if (r != SUCCESS || !rules.check)
                return r;
            if (std::fflush(part.get()) != 0)
                return FAIL_TO_WRITE_FILE;
            return rules.check(partPath, url);
        },
        run);
    bool flushed = part.close();
    if (result == SUCCESS && !flushed)
        result = FAIL_TO_WRITE_FILE;

    if (result == SUCCESS) {
        RESULT_CODE moved = replaceFile(partPath.c_str(), dest.c_str());
        if (moved != SUCCESS) {
            removeFile(partPath.c_str());
            return moved;
        }
        if (header.lastModified >= 1)
            storeCacheFile(cachePath, header, relativePath);
        else
            reserveDelete(cachePath.c_str());
        return SUCCESS;
    }
    // After a 304 the empty ".part" stays; the next call truncates it.
    if (result != NOT_MODIFIED)
        removeFile(partPath.c_str());
    return result;
}

}  // namespace Launcher
