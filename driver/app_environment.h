#pragma once
// The hand-off to the app loader: its argument list and the environment it inherits.
#include <string>

#include "driver/main_process.h"

namespace Launcher {

// What the log shows in place of a collector key.
inline constexpr const char kMaskedKeyText[] = "********";

// The arguments from the brand configuration, the variables of the configuration, the
// identity, the launcher and the child environment, then runAppLoader.
RESULT_CODE runAppWithEnvironment(MainProcess& driver);

// Logs "runApp ENV %s=%s" and sets the variable in the launcher's own environment (an empty
// or null value removes it). The collector key inside "CV_RUM_CONFIG_JSON" is masked in the
// log; the variable keeps it.
void setEnv(const wchar_t* name, const wchar_t* value);

// The text of a JSON value with every string member named "key" replaced by kMaskedKeyText,
// at any depth; a text that does not parse is shown as kMaskedKeyText as a whole.
std::string maskCollectorKeys(const std::string& json);

}  // namespace Launcher
