/*
 * Routes log lines to the current capture through one process-wide state. The first use registers
 * a sink that stays for good; constructing a capture switches collecting on, and destroying it
 * switches it off. The mutex guards the flag and the lines, as logging may happen on other
 * threads.
 */
#include "tests/support/log_capture.h"

#include <algorithm>
#include <mutex>

#include "core/log.h"

namespace testsupport {
namespace {

struct State {
    std::mutex mutex;
    bool active = false;
    std::vector<std::string> lines;
};

State& state() {
    static State s;
    static std::once_flag once;
    // Log sinks cannot be removed, so one sink forwards to whichever capture is active.
    std::call_once(once, [] {
        _Util::addLogSink([](_Util::LogLevel, const char* text) {
            State& st = state();
            std::lock_guard lock(st.mutex);
            if (st.active)
                st.lines.emplace_back(text ? text : "");
        });
    });
    return s;
}

}  // namespace

LogCapture::LogCapture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Clearing here would also drop the lines of a capture still alive, hence one at a time.
    s.active = true;
    s.lines.clear();
}

LogCapture::~LogCapture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.active = false;
    s.lines.clear();
}

std::vector<std::string> LogCapture::lines() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.lines;
}

// Matches a whole line, not a part of one, in a copy taken by lines().
bool LogCapture::contains(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace testsupport
