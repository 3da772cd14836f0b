#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

// The machine's own wake-up lateness. A thread that sleeps a millisecond at a time notes how late
// each wake-up comes, and keeps those more than `thresholdMs` late as stalls: on a shared or
// virtual machine a processor can stop for tens of milliseconds, and that time is even counted
// as the running thread's own processor time. A benchmark shows these beside its figures, so
// that a reader can tell the application's time from the machine's.
//
// Held on the main thread's processor (`Processor::main`; the main thread is held there too), a
// stall of that processor delays both, while the main thread's own work does not hold up a thread
// that only wakes for a moment: a late firing of the main loop's timer whose window holds such a
// stall is the machine's as much as the application's. Left free (`Processor::any`), it measures
// how late any thread of the machine wakes, which is what a chain of wake-ups across threads waits.
class MachineStalls final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double thresholdMs = 5;
    enum class Processor { main, any };

    explicit MachineStalls(Processor processor)
    {
        const int number = processor == Processor::main ? sched_getcpu() : -1;
        if (number >= 0) {
            CPU_ZERO(&m_processor);
            CPU_SET(number, &m_processor);
            m_pinned = pthread_setaffinity_np(pthread_self(), sizeof m_processor, &m_processor) == 0;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~MachineStalls()
    {
        m_stop = true;
        m_thread.join();
    }
    MachineStalls(const MachineStalls &) = delete;
    MachineStalls &operator=(const MachineStalls &) = delete;

    bool stalledDuring(Clock::time_point from, Clock::time_point to) const
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_stalls.rbegin(); it != m_stalls.rend(); ++it) {
            if (it->second < from)
                break; // older ones end earlier still
            if (it->first < to)
                return true;
        }
        return false;
    }
    double worstMs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_worstMs;
    }
    qsizetype count() const
    {
        const std::lock_guard lock(m_mutex);
        return qsizetype(m_stalls.size());
    }
    // How late the wake-ups came, `p` from 0 to 1, to the tenth of a millisecond.
    double latenessMs(double p) const
    {
        const std::lock_guard lock(m_mutex);
        long long total = 0;
        for (const long long n : m_lateness)
            total += n;
        const long long rank = std::min(total - 1, (long long)(p * double(total)));
        long long seen = 0;
        for (size_t i = 0; i < m_lateness.size(); ++i) {
            seen += m_lateness[i];
            if (seen > rank)
                return double(i) / bucketsPerMs;
        }
        return 0;
    }

private:
    static constexpr int bucketsPerMs = 10;
    static constexpr size_t buckets = 1000 * bucketsPerMs; // the last holds a second and more

    void run()
    {
        if (m_pinned)
            pthread_setaffinity_np(pthread_self(), sizeof m_processor, &m_processor);
        while (!m_stop) {
            const Clock::time_point before = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Clock::time_point after = Clock::now();
            const double late = std::max(std::chrono::duration<double, std::milli>(after - before).count() - 1, 0.0);
            const std::lock_guard lock(m_mutex);
            m_lateness[std::min(size_t(late * bucketsPerMs), buckets - 1)] += 1;
            if (late > thresholdMs) {
                m_stalls.emplace_back(before, after);
                m_worstMs = std::max(m_worstMs, late);
            }
        }
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_stalls;
    std::vector<long long> m_lateness = std::vector<long long>(buckets, 0);
    double m_worstMs = 0;
    cpu_set_t m_processor {};
    bool m_pinned = false;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
