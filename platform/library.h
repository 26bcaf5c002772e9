#pragma once
// Loading a shared library by its Windows file name and resolving its functions. A loaded
// library stays loaded for the rest of the process.
#include <string>

#include "platform/error.h"

namespace platform {

// Opaque handle of a loaded library; null when none.
struct LibraryModule;
using LibraryHandle = LibraryModule*;

// The platform's file name for a library named like "expapply.dll" ("libexpapply.so" on
// POSIX; unchanged on Windows).
std::wstring libraryFileName(const std::wstring& name);

// Loads the library from the launcher's directory (the directory of modulePath()) first, then
// through the system's standard search. Null (with err) when neither finds it. Repeated calls
// return the same module; it is never unloaded.
LibraryHandle loadLibrary(const std::wstring& name, SysError* err = nullptr);

// Address of an exported function; null when the library does not export it.
void* librarySymbol(LibraryHandle library, const char* symbol);

}  // namespace platform
