#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs operations one after another, in the order they were added, on a
// thread of its own; each starts when the one before has finished.
class OperationQueue {
public:
  OperationQueue();
  // Runs what is queued to its end first.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void Add(std::function<void()> operation);
  // Nothing runs and nothing waits.
  bool Idle() const;

private:
  void Run();

  mutable std::mutex _lock;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _pending;
  bool _running = false;
  bool _stopping = false;
  std::thread _thread;
};
