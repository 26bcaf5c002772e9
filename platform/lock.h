#pragma once
// Locks between processes. The single-instance lock is named and shared by all processes of
// the user; the installation lock is a lock file that every process opening it shares,
// whatever user or session it runs in. A lock is held by the process that acquired it until
// released or until the process ends; processes it starts do not inherit it.
#include <string>

#include "platform/error.h"

namespace platform {

// One held lock; opaque.
struct NamedLockObject;
using NamedLock = NamedLockObject*;

enum class LockResult {
    acquired,       // `out` holds the lock
    heldElsewhere,  // another holder has it (the lock "existed before")
    failed,         // the lock could not be created at all (err tells why)
};

// Tries once, without waiting.
LockResult acquireNamedLock(const std::wstring& name, NamedLock& out, SysError* err = nullptr);
// Releases and frees a lock of either kind; nothing for null.
void releaseNamedLock(NamedLock lock);

// The lock of one installation: the lock file at `path` (created when missing, in a folder
// that must exist). Tries once, without waiting; held elsewhere when any process of any user
// holds the lock of the same file.
LockResult acquireInstallationLock(const std::wstring& path, NamedLock& out,
                                   SysError* err = nullptr);

}  // namespace platform
