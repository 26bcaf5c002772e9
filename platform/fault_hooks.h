#pragma once
// Internal to the platform layer: how implementations consult the test double.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/system.h"
#include "platform/test_double.h"

namespace platform::detail {

// The fault a test injected for this call and path, if any (consumes one of its `times`).
std::optional<SysError> injectedFault(testing::Call call, const std::wstring& path,
                                      const std::wstring* second = nullptr);
std::optional<std::wstring> modulePathOverride();
std::optional<std::wstring> specialFolderOverride(SpecialFolder which);
std::optional<std::uint64_t> freeBytesOverride();

}  // namespace platform::detail
