#include "tools/release_signing_cli.h"

#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "tools/release_publisher.h"

namespace tools {

const char kSigningHelp[] =
    "  keygen     make a release signing key pair:\n"
    "             --out DIR          the folder for \"release_signing_key.pem\" (readable by\n"
    "                                its owner only) and \"release_public_key.txt\"; an\n"
    "                                existing key is never overwritten\n"
    "           The public key's line is what a launcher is built with\n"
    "           (LAUNCHER_RELEASE_PUBLIC_KEYS).\n"
    "  resign     sign every document of a release tree again (before the signatures\n"
    "             expire, or with the next key of a rotation):\n"
    "             --release TREE     the release tree\n"
    "             --signing-key FILE and the validity options below\n"
    "\n"
    "Signing (component, portal, resign):\n"
    "  --signing-key FILE        sign every document the command writes with this private\n"
    "                            key; the signature goes beside it as \"<document>.sig\"\n"
    "  --signature-days N        validity from now, 1..3650 days (default 30)\n"
    "  --signature-hours N       validity from now in hours instead, 1..87600 (short-lived\n"
    "                            signatures for tests)\n"
    "  --signature-expires TIME  expiry at TIME instead: unix seconds or\n"
    "                            YYYY-MM-DDTHH:MM:SSZ (UTC)\n"
    "  --allow-readable-key      sign although users other than its owner may read the\n"
    "                            key file (refused otherwise)\n"
    "  Every signature of a path carries the next sequence number, recorded in\n"
    "  TREE/signature_sequences.json: keep that file with the tree, because launchers\n"
    "  refuse a document whose sequence is lower than one they took before.\n"
    "\n";

namespace {

bool parseWhole(const std::string& text, long long low, long long high, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && out >= low && out <= high;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

bool parseExpiryTime(const std::string& text, std::int64_t& out) {
    long long seconds = 0;
    if (parseWhole(text, 1, 253402300799LL, seconds)) {
        out = seconds;
        return true;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char z = 0;
    int used = 0;
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z,
                    &used) != 7 ||
        used != 20 || z != 'Z' || y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
        mi > 59 || s > 59)
        return false;
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // A day past the month's end (2027-02-30) is not a date.
    if (utcText(days * 86400).substr(0, 10) != text.substr(0, 10))
        return false;
    out = days * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

std::string utcText(std::int64_t t) {
    // The inverse of daysFromCivil.
    const std::int64_t days = (t >= 0 ? t : t - 86399) / 86400;
    const std::int64_t secs = t - days * 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char out[96];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return out;
}

std::string validityText(const SigningOptions& options) {
    if (options.expiresAt != 0)
        return "valid until " + utcText(options.expiresAt);
    if (options.hours != 0)
        return "valid " + std::to_string(options.hours) + " hours";
    return "valid " + std::to_string(options.days) + " days";
}

bool signingFromArguments(const SigningArguments& args, SigningKey& key, SigningOptions& options,
                          std::string& problem, std::string& error,
                          std::vector<std::string>& warnings) {
    const int given = (args.days ? 1 : 0) + (args.hours ? 1 : 0) + (args.expires ? 1 : 0);
    if (given > 1) {
        problem = "give one of --signature-days, --signature-hours and --signature-expires";
        return false;
    }
    if (given == 1 && !args.keyFile) {
        problem = "the signature validity needs --signing-key";
        return false;
    }
    long long n = 0;
    if (args.days) {
        if (!parseWhole(*args.days, 1, kMaxSignatureDays, n)) {
            problem = "--signature-days is 1..3650";
            return false;
        }
        options.days = static_cast<int>(n);
    }
    if (args.hours) {
        if (!parseWhole(*args.hours, 1, kMaxSignatureHours, n)) {
            problem = "--signature-hours is 1..87600";
            return false;
        }
        options.hours = static_cast<int>(n);
    }
    if (args.expires && !parseExpiryTime(*args.expires, options.expiresAt)) {
        problem = "--signature-expires is unix seconds or YYYY-MM-DDTHH:MM:SSZ";
        return false;
    }
    if (!args.keyFile)
        return true;
    const std::filesystem::path file = *args.keyFile;
    bool shared = false;
    platform::SysError err;
    if (!platform::othersMayOpen(widePath(file), shared, err)) {
        warnings.push_back("cannot tell who may read the signing key " + file.string() + " (" +
                           err.text + ")");
    } else if (shared && !args.allowReadableKey) {
        error = "the signing key " + file.string() +
                " can be read by other users: make it readable by its owner only (chmod 600), "
                "or sign anyway with --allow-readable-key";
        return false;
    } else if (shared) {
        warnings.push_back("the signing key " + file.string() +
                           " can be read by other users; signing anyway (--allow-readable-key)");
    }
    if (!loadSigningKey(file, key, error))
        return false;
    options.key = &key;
    return true;
}

}  // namespace tools
