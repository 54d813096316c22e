/*
 * Renders the ServerMetrics counters as Prometheus text and names each failure kind for its label.
 * Every counter is its own atomic, updated and read with relaxed ordering, so the figures in one
 * rendering are each current but are not taken at a single common instant. The context gauges are
 * not stored here: the caller reads them from the context table and passes them in. The two
 * latency histograms write their own lines at the end.
 */
#include "server/proxy/ServerMetrics.h"

namespace vserver {

namespace {

// Appends one complete unlabelled metric. For example, Scalar("x", "gauge", "H", 3, out) appends
// "# HELP x H\n# TYPE x gauge\nx 3\n".
void Scalar(const char* name, const char* type, const char* help, uint64_t value, std::string& out) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  out += std::string(name) + " " + std::to_string(value) + "\n";
}

}  // namespace

const char* ServerMetrics::Name(Failure kind) {
  switch (kind) {
    case Failure::kHandshake:
      return "handshake";
    case Failure::kRevoked:
      return "revoked";
    case Failure::kUnknownContext:
      return "unknown_context";
    case Failure::kProtection:
      return "protection";
    case Failure::kBadToken:
      return "bad_token";
    case Failure::kCapacity:
      return "capacity";
    case Failure::kOrigin:
      return "origin";
    case Failure::kCutShort:
      return "cut_short";
    case Failure::kTooLarge:
      return "too_large";
    // kCount only marks the size of the counter array and is not a failure kind, so it falls
    // through to "other".
    case Failure::kCount:
      break;
  }
  return "other";
}

void ServerMetrics::CountFailure(Failure kind) {
  // kCount equals the size of failures_, so using it as an index would go past the last counter.
  if (kind == Failure::kCount) return;
  failures_[static_cast<size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t ServerMetrics::Failures(Failure kind) const {
  if (kind == Failure::kCount) return 0;
  return failures_[static_cast<size_t>(kind)].load(std::memory_order_relaxed);
}

std::string ServerMetrics::Render(const Contexts& contexts) const {
  std::string out;
  Scalar("velgrade_contexts_established", "gauge", "Security contexts established and held.",
         contexts.established, out);
  Scalar("velgrade_contexts_half_open", "gauge", "Handshakes begun and not finished.", contexts.halfOpen, out);
  Scalar("velgrade_handshakes_total", "counter", "Security contexts established since start.", Handshakes(), out);
  Scalar("velgrade_requests_relayed_total", "counter", "Wrapped requests relayed to the web site and answered.",
         Relayed(), out);
  Scalar("velgrade_announcements_total", "counter", "Plain requests answered with the announcement.",
         announcements_.load(std::memory_order_relaxed), out);
  // Labelled samples of one family share a single HELP and TYPE block, so it is written once
  // before the loop.
  out +=
      "# HELP velgrade_failures_total Requests refused or not relayed, by kind.\n"
      "# TYPE velgrade_failures_total counter\n";
  // Runs over indices 0 to kCount-1, so every real kind is printed, including those still at zero,
  // and "other" never appears as a label.
  for (size_t i = 0; i < failures_.size(); ++i) {
    Failure kind = static_cast<Failure>(i);
    out += std::string("velgrade_failures_total{kind=\"") + Name(kind) + "\"} " + std::to_string(Failures(kind)) +
           "\n";
  }
  Scalar("velgrade_received_bytes_total", "counter", "Bytes of requests received from clients.",
         bytesIn_.load(std::memory_order_relaxed), out);
  Scalar("velgrade_sent_bytes_total", "counter", "Bytes of answers sent to clients.",
         bytesOut_.load(std::memory_order_relaxed), out);
  handshakeLatency_.Render("velgrade_handshake_duration_seconds",
                           "Time from the first handshake token to the established context.", out);
  relayLatency_.Render("velgrade_relay_duration_seconds", "Time from a complete wrapped request to its answer.",
                       out);
  return out;
}

}  // namespace vserver
