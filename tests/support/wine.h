#pragma once
// Whether the tests run under Wine, for the few checks of behaviour that real Windows has and
// Wine does not (each such check says which).

namespace testsupport {

// True when the process runs under Wine (its ntdll exports "wine_get_version").
bool underWine();

}  // namespace testsupport
