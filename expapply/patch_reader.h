#pragma once
// Reading a patch file: the header, the check of the whole file against its hash, and the
// entry table. Nothing in the target directory is touched.
#include <cstdio>
#include <vector>

#include "expapply/expapply.h"
#include "expapply/patch_format.h"

namespace expapply {

struct Patch {
    Header header;
    std::vector<Entry> entries;
};

// EXAPATCH_INVALID_PATCH_FILE for a file of another format or version or with malformed
// entries, EXAPATCH_CORRUPT_PATCH_FILE for a truncated or altered one, EXAPATCH_READ_FAILED
// when it cannot be read.
ExaPatchCode readPatch(std::FILE* file, Patch& out);

}  // namespace expapply
