#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace vserver {

// A latency histogram in the Prometheus sense: counts of observations at or
// below each fixed bound (seconds), their sum and their number. Lock-free;
// any thread may observe while another renders.
class LatencyHistogram {
 public:
  static constexpr std::array<double, 12> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1.0,  2.5,   10.0};

  void Observe(double seconds);
  // Appends the _bucket, _sum and _count lines of metric name (with its
  // HELP and TYPE lines) in the Prometheus text format.
  void Render(const std::string& name, const std::string& help, std::string& out) const;

 private:
  // Per bucket, not cumulative; the last one is above every bound.
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> counts_{};
  std::atomic<uint64_t> sumMicroseconds_{0};
};

}  // namespace vserver
