#pragma once
// Which proxy a request uses. libcurl reads the proxy environment variables itself; when
// they name none for a URL's scheme, the system's settings (platform/proxy.h) decide, and
// the request sets CURLOPT_PROXY and CURLOPT_NOPROXY from them.
#include <string>

#include "platform/proxy.h"

namespace Launcher {

struct ProxyChoice {
    enum class Source {
        none,         // no setting names a proxy: libcurl's defaults
        environment,  // a proxy variable for the scheme is set: libcurl reads it
        system,       // the system's settings: `proxy`, or a direct connection
    };
    Source source = Source::none;
    // CURLOPT_PROXY for Source::system; empty: connect directly (also past any variable).
    std::string proxy;
    // CURLOPT_NOPROXY for Source::system: the bypass entries libcurl can match, so that a
    // redirect to such a host goes direct too; empty when NO_PROXY of the environment
    // applies instead.
    std::string noProxy;
    bool operator==(const ProxyChoice&) const = default;
};

// Kept choices (one per scheme, host and port); later hosts are decided per request.
inline constexpr size_t kMaxRememberedProxyHosts = 64;

// The choice for `url` from the system's settings alone (no environment, no cache). A URL
// that cannot be parsed gets Source::none.
ProxyChoice proxyFromSettings(const std::string& url, const platform::SystemProxy& settings);

// Whether `host` (lower case; IPv6 in brackets) matches the bypass list: "*" wildcards,
// "<local>" for names without a dot; loopback names and addresses always match.
bool bypassesProxy(const std::string& host, const std::string& bypass);

// The proxy without user name and password, for the log.
std::string proxyWithoutCredentials(const std::string& proxy);

// The choice for `url`: the environment first, then the system's settings, asked once per
// scheme, host and port in a run; the first choice for each is logged (without
// credentials). Any thread.
ProxyChoice proxyForUrl(const std::string& url);

}  // namespace Launcher
