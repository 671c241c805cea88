/*
 * Opens the node's link on this thread; its stop signal cuts the connect short.
 */
#include "LinkOpenThread.h"

#include "Relay.h"

void LinkOpenThread::ThreadFunc(void* node) {
  auto* self = static_cast<LinkOpenThread*>(Thread::current());
  if (self == nullptr || node == nullptr) return;
  static_cast<RelayNode*>(node)->openForWaiting(self->stop_);
}
