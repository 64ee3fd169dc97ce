#pragma once
// "tessaro /serve": the file service in the foreground, as the service mode runs it.

// Starts the listener and the file service, waits for SIGTERM or SIGINT, stops.
// Returns the exit code: 0 after a clean stop, 1 when the server could not start.
// The caller blocks SIGTERM and SIGINT (blockStopSignals) before any thread exists.
int runServe();
// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it creates).
void blockStopSignals();
