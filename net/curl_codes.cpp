/*
 * Turns a libcurl result code into text for messages. Known codes index directly into a constant
 * table, so an entry's position is its meaning, and other numbers are formatted in brackets into a
 * buffer owned by the calling thread. The compile-time checks tie the table's length and its last
 * two positions to the libcurl headers in use. The lookup itself calls nothing in libcurl, so it
 * needs no handle and no prior initialisation.
 */
#include "net/curl_codes.h"

#include <cstdio>

#include <curl/curl.h>

namespace Launcher {

namespace {

// One name per code, in enumerator order (libcurl 8.4; reserved codes keep their
// CURLE_OBSOLETEnn names).
constexpr const char* kCurlCodeNames[] = {
    "CURLE_OK",                        // 0
    "CURLE_UNSUPPORTED_PROTOCOL",      // 1
    "CURLE_FAILED_INIT",               // 2
    "CURLE_URL_MALFORMAT",             // 3
    "CURLE_NOT_BUILT_IN",              // 4
    "CURLE_COULDNT_RESOLVE_PROXY",     // 5
    "CURLE_COULDNT_RESOLVE_HOST",      // 6
    "CURLE_COULDNT_CONNECT",           // 7
    "CURLE_WEIRD_SERVER_REPLY",        // 8
    "CURLE_REMOTE_ACCESS_DENIED",      // 9
    "CURLE_FTP_ACCEPT_FAILED",         // 10
    "CURLE_FTP_WEIRD_PASS_REPLY",      // 11
    "CURLE_FTP_ACCEPT_TIMEOUT",        // 12
    "CURLE_FTP_WEIRD_PASV_REPLY",      // 13
    "CURLE_FTP_WEIRD_227_FORMAT",      // 14
    "CURLE_FTP_CANT_GET_HOST",         // 15
    "CURLE_HTTP2",                     // 16
    "CURLE_FTP_COULDNT_SET_TYPE",      // 17
    "CURLE_PARTIAL_FILE",              // 18
    "CURLE_FTP_COULDNT_RETR_FILE",     // 19
    "CURLE_OBSOLETE20",                // 20
    "CURLE_QUOTE_ERROR",               // 21
    "CURLE_HTTP_RETURNED_ERROR",       // 22
    "CURLE_WRITE_ERROR",               // 23
    "CURLE_OBSOLETE24",                // 24
    "CURLE_UPLOAD_FAILED",             // 25
    "CURLE_READ_ERROR",                // 26
    "CURLE_OUT_OF_MEMORY",             // 27
    "CURLE_OPERATION_TIMEDOUT",        // 28
    "CURLE_OBSOLETE29",                // 29
    "CURLE_FTP_PORT_FAILED",           // 30
    "CURLE_FTP_COULDNT_USE_REST",      // 31
    "CURLE_OBSOLETE32",                // 32
    "CURLE_RANGE_ERROR",               // 33
    "CURLE_HTTP_POST_ERROR",           // 34
    "CURLE_SSL_CONNECT_ERROR",         // 35
    "CURLE_BAD_DOWNLOAD_RESUME",       // 36
    "CURLE_FILE_COULDNT_READ_FILE",    // 37
    "CURLE_LDAP_CANNOT_BIND",          // 38
    "CURLE_LDAP_SEARCH_FAILED",        // 39
    "CURLE_OBSOLETE40",                // 40
    "CURLE_FUNCTION_NOT_FOUND",        // 41
    "CURLE_ABORTED_BY_CALLBACK",       // 42
    "CURLE_BAD_FUNCTION_ARGUMENT",     // 43
    "CURLE_OBSOLETE44",                // 44
    "CURLE_INTERFACE_FAILED",          // 45
    "CURLE_OBSOLETE46",                // 46
    "CURLE_TOO_MANY_REDIRECTS",        // 47
    "CURLE_UNKNOWN_OPTION",            // 48
    "CURLE_SETOPT_OPTION_SYNTAX",      // 49
    "CURLE_OBSOLETE50",                // 50
    "CURLE_OBSOLETE51",                // 51
    "CURLE_GOT_NOTHING",               // 52
    "CURLE_SSL_ENGINE_NOTFOUND",       // 53
    "CURLE_SSL_ENGINE_SETFAILED",      // 54
    "CURLE_SEND_ERROR",                // 55
    "CURLE_RECV_ERROR",                // 56
    "CURLE_OBSOLETE57",                // 57
    "CURLE_SSL_CERTPROBLEM",           // 58
    "CURLE_SSL_CIPHER",                // 59
    "CURLE_PEER_FAILED_VERIFICATION",  // 60
    "CURLE_BAD_CONTENT_ENCODING",      // 61
    "CURLE_OBSOLETE62",                // 62
    "CURLE_FILESIZE_EXCEEDED",         // 63
    "CURLE_USE_SSL_FAILED",            // 64
    "CURLE_SEND_FAIL_REWIND",          // 65
    "CURLE_SSL_ENGINE_INITFAILED",     // 66
    "CURLE_LOGIN_DENIED",              // 67
    "CURLE_TFTP_NOTFOUND",             // 68
    "CURLE_TFTP_PERM",                 // 69
    "CURLE_REMOTE_DISK_FULL",          // 70
    "CURLE_TFTP_ILLEGAL",              // 71
    "CURLE_TFTP_UNKNOWNID",            // 72
    "CURLE_REMOTE_FILE_EXISTS",        // 73
    "CURLE_TFTP_NOSUCHUSER",           // 74
    "CURLE_OBSOLETE75",                // 75
    "CURLE_OBSOLETE76",                // 76
    "CURLE_SSL_CACERT_BADFILE",        // 77
    "CURLE_REMOTE_FILE_NOT_FOUND",     // 78
    "CURLE_SSH",                       // 79
    "CURLE_SSL_SHUTDOWN_FAILED",       // 80
    "CURLE_AGAIN",                     // 81
    "CURLE_SSL_CRL_BADFILE",           // 82
    "CURLE_SSL_ISSUER_ERROR",          // 83
    "CURLE_FTP_PRET_FAILED",           // 84
    "CURLE_RTSP_CSEQ_ERROR",           // 85
    "CURLE_RTSP_SESSION_ERROR",        // 86
    "CURLE_FTP_BAD_FILE_LIST",         // 87
    "CURLE_CHUNK_FAILED",              // 88
    "CURLE_NO_CONNECTION_AVAILABLE",   // 89
    "CURLE_SSL_PINNEDPUBKEYNOTMATCH",  // 90
    "CURLE_SSL_INVALIDCERTSTATUS",     // 91
    "CURLE_HTTP2_STREAM",              // 92
    "CURLE_RECURSIVE_API_CALL",        // 93
    "CURLE_AUTH_ERROR",                // 94
    "CURLE_HTTP3",                     // 95
    "CURLE_QUIC_CONNECT_ERROR",        // 96
    "CURLE_PROXY",                     // 97
    "CURLE_SSL_CLIENTCERT",            // 98
    "CURLE_UNRECOVERABLE_POLL",        // 99
    "CURL_LAST",                       // 100
};
// The count is derived from the array, so the bounds test in curlCodeName follows the table when
// entries are added or removed. It is an int to be compared with the signed code without
// conversion.
constexpr int kCurlCodeNameCount = sizeof(kCurlCodeNames) / sizeof(kCurlCodeNames[0]);
// The 101 entries are the codes 0 to 99 and the end marker 100. A dropped or doubled line would
// shift the names after it and fails to compile here. Two swapped names keep the count and pass,
// so the order has to be checked by hand when the table is edited, and reserved numbers must keep
// their entry.
static_assert(kCurlCodeNameCount == 101);
// The installed libcurl numbers its codes the same way at both ends of the table.
static_assert(CURLE_UNRECOVERABLE_POLL == 99 && CURL_LAST == 100);

// "[" + a 32-bit decimal with sign + "]" + NUL.
constexpr int kUnknownCodeBufferSize = 16;

}  // namespace

// The result is never null and must not be freed. For a code in the table it points to a string
// literal that lives as long as the program. For any other code it points to the calling thread's
// buffer, which the next unknown code on that thread overwrites: two unknown codes named in one
// print call would both show the same text. Copy the string if it has to outlast the next call or
// the thread.
const char* curlCodeName(int code) {
    // The test for negative values must stay, because a negative index would read before the
    // table. Code 100 still yields the end marker's name, while 101 and -1 come out as "[101]" and
    // "[-1]".
    if (code >= 0 && code < kCurlCodeNameCount)
        return kCurlCodeNames[code];
    // Per thread: the worker, the loaders and the reporter name codes at the same time.
    thread_local char buffer[kUnknownCodeBufferSize];
    // The longest result is "[-2147483648]", 13 characters and the NUL, which fits into the 16
    // bytes. The size argument also keeps the write within the buffer if the format is ever made
    // longer; the text would then be cut but still terminated.
    std::snprintf(buffer, sizeof buffer, "[%d]", code);
    return buffer;
}

}  // namespace Launcher
