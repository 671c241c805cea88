// The handler of a link endpoint's workers: received messages go to
// processMessage, queued messages leave through sendMsg.
#pragma once

template <class T>
class IProcessMessage {
 public:
  virtual ~IProcessMessage() = default;
  virtual void processMessage(T message) = 0;
  virtual int sendMsg(T message) = 0;
};
