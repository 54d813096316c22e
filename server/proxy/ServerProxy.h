#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "common/HttpMessageReader.h"
#include "server/proxy/AcceptedContexts.h"
#include "server/proxy/BusyToken.h"
#include "server/proxy/EnrollmentEndpoints.h"
#include "server/proxy/MetricsListener.h"
#include "server/proxy/OriginClient.h"
#include "server/proxy/RevocationList.h"
#include "server/proxy/SecureExchange.h"
#include "server/proxy/ServerConfig.h"
#include "server/proxy/ServerCredential.h"
#include "server/proxy/ServerMetrics.h"
#include "server/proxy/SocketIo.h"

namespace vserver {

// The running server: signs on with its profile and listens. One I/O
// thread accepts connections and reads their requests without blocking (so
// slow clients hold no worker); each complete request goes to a pool of
// worker threads that answer it (one request and one answer per
// connection). An answer the client does not take at once goes back to the
// I/O thread to be sent as room appears, so slow readers hold no worker
// either. A purge thread drops idle security contexts and follows the
// revocation list.
//
// What a client without a certificate can make the server hold is bounded:
// the connections being read (by the descriptor limit; beyond it the oldest
// still being read is dropped), their bytes (maxBufferedRequestBytes; the
// same), their time (clientTimeout for the head, requestTimeout for the
// whole request) and its unfinished handshakes (AcceptedContexts).
class ServerProxy {
 public:
  explicit ServerProxy(const ServerConfig& config);
  ~ServerProxy();
  ServerProxy(const ServerProxy&) = delete;
  ServerProxy& operator=(const ServerProxy&) = delete;

  // Signs on, resolves the origin, binds and starts the threads. False with
  // error when any of it fails (nothing is left running).
  bool Start(std::string& error);
  // Signs on and resolves the origin without listening: the start-up checks
  // of Start alone.
  bool Prepare(std::string& error);
  // Stops accepting, lets the workers finish their requests for a few
  // seconds, then cuts their waits on clients and the origin short, and
  // joins them.
  void Stop();
  // Reads the revocation list again now.
  void ReloadRevocations();
  // SIGHUP: takes the settings of fresh that a running server can change
  // (see ServerConfig::KeepRestartOnly) for the requests that arrive from
  // now on, and reads the revocation list again. Established contexts stay.
  // Returns the names of the settings left as they were until a restart.
  std::vector<std::string> Reload(ServerConfig fresh);

  // The port actually bound (useful when the configuration asked for 0).
  uint16_t GetPort() const { return port_; }
  const std::string& GetServerName() const { return credential_.GetName(); }
  size_t GetContextCount() const { return contexts_.Size(); }
  size_t GetHandshakeCount() const { return contexts_.HandshakeCount(); }
  // Connections accepted and not yet finished.
  size_t GetBusyCount() const { return busy_; }
  const ServerMetrics& GetMetrics() const { return metrics_; }
  // The metrics listener's port; 0 when there is none.
  uint16_t GetMetricsPort() const { return metricsListener_ ? metricsListener_->GetPort() : 0; }
  // The metrics exposition as the listener serves it.
  std::string RenderMetrics() const;

 private:
  // A connection whose request is being read, or is complete and waits for
  // a worker.
  struct Pending {
    SocketHandle socket;
    BusyToken busy;
    sockaddr_in peer{};
    std::unique_ptr<common::HttpMessageReader> request;
    std::chrono::steady_clock::time_point headerDeadline;
    std::chrono::steady_clock::time_point requestDeadline;
    std::chrono::steady_clock::time_point idleDeadline;
    // Its place in arrival_, and the bytes it holds in bufferedBytes_.
    std::list<int>::iterator arrival;
    size_t buffered = 0;
  };
  // An answer the client has not taken whole yet.
  struct Outgoing {
    SocketHandle socket;
    BusyToken busy;
    std::string peerAddress;
    Reply reply;
    size_t sent = 0;
    std::chrono::steady_clock::time_point idleDeadline;
    std::chrono::steady_clock::time_point deadline;
  };

  bool Listen(std::string& error);
  void IoLoop();
  void AcceptAll(int epoll);
  // Reads what has arrived; true when the connection is done with reading
  // (complete, refused or closed) and must leave the loop.
  bool ReadAvailable(Pending& pending);
  using PendingEntry = std::map<int, std::unique_ptr<Pending>>::iterator;
  // Takes a connection out of the reading table, to be answered or closed.
  std::unique_ptr<Pending> TakePending(PendingEntry entry);
  void DropPending(PendingEntry entry);
  // Drops the connection read longest; false when none is left.
  bool DropOldest(const char* why);
  void Dispatch(std::unique_ptr<Pending> pending);
  void DropExpired();
  // The I/O thread's side of slow answers: takes new ones, sends on room.
  void TakeOutgoing(int epoll);
  void SendOutgoing(int fd);
  void DropLateOutgoing();
  // Gives memory back to the system after a flood has gone.
  void TrimAfterFlood();
  void WorkerLoop();
  void PurgeLoop();
  void Serve(Pending& pending);
  // Sends what the socket takes now; the rest goes to the I/O thread, with
  // the connection's busy count.
  void Deliver(SocketHandle socket, BusyToken busy, const std::string& peerAddress, Reply reply);
  // The exchange with the settings in force; requests keep the one they took.
  std::shared_ptr<const SecureExchange> CurrentExchange() const;

  ServerConfig config_;
  ServerCredential credential_;
  AcceptedContexts contexts_;
  std::unique_ptr<OriginClient> origin_;
  std::unique_ptr<RevocationList> revocations_;
  ServerMetrics metrics_;
  // Replaced whole on reload, under exchangeLock_.
  std::shared_ptr<const SecureExchange> exchange_;
  mutable std::mutex exchangeLock_;
  std::unique_ptr<MetricsListener> metricsListener_;
  std::unique_ptr<EnrollmentEndpoints> enrollment_;
  SocketHandle listener_;
  uint16_t port_ = 0;
  // Connections being read at most (from the descriptor limit).
  size_t maxPending_ = 0;
  // Wakes the I/O thread for new outgoing answers; fires for workers to
  // give up their waits when the server stops.
  SocketHandle outgoingWake_;
  SocketHandle cancel_;
  // Connections accepted and not finished; declared before the tables whose
  // tokens count in it, so it outlives them.
  std::atomic<size_t> busy_{0};

  // The I/O thread's own: connections being read by descriptor, their
  // descriptors in order of arrival, the bytes they hold, answers being
  // sent, and the most held (and accepted) since memory was given back.
  std::map<int, std::unique_ptr<Pending>> pending_;
  std::list<int> arrival_;
  size_t bufferedBytes_ = 0;
  std::map<int, std::unique_ptr<Outgoing>> sending_;
  size_t peakPending_ = 0;
  size_t peakBuffered_ = 0;
  size_t acceptedSinceTrim_ = 0;

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable purgeWake_;
  std::deque<std::unique_ptr<Pending>> queue_;
  std::vector<std::unique_ptr<Outgoing>> handedOver_;
  bool stopping_ = false;
  // Once stopping, the I/O thread runs on while answers are being sent;
  // it says when none is left, and ends when told.
  bool ioStop_ = false;
  bool ioFinished_ = false;
  std::condition_variable ioDone_;
  size_t runningWorkers_ = 0;
  std::condition_variable workersDone_;
  std::thread ioThread_;
  std::thread purgeThread_;
  std::vector<std::thread> workers_;
};

}  // namespace vserver
