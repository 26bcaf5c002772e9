#pragma once
// The proxy the system's settings name for a URL. On Windows these are the current user's
// settings (Internet Options: a named proxy with its bypass list, a configuration script,
// automatic detection). Elsewhere the only settings are the environment variables, which
// libcurl reads itself: nothing is reported.
#include <string>

namespace platform {

struct SystemProxy {
    // False: the settings name no proxy for the URL.
    bool configured = false;
    // The proxies as the settings write them: "host:port" entries, or entries of the form
    // "scheme=host:port", separated by semicolons or blanks. May carry credentials.
    std::string proxies;
    // Hosts reached without the proxy, separated by semicolons or blanks: names and
    // addresses with "*" wildcards, and "<local>" for names without a dot.
    std::string bypass;
};

// The settings for `url`. The user's settings are read once per run; a configuration
// script or an automatic search is asked per call (a search that found nothing is not
// repeated), which may block for seconds. Any thread.
SystemProxy systemProxyFor(const std::string& url);

}  // namespace platform
