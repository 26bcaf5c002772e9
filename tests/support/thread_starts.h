#pragma once
// Under Wine a process that ends while one of its threads is still being started can die of a
// segmentation fault in Wine's own start of that thread. GoogleTest on Windows starts a thread
// of its own (one that waits for the end of a thread using its per-thread state) the first
// time a thread reports a failure, a skip or a trace; in a short test that is often a moment
// before the process ends. The test programs therefore wait at their end until every thread
// of the process has started.

namespace testsupport {

// Returns once every other thread of the process has got as far as its own code (on Windows;
// at once elsewhere), or after a few seconds with a line on standard error naming how many
// are still starting.
void waitForThreadStarts();

}  // namespace testsupport
