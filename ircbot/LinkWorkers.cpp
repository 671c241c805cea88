#include "LinkWorkers.h"

void RecvThread::waitForItem(StringEx& item) {
  if (source_ != nullptr) {
    source_->waitOn(item);
  } else {
    signalStop();  // nothing to wait on: the producer ends instead of spinning
  }
}

void RecvThread::processItem(StringEx item) {
  if (handler_ != nullptr) handler_->processMessage(std::move(item));
}

void SendThread::processItem(StringEx item) {
  if (handler_ != nullptr) handler_->sendMsg(std::move(item));
}
