/*
 * Feeds one thread from a locked deque, and the destructor's flag ends the loop once that deque is
 * empty.
 */
#include "OperationQueue.h"

#include <utility>

// _thread is declared last, so the lock, the deque and the flags exist before Run uses them.
OperationQueue::OperationQueue() : _thread([this] { Run(); }) {}

OperationQueue::~OperationQueue() {
  {
    const std::lock_guard<std::mutex> hold(_lock);
    _stopping = true;
  }
  _wake.notify_all();
  _thread.join();
}

void OperationQueue::Add(std::function<void()> operation) {
  {
    const std::lock_guard<std::mutex> hold(_lock);
    _pending.push_back(std::move(operation));
  }
  _wake.notify_all();
}

bool OperationQueue::Idle() const {
  const std::lock_guard<std::mutex> hold(_lock);
  return _pending.empty() && !_running;
}

void OperationQueue::Run() {
  std::unique_lock<std::mutex> hold(_lock);
  for (;;) {
    _wake.wait(hold, [this] { return _stopping || !_pending.empty(); });
    if (_pending.empty()) {
      return;
    }
    std::function<void()> next = std::move(_pending.front());
    _pending.pop_front();
    // Set under the same hold as the pop, so Idle cannot report true between them.
    _running = true;
    hold.unlock();
    next();
    hold.lock();
    _running = false;
  }
}
