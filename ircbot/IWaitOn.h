// A source a producer thread blocks on until it yields one item.
#pragma once

template <class T>
class IWaitOn {
 public:
  virtual ~IWaitOn() = default;
  // Fills item; blocks until one item has arrived or the source has failed.
  virtual void waitOn(T& item) = 0;
};
