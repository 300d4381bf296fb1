#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

// The controller's working threads: each started per request and ending by
// itself. They are kept so that the program never destroys what a running
// thread still uses: finished ones are joined as they report, and the owner
// asks whether any still runs before it lets the program end.
class WorkerThreads {
public:
  WorkerThreads() = default;
  // Joins every thread; by then none may still wait for the caller.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `work` on a new thread, then `ended` on that thread as its last act.
  void Start(std::function<void()> work, std::function<void()> ended);
  // Joins the threads that have finished.
  void JoinFinished();
  bool AnyRunning() const;

private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  mutable std::mutex _lock;
  std::list<Worker> _workers;
};
