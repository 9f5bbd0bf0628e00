// SONGTIME_INDIRECT_CALL: marks a function that calls through a function pointer (the host's callback, a CPU-chosen version).
#ifndef SONGTIME_SRC_INDIRECT_CALL_H
#define SONGTIME_SRC_INDIRECT_CALL_H

// Clang's undefined-behaviour sanitizer checks the type of every function
// called through a pointer against type information that only its own C++
// code carries: a host's C callback has none, and the check's handler lives
// in the C++ runtime, which a C host does not link. These calls are exempt:
// the host's callbacks, and the versions chosen for this processor (the byte
// searches, the LAME CRC), each pointer only ever holding functions of its
// own type.
#if defined(__clang__)
#define SONGTIME_INDIRECT_CALL __attribute__((no_sanitize("function")))
#else
#define SONGTIME_INDIRECT_CALL
#endif

#endif  // SONGTIME_SRC_INDIRECT_CALL_H
