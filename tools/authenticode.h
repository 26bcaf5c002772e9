#pragma once
// Authenticode signatures on Windows executables ("launcher.exe", "expapply.dll", the
// installer), made with osslsigncode from the publisher's code-signing certificate.
#include <filesystem>
#include <string>
#include <vector>

namespace tools {

// The publisher's certificate and key: either a PKCS#12 bundle, or a PEM certificate (its
// chain after it) with a PEM private key. The password of an encrypted key or bundle is
// read from a file, so it never shows on a command line.
struct CodeSigningIdentity {
    std::filesystem::path pkcs12;
    std::filesystem::path certificate;
    std::filesystem::path key;
    std::filesystem::path passwordFile;
    // RFC 3161 time-stamping server: a time-stamped signature stays valid after the
    // certificate expires. Empty: no time stamp.
    std::string timestampUrl;
    std::string description;  // shown by Windows' prompts; empty: none
    std::string infoUrl;      // the publisher's site; empty: none
    std::string program = "osslsigncode";
};

// Null when the identity names a complete certificate and key, else what is missing.
const char* identityProblem(const CodeSigningIdentity& identity);

// Signs `file` in place (SHA-256): the signed copy is made beside it and replaces it only
// when osslsigncode succeeded, so a failure leaves the file as it was. A signature already
// on the file is replaced.
bool signExecutable(const CodeSigningIdentity& identity, const std::filesystem::path& file,
                    std::string& error);

// The osslsigncode arguments that sign `in` into `out`.
std::vector<std::string> signArguments(const CodeSigningIdentity& identity,
                                       const std::filesystem::path& in,
                                       const std::filesystem::path& out);

}  // namespace tools
