/*
 * Runs tasks on a fixed number of threads that share one queue under one mutex. submit appends and
 * wakes one worker; workers take from the front, so tasks start in order but may finish in
 * another.
 */
#include "app/worker_pool.hpp"

#include <algorithm>

#include "engine/common/usable_cores.hpp"

namespace lumiplot {

WorkerPool::WorkerPool(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
}

WorkerPool::~WorkerPool() {
    // All are asked to stop before clear() joins the first, so that they wind down together rather
    // than one after another.
    for (auto& thread : threads_) {
        thread.request_stop();
    }
    threads_.clear();
}

void WorkerPool::submit(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void WorkerPool::work(std::stop_token stop) {
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            if (!ready_.wait(lock, stop, [this] { return !tasks_.empty(); })) {
                return;
            }
            // Taken out under the lock but run after its release, so a long task holds up neither
            // submit nor the other workers.
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A task that throws has failed on its own; the worker stays for the next one.
        try {
            task();
        } catch (...) {
        }
    }
}

unsigned worker_count_per_core() {
    return usable_cores();
}

}  // namespace lumiplot
