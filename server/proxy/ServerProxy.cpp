/*
 * Runs the proxy. Prepare signs on, resolves the web site, loads the revocation list and builds
 * the SecureExchange. Start adds the listener, the metrics endpoint and the threads. One I/O
 * thread accepts connections and reads each request with epoll until it is complete. It then
 * queues the request for the worker threads, which answer it through the enrollment endpoints or
 * the exchange. A worker sends the answer directly, and if the client blocks, it hands the answer
 * back to the I/O thread through an eventfd. A purge thread follows revocations and drops idle
 * contexts. lock_ guards the queue, the handed-over answers, the stop flags and the worker count.
 * pending_, arrival_ and sending_ are used only by the I/O thread.
 */
#include "server/proxy/ServerProxy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/SealedRecord.h"
#include "server/CertificateRegister.h"

#include "common/HttpMessageReader.h"
#include "server/proxy/ServerLog.h"
#include "server/proxy/ServerPages.h"

using common::HttpMessageReader;
using common::SealedRecord;

namespace vserver {

namespace {

using Clock = std::chrono::steady_clock;

// This is the maximum number of complete requests waiting for a worker. Dispatch drops any request
// beyond it without an answer.
constexpr size_t kMaxQueued = 4096;
// Connections whose requests are being read at once, at most; fewer when
// the descriptor limit is lower.
constexpr size_t kMaxPending = 8192;
// Descriptors kept free of reading connections: the listener, the origin
// connections and answers of the workers, files.
constexpr size_t kReservedDescriptors = 64;
constexpr int kIoPollMilliseconds = 100;
constexpr size_t kReceiveSize = 65536;
// A slow answer must still move at this many bytes a second on average.
constexpr size_t kMinSendRate = 16 * 1024;
// How long a stopping server lets requests finish before cutting them off.
constexpr auto kStopGrace = std::chrono::seconds(3);
// After a flood (this many connections read at once, or bytes held by
// them, or connections accepted), memory is given back once it is over.
constexpr size_t kTrimAfterPending = 256;
constexpr size_t kTrimAfterBytes = size_t{16} << 20;
constexpr size_t kTrimAfterAccepted = 4096;

// Connections that may be read at once under the process's descriptor limit.
size_t PendingLimit(unsigned workers) {
  // Example: with a limit of 1024 and 8 workers, 64 + 16 = 80 descriptors are reserved, leaving
  // min(8192, 944) = 944. With a limit below reserved + 16 the result is a floor of 16. When the
  // limit is unlimited or cannot be read, the result is 8192.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxPending;
  size_t reserved = kReservedDescriptors + 2 * size_t{workers};
  size_t usable = limit.rlim_cur > reserved + 16 ? limit.rlim_cur - reserved : 16;
  return std::min(kMaxPending, usable);
}

}  // namespace

// The constructor only copies the settings. Nothing is opened until Prepare or Start runs.
ServerProxy::ServerProxy(const ServerConfig& config) : config_(config) {}

ServerProxy::~ServerProxy() { Stop(); }

// The order of steps matters. The revocation list needs a copy of the signed-on credential's
// authority, and the SecureExchange holds references to origin_ and revocations_, so both must
// exist before it is built. Refresh reports a failure only by filling error, so error must be
// empty on entry, or Prepare fails at the check that follows.
bool ServerProxy::Prepare(std::string& error) {
  ServerLog::SetVerbose(config_.verbose);
  if (!credential_.SignOnWithPasswordFile(config_.profile, config_.passwordFile, error)) return false;
  sockaddr_in originAddress{};
  if (!OriginClient::Resolve(config_.originHost, config_.originPort, originAddress, error)) return false;
  origin_ = std::make_unique<OriginClient>(originAddress, config_.originTimeout);
  std::string listPath = config_.revocationList;
  // When no list is configured but an enrollment authority is, the list is read from that
  // authority's directory under the register's file name.
  if (listPath.empty() && !config_.enrollmentAuthority.empty())
    listPath = config_.enrollmentAuthority + "/" + CertificateRegister::kRevocationFile;
  revocations_ = std::make_unique<RevocationList>(listPath, credential_.CopyAuthority());
  revocations_->Refresh(true, error);
  if (!error.empty()) return false;
  exchange_ =
      std::make_shared<const SecureExchange>(config_, credential_, contexts_, *origin_, *revocations_, metrics_);
  enrollment_ = std::make_unique<EnrollmentEndpoints>(config_);
  return enrollment_->Open(error);
}

bool ServerProxy::Start(std::string& error) {
  // When the metrics endpoint cannot start, the listener that Listen just opened is closed again,
  // so a failed Start leaves nothing listening.
  if (!Prepare(error) || !Listen(error)) return false;
  if (config_.metricsPort != 0) {
    metricsListener_ = std::make_unique<MetricsListener>([this] { return RenderMetrics(); });
    if (!metricsListener_->Start(config_.metricsAddress, config_.metricsPort, error)) {
      metricsListener_.reset();
      listener_.Close();
      return false;
    }
    ServerLog::Write("Metrics and health on %s:%u", config_.metricsAddress.c_str(), metricsListener_->GetPort());
  }
  // outgoingWake_ lets a worker wake the I/O thread's epoll_wait when it hands over an answer.
  // cancel_ is written by Stop to cut short the blocking I/O of workers that registered it through
  // SetThreadCancel.
  outgoingWake_ = SocketHandle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  cancel_ = SocketHandle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!outgoingWake_.IsValid() || !cancel_.IsValid()) {
    error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
    return false;
  }
  // This is computed after main has raised the descriptor limit, so the higher limit counts. The
  // flags below are reset before any thread starts and reads them.
  maxPending_ = PendingLimit(config_.workerThreads);
  stopping_ = false;
  ioStop_ = false;
  ioFinished_ = false;
  runningWorkers_ = config_.workerThreads;
  ioThread_ = std::thread(&ServerProxy::IoLoop, this);
  purgeThread_ = std::thread(&ServerProxy::PurgeLoop, this);
  for (unsigned i = 0; i < config_.workerThreads; ++i) workers_.emplace_back(&ServerProxy::WorkerLoop, this);
  ServerLog::Write("Listening on %s:%u as <%s>, relaying to %s:%u", config_.listenAddress.c_str(), port_,
                   credential_.GetName().c_str(), config_.originHost.c_str(), config_.originPort);
  ServerLog::Write("Reading at most %zu connections at once; revocation list: %s (%zu revoked)", maxPending_,
                   revocations_->GetPath().empty() ? "none" : revocations_->GetPath().c_str(),
                   revocations_->Size());
  return true;
}

bool ServerProxy::Listen(std::string& error) {
  // The socket is non-blocking because AcceptAll accepts until the backlog is empty and must then
  // return to epoll.
  listener_ = SocketHandle(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_.IsValid()) {
    error = std::string("cannot create the listening socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(config_.listenPort);
  if (inet_pton(AF_INET, config_.listenAddress.c_str(), &address.sin_addr) != 1) {
    error = "the listening address " + config_.listenAddress + " is not an IPv4 address";
    listener_.Close();
    return false;
  }
  socklen_t size = sizeof address;
  if (setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.Get(), 1024) != 0 ||
      getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = "cannot listen on " + config_.listenAddress + ":" + std::to_string(config_.listenPort) + ": " +
            std::strerror(errno);
    listener_.Close();
    return false;
  }
  port_ = ntohs(address.sin_port);
  return true;
}

void ServerProxy::Stop() {
  if (metricsListener_) metricsListener_->Stop();
  std::unique_lock<std::mutex> guard(lock_);
  // The workers and the purge thread are woken to see stopping_. Workers still finish every queued
  // request before they exit.
  stopping_ = true;
  wake_.notify_all();
  purgeWake_.notify_all();
  auto cutOff = Clock::now() + kStopGrace;
  // If the workers have not drained the queue within the grace period, one write to the cancel
  // eventfd ends their blocked socket calls.
  if (!workersDone_.wait_until(guard, cutOff, [this] { return runningWorkers_ == 0; })) {
    uint64_t one = 1;
    if (write(cancel_.Get(), &one, sizeof one) != sizeof one)
      ServerLog::Write("Cannot cut the requests in progress short: %s", std::strerror(errno));
  }
  guard.unlock();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
  if (purgeThread_.joinable()) purgeThread_.join();
  // The I/O thread sends what the workers left, for another grace at most.
  guard.lock();
  // The I/O thread gets until cutOff plus another grace, for example 6 s after Stop began, to
  // finish the answers handed to it. After that, ioStop_ ends it regardless.
  if (ioThread_.joinable()) ioDone_.wait_until(guard, cutOff + kStopGrace, [this] { return ioFinished_; });
  ioStop_ = true;
  guard.unlock();
  if (ioThread_.joinable()) ioThread_.join();
  guard.lock();
  queue_.clear();
  listener_.Close();
}

void ServerProxy::ReloadRevocations() {
  // Before Prepare there is no exchange, and the call does nothing.
  std::shared_ptr<const SecureExchange> exchange = CurrentExchange();
  if (exchange) exchange->CheckRevocations(true);
}

std::vector<std::string> ServerProxy::Reload(ServerConfig fresh) {
  // Settings that only a restart can change keep their old values. Their names are returned and
  // logged. config_ itself is not replaced, so the accept deadlines and limits still come from the
  // startup settings.
  std::vector<std::string> kept = ServerConfig::KeepRestartOnly(config_, fresh);
  // The new exchange shares the same context table, credential and revocation list, so established
  // contexts survive a reload. A request that already holds the old exchange keeps it through its
  // shared_ptr until it finishes.
  auto exchange =
      std::make_shared<const SecureExchange>(fresh, credential_, contexts_, *origin_, *revocations_, metrics_);
  {
    std::lock_guard<std::mutex> guard(exchangeLock_);
    exchange_ = exchange;
  }
  ServerLog::SetVerbose(fresh.verbose);
  ServerLog::Write("Settings reloaded; %zu security context(s) kept", contexts_.EstablishedCount());
  for (const std::string& name : kept)
    ServerLog::Write("The setting %s changes only at a restart; it stays as it was", name.c_str());
  exchange->CheckRevocations(true);
  return kept;
}

std::shared_ptr<const SecureExchange> ServerProxy::CurrentExchange() const {
  std::lock_guard<std::mutex> guard(exchangeLock_);
  return exchange_;
}

std::string ServerProxy::RenderMetrics() const {
  ServerMetrics::Contexts contexts;
  contexts.established = contexts_.EstablishedCount();
  contexts.halfOpen = contexts_.HandshakeCount();
  return metrics_.Render(contexts);
}

// On each pass, the stop state is checked under lock_. When stopping, accepting ends once,
// connections still being read are dropped, and ioFinished_ is reported once no worker runs and
// nothing is left to send. epoll_wait returns at least every 100 ms, so the flags and the sweeps
// run even when the server is idle.
void ServerProxy::IoLoop() {
  SocketHandle epoll(epoll_create1(EPOLL_CLOEXEC));
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.fd = listener_.Get();
  epoll_event woken{};
  woken.events = EPOLLIN;
  woken.data.fd = outgoingWake_.Get();
  if (!epoll.IsValid() || epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, listener_.Get(), &listening) != 0 ||
      epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, outgoingWake_.Get(), &woken) != 0) {
    ServerLog::Write("Cannot watch the listening socket: %s", std::strerror(errno));
    return;
  }
  epoll_event events[64];
  auto lastSweep = Clock::now();
  bool accepting = true;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (ioStop_) break;
      if (stopping_ && runningWorkers_ == 0 && handedOver_.empty() && sending_.empty()) {
        ioFinished_ = true;
        ioDone_.notify_all();
      }
      if (stopping_ && accepting) {
        // No new requests; answers still being sent go on.
        accepting = false;
        epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
        // Clearing pending_ destroys each Pending with its socket, which also takes it out of the
        // epoll set. The byte budget is reset to match.
        pending_.clear();
        arrival_.clear();
        bufferedBytes_ = 0;
      }
    }
    int n = epoll_wait(epoll.Get(), events, 64, kIoPollMilliseconds);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener_.Get()) {
        AcceptAll(epoll.Get());
        continue;
      }
      if (fd == outgoingWake_.Get()) {
        TakeOutgoing(epoll.Get());
        continue;
      }
      if (sending_.count(fd) != 0) {
        SendOutgoing(fd);
        continue;
      }
      auto found = pending_.find(fd);
      // An earlier event in the same batch may have dropped this connection through DropOldest, so
      // an fd with no entry is skipped.
      if (found == pending_.end()) continue;
      bool finished = true;
      try {
        finished = ReadAvailable(*found->second);
      } catch (const std::exception& failure) {
        ServerLog::Write("Request abandoned: %s", failure.what());
        DropPending(found);
        continue;
      }
      if (!finished) continue;
      // The fd is removed from the epoll set before the request is handed to a worker, so the I/O
      // thread no longer reads a socket that the worker now owns.
      epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
      Dispatch(TakePending(found));
    }
    auto now = Clock::now();
    // The sweeps are timed by the clock, not by the number of events, so a busy loop does not run
    // them more often than every 100 ms.
    if (now - lastSweep >= std::chrono::milliseconds(kIoPollMilliseconds)) {
      DropExpired();
      DropLateOutgoing();
      TrimAfterFlood();
      lastSweep = now;
    }
  }
  pending_.clear();
  arrival_.clear();
  sending_.clear();
}

// Accepts until accept4 reports an empty backlog. Each connection gets its deadlines, a request
// reader and a place in arrival order. When descriptors run out, the oldest connection being read
// is dropped to free one, and accepting is retried.
void ServerProxy::AcceptAll(int epoll) {
  for (;;) {
    auto entry = std::make_unique<Pending>();
    socklen_t size = sizeof entry->peer;
    int fd =
        accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&entry->peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: a connection still being read makes room; with
      // none, the rest waits in the backlog for a moment.
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;
      // With nothing to drop, accepting pauses for 10 ms and returns. The waiting connections stay
      // in the backlog until the next readiness event.
      if (!DropOldest("no descriptor is left")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      continue;
    }
    entry->socket = SocketHandle(fd);
    // When Prepare fails, the entry is discarded together with the socket handle it now holds.
    if (!SocketIo::Prepare(fd)) continue;
    // At the limit, the connection that has been read longest gives way to the new one.
    if (pending_.size() >= maxPending_) DropOldest("too many connections are being read");
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP;
    watch.data.fd = fd;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0) continue;
    auto now = Clock::now();
    entry->headerDeadline = now + std::chrono::seconds(config_.clientTimeout);
    entry->requestDeadline = now + std::chrono::seconds(config_.requestTimeout);
    // The idle deadline starts equal to the header deadline. ReadAvailable then moves it forward
    // by clientTimeout each time bytes arrive.
    entry->idleDeadline = entry->headerDeadline;
    entry->request = std::make_unique<HttpMessageReader>(HttpMessageReader::Kind::kRequest, config_.maxHeaderSize,
                                                         config_.maxRequestBody);
    // A client may announce more than it sends: memory follows the bytes.
    entry->request->SetPresize(false);
    // Requests in sealed records are read by the worker as it relays them,
    // from their first whole record on: a client that never sends one is
    // dropped here, within the request's deadline, without a worker.
    entry->request->SetStreamedContentType(SealedRecord::kContentType,
                                           SealedRecord::kFrameLengthSize + SealedRecord::kMaxToken);
    // arrival_ keeps accept order for DropOldest. The stored iterator lets TakePending remove the
    // fd without searching the list.
    entry->arrival = arrival_.insert(arrival_.end(), fd);
    entry->busy = BusyToken(busy_);
    pending_.emplace(fd, std::move(entry));
    // These peaks feed TrimAfterFlood.
    peakPending_ = std::max(peakPending_, pending_.size());
    ++acceptedSinceTrim_;
  }
}

// Every removal from pending_ goes through here, so arrival_ and bufferedBytes_ stay consistent
// with the connections still held.
std::unique_ptr<ServerProxy::Pending> ServerProxy::TakePending(PendingEntry entry) {
  std::unique_ptr<Pending> taken = std::move(entry->second);
  arrival_.erase(taken->arrival);
  bufferedBytes_ -= taken->buffered;
  pending_.erase(entry);
  return taken;
}

void ServerProxy::DropPending(PendingEntry entry) {
  TakePending(entry);  // closing the socket takes it out of the epoll set
}

// Returns false only when no connection is being read. A front fd that has no entry is popped and
// still counts as progress.
bool ServerProxy::DropOldest(const char* why) {
  if (arrival_.empty()) return false;
  auto oldest = pending_.find(arrival_.front());
  if (oldest == pending_.end()) {
    arrival_.pop_front();
    return true;
  }
  ServerLog::Detail("Connection from <%s> dropped: %s", SocketIo::AddressText(oldest->second->peer).c_str(), why);
  DropPending(oldest);
  return true;
}

// Returns true when the request is finished for any reason: complete, too large, closed by the
// peer, failed, or over the memory budget. Returns false when it must wait for more input from
// epoll.
bool ServerProxy::ReadAvailable(Pending& pending) {
  char buffer[kReceiveSize];
  HttpMessageReader& request = *pending.request;
  while (request.GetStatus() == HttpMessageReader::Status::kNeedMore) {
    ssize_t n = recv(pending.socket.Get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      request.Feed(buffer, static_cast<size_t>(n));
      metrics_.AddBytesIn(static_cast<size_t>(n));
      pending.idleDeadline = Clock::now() + std::chrono::seconds(config_.clientTimeout);
      size_t held = request.BufferedSize();
      // The budget follows the change in this reader's buffer. For example, going from 1000 to
      // 1500 buffered bytes adds 500. If the buffer shrinks, unsigned wrap-around subtracts the
      // difference.
      bufferedBytes_ += held - pending.buffered;
      pending.buffered = held;
      peakBuffered_ = std::max(peakBuffered_, bufferedBytes_);
      // Over the budget: the connections read longest give way, this one
      // last of all.
      while (bufferedBytes_ > config_.maxBufferedRequestBytes && arrival_.front() != pending.socket.Get())
        DropOldest("the requests being read hold too much memory");
      // When it is over budget by itself, the request ends here. Dispatch then drops it, unless
      // its reader marked it too large.
      if (bufferedBytes_ > config_.maxBufferedRequestBytes) return true;
      continue;
    }
    if (n == 0) {
      // The peer closed its side, and FinishInput lets the reader decide whether what arrived is a
      // complete request.
      request.FinishInput();
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    // Any other receive error also ends the request, and it reaches Dispatch incomplete.
    return true;
  }
  return true;
}

void ServerProxy::Dispatch(std::unique_ptr<Pending> pending) {
  const HttpMessageReader& request = *pending->request;
  // Only complete requests and too-large ones reach a worker, and a too-large one is answered with
  // a 413. Any other request is dropped here, and its connection closes with the Pending.
  bool answerable = request.GetStatus() == HttpMessageReader::Status::kComplete || request.IsTooLarge();
  if (!answerable) {
    ServerLog::Detail("Request from <%s> dropped: %s", SocketIo::AddressText(pending->peer).c_str(),
                      request.GetError().c_str());
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (queue_.size() >= kMaxQueued) return;
  queue_.push_back(std::move(pending));
  wake_.notify_one();
}

// Checks three deadlines. The header deadline applies only while no first line has been read. The
// request deadline counts from accept, and the idle deadline counts from the last bytes received.
void ServerProxy::DropExpired() {
  auto now = Clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Pending& entry = *it->second;
    bool headerLate = entry.request->FirstLine().empty() && now > entry.headerDeadline;
    if (headerLate || now > entry.requestDeadline || now > entry.idleDeadline) {
      ServerLog::Detail("Request from <%s> timed out", SocketIo::AddressText(entry.peer).c_str());
      // The iterator is advanced before the erase, so the loop continues from a valid position.
      DropPending(it++);
    } else {
      ++it;
    }
  }
}

void ServerProxy::TrimAfterFlood() {
  // Example: a peak of 300 connections passes the 256 threshold. Memory is trimmed once there are
  // at most 32 connections holding at most 1 MiB. The peaks are then reset to the current values,
  // so one flood triggers one trim.
  bool flooded = peakPending_ >= kTrimAfterPending || peakBuffered_ >= kTrimAfterBytes ||
                 acceptedSinceTrim_ >= kTrimAfterAccepted;
  bool quiet = pending_.size() <= kTrimAfterPending / 8 && bufferedBytes_ <= kTrimAfterBytes / 16;
  if (!flooded || !quiet) return;
  peakPending_ = pending_.size();
  peakBuffered_ = bufferedBytes_;
  acceptedSinceTrim_ = 0;
  malloc_trim(0);
  ServerLog::Detail("Memory given back after a flood");
}

void ServerProxy::Deliver(SocketHandle socket, BusyToken busy, const std::string& peerAddress, Reply reply) {
  // Runs on a worker. The reply moves into a heap object first, so the views below stay valid if
  // the answer is handed over. sent counts bytes across all three pieces together.
  auto outgoing = std::make_unique<Outgoing>();
  outgoing->reply = std::move(reply);
  const Reply& held = outgoing->reply;
  std::string_view body = std::string_view(held.body).substr(std::min(held.bodyOffset, held.body.size()));
  std::string_view pieces[] = {held.head, body, held.token.View()};
  std::string error;
  SocketIo::Progress progress = SocketIo::SendAvailable(socket.Get(), pieces, 3, outgoing->sent, error);
  metrics_.AddBytesOut(outgoing->sent);
  if (progress == SocketIo::Progress::kFailed)
    ServerLog::Detail("Answer to <%s> not delivered: %s", peerAddress.c_str(), error.c_str());
  // Once the answer is fully sent or has failed, the socket closes when Deliver returns.
  if (progress != SocketIo::Progress::kBlocked) return;
  // The client takes its time: the I/O thread goes on without a worker.
  size_t total = held.head.size() + body.size() + held.token.Size();
  auto now = Clock::now();
  outgoing->socket = std::move(socket);
  outgoing->busy = std::move(busy);
  outgoing->peerAddress = peerAddress;
  outgoing->idleDeadline = now + std::chrono::seconds(config_.clientTimeout);
  // The deadline allows one extra second for each 16 KiB. For example, a 1 MiB answer with
  // clientTimeout 10 must be sent within 10 + 64 = 74 s.
  outgoing->deadline = outgoing->idleDeadline + std::chrono::seconds(total / kMinSendRate);
  {
    std::lock_guard<std::mutex> guard(lock_);
    handedOver_.push_back(std::move(outgoing));
  }
  uint64_t one = 1;
  if (write(outgoingWake_.Get(), &one, sizeof one) != sizeof one)
    ServerLog::Write("Cannot wake the I/O thread: %s", std::strerror(errno));
}

void ServerProxy::TakeOutgoing(int epoll) {
  uint64_t count = 0;
  // Reading the non-blocking eventfd resets its count. Several handovers may share one wake-up, so
  // everything waiting is taken at once.
  if (read(outgoingWake_.Get(), &count, sizeof count) < 0 && errno != EAGAIN)
    ServerLog::Write("Cannot read the I/O thread's wake-up: %s", std::strerror(errno));
  std::vector<std::unique_ptr<Outgoing>> taken;
  {
    std::lock_guard<std::mutex> guard(lock_);
    taken.swap(handedOver_);
  }
  for (std::unique_ptr<Outgoing>& outgoing : taken) {
    int fd = outgoing->socket.Get();
    epoll_event watch{};
    watch.events = EPOLLOUT;
    watch.data.fd = fd;
    // If the fd cannot be watched, the answer is dropped and its socket closes.
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0) continue;
    sending_.emplace(fd, std::move(outgoing));
  }
}

void ServerProxy::SendOutgoing(int fd) {
  auto found = sending_.find(fd);
  Outgoing& outgoing = *found->second;
  const Reply& held = outgoing.reply;
  std::string_view body = std::string_view(held.body).substr(std::min(held.bodyOffset, held.body.size()));
  std::string_view pieces[] = {held.head, body, held.token.View()};
  std::string error;
  size_t before = outgoing.sent;
  // Sending resumes where sent left off. Only progress refreshes the idle deadline, while the
  // overall deadline stays fixed.
  SocketIo::Progress progress = SocketIo::SendAvailable(fd, pieces, 3, outgoing.sent, error);
  metrics_.AddBytesOut(outgoing.sent - before);
  if (progress == SocketIo::Progress::kBlocked) {
    if (outgoing.sent != before)
      outgoing.idleDeadline = Clock::now() + std::chrono::seconds(config_.clientTimeout);
    return;
  }
  if (progress == SocketIo::Progress::kFailed)
    ServerLog::Detail("Answer to <%s> not delivered: %s", outgoing.peerAddress.c_str(), error.c_str());
  // Reaching this point means the answer was fully sent or failed. Erasing the entry closes the
  // socket.
  sending_.erase(found);  // closing the socket takes it out of the epoll set
}

void ServerProxy::DropLateOutgoing() {
  auto now = Clock::now();
  for (auto it = sending_.begin(); it != sending_.end();) {
    const Outgoing& outgoing = *it->second;
    if (now > outgoing.idleDeadline || now > outgoing.deadline) {
      ServerLog::Detail("Answer to <%s> abandoned: the client does not take it", outgoing.peerAddress.c_str());
      it = sending_.erase(it);
    } else {
      ++it;
    }
  }
}

// A worker exits only when stopping_ is set and the queue is empty. The last worker to exit wakes
// Stop.
void ServerProxy::WorkerLoop() {
  SocketIo::SetThreadCancel(cancel_.Get());
  for (;;) {
    std::unique_ptr<Pending> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        if (--runningWorkers_ == 0) workersDone_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A request that cannot be answered for want of memory costs its
    // connection, never the server.
    try {
      Serve(*job);
    } catch (const std::exception& failure) {
      ServerLog::Write("Request from <%s> abandoned: %s", SocketIo::AddressText(job->peer).c_str(),
                       failure.what());
    }
  }
}

void ServerProxy::PurgeLoop() {
  // Every second: the revocation list is followed closely; contexts are
  // purged at a quarter of their shortest time-out.
  auto interval = std::chrono::seconds(
      std::clamp<unsigned>(std::min(config_.contextIdleTimeout, config_.handshakeTimeout) / 4, 1, 10));
  auto nextPurge = Clock::now();
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    purgeWake_.wait_for(guard, std::chrono::seconds(1), [this] { return stopping_; });
    if (stopping_) return;
    // lock_ is released while revocations and contexts are checked, so workers and the I/O thread
    // are not held up meanwhile.
    guard.unlock();
    std::shared_ptr<const SecureExchange> exchange = CurrentExchange();
    exchange->CheckRevocations(false);
    if (Clock::now() >= nextPurge) {
      // The purge uses the timeouts of the current exchange, which follow reloads, while the
      // interval stays as it was computed at startup.
      const ServerConfig& settings = exchange->Config();
      size_t purged =
          contexts_.PurgeIdle(std::time(nullptr), settings.contextIdleTimeout, settings.handshakeTimeout);
      if (purged != 0) ServerLog::Write("Dropped %zu idle security context(s)", purged);
      nextPurge = Clock::now() + interval;
    }
    guard.lock();
  }
}

// Requests are handled in order: a too-large request gets a 413, the enrollment endpoints get the
// first chance to answer, and anything left goes to the exchange. The local address and port are
// recorded for the answer.
void ServerProxy::Serve(Pending& pending) {
  Endpoint endpoint;
  endpoint.peerAddress = SocketIo::AddressText(pending.peer);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(pending.socket.Get(), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    endpoint.localAddress = SocketIo::AddressText(local);
    endpoint.localPort = ntohs(local.sin_port);
  }
  endpoint.clientSocket = pending.socket.Get();
  Reply reply;
  if (pending.request->IsTooLarge()) {
    ServerLog::Detail("Request from <%s> refused: %s", endpoint.peerAddress.c_str(),
                      pending.request->GetError().c_str());
    metrics_.CountFailure(ServerMetrics::Failure::kTooLarge);
    reply.head = ServerPages::PlainError("413 Request Entity Too Large",
                                         "The request is larger than this server accepts.");
  } else if (!enrollment_->Answer(*pending.request, endpoint.peerAddress, reply)) {
    CurrentExchange()->Answer(*pending.request, endpoint, reply);
  }
  // The request is freed before the answer is delivered, so a slow client does not also hold the
  // request's memory.
  pending.request.reset();
  // A sealed answer went out record by record while it was relayed.
  if (reply.sent) return;
  Deliver(std::move(pending.socket), std::move(pending.busy), endpoint.peerAddress, std::move(reply));
}

}  // namespace vserver
