// The two workers of one link connection: RecvThread (a producer that waits
// on the endpoint for the next received message, and a worker that hands it
// to the endpoint's processMessage) and SendThread (a worker that sends every
// queued text through the endpoint's sendMsg). Neither owns the endpoint.
#pragma once

#include "IProcessMessage.h"
#include "IWaitOn.h"
#include "IWorkerThread.h"
#include "StringEx.h"

class RecvThread : public IWorkerWaitOnThread<StringEx> {
 public:
  RecvThread() = default;
  RecvThread(IWaitOn<StringEx>* source, IProcessMessage<StringEx>* handler) : source_(source), handler_(handler) {}
  ~RecvThread() override { stop(); }

  void setSource(IWaitOn<StringEx>* source) { source_ = source; }
  void setHandler(IProcessMessage<StringEx>* handler) { handler_ = handler; }

  void waitForItem(StringEx& item) override;
  void processItem(StringEx item) override;

 private:
  IWaitOn<StringEx>* source_ = nullptr;
  IProcessMessage<StringEx>* handler_ = nullptr;
};

class SendThread : public IWorkerThread<StringEx> {
 public:
  SendThread() = default;
  explicit SendThread(IProcessMessage<StringEx>* handler) : handler_(handler) {}
  ~SendThread() override { stop(); }

  void setHandler(IProcessMessage<StringEx>* handler) { handler_ = handler; }

  void processItem(StringEx item) override;

 private:
  IProcessMessage<StringEx>* handler_ = nullptr;
};
