/*
 * Runs the engine's single-threaded network loop. Start checks settings, finds the machine's
 * address and opens a loopback listening socket. Each PollFor then builds select sets, waits,
 * records which transactions were ready, runs housekeeping, steps the transactions and accepts new
 * connections. Transactions live in connections_ as entries with serial numbers; every list access
 * takes connectionLock_, and removed transactions are destroyed only after the lock is left.
 * CollectSockets and NoteReadySockets share watchedThisPass_, which matches the list only until it
 * next changes.
 */
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "common/MessageIds.h"
#include "engine/Velgrade.h"
#include "platform/Files.h"

namespace winsock = platform::winsock;
using common::kMsgAcceptError;
using common::kMsgFileMissingOrUnreadable;
using common::kMsgListenSocketError;
using common::kMsgListenSocketInitFailed;
using common::kMsgNoRegistrationUrl;
using common::kMsgOwnAddressUnknown;
using platform::_access;
using platform::CriticalSectionLock;
using platform::kAccessRead;

using namespace winsock;

namespace engine {

namespace {

constexpr int kListenBacklog = 5;
constexpr int kHousekeepingInterval = 10;
constexpr int kLongWaitMs = 10000;
// Each transaction holds up to two descriptors; beyond this many
// transactions further connections wait in the listen queue, so that the
// process stays well within its descriptor limit. The select passes take
// turns over them (SocketRotation).
constexpr size_t kTransactionLimit = 400;

}  // namespace

bool Velgrade::Start() {
  ReportSettingProblems();
  // A missing or unreadable configuration file stops start-up before any socket is opened.
  if (_access(configFile_.Text(), kAccessRead) != 0) {
    ShowMessage(kMsgFileMissingOrUnreadable, configFile_.Text());
    return false;
  }
  // The financial edition cannot start without a registration command.
  if (financialEdition_ && registrationCommand_.IsEmpty()) {
    ShowMessage(kMsgNoRegistrationUrl);
    return false;
  }
  // Called for its effect of setting ownAddress_, which SetChainProxy uses to refuse a proxy at
  // itself; a failure here only shows a message.
  GetOwnAddress();
  if (!OpenListeningSocket()) {
    ShowMessage(kMsgListenSocketInitFailed, GetSocketErrorText(WSAGetLastError()).Text());
    return false;
  }
  Log(kLogSocketEvents, "Waiting for %srequests on port %d.\n", "local ", listenPort_);
  return true;
}

bool Velgrade::OpenListeningSocket() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listenPort_);
  // Bound to loopback only, so only connections from this machine reach the engine.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listenSocket_ = winsock::socket(AF_INET, SOCK_STREAM, 0);
  if (listenSocket_ == INVALID_SOCKET) return false;
  if (winsock::bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  if (winsock::listen(listenSocket_, kListenBacklog) != 0) return false;
  // Further connections waiting in the queue are taken without blocking.
  return SetNonBlocking(listenSocket_, true) == 0;
}

// Any nonzero wait becomes a wait of up to 10 seconds.
bool Velgrade::Poll(int wait, int* stop) { return PollFor(wait == 0 ? 0 : kLongWaitMs, stop); }

bool Velgrade::PollFor(int timeoutMs, int* stop) {
  // With no listening socket there is nothing to wait on, and success is reported at once.
  if (listenSocket_ == INVALID_SOCKET) return true;
  // After three wrong passwords the loop reports stop and returns false without polling.
  if (wrongPasswordCount_ >= 3) {
    if (stop != nullptr) *stop = 1;
    return false;
  }
  if (stop != nullptr) *stop = 0;
  FdSet read;
  FdSet write;
  FdSet except;
  GetPollSockets(read, write, except);
  int result = Select(&read, &write, &except, timeoutMs);
  // A select error is logged but the pass still counts as successful.
  if (result < 0) {
    Log(kLogSocketEvents, "Error %s on select().\n", GetSocketErrorText(WSAGetLastError()).Text());
    return true;
  }
  // Readiness is recorded and housekeeping runs even on a timeout (result 0), so inactivity
  // sign-off also happens while idle.
  NoteReadySockets(read, write, except);
  Housekeep();
  if (result == 0) return true;
  // Existing transactions are stepped before the listen socket is checked, so new connections are
  // accepted after the current work of the same pass.
  ServiceTransactions(read, write, except);
  if (FdIsSet(listenSocket_, &except)) {
    ShowMessage(kMsgListenSocketError);
    return false;
  }
  if (FdIsSet(listenSocket_, &read)) return AcceptConnection();
  return true;
}

void Velgrade::GetPollSockets(FdSet& read, FdSet& write, FdSet& except) {
  FdZero(&read);
  FdZero(&write);
  FdZero(&except);
  if (listenSocket_ == INVALID_SOCKET) return;
  FdAdd(listenSocket_, &read);
  FdAdd(listenSocket_, &except);
  // largest starts at the listen socket, and each transaction may raise it with its own
  // descriptors.
  SOCKET largest = listenSocket_;
  CollectSockets(largest, read, write, except);
}

void Velgrade::CollectSockets(SOCKET& largest, FdSet& read, FdSet& write, FdSet& except) {
  // passNumber_ is the value stored in lastWatched for the entries watched in this pass.
  ++passNumber_;
  watchedThisPass_.clear();
  // Deleted once the lock is left.
  std::vector<std::unique_ptr<Transaction>> finished;
  {
    CriticalSectionLock guard(connectionLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      SocketRotation::Candidate candidate;
      candidate.id = it->serial;
      candidate.lastWatched = it->lastWatched;
      candidate.eager = it->eager;
      FdZero(&candidate.read);
      FdZero(&candidate.write);
      FdZero(&candidate.except);
      // A transaction that adds no descriptors is finished; it leaves the list here and is
      // destroyed after the lock.
      if (it->transaction->AddToFdSets(largest, candidate.read, candidate.write, candidate.except)) {
        watchedThisPass_.push_back(candidate);
      } else {
        finished.push_back(std::move(it->transaction));
        // next was taken before the erase, so the walk carries on past the removed node.
        connections_.erase(it);
      }
      it = next;
    }
    // Fill merges candidates into the shared sets and marks those it took; the rest are dropped so
    // that only transactions really passed to select stay listed.
    SocketRotation::Fill(watchedThisPass_, read, write, except);
    std::erase_if(watchedThisPass_, [](const SocketRotation::Candidate& c) { return !c.watched; });
    // Both are in list order.
    auto watched = watchedThisPass_.begin();
    // Matching by serial walks both lists once; entries that were not watched are skipped.
    for (Entry& entry : connections_) {
      if (watched == watchedThisPass_.end()) break;
      if (watched->id != entry.serial) continue;
      entry.lastWatched = passNumber_;
      ++watched;
    }
  }
}

void Velgrade::NoteReadySockets(const FdSet& read, const FdSet& write, const FdSet& except) {
  // The list has not changed since CollectSockets; both are in list order.
  CriticalSectionLock guard(connectionLock_);
  auto watched = watchedThisPass_.cbegin();
  for (Entry& entry : connections_) {
    if (watched == watchedThisPass_.cend()) break;
    if (watched->id != entry.serial) continue;
    // eager records whether any of the entry's descriptors came back ready and is fed into the
    // next pass's candidate.
    entry.eager = SocketRotation::AnyReady(*watched, read, write, except);
    ++watched;
  }
}

void Velgrade::ServiceTransactions(const FdSet& read, const FdSet& write, const FdSet& except) {
  // Servicing may delete other entries (a sign-off keeps only the current
  // one), so the walk follows serial numbers and skips entries gone meanwhile.
  std::vector<uint64_t> serials;
  {
    CriticalSectionLock guard(connectionLock_);
    serials.reserve(connections_.size());
    for (const Entry& entry : connections_) serials.push_back(entry.serial);
  }
  for (uint64_t serial : serials) {
    Transaction* transaction = nullptr;
    // Entries removed by an earlier step are skipped.
    if (!FindEntry(serial, transaction)) continue;
    // A false step means the transaction is done; it is removed and destroyed outside the lock.
    if (!transaction->ProcessStep(read, write, except)) RemoveEntry(serial);
    // With a single transaction left, the rest of the snapshot is not visited.
    if (GetTransactionCount() == 1) break;
  }
}

bool Velgrade::AcceptConnection() {
  for (bool first = true;; first = false) {
    // The first connection is always taken; further ones only while below kTransactionLimit, and
    // the rest stay queued for a later pass.
    if (!first && GetTransactionCount() >= kTransactionLimit) return true;
    sockaddr_in peer{};
    int length = sizeof peer;
    SOCKET socket = winsock::accept(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length);
    if (socket == INVALID_SOCKET) {
      int code = WSAGetLastError();
      // The non-blocking listen socket reports would-block once its queue is empty, which ends the
      // loop normally.
      if (code == WSAEWOULDBLOCK) return true;
      ShowMessage(kMsgAcceptError, GetSocketErrorText(code).Text());
      return false;
    }
    std::unique_ptr<Transaction> transaction =
        factory_.createAccepted != nullptr ? factory_.createAccepted(*this, socket, peer) : nullptr;
    if (transaction == nullptr) {
      // Without a transaction object nothing owns the socket, so it is closed here.
      closesocket(socket);
      return false;
    }
    AddTransaction(std::move(transaction));
  }
}

void Velgrade::Housekeep() {
  time_t now = time(nullptr);
  // Runs at most once every 10 seconds, however often PollFor is called.
  if (now - lastHousekeeping_ < kHousekeepingInterval) return;
  lastHousekeeping_ = now;
  int age = contextTimeout_;
  // Contexts are purged at the shorter of the two timeouts, and 0 turns inactivity off:
  // contextTimeout_ 600 with inactivityTimeout_ 300 purges at 300.
  if (inactivityTimeout_ != 0 && inactivityTimeout_ < age) age = inactivityTimeout_;
  if (hooks_.purgeStaleContexts != nullptr) hooks_.purgeStaleContexts(age);
  if (inactivityTimeout_ != 0 && lastActivity_ != 0 && HasCredential() &&
      now - lastActivity_ > inactivityTimeout_) {
    // Sign-off waits until no contexts remain; with no hook the table counts as empty.
    bool empty = hooks_.isContextTableEmpty == nullptr || hooks_.isContextTableEmpty();
    if (empty) SignOff(0, nullptr);
  }
}

GString Velgrade::GetOwnAddress() {
  // Once found, the address is cached and returned without another lookup.
  if (!ownAddressText_.IsEmpty()) return ownAddressText_;
  Log(kLogSocketEvents, "Attempting to determine our IP address...\n");
  char name[256];
  if (winsock::gethostname(name, sizeof name) != 0) {
    Log(kLogSocketEvents, "gethostname() failed with error %s\n", GetSocketErrorText(WSAGetLastError()).Text());
  } else {
    // gethostname need not end a truncated name with NUL, so the last byte is forced.
    name[sizeof name - 1] = '\0';
    uint32_t address = kNoAddress;
    // A resolver set in ownAddressResolver_ replaces the normal host lookup.
    bool found =
        ownAddressResolver_ != nullptr ? ownAddressResolver_(name, address) : ResolveHostIPv4(name, address);
    if (found && address != kNoAddress) {
      ownAddress_ = address;
      ownAddressText_ = inet_ntoa_v4(address);
      Log(kLogSocketEvents, "Got it! Our IP address is %s\n", ownAddressText_.Text());
    } else {
      Log(kLogSocketEvents, "gethostbyname(%s) failed with error %s\n", name,
          GetSocketErrorText(WSAGetLastError()).Text());
    }
  }
  // While the address stays unknown, every call tries again and shows this message again.
  if (ownAddressText_.IsEmpty()) ShowMessage(kMsgOwnAddressUnknown);
  return ownAddressText_;
}

void Velgrade::CountConnections(int& secure, int& plain) {
  secure = 0;
  plain = 0;
  CriticalSectionLock guard(connectionLock_);
  for (const Entry& entry : connections_) {
    if (entry.transaction->IsSecure()) {
      ++secure;
    } else {
      ++plain;
    }
  }
}

uint64_t Velgrade::AddTransaction(std::unique_ptr<Transaction> transaction) {
  if (transaction == nullptr) return 0;
  CriticalSectionLock guard(connectionLock_);
  // Serials come from an increasing counter, so FetchChainProxyFrom can tell by serial whether its
  // request is still listed.
  uint64_t serial = nextSerial_++;
  connections_.push_back(Entry{std::move(transaction), serial});
  return serial;
}

bool Velgrade::FindEntry(uint64_t serial, Transaction*& transaction) {
  CriticalSectionLock guard(connectionLock_);
  for (const Entry& entry : connections_) {
    if (entry.serial == serial) {
      transaction = entry.transaction.get();
      return true;
    }
  }
  return false;
}

bool Velgrade::HasTransaction(uint64_t serial) {
  Transaction* ignored = nullptr;
  return FindEntry(serial, ignored);
}

void Velgrade::RemoveEntry(uint64_t serial) {
  // Deleted once the lock is left.
  std::unique_ptr<Transaction> victim;
  {
    CriticalSectionLock guard(connectionLock_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->serial == serial) {
        victim = std::move(it->transaction);
        connections_.erase(it);
        break;
      }
    }
  }
}

void Velgrade::RemoveTransaction(uint64_t serial) { RemoveEntry(serial); }

void Velgrade::DeleteTransactionsExcept(Transaction* keep) {
  // Deleted, in list order, once the lock is left.
  std::list<Entry> victims;
  {
    CriticalSectionLock guard(connectionLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // splice moves the node without copying, and the transaction stays alive in victims until
      // the function returns.
      if (it->transaction.get() != keep) victims.splice(victims.end(), connections_, it);
      it = next;
    }
  }
}

void Velgrade::DeleteSecureTransactionsExcept(Transaction* keep) {
  // Deleted, in list order, once the lock is left.
  std::list<Entry> victims;
  {
    CriticalSectionLock guard(connectionLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // keep may be null, and then every secure transaction is taken.
      if (it->transaction.get() != keep && it->transaction->IsSecure()) {
        victims.splice(victims.end(), connections_, it);
      }
      it = next;
    }
  }
}

size_t Velgrade::GetTransactionCount() {
  CriticalSectionLock guard(connectionLock_);
  return connections_.size();
}

}  // namespace engine
