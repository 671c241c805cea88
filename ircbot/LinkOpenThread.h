// The opening of one game-server link in the background. A staff command for
// a game server whose link is down is carried out on the IRC connection's
// receive worker; the connect to a host that drops packets lasts the whole
// connect timeout, and every other IRC line would wait for it. So the
// command's request waits on its node while this thread opens and
// authenticates the link, then queues the waiting requests behind the
// authentication packet (or drops them when the link cannot be opened).
//
// Rules:
//  - A node runs at most one at a time; a fresh one for each opening (a
//    Thread is started once).
//  - Stopping it cuts the connect short (within ICommunicateClient::
//    kStopCheckMs) and waits for it; a stopped opener leaves the waiting
//    requests to whoever stopped it.
//  - While it connects it holds only the node's reopen sequence, which the
//    reopens and closes of the main and reload threads take after stopping
//    it; requests made meanwhile take the node's waiting lock, never that.
#pragma once

#include "DaemonClock.h"
#include "Thread.h"

class LinkOpenThread : public Thread {
 public:
  LinkOpenThread() = default;
  ~LinkOpenThread() override { stop(); }

  // Cuts the connect short; the opener then ends.
  void signalStop() override { stop_.raise(); }
  // Thread entry; the argument is the node. Runs on a LinkOpenThread.
  static void ThreadFunc(void* node);

 private:
  StopSignal stop_;
};
