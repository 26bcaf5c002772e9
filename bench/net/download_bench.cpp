// Downloads base URL + relative path into a file with downloadToFile, as the component update
// does, and prints the result, the bytes written and the seconds spent. Peak memory and the
// comparison with curl are measured by run.sh around this program.
//
//   download_bench <base URL> <relative path> <output file> [expected size]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/fallbacks.h"
#include "core/log.h"
#include "core/main_process.h"
#include "net/download.h"

namespace {

// A driver without a window: counts the progress posts a window would receive.
class BenchDriver : public Launcher::MainProcess {
public:
    long progressPosts = 0;

    void postResult(Launcher::RESULT_CODE) override {}
    void setProgress(float) override { ++progressPosts; }
    bool acquireInstanceLock() override { return true; }
    void releaseInstanceLock() override {}
    void setBusyAnimation(bool) override {}
    void showMessage(const wchar_t*, const wchar_t*) override {}
    void closeWindow() override {}
    Args commandLineArgs() override { return {}; }
    Launcher::RESULT_CODE checkGameRunning() override { return Launcher::SUCCESS; }
    Launcher::RESULT_CODE rerunLauncher(const Args&) override { return Launcher::SUCCESS; }
    Launcher::RESULT_CODE rerunStorageLauncher(const Args&) override { return Launcher::SUCCESS; }
    Launcher::RESULT_CODE elevateLauncher(const Args&) override { return Launcher::SUCCESS; }
    Launcher::RESULT_CODE runAppLoader(const Args&) override { return Launcher::SUCCESS; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <base URL> <relative path> <output> [expected size]\n",
                     argv[0]);
        return 2;
    }
    std::int64_t expected = argc > 4 ? std::strtoll(argv[4], nullptr, 10) : 0;
    // The launcher's log lines on standard error, to see why an attempt failed.
    if (std::getenv("BENCH_LOG"))
        _Util::addLogSink(
            [](_Util::LogLevel, const char* text) { std::fprintf(stderr, "%s\n", text); });
    BenchDriver driver;
    Launcher::URLConfig::cdnUrls().add(argv[1], false);

    _Util::FilePtr file(std::fopen(argv[3], "wb"));
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[3]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    Launcher::RESULT_CODE r = Launcher::downloadToFile(argv[2], file, false, expected);
    bool closed = file.close();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("result=%s closed=%d seconds=%.3f progress_posts=%ld\n",
                Launcher::ResultCodeName(r), closed ? 1 : 0, seconds, driver.progressPosts);
    return r == Launcher::SUCCESS && closed ? 0 : 1;
}
