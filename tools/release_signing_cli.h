#pragma once
// The signing options of the publisher's commands: their help text and how they become
// SigningOptions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/release_signing.h"

namespace tools {

// Options that take a value, and flags.
inline const std::vector<std::string> kSigningValueOptions = {
    "--signing-key", "--signature-days", "--signature-hours", "--signature-expires"};
inline const std::vector<std::string> kSigningFlags = {"--allow-readable-key"};

// The part of --help about keys and signatures.
extern const char kSigningHelp[];

struct SigningArguments {
    std::optional<std::string> keyFile;
    std::optional<std::string> days;
    std::optional<std::string> hours;
    std::optional<std::string> expires;
    bool allowReadableKey = false;
};

// Loads the key and sets the validity. False with `problem` for a usage problem, or with
// `error` for a failure (an unreadable key, one that others may read without
// --allow-readable-key). `warnings` are for the publisher's eyes.
bool signingFromArguments(const SigningArguments& args, SigningKey& key, SigningOptions& options,
                          std::string& problem, std::string& error,
                          std::vector<std::string>& warnings);

// "valid 30 days", "valid 2 hours", "valid until 2027-01-03T12:00:00Z".
std::string validityText(const SigningOptions& options);

// Unix seconds, or a UTC time written YYYY-MM-DDTHH:MM:SSZ. False for anything else.
bool parseExpiryTime(const std::string& text, std::int64_t& out);
// The YYYY-MM-DDTHH:MM:SSZ form of unix seconds.
std::string utcText(std::int64_t unixSeconds);

}  // namespace tools
