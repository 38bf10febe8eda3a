// Named moments of the program at which a test can make the process receive
// a signal, so tests of an orderly end hit exact moments instead of guessing
// them with sleeps: VELORIN_SIGNAL_AT="<point>:<TERM|HUP|INT>". The signal
// is raised the first time the named point is reached, on the thread that
// reaches it; without the variable a point costs one comparison.
#pragma once

namespace platform {

void SignalPoint(const char *point);

}  // namespace platform
