/*
 * Keeps the shared base URL lists and runs an attempt against one URL after another. The list
 * itself holds the position of a pass, so tryFallbacks changes it while running and resets it at
 * the end.
 */
#include "config/fallbacks.h"

#include "config/placeholders.h"
#include "core/log.h"
#include "core/run_services.h"

namespace Launcher::URLConfig {
namespace {

// Results after which the other base URLs are not tried.
bool endsPass(RESULT_CODE r) {
    return r == SUCCESS || r == NOT_MODIFIED || r == RESOURCE_ALREADY_EXISTS ||
           r == FAIL_TO_RESUME_DOWNLOAD;
}

}  // namespace

void URLs::add(const std::string& url, bool selectIt) {
    std::string expanded = url;
    // Expanding first means that duplicates are detected on the final text.
    substitutePlaceholders(expanded);
    if (expanded.empty())
        return;
    TFallbacks<std::string>::add(expanded, selectIt);
}

URLs& portalUrls() {
    static URLs list;
    return list;
}

URLs& cdnUrls() {
    static URLs list;
    return list;
}

RESULT_CODE tryFallbacks(TFallbacks<std::string>& list, const std::string& relativePath,
                         const FallbackAttempt& attempt, const RunServices* run) {
    if (relativePath.empty())
        return INVALID_PARAM_TARGET;
    if (!attempt)
        return INVALID_PARAM;
    if (list.current().empty())
        list.next();
    RESULT_CODE result = FAIL_TO_DOWNLOAD;
    for (;;) {
        if (list.current().empty()) {
            logMessage("try to download empty url %s", relativePath.c_str());
        } else {
            const std::string url = list.current() + relativePath;
            logMessage("try to download url : %s", url.c_str());
            result = attempt(url);
            // Tested before the cancel, so a finished download is reported as such even if the
            // user cancelled meanwhile.
            if (endsPass(result))
                break;
            if (cancelRequested(run)) {
                result = USERCANCELED;
                break;
            }
        }
        if (!list.next())
            break;
    }
    // With URLs a and b, a pass that reached b starts again at a; one that ended at a leaves a
    // current.
    list.reset();
    return result;
}

}  // namespace Launcher::URLConfig
