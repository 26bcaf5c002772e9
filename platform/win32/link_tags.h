#pragma once
// The reparse points the layer takes for links: symbolic links and junctions (folder mount
// points, the kind `mklink /J` makes and tools use to move a folder to another disk). Other
// tags (cloud placeholders, deduplicated files) hold the file's own content and are no links.
#include <windows.h>

namespace platform::win32 {

inline bool isLinkReparseTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace platform::win32
