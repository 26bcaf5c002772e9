#pragma once
// Whether the tests run under Wine, for the few checks where Wine answers otherwise than the
// Windows it stands for (each says which documented answer Wine does not give).

namespace testsupport {

// True in a Windows build running under Wine (its ntdll exports wine_get_version).
bool underWine();

}  // namespace testsupport
