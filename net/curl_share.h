#pragma once
// The libcurl state that the requests of the process share, and the easy handle each thread
// keeps. DNS and TLS session caches are shared by every request through one share object;
// connections are not (libcurl does not support a connection cache used by several threads
// at once): each thread keeps one easy handle whose connections its next request reuses.
#include <curl/curl.h>

#include "util/owner.h"

namespace Launcher {

// The process-wide share handle (created on first use, together with libcurl's global
// initialisation); null when libcurl could not create it. Thread-safe.
CURLSH* sharedCurlState();

// An easy handle with its options at their defaults: the calling thread's kept handle when
// it is free, otherwise (a second request alive on the thread) a new one. Null when libcurl
// cannot create one.
CURL* takeEasyHandle();
// Gives a handle of takeEasyHandle back on the thread that took it: the kept handle is reset
// and kept with its open connections, any other is cleaned up.
void giveBackEasyHandle(CURL* handle);

// The owner of a request's easy handle; it lives and dies on one thread.
class _CurlThreadEasy : public _Util::_TSmartPtrEX<CURL, 1> {
public:
    _CurlThreadEasy() : _TSmartPtrEX(takeEasyHandle(), &giveBackEasyHandle) {}
};

}  // namespace Launcher
