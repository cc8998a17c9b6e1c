#include "parallel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "run_limits.h"

namespace pemra {

namespace {

size_t thread_limit = max_parallel_threads;

constexpr size_t helper_stack_bytes = 256u << 10;

size_t count_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Counted once: the answer does not change while the program runs.
size_t usable_processors() {
  static const size_t n = count_processors();
  return n;
}

// Threads that wait for a job, take its pieces one at a time along with the caller, and wait
// again. Made by the first job that can use them and kept to the program's end: the pool is
// never destroyed, since its threads still wait on it while the program exits.
class pool {
 public:
  // Starts the first helper, which starts the next before it serves, and so on: the caller
  // waits for one thread's start, not for all of them.
  explicit pool(size_t helpers) { start(helpers); }

  void run(size_t pieces, const std::function<void(size_t)>& piece) {
    // One job at a time: a caller that finds the pool busy does its pieces itself.
    const std::unique_lock<std::mutex> turn(job_mutex_, std::try_to_lock);
    if (!turn.owns_lock()) {
      for (size_t k = 0; k < pieces; ++k) piece(k);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      piece_ = &piece;
      pieces_ = pieces;
      next_.store(0);
      left_ = pieces;
      error_ = nullptr;
      generation_.fetch_add(1);
    }
    wake_.notify_all();
    take_pieces(piece, pieces);
    std::unique_lock<std::mutex> lock(mutex_);
    // Done when every piece has ended and no helper still holds this job's function.
    done_.wait(lock, [this] { return left_ == 0 && busy_ == 0; });
    piece_ = nullptr;
    pieces_ = 0;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void take_pieces(const std::function<void(size_t)>& piece, size_t pieces) {
    for (size_t k; (k = next_.fetch_add(1)) < pieces;) {
      std::exception_ptr failed;
      try {
        piece(k);
      } catch (...) {
        failed = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failed && !error_) error_ = failed;
      if (--left_ == 0) done_.notify_all();
    }
  }

  struct start_info {
    pool* owner;
    size_t left;  // helpers still to start, this one's included
  };

  void start(size_t helpers) {
    if (helpers == 0) return;
    // The helpers take no signals: the program's handlers run on the main thread, which blocks
    // them while it changes what they read. A new thread starts with its creator's mask. The
    // pieces need little stack.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, helper_stack_bytes);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // What the system refuses (memory, a thread) means fewer helpers; the callers do the rest.
    auto* info = new (std::nothrow) start_info{this, helpers};
    if (info && ::pthread_create(&thread, &attr, &pool::helper_main, info) != 0) delete info;
    ::pthread_attr_destroy(&attr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  static void* helper_main(void* arg) {
    const start_info info = *static_cast<start_info*>(arg);
    delete static_cast<start_info*>(arg);
    info.owner->start(info.left - 1);
    info.owner->serve();
    return nullptr;
  }

  void serve() {
    uint64_t seen = 0;
    for (;;) {
      // A job usually follows the last one closely (the passes of one reduction, the next
      // image's): a short spin saves the sleep and the wake-up, which take some 50 us.
      const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (generation_.load() == seen && std::chrono::steady_clock::now() < spin_until)
        std::this_thread::yield();
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return generation_.load() != seen; });
      seen = generation_.load();
      if (piece_ == nullptr) continue;
      const std::function<void(size_t)>& piece = *piece_;
      const size_t pieces = pieces_;
      ++busy_;
      lock.unlock();
      take_pieces(piece, pieces);
      lock.lock();
      if (--busy_ == 0 && left_ == 0) done_.notify_all();
    }
  }

  std::mutex job_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::atomic<uint64_t> generation_{0};
  // The job, set under the mutex.
  const std::function<void(size_t)>* piece_ = nullptr;
  size_t pieces_ = 0;
  std::atomic<size_t> next_{0};  // the next piece to take
  size_t left_ = 0;              // pieces not yet ended
  size_t busy_ = 0;              // helpers working on the job
  std::exception_ptr error_;
};

pool* shared_pool = nullptr;
std::once_flag pool_made;

}  // namespace

size_t parallel_threads() { return std::min(thread_limit, usable_processors()); }

void set_parallel_limit(size_t limit) {
  thread_limit = std::clamp<size_t>(limit, 1, max_parallel_threads);
}

void parallel_for(size_t pieces, const std::function<void(size_t)>& piece) {
  const size_t threads = parallel_threads();
  if (pieces <= 1 || threads <= 1) {
    for (size_t k = 0; k < pieces; ++k) piece(k);
    return;
  }
  // As many helpers as the limit allows on this machine when the pool is made; a later, lower
  // limit only means fewer pieces per job.
  std::call_once(pool_made, [] {
    shared_pool = new pool(std::min(max_parallel_threads, usable_processors()) - 1);
  });
  shared_pool->run(pieces, piece);
}

}  // namespace pemra
