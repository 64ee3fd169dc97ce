#pragma once
// Version and build time stamped into the program by the build.

// Program version, four numbers ("1.0.0.1").
const char* buildVersion();
// Build time as seconds since 1970-01-01 UTC.
long long buildEpoch();
