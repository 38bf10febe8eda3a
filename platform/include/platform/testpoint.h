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

// Named places where a test makes an allocation fail, to see that the
// failure stays inside the interface it happened behind:
// VELORIN_THROW_AT="<point>[:<n>]" (or SetThrowPoint in the test's own
// process) makes the n-th arrival (default the first) at the point throw
// std::bad_alloc, once. Without either, a point costs one atomic load.
void ThrowPoint(const char *point);
// Arms a point in this process (an empty name disarms); replaces the
// variable's choice.
void SetThrowPoint(const char *point, int nth = 1);

}  // namespace platform
