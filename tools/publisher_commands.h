#pragma once
// The publisher's commands for shipping to players: the installer, Authenticode signatures,
// and uploading (the upload plan and the check of a published tree).

namespace tools {

int installerCommand(int argc, char** argv);
int signCommand(int argc, char** argv);
int checkCommand(int argc, char** argv);
int uploadPlanCommand(int argc, char** argv);

// The help of one of these commands; null for any other command.
const char* shipCommandHelp(const char* command);
// Lines for the general help that name these commands.
extern const char kShipCommandsSummary[];

}  // namespace tools
