/*
 * Decides for a URL whether libcurl's own environment lookup, a proxy from the system's settings
 * or a direct connection applies. proxyForUrl reduces the URL to scheme, host and port and looks
 * that key up in a map shared by the whole process under a mutex. On a miss it tries the
 * environment variables, then hands the system's settings to proxyFromSettings, which picks the
 * list entry for the scheme and tests the host against the bypass list. The result is stored and
 * logged once, so a later change of the settings does not reach a key already held.
 */
#include "net/proxy_choice.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.h"
#include "net/curl_owners.h"
#include "platform/env.h"
#include "platform/text.h"

namespace Launcher {
namespace {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 in brackets
    std::string port;
};

std::optional<std::string> urlPart(_CurlUrl& url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    // libcurl allocates the text, so it is copied and released with curl_free; a part the URL
    // lacks comes back as nullopt.
    if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<UrlParts> parseUrl(const std::string& text) {
    _CurlUrl url;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = urlPart(url, CURLUPART_SCHEME);
    auto host = urlPart(url, CURLUPART_HOST);
    auto port = urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty())
        return std::nullopt;
    // Lower case is what globMatches and the scheme comparison expect, as both compare byte by
    // byte.
    return UrlParts{platform::asciiLower(*scheme), platform::asciiLower(*host), *port};
}

// The entries of a list that separates them by semicolons, commas or blanks.
std::vector<std::string> listEntries(const std::string& list) {
    std::vector<std::string> out;
    std::string current;
    for (char c : list) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty())
                out.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next entry
            // is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

// Glob match with "*" standing for any run of characters; both sides lower case.
bool globMatches(const std::string& pattern, const std::string& text) {
    // `star` is the last "*" seen and `resume` the text position its run ends at. On a mismatch
    // the run grows by one character and matching restarts behind the star: "*ab" on "aab" fails
    // at the second "a", retries from there and matches.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string withoutScheme(const std::string& entry) {
    size_t at = entry.find("://");
    return at == std::string::npos ? entry : entry.substr(at + 3);
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || globMatches("127.*", host);
}

// The proxy the list names for the scheme: its own entry first, then one for every
// scheme, then a SOCKS entry (version 4, as Internet Options speak it).
std::string proxyForScheme(const std::string& proxies, const std::string& scheme) {
    // An entry for the scheme itself returns at once wherever it stands; the others are kept until
    // the list ends. "c:3128;https=b:443" gives b:443 for https and c:3128 for http.
    std::string common, socks;
    for (const std::string& entry : listEntries(proxies)) {
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (common.empty())
                common = entry;
            continue;
        }
        std::string name = platform::asciiLower(entry.substr(0, eq));
        std::string value = entry.substr(eq + 1);
        if (value.empty())
            continue;
        if (name == scheme)
            return value;
        // A scheme already in the value is cut first, or the address would carry two.
        if (name == "socks" && socks.empty())
            socks = "socks4://" + withoutScheme(value);
    }
    return common.empty() ? socks : common;
}

// The bypass entries libcurl's own list can express (names and name suffixes), so that a
// redirect to such a host goes direct too; loopback always.
std::string curlNoProxy(const std::string& bypass) {
    std::string out = "localhost,127.0.0.1,::1";
    for (const std::string& raw : listEntries(bypass)) {
        std::string entry = platform::asciiLower(withoutScheme(raw));
        // libcurl matches a name together with its subdomains, so "*.example.com" is passed on as
        // "example.com".
        if (entry.rfind("*.", 0) == 0)
            entry.erase(0, 2);
        // Other wildcards, "<local>" and entries with a colon have no counterpart here;
        // bypassesProxy still applies them to the host of the URL itself.
        if (entry.empty() || entry.find_first_of("*<>:") != std::string::npos)
            continue;
        out += "," + entry;
    }
    return out;
}

bool environmentSet(const char* name) {
    std::optional<std::string> value = platform::getEnv(name);
    // A variable set to nothing counts as unset, so the search moves on.
    return value && !value->empty();
}

// The proxy variable libcurl reads for the scheme, when one is set.
const char* environmentProxyVariable(const std::string& scheme) {
    // libcurl does not read HTTP_PROXY in upper case, so that slot is null for http and the loop
    // skips it.
    const char* own[] = {scheme == "https" ? "https_proxy" : "http_proxy",
                         scheme == "https" ? "HTTPS_PROXY" : nullptr, "all_proxy", "ALL_PROXY"};
    for (const char* name : own) {
        if (name && environmentSet(name))
            return name;
    }
    return nullptr;
}

struct Remembered {
    // Guards `choices`, whose entries are added but not changed or removed afterwards.
    std::mutex mutex;
    std::map<std::string, ProxyChoice> choices;
};

Remembered& remembered() {
    static Remembered r;
    return r;
}

// `variable` must name a variable when the source is the environment; it may be null otherwise.
void logChoice(const std::string& key, const ProxyChoice& choice, const char* variable) {
    switch (choice.source) {
        case ProxyChoice::Source::none:
            return;
        case ProxyChoice::Source::environment:
            logMessage("proxy for %s : %s (environment %s)", key.c_str(),
                       proxyWithoutCredentials(platform::getEnv(variable).value_or("")).c_str(),
                       variable);
            return;
        case ProxyChoice::Source::system:
            logMessage(
                "proxy for %s : %s (system settings)", key.c_str(),
                choice.proxy.empty() ? "direct" : proxyWithoutCredentials(choice.proxy).c_str());
            return;
    }
}

}  // namespace

bool bypassesProxy(const std::string& host, const std::string& bypass) {
    if (isLoopback(host))
        return true;
    for (const std::string& raw : listEntries(bypass)) {
        std::string entry = platform::asciiLower(withoutScheme(raw));
        if (entry == "<local>") {
            // The colon test keeps an IPv6 address such as [fe80::1], which has no dot either,
            // from passing as a local name.
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos)
                return true;
        } else if (globMatches(entry, host)) {
            return true;
        }
    }
    return false;
}

std::string proxyWithoutCredentials(const std::string& proxy) {
    size_t start = proxy.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t at = proxy.find('@', start);
    size_t slash = proxy.find('/', start);
    if (at == std::string::npos || (slash != std::string::npos && slash < at))
        return proxy;
    return proxy.substr(0, start) + proxy.substr(at + 1);
}

ProxyChoice proxyFromSettings(const std::string& url, const platform::SystemProxy& settings) {
    std::optional<UrlParts> parts = parseUrl(url);
    if (!parts || !settings.configured)
        return ProxyChoice{};
    std::string proxy = proxyForScheme(settings.proxies, parts->scheme);
    if (proxy.empty())
        return ProxyChoice{};
    ProxyChoice out;
    out.source = ProxyChoice::Source::system;
    out.noProxy = curlNoProxy(settings.bypass);
    // For a bypassed host `proxy` stays empty while the source is still the system: that asks for
    // a direct connection, unlike Source::none.
    if (!bypassesProxy(parts->host, settings.bypass))
        out.proxy = std::move(proxy);
    return out;
}

ProxyChoice proxyForUrl(const std::string& url) {
    std::optional<UrlParts> parts = parseUrl(url);
    if (!parts)
        return ProxyChoice{};
    const std::string key = parts->scheme + "://" + parts->host + ":" + parts->port;
    Remembered& r = remembered();
    {
        // The lock ends with this block, so a slow lookup for one host does not hold up the
        // others.
        std::lock_guard lock(r.mutex);
        auto it = r.choices.find(key);
        if (it != r.choices.end())
            return it->second;
    }
    ProxyChoice choice;
    const char* variable = environmentProxyVariable(parts->scheme);
    if (variable) {
        choice.source = ProxyChoice::Source::environment;
    } else {
        // Asked outside the lock: a configuration script may take its time.
        choice = proxyFromSettings(url, platform::systemProxyFor(url));
        // libcurl applies NO_PROXY of the environment itself unless the request sets one.
        if (environmentSet("no_proxy") || environmentSet("NO_PROXY"))
            choice.noProxy.clear();
    }
    std::lock_guard lock(r.mutex);
    // Two threads may have decided the same key meanwhile: emplace keeps the first and just that
    // thread logs. Once the map is full, new keys are neither stored nor logged, but their choice
    // is still returned.
    if (r.choices.size() < kMaxRememberedProxyHosts && r.choices.emplace(key, choice).second)
        logChoice(key, choice, variable);
    return choice;
}

}  // namespace Launcher
