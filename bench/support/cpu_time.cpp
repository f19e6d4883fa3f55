/*
 * Adds up user and system CPU time, in seconds, for this process and its waited-for children, read
 * through getrusage.
 */
#include "support/cpu_time.h"

#include <sys/resource.h>

#include <initializer_list>

namespace gatewright::bench {

double CpuWithChildren() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    // Whole seconds and microseconds are summed apart. For example, 1 s 600000 µs plus 0 s 500000
    // µs gives 2.1.
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

}  // namespace gatewright::bench
