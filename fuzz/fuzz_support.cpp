/*
 * Gives the fuzz targets their shared process state and small file helpers. The test layout is
 * installed first and the configuration loaded after it, then the driver and the scratch folder
 * are made; this happens once, on the first setUpProcess call. Failed checks and failed writes
 * both end in require, which aborts the process.
 */
#include "fuzz/fuzz_support.h"
#include "events/event_queue.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/config_loader.h"
#include "telemetry/log_reporter.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_layout.h"

namespace fuzzsupport {
namespace {

// A driver that records nothing: millions of runs must not grow its lists.
class QuietDriver : public testsupport::TestDriver {
public:
    void setProgress(float) override {}
    void setBusyAnimation(bool) override {}
};

}  // namespace

void setUpProcess() {
    static const bool done = [] {
        testsupport::installTestLayout();
        Launcher::loadEmbeddedConfig();
        // Static, so that the driver outlives the lambda.
        static QuietDriver driver;
        std::filesystem::create_directories(scratchDir());
        return true;
    }();
    (void)done;
}

const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = testsupport::installTestLayout().root / "fuzz";
    return dir;
}

void require(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void dropQueuedEvents() {
    Launcher::EventQueue::instance().takeQueued();
}

std::string inputBytes(const std::uint8_t* data, std::size_t size) {
    // With size 0 the pointer is not used, so it may be null.
    return size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the stream state
    // checked below.
    out.close();
    require(static_cast<bool>(out), "the input could not be written to the scratch folder");
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace fuzzsupport
