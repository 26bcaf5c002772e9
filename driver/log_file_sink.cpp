#include "driver/log_file_sink.h"

#include "apply/file_ops.h"
#include "config/storage_layout.h"
#include "driver/main_process.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path.h"
#include "util/owner.h"

namespace Launcher {
namespace {

// True while this thread runs the sink. A file operation that fails logs its error, and the
// folder computation may log (the write test of the launcher folder): those messages would
// re-enter the sink, recursing without end or waiting on its own one-time initialisation.
thread_local bool insideSink = false;

class SinkGuard {
public:
    SinkGuard() : entered_(!insideSink) { insideSink = true; }
    ~SinkGuard() {
        if (entered_)
            insideSink = false;
    }
    bool entered() const { return entered_; }

private:
    bool entered_;
};

}  // namespace

void LogFileSink::operator()(_Util::LogLevel level, const char* text) {
    SinkGuard guard;
    if (!guard.entered())
        return;
    std::call_once(thresholdOnce_, [this] {
        auto v = platform::getEnv("TBX_LOG_LEVEL");
        threshold_ = _Util::logLevelFromName(v ? v->c_str() : nullptr);
    });
    if (threshold_ == _Util::none)
        return;
    if (!text || !*text)
        return;
    const std::wstring& dir = directory();
    if (dir.empty())
        return;
    // Failure is ignored: the open below then fails and the line is skipped.
    if (!folderFailed_.load() && !createDirectories(dir.c_str()))
        folderFailed_.store(true);
    _Util::FilePtr file(platform::openFile(filePath(dir), "ab"));
    if (!file)
        return;
    // Every line ends in CR LF, those inside a message of several lines as well, as a file
    // written in text mode on Windows has them.
    const std::string formatted = _Util::formatLogLine(level, text);
    std::string line;
    line.reserve(formatted.size() + 2);
    for (size_t i = 0; i < formatted.size(); ++i) {
        if (formatted[i] == '\n' && (i == 0 || formatted[i - 1] != '\r'))
            line += '\r';
        line += formatted[i];
    }
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), file.get());
    std::fflush(file.get());
}

const std::wstring& LogFileSink::directory() {
    std::call_once(directoryOnce_, [this] {
        auto fromEnv = platform::getEnvWide(L"TBX_LOG_PATH");
        if (fromEnv && !fromEnv->empty()) {
            directory_ = *fromEnv;
            return;
        }
        MainProcess* driver = MainProcess::current();
        bool writable = !(driver && driver->needElevation(launcher));
        directory_ = writable ? storageDir() : desktopDir();
    });
    return directory_;
}

std::wstring LogFileSink::filePath(const std::wstring& dir) {
    // Only the platform's own separator is trimmed; the other one stays as written.
    size_t end = dir.size();
    while (end > 0 && dir[end - 1] == platform::kPathSeparator)
        --end;
    return dir.substr(0, end) + platform::kPathSeparator + L"Output.launcher.log";
}

LogFileSink& logFileSink() {
    static LogFileSink sink;
    return sink;
}

}  // namespace Launcher
