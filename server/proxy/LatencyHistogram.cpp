/*
 * Observe adds to the first bucket whose bound is at or above the value and to a microsecond sum.
 * Render turns the per-bucket counts into cumulative Prometheus lines. All access is relaxed, so a
 * render during an observation may see a count and a sum from slightly different moments.
 */
#include "server/proxy/LatencyHistogram.h"

#include <cinttypes>
#include <cstdio>

namespace vserver {

namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

void LatencyHistogram::Observe(double seconds) {
  // NaN fails every comparison, so it is counted as 0 here, like a negative value.
  if (!(seconds >= 0)) seconds = 0;  // also NaN
  size_t bucket = 0;
  while (bucket < kBounds.size() && seconds > kBounds[bucket]) ++bucket;
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  // Fractions of a microsecond are truncated.
  sumMicroseconds_.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

void LatencyHistogram::Render(const std::string& name, const std::string& help, std::string& out) const {
  out += "# HELP " + name + " " + help + "\n# TYPE " + name + " histogram\n";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    cumulative += counts_[i].load(std::memory_order_relaxed);
    std::string bound = i < kBounds.size() ? Number(kBounds[i]) : "+Inf";
    out += name + "_bucket{le=\"" + bound + "\"} " + std::to_string(cumulative) + "\n";
  }
  char sum[48];
  std::snprintf(sum, sizeof sum, "%.6f",
                static_cast<double>(sumMicroseconds_.load(std::memory_order_relaxed)) / 1e6);
  out += name + "_sum " + sum + "\n";
  // The count is the final cumulative value, the same as the "+Inf" bucket.
  out += name + "_count " + std::to_string(cumulative) + "\n";
}

}  // namespace vserver
