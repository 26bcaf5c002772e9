#pragma once
// Test hooks of the real executable. The end-to-end tests run the built launcher as a process
// and cannot call the test double's setters, so the process entry hands a few settings from
// the environment to them. The variables are named as test hooks so that no installation
// sets them by accident:
//
//   LAUNCHER_TEST_PROGRAM_FILES  an absolute folder reported as the program-files folder
//
// The other folders the tests move are ordinary settings of the platform: the application
// data ($XDG_DATA_HOME), the registry root ($XDG_CONFIG_HOME) and the folder of the
// single-instance lock ($XDG_RUNTIME_DIR).

namespace platform {

inline constexpr const char kTestProgramFilesVariable[] = "LAUNCHER_TEST_PROGRAM_FILES";

// Applies the hooks that are set; a relative or empty value is ignored.
void applyTestHooksFromEnvironment();

}  // namespace platform
