#include "sondrel/frame/kept_thread.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "sondrel/frame/started_thread.h"

namespace sondrel {

namespace detail {

// One job's end, which its KeptThread waits for.
struct KeptJob {
  std::mutex lock;
  std::condition_variable ended_changed;
  bool ended = false;
};

}  // namespace detail

namespace {

using detail::KeptJob;

// A thread's mailbox: the job it is to run next.
struct Mailbox {
  std::mutex lock;
  std::condition_variable arrived;
  std::function<void()> body;
  std::shared_ptr<KeptJob> job;
};

// More idle threads than this end with their job, so that a burst of jobs leaves only so
// many behind. Idle threads cost the process's end nothing measurable (twenty asleep at exit:
// 0.33-0.44 ms against 0.33-0.36 with none), and a design's writing runs a dozen jobs at once.
constexpr std::size_t most_idle = most_idle_kept_threads;

class KeptThreads {
 public:
  // Never destroyed: the idle threads wait for work until the process ends (every job has
  // been waited for by then). A child made by fork() has none of its parent's threads: it
  // starts with no idle ones.
  static KeptThreads& shared() {
    static KeptThreads* const threads = [] {
      auto* made = new KeptThreads;
      made->idle_.reserve(most_idle);  // a thread that becomes idle never allocates
      (void)pthread_atfork([] { shared().lock_.lock(); }, [] { shared().lock_.unlock(); },
                           [] {
                             shared().idle_.clear();  // their mailboxes are left: nobody serves them
                             shared().readying_ = 0;
                             shared().lock_.unlock();
                           });
      return made;
    }();
    return *threads;
  }

  // Readies idle threads up to `count` (see keep_threads_ready). Their mailboxes are made
  // here, so that a readied thread allocates nothing before its first job: that job's first
  // allocation chooses the thread's heap, and a process that limits its heaps before a
  // burst of jobs (the files' writing does) keeps the limit for the readied threads too,
  // where heaps chosen at their start would each hold the memory of the jobs they run.
  void ready(int count) noexcept {
    const std::size_t wanted = count > 0 ? std::min(static_cast<std::size_t>(count), most_idle) : 0;
    std::size_t starts;
    {
      std::lock_guard<std::mutex> hold(lock_);
      starts = wanted > idle_.size() + readying_ ? wanted - idle_.size() - readying_ : 0;
      readying_ += starts;
    }
    if (starts == 0) return;
    try {
      auto boxes = std::make_shared<std::vector<std::unique_ptr<Mailbox>>>();
      for (std::size_t k = 0; k < starts; ++k) boxes->push_back(std::make_unique<Mailbox>());
      StartedThread([this, boxes] {
        for (std::size_t k = 1; k < boxes->size(); ++k) start_idle(std::move((*boxes)[k]));
        serve_from_idle((*boxes)[0].release());  // this thread's own
      }).detach();
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock_);
      readying_ -= starts;
    }
  }

  std::size_t idle() noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return idle_.size();
  }

  std::shared_ptr<KeptJob> run(std::function<void()> body) {
    auto job = std::make_shared<KeptJob>();
    Mailbox* idle = take_idle();
    if (idle) {
      {
        std::lock_guard<std::mutex> hold(idle->lock);
        idle->body = std::move(body);
        idle->job = job;
      }
      idle->arrived.notify_one();
      return job;
    }
    auto mailbox = std::make_unique<Mailbox>();
    mailbox->body = std::move(body);
    mailbox->job = job;
    Mailbox* const handed = mailbox.get();
    StartedThread([this, handed] { serve(*handed); }).detach();  // throws when no thread can be made
    (void)mailbox.release();                                     // the thread owns it now
    return job;
  }

 private:
  Mailbox* take_idle() {
    std::lock_guard<std::mutex> hold(lock_);
    if (idle_.empty()) return nullptr;
    Mailbox* m = idle_.back();
    idle_.pop_back();
    return m;
  }

  // One readied thread more, started from a readied one; none when no thread can be made.
  void start_idle(std::unique_ptr<Mailbox> mailbox) noexcept {
    try {
      Mailbox* const handed = mailbox.get();
      StartedThread([this, handed] { serve_from_idle(handed); }).detach();
      (void)mailbox.release();  // the thread owns it now
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock_);
      --readying_;
    }
  }

  // A readied thread: idle from its start, with the mailbox made for it (room for it among
  // the idle ones is reserved: this thread allocates nothing here).
  void serve_from_idle(Mailbox* mailbox) {
    bool kept;
    {
      std::lock_guard<std::mutex> hold(lock_);
      --readying_;
      kept = idle_.size() < most_idle;  // jobs that ended meanwhile may have left enough idle
      if (kept) idle_.push_back(mailbox);
    }
    if (!kept) {
      delete mailbox;
      return;
    }
    serve(*mailbox);
  }

  // Runs the jobs that arrive in `mailbox` (the first one may be there already); ends (and
  // frees the mailbox) when enough other threads are idle after a job.
  void serve(Mailbox& mailbox) {
    std::unique_lock<std::mutex> wait(mailbox.lock);
    for (;;) {
      mailbox.arrived.wait(wait, [&] { return mailbox.job != nullptr; });
      std::function<void()> body = std::move(mailbox.body);
      std::shared_ptr<KeptJob> job = std::move(mailbox.job);
      mailbox.body = nullptr;
      mailbox.job = nullptr;
      wait.unlock();
      body();
      body = nullptr;  // what the job holds goes before it counts as ended
      bool kept;
      {
        // Idle again before the job's end is told, so that a caller that starts its next
        // job at once finds this thread.
        std::lock_guard<std::mutex> hold(lock_);
        kept = idle_.size() < most_idle;
        if (kept) idle_.push_back(&mailbox);
      }
      {
        std::lock_guard<std::mutex> hold(job->lock);
        job->ended = true;
      }
      job->ended_changed.notify_all();
      job = nullptr;
      if (!kept) {
        delete &mailbox;
        return;
      }
      wait.lock();
    }
  }

  std::mutex lock_;
  std::vector<Mailbox*> idle_;
  std::size_t readying_ = 0;  // threads started to be idle that are not yet
};

}  // namespace

KeptThread::KeptThread(std::function<void()> job) : job_(KeptThreads::shared().run(std::move(job))) {}

KeptThread& KeptThread::operator=(KeptThread&& other) noexcept {
  if (this != &other) {
    if (job_) join();
    job_ = std::move(other.job_);
  }
  return *this;
}

KeptThread::~KeptThread() {
  if (job_) join();
}

void keep_threads_ready(int count) noexcept { KeptThreads::shared().ready(count); }

std::size_t detail::idle_kept_threads() noexcept { return KeptThreads::shared().idle(); }

void KeptThread::join() {
  if (!job_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "thread join");
  {
    std::unique_lock<std::mutex> wait(job_->lock);
    job_->ended_changed.wait(wait, [&] { return job_->ended; });
  }
  job_ = nullptr;
}

}  // namespace sondrel
