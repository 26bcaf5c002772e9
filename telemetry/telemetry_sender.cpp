#include "telemetry/telemetry_sender.h"

#include <rapidjson/document.h>

#include "config/json_parse.h"
#include "config/scrambled.h"
#include "core/log.h"
#include "events/event_queue.h"
#include "net/curl_wrapper.h"

namespace Launcher {
namespace {

constexpr std::size_t kHeaderBytes = 2;

// A key that could end the header line and start another is never sent.
bool isHeaderSafe(const std::string& text) {
    // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative and have them
    // rejected as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

}  // namespace

TelemetrySender::TelemetrySender(EndpointPoll endpointPoll, std::size_t maxPayloadBytes)
    : endpointPoll_(std::move(endpointPoll)), maxPayloadBytes_(maxPayloadBytes) {}

// Two events of 5 and 7 bytes take 2 + 12 + 1 = 15 bytes: the header, the texts and one comma.
std::size_t TelemetrySender::payloadSize() const {
    return kHeaderBytes + pendingBytes_ + (pending_.empty() ? 0 : pending_.size() - 1);
}

std::string TelemetrySender::payload() const {
    std::string text;
    text.reserve(payloadSize() - kHeaderBytes);
    for (const std::string& event : pending_) {
        if (!text.empty())
            text += ',';
        text += event;
    }
    return scrambleText(text);
}

void TelemetrySender::takeQueued() {
    for (std::string& text : EventQueue::instance().takeQueued()) {
        // payload tells the first event by its still empty buffer, so an empty text would upset
        // the commas and the size computed for them.
        if (text.empty())
            continue;
        pendingBytes_ += text.size();
        pending_.push_back(std::move(text));
    }
    size_t dropped = 0;
    // With a cap of 20, three events of 8 bytes take 28; dropping the oldest leaves 19 and the
    // loop ends. An event too large for the cap on its own is dropped as well.
    while (!pending_.empty() && payloadSize() > maxPayloadBytes_) {
        pendingBytes_ -= pending_.front().size();
        pending_.pop_front();
        ++dropped;
    }
    if (dropped)
        logMessage("- dropped %zu rum events : pending payload above %zu bytes", dropped,
                   maxPayloadBytes_);
}

bool TelemetrySender::flush() {
    return refreshEndpoint() && post(endpoint_);
}

bool TelemetrySender::flushLast(long timeoutMs) {
    return refreshEndpoint() && post(endpoint_, timeoutMs, false);
}

bool TelemetrySender::refreshEndpoint() {
    std::string url, key;
    if (endpointPoll_ && endpointPoll_(url, key, generation_)) {
        if (!url.empty()) {
            apiKeyHeader_.clear();
            if (!isHeaderSafe(key))
                logMessage("- rum key holds control characters : x-api-key left out");
            else if (!key.empty())
                apiKeyHeader_ = "x-api-key: " + key;
            endpoint_ = url;
        } else {
            endpoint_.clear();
        }
    }
    if (endpoint_.empty())
        return false;
    takeQueued();
    return true;
}

bool TelemetrySender::post(const std::string& url, long timeoutMs, bool cancellable) {
    if (pending_.empty())
        return true;
    if (url.empty())
        return false;
    const std::string body = payload();
    std::string response;
    CURLcode code = CURLE_FAILED_INIT;
    int status = 0;
    {
        CURLWrapper request(cancellable ? postPool_ : nullptr);
        if (request.handle()) {
            request.appendHeader("Content-Type: application/octet-stream");
            if (!apiKeyHeader_.empty())
                request.appendHeader(apiKeyHeader_.c_str());
            request.setOption(CURLOPT_POST, 1L);
            request.setOption(CURLOPT_TIMEOUT_MS, timeoutMs);
            request.setUrl(url);
            request.setOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            request.setOption(CURLOPT_POSTFIELDS, body.data());
            request.receiveInto(response, kMaxResponseBytes);
            code = request.perform();
            status = request.responseStatus();
        }
    }
    if (code != CURLE_OK) {
        logMessage("- failed to perform rum : curl result code %d", static_cast<int>(code));
        return false;
    }
    if (status < 200 || status > 299) {
        logMessage("- failed to perform rum : status code  %d", status);
        return false;
    }
    rapidjson::Document doc;
    parseJson(doc, response.data(), response.size());
    if (doc.HasParseError()) {
        logMessage("fail to parse json");
        return false;
    }
    if (doc.IsObject() && doc.HasMember("statusCode")) {
        logMessage("- success to perform rum : %s", url.c_str());
        pending_.clear();
        pendingBytes_ = 0;
        return true;
    }
    logMessage("empty %s : %s", "statusCode", response.c_str());
    return false;
}

}  // namespace Launcher
