#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/proxy/LatencyHistogram.h"

namespace vserver {

// What the server counts for its operators, shown in the Prometheus text
// format by the metrics listener. Counters only grow; the numbers of
// contexts are read from the context table when rendered. Thread-safe.
class ServerMetrics {
 public:
  // Why a request was not relayed, one counter each.
  enum class Failure {
    kHandshake,       // the session library refused a handshake token
    kRevoked,         // the client's certificate is revoked
    kUnknownContext,  // a token for a context this instance does not hold
    kProtection,      // a message that does not unwrap, parse or wrap
    kBadToken,        // a token of the wrong type, empty or unreadable
    kCapacity,        // too many contexts or handshakes
    kOrigin,          // the web site did not answer
    kCutShort,        // a streamed answer stopped part-way
    kTooLarge,        // a request beyond the size limits
    kCount
  };
  static const char* Name(Failure kind);

  // The gauges of the context table at the time of rendering.
  struct Contexts {
    size_t established = 0;
    size_t halfOpen = 0;
  };

  void CountHandshake() { handshakes_.fetch_add(1, std::memory_order_relaxed); }
  void CountRelayed() { relayed_.fetch_add(1, std::memory_order_relaxed); }
  void CountAnnouncement() { announcements_.fetch_add(1, std::memory_order_relaxed); }
  void CountFailure(Failure kind);
  void AddBytesIn(size_t bytes) { bytesIn_.fetch_add(bytes, std::memory_order_relaxed); }
  void AddBytesOut(size_t bytes) { bytesOut_.fetch_add(bytes, std::memory_order_relaxed); }
  // From the first handshake token to the established context.
  void ObserveHandshake(double seconds) { handshakeLatency_.Observe(seconds); }
  // From a complete wrapped request to its answer ready (or streamed).
  void ObserveRelay(double seconds) { relayLatency_.Observe(seconds); }

  uint64_t Relayed() const { return relayed_.load(std::memory_order_relaxed); }
  uint64_t Handshakes() const { return handshakes_.load(std::memory_order_relaxed); }
  uint64_t Failures(Failure kind) const;

  // The whole exposition, every metric with its HELP and TYPE lines.
  std::string Render(const Contexts& contexts) const;

 private:
  std::atomic<uint64_t> handshakes_{0};
  std::atomic<uint64_t> relayed_{0};
  std::atomic<uint64_t> announcements_{0};
  std::array<std::atomic<uint64_t>, static_cast<size_t>(Failure::kCount)> failures_{};
  std::atomic<uint64_t> bytesIn_{0};
  std::atomic<uint64_t> bytesOut_{0};
  LatencyHistogram handshakeLatency_;
  LatencyHistogram relayLatency_;
};

}  // namespace vserver
