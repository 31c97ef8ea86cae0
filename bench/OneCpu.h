#pragma once
// Runs a latency benchmark and its baseline on one CPU: the calling thread
// and every thread it starts meanwhile (threads inherit the mask). On a
// shared virtual machine a wake-up across CPUs takes 3 µs one time and
// 50 µs the next, which no median of a few runs evens out; on one CPU both
// sides pay the same hand-offs. ZOR_BENCH_UNPINNED=1 leaves them unpinned.
// Throughput benchmarks (fan-out, intake) are not pinned: one CPU would be
// their bottleneck.
#include <sched.h>
#include <stdlib.h>

#include <cstring>

class OneCpu {
  public:
    OneCpu() {
        const char* unpinned = ::getenv("ZOR_BENCH_UNPINNED");
        if (unpinned != nullptr && std::strcmp(unpinned, "1") == 0) return;
        if (::sched_getaffinity(0, sizeof m_saved, &m_saved) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {  // the first CPU the process may use
                CPU_SET(cpu, &one);
                break;
            }
        }
        m_pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneCpu() {
        if (m_pinned) ::sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

  private:
    cpu_set_t m_saved{};
    bool m_pinned = false;
};
