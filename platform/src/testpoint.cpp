#include "platform/testpoint.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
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
    static const Request request = ParseRequest();
    static std::atomic<bool> raised{false};
    if (request.signal == 0 || request.point != point) return;
    if (raised.exchange(true)) return;
    std::raise(request.signal);
}

}  // namespace platform
