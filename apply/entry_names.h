#pragma once
// The rules for the names stored in a package: what the extraction refuses and what the
// publisher refuses to package. Both separators ("/" and "\") split a name on every
// platform, as they do on Windows.
#include <string>

namespace Launcher {

inline bool isEntrySeparator(char c) {
    return c == '/' || c == '\\';
}

// True when a relative name (either separator) is absolute, carries a drive or network
// prefix, has a ".." component or holds a NUL byte.
bool leavesDirectory(const std::string& name);
// True when a name has no component but "." (or none at all): the destination itself.
bool namesDestination(const std::string& name);
// True when a component of the name is one Windows cannot store as a plain file: a reserved
// device name ("CON", "NUL", "AUX", "PRN", "COM1".."COM9", "LPT1".."LPT9", also with an
// extension or the superscript digits Windows counts as well), a ':' (a stream), a trailing
// dot or blank (trimmed away), one of <>"|?* or a control character. "." is no such component.
bool unstorableName(const std::string& name);
// What the extraction refuses to write: leavesDirectory or unstorableName.
inline bool refusedEntryName(const std::string& name) {
    return leavesDirectory(name) || unstorableName(name);
}
// The name with each separator replaced by the platform's, as paths and reports show it.
std::string withPlatformSeparators(const std::string& name);

}  // namespace Launcher
