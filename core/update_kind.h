#pragma once
// The updatable components.
namespace Launcher {

enum UPDATE : int { none = 0, launcher = 1, app_loader = 2, app_game = 3 };

}  // namespace Launcher
