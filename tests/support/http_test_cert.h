#pragma once
// A self-signed certificate for 127.0.0.1, made at test time with OpenSSL, for the HTTPS
// server of the tests; the request layer trusts it through its test-only setting.
#include <filesystem>
#include <string>

namespace testsupport {

struct TestCertificate {
    std::string certFile;  // PEM certificate, also the file to trust
    std::string keyFile;   // PEM private key
};

// Writes a fresh key and certificate (subject alternative name IP 127.0.0.1) into `dir`.
// Empty paths when OpenSSL failed.
TestCertificate makeTestCertificate(const std::filesystem::path& dir);

}  // namespace testsupport
