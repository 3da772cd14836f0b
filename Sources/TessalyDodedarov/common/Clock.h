#pragma once

#include <functional>

// Monotonic uptime in seconds, the only time base of the pipeline; the wall clock is used only
// for caption times and files.
class Clock final {
public:
    static double systemUptime();
    static double uptime() { return source ? source() : systemUptime(); }

    // Where every part of the process reads the time: one source, so that the times the
    // engine, the model and the queues compare were all measured against the same clock.
    static inline std::function<double()> source = &Clock::systemUptime;
};
