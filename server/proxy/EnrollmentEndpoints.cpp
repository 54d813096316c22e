/*
 * Serves the two enrollment endpoints on behalf of the workers. Answer strips the request target
 * down to its path, matches it against the configured sep and register URLs, refuses anything but
 * POST with 405, and passes the body to the enrollment service through AnswerSep or
 * AnswerRegistration, which build the reply and log the outcome with the peer. Open must run
 * before Answer. Open creates the service only when an enrollment authority is configured, and
 * while service_ is null Answer declines every request.
 */
#include "server/proxy/EnrollmentEndpoints.h"

#include "common/HttpMessageReader.h"
#include "server/proxy/RequestClassifier.h"
#include "server/proxy/ServerLog.h"
#include "server/proxy/ServerPages.h"

using common::HttpMessageReader;

namespace vserver {

namespace {

// Builds an HTTP/1.0 status line and header block ending in the blank line; length must equal the
// body bytes that follow, e.g. Head("200 OK", "text/plain", 30) for a 30-byte text.
std::string Head(const char* status, const char* type, size_t length) {
  return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Case-sensitive and needs the trailing space, so "post /x" and "POSTX /x" are not taken as POST.
bool IsPost(std::string_view requestLine) { return requestLine.substr(0, 5) == "POST "; }

}  // namespace

bool EnrollmentEndpoints::Open(std::string& error) {
  // No authority means success with service_ left null, which turns both endpoints off.
  if (config_.enrollmentAuthority.empty()) return true;
  service_ = std::make_unique<EnrollmentService>();
  return service_->Open(config_.enrollmentAuthority, error);
}

std::string_view EnrollmentEndpoints::TargetPath(std::string_view requestLine) {
  std::string_view target = RequestClassifier::PathAfterMethod(requestLine);
  // The target ends at the first space, CR or LF, or at the end of the line.
  target = target.substr(0, target.find_first_of(" \r\n"));
  size_t scheme = target.find("://");
  if (scheme != std::string_view::npos) {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

bool EnrollmentEndpoints::Answer(const HttpMessageReader& request, const std::string& peer, Reply& reply) const {
  if (!service_) return false;
  std::string_view path = TargetPath(request.FirstLine());
  // An empty URL setting disables that endpoint; without the emptiness test it would match an
  // empty path.
  bool sep = !config_.sepURL.empty() && path == config_.sepURL;
  bool registration = !config_.registerURL.empty() && path == config_.registerURL;
  if (!sep && !registration) return false;
  if (!IsPost(request.FirstLine())) {
    reply.head = ServerPages::PlainError("405 Method Not Allowed", "Enrollment takes POST requests only.");
    return true;
  }
  if (sep) AnswerSep(request.Body(), peer, reply);
  else AnswerRegistration(request.Body(), peer, reply);
  return true;
}

void EnrollmentEndpoints::AnswerSep(std::string_view body, const std::string& peer, Reply& reply) const {
  std::string outcome;
  std::string answer = service_->Answer(body, outcome);
  // rfind with position 0 is a prefix test. Any answer not starting with the enrolled marker
  // counts as a refusal: it is dropped and the reply carries an empty body of the error type.
  if (answer.rfind("VELGRADE-ENROLLED", 0) != 0) {
    ServerLog::Write("Enrollment from <%s> refused: %s", peer.c_str(), outcome.c_str());
    reply.head = Head("200 OK", kSepErrorType, 0);
    return;
  }
  ServerLog::Write("Enrollment from <%s>: %s", peer.c_str(), outcome.c_str());
  reply.head = Head("200 OK", kSepType, answer.size());
  reply.body = std::move(answer);
}

void EnrollmentEndpoints::AnswerRegistration(std::string_view body, const std::string& peer, Reply& reply) const {
  std::string answer, outcome;
  // On refusal the client gets a fixed text while the service's outcome goes only to the log.
  if (!service_->AnswerRegistration(body, answer, outcome)) {
    ServerLog::Write("Registration from <%s> refused: %s", peer.c_str(), outcome.c_str());
    std::string text = "The registration was refused.\n";
    reply.head = Head("403 Forbidden", "text/plain", text.size());
    reply.body = text;
    return;
  }
  ServerLog::Write("Registration from <%s>: %s", peer.c_str(), outcome.c_str());
  reply.head = Head("200 OK", kRegistrationType, answer.size());
  reply.body = std::move(answer);
}

}  // namespace vserver
