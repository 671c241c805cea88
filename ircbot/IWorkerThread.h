// Worker threads with a queue.
//
// IWorkerThread<T>: a first-in first-out queue and one worker thread that
// hands every queued item, in arrival order and exactly once, to
// processItem. IWorkerWaitOnThread<T>: the same, plus a producer thread that
// blocks in waitForItem until its source yields an item and queues it.
//
// The queue and the stop flag are touched only under the worker's own mutex;
// processItem and waitForItem run without it. A stop ends the worker as soon
// as its queue is empty (a drain in progress is finished first) and cuts
// short any pause() a processItem takes; items still queued are dropped.
// A producer blocked in waitForItem is not interrupted by the stop: the owner
// makes its source return first (the link endpoint shuts its socket down).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "Thread.h"

// The queue, stop flag and worker loop both worker kinds share.
template <class T>
class WorkerQueue {
 public:
  void add(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(item));
    }
    condition_.notify_one();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    condition_.notify_all();
  }

  bool stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

  // Waits for items or the stop; processes every item while any is queued
  // (also those added meanwhile), then waits again. Returns on the stop.
  template <class Process>
  void run(Process process) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      while (!queue_.empty()) {
        T item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        process(std::move(item));
        lock.lock();
      }
    }
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<T> queue_;
  bool stop_ = false;
};

template <class T>
class IWorkerThread : public Thread {
 public:
  IWorkerThread() = default;

  // Sets the stop flag, wakes the worker and ends its pauses.
  void signalStop() override {
    queue_.stop();
    interruptPauses();
  }
  virtual void processItem(T item) = 0;

  // Appends a copy of the item and wakes the worker.
  void addItem(T item) { queue_.add(std::move(item)); }
  std::size_t queued() const { return queue_.size(); }

  // Thread entry; the argument is the worker.
  static void ThreadFunc(void* argument) {
    auto* self = static_cast<IWorkerThread<T>*>(argument);
    self->queue_.run([self](T item) { self->processItem(std::move(item)); });
  }

  // Starts the worker thread.
  bool startWorker() { return start(&IWorkerThread<T>::ThreadFunc, this); }

 protected:
  bool stopRequested() const { return queue_.stopRequested(); }

 private:
  WorkerQueue<T> queue_;
};

template <class T>
class IWorkerWaitOnThread : public Thread {
 public:
  IWorkerWaitOnThread() = default;

  void signalStop() override {
    queue_.stop();
    interruptPauses();
  }
  // Fills the item; blocks until the source yields one or gives up.
  virtual void waitForItem(T& item) = 0;
  virtual void processItem(T item) = 0;

  void addItem(T item) { queue_.add(std::move(item)); }
  std::size_t queued() const { return queue_.size(); }

  static void ThreadFuncWorker(void* argument) {
    auto* self = static_cast<IWorkerWaitOnThread<T>*>(argument);
    self->queue_.run([self](T item) { self->processItem(std::move(item)); });
  }

  static void ThreadFuncProducer(void* argument) {
    auto* self = static_cast<IWorkerWaitOnThread<T>*>(argument);
    for (;;) {
      T item{};
      self->waitForItem(item);
      if (self->queue_.stopRequested()) return;  // the item is dropped
      self->addItem(std::move(item));
    }
  }

  // Starts the worker and then the producer thread.
  bool startWorkers() {
    return start(&IWorkerWaitOnThread<T>::ThreadFuncProducer, this, &IWorkerWaitOnThread<T>::ThreadFuncWorker, this);
  }

 protected:
  bool stopRequested() const { return queue_.stopRequested(); }

 private:
  WorkerQueue<T> queue_;
};
