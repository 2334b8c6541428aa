#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumiplot {

// A fixed set of threads running submitted tasks in order of submission. Tasks are detached:
// nothing waits for one and the pool cancels none (a task that can be stopped carries its own
// stop token). Tasks still queued when the pool is destroyed are dropped unrun.
class WorkerPool {
  public:
    using Task = std::move_only_function<void()>;

    explicit WorkerPool(unsigned workers);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    void submit(Task task);

  private:
    void work(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Task> tasks_;
    std::vector<std::jthread> threads_;  // last: stopped and joined before the queue goes
};

// One worker per processor core, at least one.
unsigned worker_count_per_core();

}  // namespace lumiplot
