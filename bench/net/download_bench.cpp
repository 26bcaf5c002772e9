// Downloads base URL + relative path into a file with downloadToFile, as the component update
// does, and prints the result, the bytes written and the seconds spent. Peak memory and the
// comparison with curl are measured by run.sh around this program.
//
//   download_bench <base URL> <relative path> <output file> [expected size] [digest]
//
// `digest` adds the package's SHA-256 the way the component update could compute it: "reread"
// reads the file after the download, "inline" hashes every chunk in the write callback,
// "thread" hands the chunks to the hashing thread of CDownloadDigest; "none" (the default)
// computes none. The digest's seconds are part of the time printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/fallbacks.h"
#include "core/log.h"
#include "core/run_services.h"
#include "core/strings.h"
#include "net/download.h"
#include "platform/files.h"
#include "update/checksum.h"
#include "update/download_digest.h"

namespace {

// The run a download works for, without a window: counts the progress posts a window would
// receive.
class BenchRun : public Launcher::RunServices {
public:
    long progressPosts = 0;

    bool cancelRequested() const override { return false; }
    _Util::CCancelObj::Pool* cancelPool() override { return &pool_; }
    void setProgress(float) override { ++progressPosts; }
    void setBusyAnimation(bool) override {}
    void backgroundChanged() override {}
    void setChildEnv(const wchar_t*, const wchar_t*) override {}
    bool needElevation(Launcher::UPDATE) override { return false; }
    const char* checkUpdatePath(Launcher::UPDATE, const Launcher::CVersionInfo&,
                                const Launcher::CVersionInfo&) override {
        return nullptr;
    }
    void markUpdated(Launcher::UPDATE) override {}
    void setFatalDetail(std::string) override {}

private:
    _Util::CCancelObj::Pool pool_;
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
    BenchRun run;
    Launcher::URLConfig::cdnUrls().add(argv[1], false);

    const char* mode = argc > 5 ? argv[5] : "none";
    const std::wstring path = Launcher::fromUtf8(argv[3]);
    _Util::FilePtr file(std::fopen(argv[3], "wb"));
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[3]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    Launcher::DownloadHooks hooks;
    Launcher::CDigest inline_(Launcher::DigestKind::sha256);
    std::unique_ptr<Launcher::CDownloadDigest> thread;
    if (std::strcmp(mode, "inline") == 0) {
        hooks.onStart = [&](std::int64_t) { inline_.restart(); };
        hooks.onBytes = [&](const char* data, std::size_t size) { inline_.update(data, size); };
    } else if (std::strcmp(mode, "thread") == 0) {
        thread = std::make_unique<Launcher::CDownloadDigest>(Launcher::DigestKind::sha256, path);
        hooks = thread->hooks();
    }
    Launcher::RESULT_CODE r =
        Launcher::downloadToFile(argv[2], file, false, expected, {}, &run, hooks);
    std::string hex;
    if (std::strcmp(mode, "inline") == 0)
        hex = inline_.hex();
    else if (thread)
        hex =
            thread
                ->digestOf(static_cast<std::int64_t>(platform::streamSize(file.get()).value_or(0)))
                .hex;
    bool closed = file.close();
    if (std::strcmp(mode, "reread") == 0)
        hex = Launcher::fileDigestHex(path, Launcher::DigestKind::sha256);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("result=%s closed=%d seconds=%.3f progress_posts=%ld digest=%s %s\n",
                Launcher::ResultCodeName(r), closed ? 1 : 0, seconds, run.progressPosts, mode,
                hex.c_str());
    return r == Launcher::SUCCESS && closed ? 0 : 1;
}
