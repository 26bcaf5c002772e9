#pragma once
// Names of libcurl's result codes, as libcurl 8.4 spells its CURLcode enumerators.

namespace Launcher {

// "CURLE_OK" .. "CURLE_UNRECOVERABLE_POLL" for 0..99, "CURL_LAST" for 100, otherwise "[code]"
// in a buffer of the calling thread that stays valid until its next call.
const char* curlCodeName(int code);

}  // namespace Launcher
