#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <vector>

// A pool of worker threads for CPU-heavy jobs: a short-lived one for one batch, or the
// process's shared one. Jobs start in enqueue order; the destructor runs every queued job first.
class ThreadPool
{
public:
    explicit ThreadPool(size_t threads)
    {
        workers.reserve(threads);
        for (size_t i = 0; i < threads; ++i)
            workers.emplace_back([this] { workerLoop(); });
    }

    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    ~ThreadPool()
    {
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            stop = true;
        }
        condition.notify_all();
        for (std::thread &worker : workers)
            worker.join();
    }

    // Arguments are copied; pass std::ref where a job must write into the caller's variable.
    template<class F, class... Args>
    auto enqueue(F &&f, Args &&...args) -> std::future<std::invoke_result_t<F, Args...>>
    {
        using ReturnType = std::invoke_result_t<F, Args...>;

        auto task = std::make_shared<std::packaged_task<ReturnType()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        std::future<ReturnType> result = task->get_future();
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (stop)
                throw std::runtime_error("enqueue on stopped ThreadPool");
            tasks.emplace([task] { (*task)(); });
        }
        condition.notify_one();
        return result;
    }

    // The worker count the client uses: hardware threads minus one, at least one.
    static size_t defaultWorkerCount(unsigned hardwareThreads = std::thread::hardware_concurrency())
    {
        return hardwareThreads > 1 ? hardwareThreads - 1 : 1;
    }

    // The process's pool of defaultWorkerCount() threads, started at first use and kept:
    // starting threads (and each thread's first use of OpenSSL) for every batch costs more
    // than a small batch takes.
    static ThreadPool &shared()
    {
        // Never deleted: its threads wait idle until the process ends.
        static ThreadPool *pool = new ThreadPool(defaultWorkerCount());
        return *pool;
    }

    size_t size() const { return workers.size(); }

    // How many of workers threads should help the caller with jobs jobs: none until each
    // thread would get minJobsPerWorker of them, since a helper woken on a busy machine may
    // start a scheduler slice late and the batch waits for the job it took; then all but one.
    static size_t helpersFor(size_t jobs, size_t minJobsPerWorker, size_t workers = defaultWorkerCount())
    {
        if (workers < 2 || jobs < workers * minJobsPerWorker)
            return 0;
        return workers - 1;
    }

    // Runs job(i) for every i below count, on the calling thread and on up to helpers of
    // this pool's threads, and returns once every job has run. The caller works through
    // the batch itself, so it never takes longer than running it alone plus the hand-off,
    // however late busy helpers start. job must not throw.
    template<class Job>
    void runBatch(size_t count, size_t helpers, const Job &job)
    {
        struct Batch
        {
            explicit Batch(size_t total) : count(total) {}
            const size_t count;
            std::atomic<size_t> next{0};
            std::atomic<size_t> finished{0};
            std::mutex mutex;
            std::condition_variable allDone;
            std::function<void(size_t)> job;
        };
        const auto batch = std::make_shared<Batch>(count);
        batch->job = job;
        // Shared by the helpers: one that starts after the batch is done finds nothing left.
        const auto work = [batch] {
            for (size_t i; (i = batch->next.fetch_add(1)) < batch->count;) {
                batch->job(i);
                if (batch->finished.fetch_add(1) + 1 == batch->count) {
                    std::lock_guard<std::mutex> lock(batch->mutex);
                    batch->allDone.notify_all();
                }
            }
        };
        helpers = std::min({helpers, workers.size(), count > 0 ? count - 1 : 0});
        for (size_t i = 0; i < helpers; ++i)
            enqueue(work);
        work();
        std::unique_lock<std::mutex> lock(batch->mutex);
        batch->allDone.wait(lock, [&batch] { return batch->finished.load() == batch->count; });
    }

private:
    void workerLoop()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(queueMutex);
                condition.wait(lock, [this] { return stop || !tasks.empty(); });
                if (stop && tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop();
            }
            task();
        }
    }

    std::vector<std::thread> workers;
    std::queue<std::function<void()>> tasks;
    std::mutex queueMutex;
    std::condition_variable condition;
    bool stop = false;
};
