/*
 * Keeps two optional overrides in one shared object; the testing setters write them and the detail
 * getters return copies, under the same mutex.
 */
#include "platform/identity_test_double.h"

#include <mutex>

namespace platform {
namespace {

struct Overrides {
    std::mutex mutex;
    std::optional<std::wstring> registryRoot;
    std::optional<std::optional<std::uint32_t>> volumeSerial;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

}  // namespace

namespace testing {

void setRegistryRoot(std::optional<std::wstring> folder) {
    std::lock_guard lock(overrides().mutex);
    overrides().registryRoot = std::move(folder);
}

void setVolumeSerial(std::optional<std::uint32_t> serial, bool unreadable) {
    std::lock_guard lock(overrides().mutex);
    // unreadable wins over serial: the outer optional is engaged around an empty inner one, so the
    // getter reports an override without a value. Assigning nullopt directly would clear the outer
    // optional instead.
    if (unreadable)
        overrides().volumeSerial.emplace(std::nullopt);
    else if (serial)
        overrides().volumeSerial.emplace(*serial);
    else
        overrides().volumeSerial.reset();
}

// Both are cleared under one lock, so no getter can run between the two resets.
void resetIdentityOverrides() {
    std::lock_guard lock(overrides().mutex);
    overrides().registryRoot.reset();
    overrides().volumeSerial.reset();
}

}  // namespace testing

namespace detail {

std::optional<std::wstring> registryRootOverride() {
    std::lock_guard lock(overrides().mutex);
    return overrides().registryRoot;
}

std::optional<std::optional<std::uint32_t>> volumeSerialOverride() {
    std::lock_guard lock(overrides().mutex);
    return overrides().volumeSerial;
}

}  // namespace detail
}  // namespace platform
