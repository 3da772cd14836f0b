#pragma once

#include "BenchTools.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The main thread's stack while its event loop is blocked. The benchmark's own precise timer on
// the main thread calls beat() at every firing; a watchdog thread interrupts the main thread with
// SIGPROF once a block has lasted `firstMs`, and again every `everyMs` after (with 20 and 20: 20 ms
// in, 40 ms in, …); the signal handler keeps the stack with the wall and processor time the block had taken so far. After a
// firing, stacksOfLastBlock() gives those of the block it ended: a block that holds much
// processor time shows what the thread computed; one that holds little shows where it waited (a
// lock, a synchronous call) or, sitting in the event loop's poll, that the machine woke it late.
// One instance at a time, made on the main thread: a signal handler reaches its state only
// through globals.
class BlockStacks final {
public:
    static constexpr int maxFrames = 48;
    // More would be one block of seconds: the first ones tell the story.
    static constexpr int maxPerBlock = 16;

    struct Stack {
        double wallMs = 0; // into the block
        double cpuMs = 0;  // the main thread's processor time into the block
        int depth = 0;
        void *frames[maxFrames] = {};
    };

    // A block starts at a firing of the benchmark's timer: `firstMs` below its interval would
    // interrupt every turn of the loop.
    BlockStacks(double firstMs, double everyMs)
        : m_firstMs(firstMs)
        , m_everyMs(everyMs)
    {
        void *warm[4];
        backtrace(warm, 4); // loads the unwinder outside the signal handler
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGPROF, &action, nullptr);
        s_main = pthread_self();
        ring(); // made here, not first in the signal handler
        m_watchdog = std::thread([this] { watch(); });
    }
    ~BlockStacks()
    {
        m_stop = true;
        m_watchdog.join();
        signal(SIGPROF, SIG_IGN);
    }
    BlockStacks(const BlockStacks &) = delete;
    BlockStacks &operator=(const BlockStacks &) = delete;

    // Stacks are taken between start() and stop() only, as the benchmark's timer runs; both on
    // the main thread.
    void start()
    {
        beat();
        s_running.store(true);
    }
    void stop() { s_running.store(false); }

    // On the main thread, at each firing of the benchmark's timer: ends the block since the last.
    void beat()
    {
        m_ended = s_block.load();
        s_blockAt.store(wallMs());
        s_blockCpu.store(cpuMs());
        s_block.store(m_ended + 1);
    }

    // The stacks taken in the block the last beat() ended, earliest first.
    std::vector<Stack> stacksOfLastBlock() const
    {
        std::vector<Stack> out;
        const long long written = s_written.load();
        for (long long i = std::max(0LL, written - ringSize); i < written; ++i) {
            const Slot &slot = ring()[size_t(i % ringSize)];
            if (slot.block == m_ended)
                out.push_back(slot.stack);
        }
        return out;
    }

    // Prints the stacks of one block, each from the deepest frame of interest down to the event
    // loop that ran it; a stack that repeats the one before is named, not printed again.
    static void print(std::FILE *out, const std::vector<Stack> &stacks, const char *indent = "    ")
    {
        if (stacks.empty()) {
            std::fprintf(out, "%s(no stack taken)\n", indent);
            return;
        }
        QStringList previous;
        for (const Stack &stack : stacks) {
            const QStringList names = symbolize(stack);
            if (names == previous) {
                std::fprintf(out, "%sthe same %.0f ms in (%.0f ms of processor time)\n", indent, stack.wallMs,
                             stack.cpuMs);
                continue;
            }
            std::fprintf(out, "%sstack %.0f ms in (%.0f ms of processor time):\n", indent, stack.wallMs,
                         stack.cpuMs);
            for (const QString &name : names)
                std::fprintf(out, "%s  %s\n", indent, qPrintable(name));
            previous = names;
        }
    }

private:
    struct Slot {
        long long block = -1;
        Stack stack;
    };
    static constexpr long long ringSize = 256;
    // The stacks the handler wrote, the newest `ringSize`; a function's static, as the class is
    // not complete where its static members are declared.
    static Slot *ring()
    {
        static Slot kept[ringSize];
        return kept;
    }

    static double wallMs()
    {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    static double cpuMs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    // On the main thread, between any two of its instructions: only async-signal-safe calls.
    static void onSignal(int)
    {
        const long long n = s_written.load();
        Slot &slot = ring()[size_t(n % ringSize)];
        slot.block = s_block.load();
        slot.stack.wallMs = wallMs() - s_blockAt.load();
        slot.stack.cpuMs = cpuMs() - s_blockCpu.load();
        slot.stack.depth = backtrace(slot.stack.frames, maxFrames);
        s_written.store(n + 1);
    }

    void watch()
    {
        // Free of any processor the main thread was held on: the watchdog must not wait for the
        // thread it watches to give up its processor.
        cpu_set_t all;
        CPU_ZERO(&all);
        for (long i = 0, n = sysconf(_SC_NPROCESSORS_CONF); i < n && i < CPU_SETSIZE; ++i)
            CPU_SET(i, &all);
        pthread_setaffinity_np(pthread_self(), sizeof all, &all);
        long long block = -1;
        int taken = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const long long now = s_block.load();
            if (!s_running.load() || now != block) {
                block = now;
                taken = 0;
                continue;
            }
            if (taken < maxPerBlock && wallMs() - s_blockAt.load() > m_firstMs + m_everyMs * taken) {
                taken += 1;
                pthread_kill(s_main, SIGPROF);
            }
        }
    }

    // Names of the frames that matter: the handler's own two frames go, and so does what lies
    // below the event loop's dispatch of the work (the same for every stack).
    static QStringList symbolize(const Stack &stack)
    {
        QStringList names;
        char **symbols = backtrace_symbols(stack.frames, stack.depth);
        for (int f = 2; f < stack.depth; ++f) {
            const QString name = frameName(symbols ? symbols[f] : "?");
            names.append(name);
            if (name.startsWith(QLatin1String("QEventDispatcher")) || name.startsWith(QLatin1String("QEventLoop::exec")))
                break;
        }
        std::free(symbols);
        return names;
    }

    // "binary(symbol+0x12) [0x…]" made readable; a symbol the dynamic table lacks (a static
    // function, an anonymous namespace's) is looked up in the binary's own table.
    static QString frameName(const char *symbol)
    {
        const QString text = QString::fromLocal8Bit(symbol);
        const qsizetype open = text.indexOf(u'(');
        const qsizetype plus = text.indexOf(u'+', open);
        const qsizetype close = text.indexOf(u')', plus);
        if (open < 0 || plus < 0 || close < 0)
            return text;
        const QString binary = text.left(open);
        const QString shortBinary = binary.section(u'/', -1);
        if (plus > open + 1) {
            const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLatin1();
            int status = 0;
            char *plain = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
            const QString name = status == 0 && plain ? QString::fromLatin1(plain) : QString::fromLatin1(mangled);
            std::free(plain);
            return shorten(name) + QStringLiteral("  [") + shortBinary + u']';
        }
        const QString offset = text.mid(plus + 1, close - plus - 1);
        return shorten(lookUp(binary, offset)) + QStringLiteral("  [") + shortBinary + u']';
    }

    static QString lookUp(const QString &binary, const QString &offset)
    {
        static QHash<QString, QString> known;
        const QString key = binary + u'+' + offset;
        const auto found = known.constFind(key);
        if (found != known.cend())
            return *found;
        QByteArray output;
        QString name = QStringLiteral("?? +") + offset;
        if (runTool(QStringLiteral("addr2line"), {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                                                  binary, offset}, &output)) {
            const QString function = QString::fromLocal8Bit(output).section(u'\n', 0, 0).trimmed();
            if (!function.isEmpty() && function != QLatin1String("??"))
                name = function;
        }
        known.insert(key, name);
        return name;
    }

    // Template arguments and long signatures say little in a stack and make it unreadable.
    static QString shorten(const QString &name)
    {
        return name.size() > 180 ? name.left(177) + QStringLiteral("...") : name;
    }

    // The state the signal handler shares with the main thread and the watchdog.
    static inline pthread_t s_main {};
    static inline std::atomic<bool> s_running {false};
    static inline std::atomic<long long> s_block {0};
    static inline std::atomic<double> s_blockAt {0};
    static inline std::atomic<double> s_blockCpu {0};
    static inline std::atomic<long long> s_written {0};

    const double m_firstMs;
    const double m_everyMs;
    long long m_ended = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_watchdog;
};
