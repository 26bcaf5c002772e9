#pragma once
// What the splash-window tests share: a driver that is both the run's driver and the window
// (the shape of the concrete driver), bitmap and PNG writers for fixtures and frames, and a
// fixture that runs the window on the off-screen display.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/storage_layout.h"
#include "driver/main_process.h"
#include "platform/env.h"
#include "platform/seam/platform_seam.h"
#include "platform/window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_layout.h"
#include "win/launcher_wnd.h"
#include "win/run_stages.h"

namespace windowtest {

using Launcher::RESULT_CODE;

// Stubs for everything but the window; records what the window thread asked of the run.
class WindowDriver : public Launcher::MainProcess, public Launcher::CLauncherWnd {
public:
    // MainProcess is the first base and so is fully built before the window receives a reference
    // to it. The order of the two bases must stay that way.
    WindowDriver()
        : MainProcess(Launcher::launcherRunStages()),
          CLauncherWnd(static_cast<MainProcess&>(*this)) {
        // The worker waits for a Cancel unless a test gives it other steps.
        for (size_t i = 0; i < kUpdateStepCount; ++i)
            updateSteps_[i] = [](MainProcess&) { return Launcher::SUCCESS; };
        // Keeps the worker busy so that a test can act on the window meanwhile. waitFor gives up
        // after ten seconds, and the step then returns SUCCESS just as it does after a Cancel.
        updateSteps_[0] = [](MainProcess& d) {
            waitFor([&d] { return d.cancelRequested(); });
            return Launcher::SUCCESS;
        };
    }
    ~WindowDriver() override {
        // The worker must be gone before the window and driver halves are.
        requestCancel();
        // Joining without the cancel above could block for as long as the default first step
        // waits.
        joinWorker();
    }

    // Takes no lock, so replace steps before the worker runs. An index outside the table throws
    // std::out_of_range.
    void setStep(size_t index, UpdateStep step) { updateSteps_.at(index) = std::move(step); }

    // Window thread only.
    int closeRequests = 0;
    int appRuns = 0;
    RESULT_CODE appResult = Launcher::SUCCESS;
    std::vector<std::pair<std::wstring, std::wstring>> messages;
    // Atomic, unlike the fields above, because it is set in checkGameRunning and may be read from
    // another thread.
    std::atomic<bool> workerStarted{false};

    // The forwarding is necessary: a function inherited from one base does not override a virtual
    // function of the other, even when the signatures match.
    void setProgress(float fraction) override { CLauncherWnd::setProgress(fraction); }
    void postResult(RESULT_CODE code) override { CLauncherWnd::postResult(code); }
    void closeWindow() override {
        // Counted before forwarding, so repeated requests show up whatever the window does with
        // them.
        ++closeRequests;
        CLauncherWnd::closeWindow();
    }
    void backgroundChanged() override { CLauncherWnd::backgroundChanged(); }
    void setBusyAnimation(bool on) override { CLauncherWnd::setBusyAnimation(on); }
    // Recorded instead of shown, so no dialog can block a test.
    void showMessage(const wchar_t* caption, const wchar_t* text) override {
        messages.emplace_back(caption, text);
    }
    RESULT_CODE runApp() override {
        ++appRuns;
        return appResult;
    }
    RESULT_CODE checkGameRunning() override {
        workerStarted = true;
        return Launcher::SUCCESS;
    }
    bool acquireInstanceLock() override { return true; }
    void releaseInstanceLock() override {}
    Args commandLineArgs() override { return {}; }
    RESULT_CODE rerunLauncher(const Args&) override { return Launcher::SUCCESS; }
    RESULT_CODE rerunStorageLauncher(const Args&) override { return Launcher::SUCCESS; }
    RESULT_CODE elevateLauncher(const Args&) override { return Launcher::SUCCESS; }
    RESULT_CODE runAppLoader(const Args&) override { return Launcher::SUCCESS; }
    RESULT_CODE loadConfig() override { return Launcher::SUCCESS; }
    std::string defaultUrlConfigText() override { return "{}"; }

    // Runs the window's queued messages until `done` or a few seconds have passed.
    bool pumpUntil(const std::function<bool()>& done) {
        // Messages are dispatched before the first check, so even a condition that already holds
        // gets one pass. The deadline is tested after the condition, so success in the last pass
        // still counts. Call it on the window's thread.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            dispatchPendingMessages();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void pump() { dispatchPendingMessages(); }

    // Unlike pumpUntil it dispatches no messages and does not report a timeout, so a caller that
    // cares must check the condition again. Being static, it can be used from a step that captures
    // nothing.
    static void waitFor(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// A 24-bit bottom-up bitmap file filled by `colourAt(x, y)` (0xRRGGBB).
inline void writeBitmap(const std::filesystem::path& path, int width, int height,
                        const std::function<std::uint32_t(int, int)>& colourAt) {
    // Bitmap rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets (15
    // + 3) & ~3 = 16.
    int rowBytes = (width * 3 + 3) & ~3;
    std::uint32_t dataBytes = static_cast<std::uint32_t>(rowBytes) * height;
    // 54 is the 14-byte file header plus the 40-byte info header. Zero filling takes care of the
    // row padding and of the header fields not set below.
    std::vector<unsigned char> file(54 + dataBytes, 0);
    // Header numbers are little-endian: 54 is stored as 36 00 00 00 in hexadecimal.
    auto put32 = [&file](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    // A positive height marks the rows as bottom-up, which the row address below relies on.
    put32(22, static_cast<std::uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, dataBytes);
    for (int y = 0; y < height; ++y) {
        // The top row is stored last: with a height of 3, y = 0 lands in stored row 2.
        unsigned char* row = &file[54 + static_cast<size_t>(height - 1 - y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            std::uint32_t c = colourAt(x, y);
            // Pixels are stored blue first, so 0x112233 becomes the bytes 33 22 11.
            row[x * 3] = c & 0xFF;
            row[x * 3 + 1] = (c >> 8) & 0xFF;
            row[x * 3 + 2] = (c >> 16) & 0xFF;
        }
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
}

inline void writeSolidBitmap(const std::filesystem::path& path, int width, int height,
                             std::uint32_t colour) {
    writeBitmap(path, width, height, [colour](int, int) { return colour; });
}

// An RGB PNG of 0xRRGGBB pixels.
inline bool writePng(const std::filesystem::path& path, const std::vector<std::uint32_t>& pixels,
                     int width, int height) {
    std::vector<unsigned char> raw;
    // Each row takes one filter byte and three bytes per pixel, so a 2 by 2 image needs 2 * (1 +
    // 6) = 14 bytes.
    raw.reserve(static_cast<size_t>(height) * (1 + width * 3));
    for (int y = 0; y < height; ++y) {
        // Filter type 0 means the row's bytes are stored unchanged; PNG requires this byte before
        // every row.
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            std::uint32_t c = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back((c >> 16) & 0xFF);
            raw.push_back((c >> 8) & 0xFF);
            raw.push_back(c & 0xFF);
        }
    }
    // compress needs room for the worst case and then writes the real length back into packedSize,
    // hence the resize afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    // The length field counts only the data, while the checksum covers the type and the data. IEND
    // therefore has length 0 but still a checksum over its four letters.
    auto chunk = [&out](const char* type, const std::vector<unsigned char>& data) {
        std::string body(type, 4);
        body.append(reinterpret_cast<const char*>(data.data()), data.size());
        auto be32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 8), static_cast<char>(v)};
        };
        out += be32(static_cast<std::uint32_t>(data.size()));
        out += body;
        out += be32(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::vector<unsigned char> header(13, 0);
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are big-endian: a width of 640 becomes 00 00 02 80. The three header bytes
        // left at zero select the standard compression and filtering and no interlacing.
        header[i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per channel
    header[9] = 2;  // RGB
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::installTestLayout();
        // Never a real window on a developer's screen: the off-screen display renders and
        // delivers messages the same way.
        static const bool offscreen = [] {
            std::wstring driver = L"offscreen";
            return platform::setEnv(L"SDL_VIDEODRIVER", &driver);
        }();
        ASSERT_TRUE(offscreen);
        removeBackgrounds();
    }
    void TearDown() override {
        removeBackgrounds();
        platform::seam::clearFaults();
        platform::seam::setLayoutDpi(std::nullopt);
    }

    static std::filesystem::path launcherBackground() {
        return std::filesystem::path(Launcher::inLauncherDir(L"Launcher_bg.bmp"));
    }
    static std::filesystem::path brandBackground() {
        return std::filesystem::path(Launcher::inWindowsDir(L"Launcher_bg.bmp"));
    }
    static void removeBackgrounds() {
        // A background that does not exist is the usual case, and the error code keeps other
        // failures from throwing.
        std::error_code ec;
        std::filesystem::remove(launcherBackground(), ec);
        std::filesystem::remove(brandBackground(), ec);
    }
};

}  // namespace windowtest
