#pragma once

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// Median wall time of fn over runs, in milliseconds; setup runs untimed
// before each run.
inline double medianMs(int runs, const std::function<void()> &fn, const std::function<void()> &setup = {})
{
    std::vector<double> times;
    times.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        if (setup)
            setup();
        QElapsedTimer t;
        t.start();
        fn();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One line per figure: what, value, target, and whether it is met.
inline void report(const char *what, double value, const char *unit, double target)
{
    std::printf("%-60s %10.3f %s   (target < %g %s)  %s\n", what, value, unit, target, unit,
                value < target ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The same for a target that may be reached exactly ("at most").
inline void reportAtMost(const char *what, double value, const char *unit, double target)
{
    std::printf("%-60s %10.3f %s   (target <= %g %s)  %s\n", what, value, unit, target, unit,
                value <= target ? "ok" : "MISSED");
    std::fflush(stdout);
}
