/*
 * Picks which transactions one select pass watches when the socket sets cannot hold them all. Fill
 * sorts pointers to the candidates by their last watched pass and lets eager ones claim room
 * first. It then offers what room is left to every candidate not yet taken, in the same order.
 * Merge alone grows the sets, and it sets the watched flag that the second loop tests.
 */
#include "engine/SocketRotation.h"

#include <algorithm>

namespace winsock = platform::winsock;

using namespace winsock;

namespace engine {

namespace {

bool AnyIn(const FdSet& mine, const FdSet& ready) {
  for (unsigned i = 0; i < mine.count; ++i) {
    if (FdIsSet(mine.sockets[i], &ready)) return true;
  }
  return false;
}

void AddAll(const FdSet& mine, FdSet& set) {
  for (unsigned i = 0; i < mine.count; ++i) FdAdd(mine.sockets[i], &set);
}

}  // namespace

void SocketRotation::Fill(std::vector<Candidate>& candidates, FdSet& read, FdSet& write, FdSet& except) {
  std::vector<Candidate*> order;
  order.reserve(candidates.size());
  for (Candidate& candidate : candidates) order.push_back(&candidate);
  // Stable, so candidates with equal lastWatched (several never watched, all 0) keep their order
  // in the vector.
  std::stable_sort(order.begin(), order.end(),
                   [](const Candidate* a, const Candidate* b) { return a->lastWatched < b->lastWatched; });
  // The eager ones may fill the sets up to half of what is still free.
  unsigned eagerLimit = except.count + (kFdSetSize - except.count) / 2;
  // With 64-socket sets and only the listening socket in except, the limit is 1 + 63/2 = 32. Only
  // except is measured against it, and the first eager candidate that would pass it ends this
  // loop.
  for (Candidate* candidate : order) {
    if (!candidate->eager) continue;
    if (except.count + candidate->except.count > eagerLimit) break;
    if (Fits(*candidate, read, write, except)) Merge(*candidate, read, write, except);
  }
  // Eager candidates stopped above may still be taken here, if all three sets have room.
  for (Candidate* candidate : order) {
    if (!candidate->watched && Fits(*candidate, read, write, except)) Merge(*candidate, read, write, except);
  }
}

bool SocketRotation::AnyReady(const Candidate& candidate, const FdSet& read, const FdSet& write,
                              const FdSet& except) {
  return AnyIn(candidate.read, read) || AnyIn(candidate.write, write) || AnyIn(candidate.except, except);
}

bool SocketRotation::Fits(const Candidate& candidate, const FdSet& read, const FdSet& write,
                          const FdSet& except) {
  return read.count + candidate.read.count <= kFdSetSize && write.count + candidate.write.count <= kFdSetSize &&
         except.count + candidate.except.count <= kFdSetSize;
}

void SocketRotation::Merge(Candidate& candidate, FdSet& read, FdSet& write, FdSet& except) {
  AddAll(candidate.read, read);
  AddAll(candidate.write, write);
  AddAll(candidate.except, except);
  candidate.watched = true;
}

}  // namespace engine
