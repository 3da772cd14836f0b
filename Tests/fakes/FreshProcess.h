#pragma once

class QObject;

// A test function run as at a launch of the application: in a process of its own, which holds
// none of the process-wide state that every earlier test of the program has left behind (the
// keyring's cache, the registered defaults), since the application keeps that for its whole run.
// The test program starts itself again with only the current test function and its current
// data row; the test function does in each process what belongs there:
//
//     if (!FreshProcess::isChild())
//         return FreshProcess::run(*this);
//     ... the test, in the fresh process ...
class FreshProcess final {
public:
    FreshProcess() = delete;

    // Whether this is the fresh process that run() started.
    static bool isChild();
    // Runs the current test function, with its current data row, in a fresh process of this
    // test program and waits for it: the test fails with what that process printed unless it
    // passed, and skips when it skipped.
    static void run(const QObject &test);
};
