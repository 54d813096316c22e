#include "engine/SocketRotation.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace winsock = platform::winsock;
using engine::SocketRotation;

namespace {

using winsock::FdSet;
using winsock::FdZero;
using winsock::SOCKET;

// A transaction waiting to read on two sockets, as one holding an answer open.
SocketRotation::Candidate Reader(uint64_t id, SOCKET first) {
  SocketRotation::Candidate candidate;
  candidate.id = id;
  FdZero(&candidate.read);
  FdZero(&candidate.write);
  FdZero(&candidate.except);
  for (SOCKET s : {first, first + 1}) {
    winsock::FdAdd(s, &candidate.read);
    winsock::FdAdd(s, &candidate.except);
  }
  return candidate;
}

struct Sets {
  Sets() {
    FdZero(&read);
    FdZero(&write);
    FdZero(&except);
    winsock::FdAdd(3, &read);
    winsock::FdAdd(3, &except);
  }
  FdSet read;
  FdSet write;
  FdSet except;
};

TEST(SocketRotationTest, EveryCandidateIsWatchedWithinABoundedNumberOfPasses) {
  // 200 quiet transactions: each pass watches as many as fit, and the least
  // recently watched come first, so all are watched within seven passes.
  std::vector<SocketRotation::Candidate> all;
  for (uint64_t id = 1; id <= 200; ++id) all.push_back(Reader(id, static_cast<SOCKET>(10 + 2 * id)));
  std::set<uint64_t> seen;
  for (uint64_t pass = 1; pass <= 7; ++pass) {
    Sets sets;
    SocketRotation::Fill(all, sets.read, sets.write, sets.except);
    EXPECT_LE(sets.except.count, winsock::kFdSetSize);
    for (auto& candidate : all) {
      if (candidate.watched) {
        seen.insert(candidate.id);
        candidate.lastWatched = pass;
      }
      candidate.watched = false;
      candidate.eager = false;
    }
  }
  EXPECT_EQ(200u, seen.size());
}

TEST(SocketRotationTest, NewAndReadyCandidatesComeFirstButTakeAtMostHalf) {
  std::vector<SocketRotation::Candidate> all;
  for (uint64_t id = 1; id <= 100; ++id) {
    all.push_back(Reader(id, static_cast<SOCKET>(10 + 2 * id)));
    all.back().lastWatched = 5;
    all.back().eager = false;
  }
  // One new transaction behind many quiet ones is watched at once.
  all.push_back(Reader(500, 1000));
  Sets sets;
  SocketRotation::Fill(all, sets.read, sets.write, sets.except);
  EXPECT_TRUE(all.back().watched);

  // Many eager ones leave room for the quiet ones that waited longest.
  for (auto& candidate : all) {
    candidate.watched = false;
    candidate.eager = candidate.id <= 60;
    candidate.lastWatched = candidate.id <= 60 ? 9 : 1;
  }
  Sets more;
  SocketRotation::Fill(all, more.read, more.write, more.except);
  int eager = 0;
  int quiet = 0;
  for (const auto& candidate : all) {
    if (!candidate.watched) continue;
    (candidate.eager ? eager : quiet) += 1;
  }
  EXPECT_GT(eager, 0);
  EXPECT_GE(quiet, 15);
  EXPECT_EQ(31, eager + quiet);
}

TEST(SocketRotationTest, ReadinessIsFoundAmongTheCandidatesSockets) {
  SocketRotation::Candidate candidate = Reader(1, 20);
  Sets ready;
  FdZero(&ready.read);
  FdZero(&ready.except);
  EXPECT_FALSE(SocketRotation::AnyReady(candidate, ready.read, ready.write, ready.except));
  winsock::FdAdd(21, &ready.read);
  EXPECT_TRUE(SocketRotation::AnyReady(candidate, ready.read, ready.write, ready.except));
}

}  // namespace
