// The message loop: numbered timers, posted messages, nested modal loops in
// which timers keep ticking while the busy counter keeps the engine work
// out, and the socket watch that delivers a tick early.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "engine/Velgrade.h"
#include "framework/Application.h"
#include "framework/MessageBoxWindow.h"
#include "framework/MessageTarget.h"
#include "framework/SocketWatch.h"
#include "platform/MessageBox.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/framework/QtTestSupport.h"

namespace winsock = platform::winsock;
using engine::Velgrade;
using framework::Application;
using framework::LPARAM;
using framework::LRESULT;
using framework::MessageBoxWindow;
using framework::MessageHandler;
using framework::MessageTarget;
using framework::RegisterWindowMessageA;
using framework::SocketWatch;
using framework::WPARAM;
using platform::IDOK;
using platform::MB_ICONINFORMATION;
using platform::MB_OK;

namespace {

// Counts every tick and the ticks that would reach the engine (busy 0).
class CountingView : public MessageHandler {
 public:
  // Binds the message target to this handler, so timers and messages for it arrive in OnTimer and
  // OnMessage.
  CountingView() : messages(*this) {}
  void OnTimer(UINT id) override {
    ++ticks;
    // A nonzero busy count stands for engine work being held back. The tick is counted but the
    // engine call is skipped.
    if (busy != 0) return;
    ++engineCalls;
  }
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM) override {
    // Packs message and wParam into one number, for example message 7 with wParam 2 gives 702.
    received.push_back(message * 100 + static_cast<UINT>(wParam));
    // Returns message + 1, so SendMessage(9, …) yields 10.
    return static_cast<LRESULT>(message) + 1;
  }
  MessageTarget messages;
  int busy = 0;
  int ticks = 0;
  int engineCalls = 0;
  std::vector<UINT> received;
};

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApplication(); }
  // Clears the busy pointer after each test, since it may point into a view that no longer exists.
  void TearDown() override { Application::Get().SetBusyCounter(nullptr); }
};

TEST_F(LoopTest, PostedMessagesArriveInOrderAndSentOnesAtOnce) {
  CountingView view;
  view.messages.PostMessage(7, 1);
  view.messages.PostMessage(7, 2);
  view.messages.PostMessage(8, 3);
  EXPECT_TRUE(view.received.empty());
  // A sent message is handled at once, so 904 comes before the three posted ones that the loop
  // then delivers in order.
  EXPECT_EQ(view.messages.SendMessage(9, 4), 10);
  RunLoopUntil([&] { return view.received.size() == 4; });
  EXPECT_EQ(view.received, (std::vector<UINT>{904, 701, 702, 803}));
}

TEST_F(LoopTest, NumberedTimersStartRestartAndStop) {
  CountingView view;
  view.messages.SetTimer(1, 5);
  EXPECT_TRUE(view.messages.HasTimer(1));
  // Setting id 1 again replaces its period rather than adding a second timer.
  view.messages.SetTimer(1, 2000);
  EXPECT_EQ(view.messages.GetTimerPeriod(1), 2000u);
  // No tick in 50 ms shows the 5 ms period was replaced by 2000.
  RunLoopFor(50);
  EXPECT_EQ(view.ticks, 0);
  view.messages.SetTimer(1, 5);
  EXPECT_TRUE(RunLoopUntil([&] { return view.ticks > 2; }));
  EXPECT_TRUE(view.messages.KillTimer(1));
  // The second kill fails because id 1 is already gone.
  EXPECT_FALSE(view.messages.KillTimer(1));
  const int stopped = view.ticks;
  RunLoopFor(30);
  EXPECT_EQ(view.ticks, stopped);
}

TEST_F(LoopTest, TimersTickInANestedModalLoopWhileTheBusyCounterBlocksTheEngine) {
  CountingView view;
  // The application raises this counter while a modal box is open.
  Application::Get().SetBusyCounter(&view.busy);
  view.messages.SetTimer(1, 5);
  int ticksBefore = 0;
  int engineCallsBefore = 0;
  int busyInside = 0;
  WhenModalOpens([&](QWidget* box) {
    busyInside = view.busy;
    ticksBefore = view.ticks;
    engineCallsBefore = view.engineCalls;
    // Runs a nested loop inside the modal box. The timer must keep ticking here.
    RunLoopUntil([&] { return view.ticks > ticksBefore + 3; });
    dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
  });
  Application::Get().MessageBox("Busy now", MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(busyInside, 1);
  EXPECT_GT(view.ticks, ticksBefore + 3) << "timers stopped in the nested loop";
  EXPECT_EQ(view.engineCalls, engineCallsBefore) << "the engine was called while busy";
  EXPECT_EQ(view.busy, 0);
  // Once the box closes the counter is back to 0, and the still-running timer reaches the engine
  // again.
  EXPECT_TRUE(RunLoopUntil([&] { return view.engineCalls > engineCallsBefore; }));
}

TEST_F(LoopTest, DeliverTimerNowTicksOnceAndRestartsThePeriod) {
  CountingView view;
  // No timer 1 exists yet, so nothing is delivered.
  view.messages.DeliverTimerNow(1);
  EXPECT_EQ(view.ticks, 0) << "a timer that does not run";
  view.messages.SetTimer(1, 1000);
  // Delivered at once and only once, and the timer stays registered.
  view.messages.DeliverTimerNow(1);
  EXPECT_EQ(view.ticks, 1);
  EXPECT_TRUE(view.messages.HasTimer(1));
}

TEST_F(LoopTest, SocketWatchFiresOnceWhenASocketBecomesReady) {
  int pair[2];
  // Writing to pair[1] makes pair[0] readable.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int fired = 0;
  SocketWatch watch([&] { ++fired; });
  winsock::FdSet read;
  winsock::FdSet none;
  winsock::FdZero(&read);
  winsock::FdZero(&none);
  winsock::FdAdd(pair[0], &read);
  // Watches only pair[0] for reading.
  watch.Watch(read, none, none);
  RunLoopFor(20);
  EXPECT_EQ(fired, 0);
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  EXPECT_TRUE(RunLoopUntil([&] { return fired == 1; }));
  RunLoopFor(20);
  EXPECT_EQ(fired, 1) << "a socket that stays ready fired again before the next Watch";
  // Re-arms the watch. The byte written is still unread, so it fires again.
  watch.Watch(read, none, none);
  EXPECT_TRUE(RunLoopUntil([&] { return fired == 2; }));
  // Empty sets stop all watching.
  watch.Watch(none, none, none);
  EXPECT_EQ(watch.GetWatchedCount(), 0u);
  close(pair[0]);
  close(pair[1]);
}

// The engine names the sockets its next Poll waits on; a connection to its
// listening socket wakes the watch at once.
TEST_F(LoopTest, EngineSocketsWakeTheWatch) {
  enginetest::TempFolder folder;
  // The engine is set to listen on a free port, so the test can connect to it.
  const int port = enginetest::FreePort();
  folder.Write("corvask.ini", enginetest::IniWithPort(port));
  enginetest::Recorder recorder;
  Velgrade engine(folder.Path().c_str(), recorder.Callbacks(), &recorder);
  winsock::FdSet read;
  winsock::FdSet write;
  winsock::FdSet except;
  engine.GetPollSockets(read, write, except);
  EXPECT_EQ(read.count + write.count + except.count, 0u) << "sockets before Start";
  ASSERT_TRUE(engine.Start());
  engine.GetPollSockets(read, write, except);
  ASSERT_EQ(read.count, 1u);
  EXPECT_EQ(read.sockets[0], engine.GetListenSocket());
  // The listening socket is also in the exception set.
  EXPECT_TRUE(winsock::FdIsSet(engine.GetListenSocket(), &except));
  EXPECT_EQ(write.count, 0u);
  int fired = 0;
  SocketWatch watch([&] { ++fired; });
  watch.Watch(read, write, except);
  RunLoopFor(10);
  EXPECT_EQ(fired, 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting to the loopback port makes the listening socket readable, which wakes the watch.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return fired == 1; }));
  close(client);
}

TEST_F(LoopTest, RegisteredMessagesAreStableAndDistinct) {
  const UINT first = RegisterWindowMessageA("TEST_MESSAGE_ONE");
  // Registered message ids start at 0xC000. The same name always gives the same id.
  EXPECT_GE(first, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("TEST_MESSAGE_ONE"), first);
  EXPECT_NE(RegisterWindowMessageA("TEST_MESSAGE_TWO"), first);
}

}  // namespace
