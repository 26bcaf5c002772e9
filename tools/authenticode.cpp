/*
 * Signs a Windows executable by running an external signing program on it and swapping the result
 * into place. signExecutable first has identityProblem check the certificate settings, then hands
 * the arguments built by signArguments to runProgram, and at last renames the signed copy over the
 * input. No state is kept between calls; a failure comes back as false with a text in error.
 */
#include "tools/authenticode.h"

#include "tools/program_run.h"

namespace tools {
namespace fs = std::filesystem;

const char* identityProblem(const CodeSigningIdentity& identity) {
    // One PEM path is enough to count here, so a bundle with a stray key beside it is refused
    // rather than one of them silently winning.
    const bool pem = !identity.certificate.empty() || !identity.key.empty();
    if (!identity.pkcs12.empty() && pem)
        return "give a PKCS#12 bundle or a PEM certificate and key, not both";
    if (identity.pkcs12.empty() && (identity.certificate.empty() || identity.key.empty()))
        return "a PKCS#12 bundle, or a PEM certificate and its key, is needed";
    std::error_code ec;
    // Empty paths are skipped because the checks above have settled which may be empty; the
    // password file is optional.
    for (const fs::path& f :
         {identity.pkcs12, identity.certificate, identity.key, identity.passwordFile})
        if (!f.empty() && !fs::is_regular_file(f, ec))
            return "a file of the signing identity is missing";
    return nullptr;
}

std::vector<std::string> signArguments(const CodeSigningIdentity& identity, const fs::path& in,
                                       const fs::path& out) {
    std::vector<std::string> args{"sign", "-h", "sha256"};
    if (!identity.pkcs12.empty()) {
        args.insert(args.end(), {"-pkcs12", identity.pkcs12.string()});
    } else {
        args.insert(args.end(), {"-certs", identity.certificate.string()});
        args.insert(args.end(), {"-key", identity.key.string()});
    }
    if (!identity.passwordFile.empty())
        args.insert(args.end(), {"-readpass", identity.passwordFile.string()});
    if (!identity.description.empty())
        args.insert(args.end(), {"-n", identity.description});
    if (!identity.infoUrl.empty())
        args.insert(args.end(), {"-i", identity.infoUrl});
    if (!identity.timestampUrl.empty())
        args.insert(args.end(), {"-ts", identity.timestampUrl});
    args.insert(args.end(), {"-in", in.string(), "-out", out.string()});
    return args;
}

bool signExecutable(const CodeSigningIdentity& identity, const fs::path& file, std::string& error) {
    if (const char* problem = identityProblem(identity)) {
        error = problem;
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        error = "no file to sign at " + file.string();
        return false;
    }
    // For "setup.exe" the copy is "setup.exe.signing" in the same folder, which keeps the rename
    // below within one file system.
    fs::path signedCopy = file;
    signedCopy += ".signing";
    fs::remove(signedCopy, ec);
    // osslsigncode replaces a signature already on the file (it nests only when asked).
    const bool ok = runProgram(identity.program, signArguments(identity, file, signedCopy),
                               "sign " + file.filename().string(), error);
    if (!ok) {
        // A failed run may have left a partial output.
        fs::remove(signedCopy, ec);
        return false;
    }
    fs::rename(signedCopy, file, ec);
    if (ec) {
        fs::remove(signedCopy, ec);
        error = "cannot replace " + file.string() + " by its signed copy";
        return false;
    }
    return true;
}

}  // namespace tools
