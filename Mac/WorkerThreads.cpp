/*
 * Runs each piece of work on its own thread and joins the threads later, outside the lock, because
 * a worker needs the lock to mark itself finished.
 */
#include "WorkerThreads.h"

#include <utility>

WorkerThreads::~WorkerThreads() {
  std::list<Worker> workers;
  {
    const std::lock_guard<std::mutex> hold(_lock);
    workers.swap(_workers);
  }
  for (Worker& worker : workers) {
    worker.thread.join();
  }
}

void WorkerThreads::Start(std::function<void()> work, std::function<void()> ended) {
  const std::lock_guard<std::mutex> hold(_lock);
  // List elements stay in place through swap and splice, so the thread's reference to its worker
  // holds until the join.
  Worker& worker = _workers.emplace_back();
  worker.thread = std::thread([this, &worker, work = std::move(work), ended = std::move(ended)] {
    work();
    {
      const std::lock_guard<std::mutex> mark(_lock);
      worker.finished = true;
    }
    // The worker already counts as finished here, so AnyRunning may be false during this call.
    ended();
  });
}

void WorkerThreads::JoinFinished() {
  std::list<Worker> finished;
  {
    const std::lock_guard<std::mutex> hold(_lock);
    for (auto it = _workers.begin(); it != _workers.end();) {
      auto next = std::next(it);
      if (it->finished) {
        finished.splice(finished.end(), _workers, it);
      }
      it = next;
    }
  }
  for (Worker& worker : finished) {
    worker.thread.join();
  }
}

bool WorkerThreads::AnyRunning() const {
  const std::lock_guard<std::mutex> hold(_lock);
  for (const Worker& worker : _workers) {
    if (!worker.finished) {
      return true;
    }
  }
  return false;
}
