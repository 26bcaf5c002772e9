#include "platform/process_test_double.h"

#include <atomic>

namespace platform {
namespace {

// -1 real answer, 0 not elevated, 1 elevated.
std::atomic<int>& elevatedSetting() {
    static std::atomic<int> setting{-1};
    return setting;
}

}  // namespace

namespace testing {

void setElevated(std::optional<bool> elevated) {
    elevatedSetting().store(elevated ? (*elevated ? 1 : 0) : -1);
}

}  // namespace testing

namespace detail {

std::optional<bool> elevatedOverride() {
    int v = elevatedSetting().load();
    if (v < 0)
        return std::nullopt;
    return v == 1;
}

}  // namespace detail
}  // namespace platform
