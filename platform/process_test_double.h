#pragma once
// Test double of the process facilities: the elevation answer can be fixed. Faults of
// startProcess, acquireNamedLock and processIds are injected through platform/test_double.h.
// Production code never calls these setters.
#include <optional>

namespace platform::testing {

// What isProcessElevated() answers; nullopt: the real answer.
void setElevated(std::optional<bool> elevated);

}  // namespace platform::testing

namespace platform::detail {

std::optional<bool> elevatedOverride();

}  // namespace platform::detail
