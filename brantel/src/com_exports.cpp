// COM on the caller's thread: the program calls Initialize once at start-up
// and Uninitialize once at shut-down, both on its window thread.
#include "brantel/brantel.h"

#include "com/com.h"

extern "C" {

// Nothing thrown below leaves the library: a failure is a false result.
BRANTEL_EXPORT bool BRANTEL_API Initialize(void) {
    try {
        // S_FALSE (already initialised on this thread) is a success too.
        return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    } catch (...) {
        return false;
    }
}

BRANTEL_EXPORT bool BRANTEL_API Uninitialize(void) {
    try {
        CoUninitialize();
        return true;
    } catch (...) {
        return false;
    }
}

}  // extern "C"
