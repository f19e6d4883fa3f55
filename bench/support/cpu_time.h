#pragma once
// CPU seconds (user and system) of this process and of every child it has waited for. Wall time
// on a shared machine swings with the load; the work done does not.

#include <sys/resource.h>

namespace gatewright::bench {

inline double cpuSeconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

}  // namespace gatewright::bench
