#pragma once
// What a player reads when a run ends in a failure the player can act on: what happened and
// what to do, in the brand's language where the launcher has texts for it (English
// otherwise). The log keeps the technical detail; these texts add none.
#include <string>
#include <string_view>

#include "core/result_codes.h"

namespace Launcher {

// The text for `code` in `language` ("de", "de-DE", "fr_FR": the primary subtag decides,
// letter case ignored); "" for codes without one.
std::string playerText(RESULT_CODE code, std::string_view language);

}  // namespace Launcher
