// The current user's proxy settings through WinHTTP: the Internet Options settings read once
// per run, a configuration script or automatic detection asked per URL.
#include <windows.h>
// After windows.h:
#include <winhttp.h>

#include <mutex>

#include "platform/os.h"
#include "platform/text.h"

namespace platform {
namespace {

// Frees a string WinHTTP allocated for the caller.
class GlobalText {
public:
    explicit GlobalText(LPWSTR text) : text_(text) {}
    ~GlobalText() {
        if (text_)
            GlobalFree(text_);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    std::string utf8() const { return text_ ? utf8FromWide(text_) : std::string(); }
    std::wstring wide() const { return text_ ? std::wstring(text_) : std::wstring(); }

private:
    LPWSTR text_;
};

// A WinHTTP session handle, closed with the owner.
class Session {
public:
    Session() = default;
    ~Session() {
        if (handle_)
            WinHttpCloseHandle(handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    HINTERNET get() {
        if (!handle_)
            handle_ = WinHttpOpen(L"TBX.Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        return handle_;
    }

private:
    HINTERNET handle_ = nullptr;
};

struct UserSettings {
    bool autoDetect = false;
    std::wstring scriptUrl;
    std::string proxies;
    std::string bypass;
};

UserSettings readUserSettings() {
    UserSettings out;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG raw{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&raw))
        return out;
    GlobalText script(raw.lpszAutoConfigUrl), proxies(raw.lpszProxy), bypass(raw.lpszProxyBypass);
    out.autoDetect = raw.fAutoDetect != FALSE;
    out.scriptUrl = script.wide();
    out.proxies = proxies.utf8();
    out.bypass = bypass.utf8();
    return out;
}

// The automatic part: one session and whether detection found nothing, kept for the run.
// The lock also keeps one search at a time; WinHTTP caches what a script answered.
struct Automatic {
    std::mutex mutex;
    Session session;
    bool detectionFailed = false;
};

Automatic& automatic() {
    static Automatic a;
    return a;
}

// True with `out` filled when a script or detection answered for the URL.
bool askAutomatic(const UserSettings& settings, const std::string& url, SystemProxy& out) {
    Automatic& a = automatic();
    std::lock_guard lock(a.mutex);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!settings.scriptUrl.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.scriptUrl.c_str();
    }
    if (settings.autoDetect && !a.detectionFailed) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (options.dwFlags == 0 || !a.session.get())
        return false;
    // A script server that asks for the user's logon gets it, as Internet Options do.
    options.fAutoLogonIfChallenged = TRUE;
    const std::wstring wideUrl = wideFromUtf8(url);
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(a.session.get(), wideUrl.c_str(), &options, &info)) {
        if (GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED &&
            (options.dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT))
            a.detectionFailed = true;
        return false;
    }
    GlobalText proxies(info.lpszProxy), bypass(info.lpszProxyBypass);
    out = SystemProxy{};
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        out.proxies = proxies.utf8();
        out.bypass = bypass.utf8();
        out.configured = !out.proxies.empty();
    }
    return true;
}

}  // namespace

SystemProxy os::systemProxyFor(const std::string& url) {
    static const UserSettings settings = readUserSettings();
    SystemProxy out;
    // A script or detection that answers decides; otherwise the named proxy applies, as in
    // Internet Options.
    if ((settings.autoDetect || !settings.scriptUrl.empty()) && askAutomatic(settings, url, out))
        return out;
    out.proxies = settings.proxies;
    out.bypass = settings.bypass;
    out.configured = !out.proxies.empty();
    return out;
}

}  // namespace platform
