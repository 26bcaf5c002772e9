#pragma once
// What every fuzz target shares: process-wide state set up once, a scratch folder of this
// process, the check that stops a run on a broken promise, and the telemetry queue emptied.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// Points the platform layer at a temporary installation, loads the embedded brand
// configuration and makes a quiet driver current. Cheap after the first call.
void setUpProcess();
// A folder of this process below the temporary installation, removed when the process ends.
const std::filesystem::path& scratchDir();
// Stops the process (so the fuzzer keeps the input) when a promise of the code is broken.
void require(bool ok, const char* what);
// Parsers queue an event for every rejected document; the queue has no reader here.
void dropQueuedEvents();

std::string inputBytes(const std::uint8_t* data, std::size_t size);
// Writes the bytes as the whole file, creating its folder.
void writeBytes(const std::filesystem::path& path, const std::string& bytes);
// The whole file; "" when it cannot be read.
std::string readBytes(const std::filesystem::path& path);

}  // namespace fuzzsupport
