// Named moments of the program at which a test can make the process receive
// a signal, so tests of an orderly end hit exact moments instead of guessing
// them with sleeps: VELORIN_SIGNAL_AT="<point>:<TERM|HUP|INT|STOP>". The
// signal is raised the first time the named point is reached, on the thread
// that reaches it; without the variable a point costs one comparison. STOP
// holds the process there until the test sends SIGCONT, so that several
// processes can be brought to one moment together.
#pragma once

namespace platform {

void SignalPoint(const char *point);

}  // namespace platform
