#pragma once
// A throw-away code-signing identity (scripts/lib/test_code_signing.sh) and osslsigncode's
// verdict on a signed file. Tests skip themselves where the programs are not installed (the
// Windows build under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/authenticode.h"
#include "tools/build_paths.h"
#include "tools/program_run.h"
#include "tools/release_publisher.h"

namespace releasetest {

struct TestCodeSigning {
    std::filesystem::path dir;

    bool make(std::string& error) {
        platform::ChildProcess child;
        const std::filesystem::path bash = tools::findProgram("bash");
        if (bash.empty() ||
            !child.start(tools::widePath(bash),
                         {tools::widePath(TEST_CODE_SIGNING_SCRIPT_PATH), tools::widePath(dir)},
                         {}) ||
            child.wait().value_or(-1) != 0) {
            error = "the test certificate authority could not be made";
            return false;
        }
        return true;
    }
    tools::CodeSigningIdentity pem() const {
        tools::CodeSigningIdentity id;
        id.certificate = dir / "signer.pem";
        id.key = dir / "signer.key";
        return id;
    }
    tools::CodeSigningIdentity pkcs12() const {
        tools::CodeSigningIdentity id;
        id.pkcs12 = dir / "signer.p12";
        id.passwordFile = dir / "signer.pass";
        return id;
    }
    // Whether osslsigncode accepts the file's signature as made by the test authority.
    bool verifies(const std::filesystem::path& file) const {
        std::string error;
        return tools::runProgram(
            "osslsigncode", {"verify", "-CAfile", (dir / "ca.pem").string(), "-in", file.string()},
            "verify", error);
    }
};

// Skips the test unless every named program is installed.
#define SKIP_WITHOUT_PROGRAMS(...)               \
    for (const char* program : {__VA_ARGS__})    \
        if (tools::findProgram(program).empty()) \
            GTEST_SKIP() << program << " is not installed (scripts/deps.sh)";

}  // namespace releasetest
