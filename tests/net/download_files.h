#pragma once
// Server behaviours of the file download tests.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/http_server.h"
#include "util/owner.h"

namespace nettest {

// `size` bytes that differ from position to position, so a misplaced slice shows.
inline std::string patternBytes(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return out;
}

// The whole body with status 200, as a server that does not support byte ranges answers.
inline void ignoreRanges(const httplib::Request& req, httplib::Response& res,
                         const std::string& body) {
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_content(body, "application/octet-stream");
}

// Announces `body`'s full length but sends only its first `sent` bytes, then either closes
// the connection or (stall) goes silent until the server stops.
inline void sendPart(testsupport::HttpServer& server, httplib::Response& res,
                     const std::string& body, size_t sent, bool stall) {
    res.set_content_provider(
        body.size(), "application/octet-stream",
        [&server, body, sent, stall](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < sent && !sink.write(body.data() + offset, sent - offset))
                return false;
            if (stall)
                server.waitOrStop(60000);
            return false;
        });
}

inline _Util::FilePtr openForAppend(const std::filesystem::path& path) {
    return _Util::FilePtr(std::fopen(path.string().c_str(), "ab"));
}

}  // namespace nettest
