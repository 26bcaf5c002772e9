#pragma once
// Applying a read and verified patch to a target directory.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "expapply/expapply.h"
#include "expapply/patch_reader.h"

namespace expapply {

struct ApplyRequest {
    std::FILE* patchFile = nullptr;  // the file `patch` was read from
    const Patch* patch = nullptr;
    std::filesystem::path target;
    std::uint32_t options = 0;
    ExaPatchCallback callback = nullptr;
    std::uintptr_t callbackData = 0;
};

// Runs the entries in table order. Each file is replaced through a temporary file and a
// rename, so a failure or a cancel leaves every file either old or new.
ExaPatchCode applyPatch(const ApplyRequest& request);

}  // namespace expapply
