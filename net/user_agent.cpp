/*
 * Composes the User-Agent into one function-local string and hands out references to it without a
 * lock, so building must precede concurrent reads.
 */
#include "net/user_agent.h"

#include "core/build_info.h"
#include "core/system_info.h"

namespace Launcher {

namespace {
std::string& userAgentText() {
    static std::string text;
    return text;
}
}  // namespace

void buildUserAgent() {
    userAgentText() = "Mozilla/5.0 (" + osFullName() + "; " + osVersion() + "; x86) " +
                      "TBX.Launcher/" + kBuildVersion;
}

const std::string& userAgent() {
    return userAgentText();
}

}  // namespace Launcher
