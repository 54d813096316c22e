// The operators' view of the server: the metrics text, the answers of the
// metrics listener, and which settings a reload may change.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/proxy/MetricsListener.h"
#include "server/proxy/ServerConfig.h"
#include "server/proxy/ServerMetrics.h"

using vserver::MetricsListener;
using vserver::ServerConfig;
using vserver::ServerMetrics;

namespace {

// The smallest settings text that parses; the tests append lines to it to change one setting at a
// time, and its closing newline makes sure an appended setting starts on a line of its own.
const char* const kGoodConfig =
    "[Server]\nlistenPort=8443\nprofile=/p.epf\npasswordFile=/p.pw\noriginHost=127.0.0.1\n"
    "secureURL=/velgrade\ninsecureRedirectURL=http://example.com/\n";

// Every sample line of a Prometheus text exposition by its series name
// (with labels); fails the test on a line that is not a comment or a sample,
// or on a sample whose metric has no TYPE line before it.
std::map<std::string, std::string> Samples(const std::string& text) {
  // Keys are the series name plus any label block, such as
  // velgrade_failures_total{kind="revoked"}. A series that appears twice keeps its last value.
  std::map<std::string, std::string> samples;
  // Family names in the order their TYPE lines appear. A sample is checked only against the
  // families declared above it.
  std::vector<std::string> typed;
  // Accepts a lowercase-and-underscore name, at most one label, and a value that is a decimal or
  // exponent number or +Inf.
  std::regex sample(R"(([a-z_]+)(\{[a-z]+="[^"]*"\})? ([0-9.e+-]+|\+Inf))");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      // Takes the family name between "# TYPE " and the next space, so "# TYPE
      // velgrade_handshakes_total counter" yields velgrade_handshakes_total.
      typed.push_back(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, sample)) << "not a sample: " << line;
    // A failed regex_match leaves match empty. The EXPECT above has already reported the line, and
    // skipping it avoids reading groups that did not match.
    if (match.empty()) continue;
    std::string name = match[1];
    bool declared = false;
    // A name matches a family when it is the family itself or starts with the family plus "_".
    // This lets a histogram's _bucket, _sum and _count series share the single TYPE line of the
    // histogram.
    for (const std::string& family : typed)
      declared = declared || name == family || name.rfind(family + "_", 0) == 0;
    EXPECT_TRUE(declared) << name << " has no TYPE line before it";
    // match[2] is empty when the line has no label, so the key is then the bare name.
    samples[name + std::string(match[2])] = match[3];
  }
  // The exposition must end with a newline.
  EXPECT_EQ('\n', text.back());
  return samples;
}

}  // namespace

// The gauges, counters, the labelled failure counter and both histograms are all read back through
// Samples, which also checks the text format.
TEST(ServerMetricsTest, TheExpositionCountsWhatHappened) {
  ServerMetrics metrics;
  metrics.CountHandshake();
  metrics.CountHandshake();
  for (int i = 0; i < 5; ++i) metrics.CountRelayed();
  metrics.CountFailure(ServerMetrics::Failure::kUnknownContext);
  metrics.CountFailure(ServerMetrics::Failure::kRevoked);
  metrics.CountFailure(ServerMetrics::Failure::kRevoked);
  metrics.AddBytesIn(1000);
  metrics.AddBytesOut(250000);
  metrics.ObserveHandshake(0.004);
  metrics.ObserveHandshake(0.3);
  metrics.ObserveRelay(0.0005);
  metrics.ObserveRelay(0.001);  // a bound belongs to its own bucket
  metrics.ObserveRelay(30);     // above every bound
  // The pair passed to Render gives the established and half-open context gauges, which the
  // expected values below show as 3 and 1.
  std::map<std::string, std::string> samples = Samples(metrics.Render({3, 1}));

  // The histogram buckets are cumulative. 0.004 is above 0.0025 and at or below 0.005, so the
  // buckets read 0 and then 1. 0.3 first counts at 0.5, giving 2. The sum 0.004 + 0.3 appears as
  // 0.304000. For relays, 0.0005 and 0.001 both fall at or below 0.001, giving 2. Only 30 reaches
  // +Inf, giving 3. Buckets not listed here are not checked.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"velgrade_contexts_established", "3"},
      {"velgrade_contexts_half_open", "1"},
      {"velgrade_handshakes_total", "2"},
      {"velgrade_requests_relayed_total", "5"},
      {"velgrade_failures_total{kind=\"unknown_context\"}", "1"},
      {"velgrade_failures_total{kind=\"revoked\"}", "2"},
      {"velgrade_failures_total{kind=\"origin\"}", "0"},
      {"velgrade_failures_total{kind=\"handshake\"}", "0"},
      {"velgrade_received_bytes_total", "1000"},
      {"velgrade_sent_bytes_total", "250000"},
      {"velgrade_handshake_duration_seconds_bucket{le=\"0.0025\"}", "0"},
      {"velgrade_handshake_duration_seconds_bucket{le=\"0.005\"}", "1"},
      {"velgrade_handshake_duration_seconds_bucket{le=\"0.25\"}", "1"},
      {"velgrade_handshake_duration_seconds_bucket{le=\"0.5\"}", "2"},
      {"velgrade_handshake_duration_seconds_bucket{le=\"+Inf\"}", "2"},
      {"velgrade_handshake_duration_seconds_sum", "0.304000"},
      {"velgrade_handshake_duration_seconds_count", "2"},
      {"velgrade_relay_duration_seconds_bucket{le=\"0.001\"}", "2"},
      {"velgrade_relay_duration_seconds_bucket{le=\"10\"}", "2"},
      {"velgrade_relay_duration_seconds_bucket{le=\"+Inf\"}", "3"},
      {"velgrade_relay_duration_seconds_count", "3"},
  };
  for (const auto& [series, value] : expected) {
    // The count is asserted first because samples[series] would otherwise insert an empty entry
    // and compare against it.
    ASSERT_EQ(1u, samples.count(series)) << series;
    EXPECT_EQ(value, samples[series]) << series;
  }
  // Counts the distinct failure series. There must be one for every kind, including kinds still at
  // zero such as origin and handshake.
  size_t kinds = 0;
  for (const auto& entry : samples) kinds += entry.first.rfind("velgrade_failures_total{", 0) == 0;
  EXPECT_EQ(static_cast<size_t>(ServerMetrics::Failure::kCount), kinds);
}

// Answer takes the raw request line and returns a whole reply. The status is HTTP/1.0 even for a
// 1.1 request, and a query string is ignored. /metricsx shows that a path must match exactly. HEAD
// gets the headers without a body. Any method other than GET or HEAD, an unreadable line and an
// empty line all get 405 with the hint.
TEST(ServerMetricsTest, TheListenerAnswersByPath) {
  // The callback provides the /metrics body. A fixed text lets each case compare bytes exactly.
  MetricsListener listener([] { return std::string("velgrade_x 1\n"); });
  const struct {
    const char* requestLine;
    const char* statusLine;
    const char* body;
  } cases[] = {
      {"GET /metrics HTTP/1.0\r\n", "HTTP/1.0 200 OK", "velgrade_x 1\n"},
      {"GET /metrics?name=x HTTP/1.1\r\n", "HTTP/1.0 200 OK", "velgrade_x 1\n"},
      {"GET /health HTTP/1.0\r\n", "HTTP/1.0 200 OK", "ok\n"},
      {"HEAD /health HTTP/1.0\r\n", "HTTP/1.0 200 OK", ""},
      {"GET / HTTP/1.0\r\n", "HTTP/1.0 404 Not Found", "GET /metrics or /health\n"},
      {"GET /metricsx HTTP/1.0\r\n", "HTTP/1.0 404 Not Found", "GET /metrics or /health\n"},
      {"POST /metrics HTTP/1.0\r\n", "HTTP/1.0 405 Method Not Allowed", "GET /metrics or /health\n"},
      {"garbage", "HTTP/1.0 405 Method Not Allowed", "GET /metrics or /health\n"},
      {"", "HTTP/1.0 405 Method Not Allowed", "GET /metrics or /health\n"},
  };
  for (const auto& c : cases) {
    std::string answer = listener.Answer(c.requestLine);
    // An rfind at position 0 that returns 0 means the answer begins with the status line and its
    // CRLF.
    EXPECT_EQ(0u, answer.rfind(std::string(c.statusLine) + "\r\n", 0)) << c.requestLine << answer;
    // The body is everything after the blank line, which is four bytes past where it starts.
    size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end) << c.requestLine;
    EXPECT_EQ(c.body, answer.substr(end + 4)) << c.requestLine;
  }
}

// Leaving metricsPort out gives 0 and a loopback address. Writing metricsPort = 0 is refused, so
// the listener can be turned off only by omitting the setting.
TEST(ServerMetricsTest, TheMetricsListenerIsOffUnlessAPortIsSet) {
  ServerConfig config;
  std::string error;
  ASSERT_TRUE(ServerConfig::Parse(kGoodConfig, "t.ini", config, error)) << error;
  EXPECT_EQ(0, config.metricsPort);
  EXPECT_EQ("127.0.0.1", config.metricsAddress);
  // The same config object is parsed into again, and the new values replace the earlier ones.
  // Spaces around '=' are accepted.
  ASSERT_TRUE(ServerConfig::Parse(std::string(kGoodConfig) + "metricsPort = 9740\nmetricsAddress = 10.1.2.3\n",
                                  "t.ini", config, error))
      << error;
  EXPECT_EQ(9740, config.metricsPort);
  EXPECT_EQ("10.1.2.3", config.metricsAddress);
  // A name that is not a dotted IPv4 address is refused, and the error names the setting.
  EXPECT_FALSE(
      ServerConfig::Parse(std::string(kGoodConfig) + "metricsAddress = localhost\n", "t.ini", config, error));
  EXPECT_NE(std::string::npos, error.find("metricsAddress")) << error;
  EXPECT_FALSE(ServerConfig::Parse(std::string(kGoodConfig) + "metricsPort = 0\n", "t.ini", config, error));
}

// KeepRestartOnly copies the restart-only settings from running into fresh and returns their names
// in the order listenPort, originPort, metricsPort. Other settings, here logoffPaths, maxContexts
// and verbose, keep their fresh values.
TEST(ServerMetricsTest, AReloadKeepsWhatOnlyARestartChanges) {
  ServerConfig running;
  std::string error;
  ASSERT_TRUE(ServerConfig::Parse(kGoodConfig, "t.ini", running, error)) << error;
  ServerConfig fresh;
  ASSERT_TRUE(ServerConfig::Parse(std::string(kGoodConfig) + "listenPort=9000\noriginPort=81\nmetricsPort=9740\n"
                                                             "logoffPaths=/bye\nmaxContexts=5\nverbose=yes\n",
                                  "t.ini", fresh, error))
      << error;
  fresh.listenPort = 9000;
  std::vector<std::string> kept = ServerConfig::KeepRestartOnly(running, fresh);
  EXPECT_EQ((std::vector<std::string>{"listenPort", "originPort", "metricsPort"}), kept);
  EXPECT_EQ(8443, fresh.listenPort);
  // kGoodConfig sets no originPort, so the running value put back is the default of 80.
  EXPECT_EQ(80, fresh.originPort);
  EXPECT_EQ(0, fresh.metricsPort);
  EXPECT_EQ((std::vector<std::string>{"/bye"}), fresh.logoffPaths);
  EXPECT_EQ(5u, fresh.maxContexts);
  EXPECT_TRUE(fresh.verbose);
  // Two equal configurations yield no names.
  EXPECT_TRUE(ServerConfig::KeepRestartOnly(running, running).empty());
}

// Loads the settings file from the source tree through a path relative to VELGRADE_TEST_DATA. Its
// metrics listener must be bound to loopback on 9740.
TEST(ServerMetricsTest, TheShippedSettingsFileIsUsable) {
  ServerConfig config;
  std::string error;
  ASSERT_TRUE(
      ServerConfig::Load(std::string(VELGRADE_TEST_DATA) + "/../../server/velgrade-server.ini", config, error))
      << error;
  EXPECT_EQ("127.0.0.1", config.metricsAddress);
  EXPECT_EQ(9740, config.metricsPort);
}
