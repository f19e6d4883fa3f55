#pragma once
// CPU time for benchmarks on a shared machine, where wall time follows whoever else is running.

namespace gatewright::bench {

// CPU seconds used so far by this process and by its waited-for children (git, 7z, ssh-keygen).
// Steadier than wall time on a busy machine, and unlike the benchmark's own CPU time it counts the
// programs we run.
double CpuWithChildren();
inline double cpuSeconds() { return CpuWithChildren(); }

}  // namespace gatewright::bench
