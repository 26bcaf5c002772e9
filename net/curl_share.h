#pragma once
// The libcurl state that the requests of the process share, and the easy handles kept between
// requests. DNS and TLS session caches are shared by every request through one share object;
// connections are not (libcurl does not support a connection cache used by several threads
// at once): a request gives its easy handle back idle, with its open connections, and the
// next request of any thread takes it. No thread-local handle: with mingw-w64 the storage of
// a thread-local object can be gone before its destructor runs at thread exit.
#include <curl/curl.h>

#include "util/owner.h"

namespace Launcher {

// The process-wide share handle (created on first use, together with libcurl's global
// initialisation); null when libcurl could not create it. Thread-safe.
CURLSH* sharedCurlState();

// An easy handle with its options at their defaults: the idle handle given back last, or a
// new one. Null when libcurl cannot create one. Thread-safe.
CURL* takeEasyHandle();
// Gives a handle of takeEasyHandle back: reset and kept idle with its open connections, or
// cleaned up when enough are idle. Thread-safe.
void giveBackEasyHandle(CURL* handle);

// The owner of a request's easy handle; it lives and dies on one thread.
class _CurlThreadEasy : public _Util::_TSmartPtrEX<CURL, 1> {
public:
    _CurlThreadEasy() : _TSmartPtrEX(takeEasyHandle(), &giveBackEasyHandle) {}
};

}  // namespace Launcher
