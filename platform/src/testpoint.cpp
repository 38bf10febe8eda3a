/*
 * Implements the test points. SignalPoint reads VELORIN_SIGNAL_AT once and raises the named signal
 * at most once per process. ThrowPoint and SetThrowPoint share one request object guarded by a
 * mutex, plus an atomic flag read first, so an unarmed point does only one relaxed load.
 */
#include "platform/testpoint.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace platform {
namespace {

struct Request {
    std::string point;
    int signal = 0;
};

Request ParseRequest() {
    Request r;
    const char *text = std::getenv("VELORIN_SIGNAL_AT");
    if (!text) return r;
    const std::string value = text;
    // Splits at the last ':', so a point name may itself contain colons. No colon, or an unknown
    // signal name, leaves signal at 0, which disables the point.
    const std::size_t colon = value.rfind(':');
    if (colon == std::string::npos) return r;
    const std::string name = value.substr(colon + 1);
    if (name == "TERM") r.signal = SIGTERM;
    else if (name == "HUP") r.signal = SIGHUP;
    else if (name == "INT") r.signal = SIGINT;
    else if (name == "STOP") r.signal = SIGSTOP;
    else return r;
    r.point = value.substr(0, colon);
    return r;
}

}  // namespace

void SignalPoint(const char *point) {
    // Parsed on the first call only; later changes to the variable are ignored.
    static const Request request = ParseRequest();
    static std::atomic<bool> raised{false};
    if (request.signal == 0 || request.point != point) return;
    // exchange lets exactly one thread raise, even when several reach the point at once.
    if (raised.exchange(true)) return;
    std::raise(request.signal);
}

namespace {

struct ThrowRequest {
    std::mutex lock;
    std::string point;
    int remaining = 0;  // arrivals left until the throw; 0: disarmed
};

std::atomic<bool> g_throwArmed{false};

ThrowRequest &Throws() {
    // Function-local static initialisation runs once, even with concurrent callers. A count after
    // the last colon that is not a positive number, as atoi reads it, leaves the point disarmed;
    // no colon means the first arrival.
    static ThrowRequest *request = [] {
        auto *r = new ThrowRequest;  // never destroyed: points may be hit during exit
        if (const char *text = std::getenv("VELORIN_THROW_AT"); text && *text) {
            std::string value = text;
            int nth = 1;
            if (const std::size_t colon = value.rfind(':'); colon != std::string::npos) {
                nth = std::atoi(value.c_str() + colon + 1);
                value.resize(colon);
            }
            if (nth > 0 && !value.empty()) {
                r->point = value;
                r->remaining = nth;
                g_throwArmed = true;
            }
        }
        return r;
    }();
    return *request;
}

// Forces the variable to be read during static initialisation. Without it g_throwArmed would stay
// false, and ThrowPoint's early return would keep Throws from ever being called.
const bool g_throwsRead = (Throws(), true);

}  // namespace

void ThrowPoint(const char *point) {
    if (!g_throwArmed.load(std::memory_order_relaxed)) return;
    ThrowRequest &r = Throws();
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Each arrival counts down. Example with nth 3: remaining goes 3 to 2 and 2 to 1, both
        // returning, then 1 to 0 on the third arrival, which throws and disarms.
        if (r.remaining == 0 || r.point != point || --r.remaining > 0) return;
        g_throwArmed = false;
    }
    // Thrown after the guard's scope ends, so the mutex is released first.
    throw std::bad_alloc();
}

void SetThrowPoint(const char *point, int nth) {
    ThrowRequest &r = Throws();
    std::lock_guard<std::mutex> g(r.lock);
    r.point = point ? point : "";
    // A null or empty name, or nth below 1, disarms; otherwise this replaces any earlier request,
    // including the one from the variable.
    r.remaining = r.point.empty() || nth < 1 ? 0 : nth;
    g_throwArmed = r.remaining > 0;
}

}  // namespace platform
