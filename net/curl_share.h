#pragma once
// The libcurl state that every request of the process shares: connection cache, DNS cache and
// TLS session cache, so consecutive requests to one host reuse a connection.
#include <curl/curl.h>

namespace Launcher {

// The process-wide share handle (created on first use, together with libcurl's global
// initialisation); null when libcurl could not create it. Thread-safe.
CURLSH* sharedCurlState();

}  // namespace Launcher
