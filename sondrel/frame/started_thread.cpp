/*
 * Starts a thread off the processor its creator is running on, then gives it back the creator's
 * full processor set. The constructor hands run_started a heap block with the task and that set,
 * and the new thread frees it. joinable_ tells the other methods whether a thread still has to be
 * waited for.
 */
#include "sondrel/frame/started_thread.h"

#include <sched.h>

#include <memory>
#include <system_error>

namespace sondrel {

namespace {

struct Start {
  std::function<void()> body;
  cpu_set_t allowed;  // the creator's processors
  bool restore;       // whether the new thread was kept off one of them
};

extern "C" void* run_started(void* arg) noexcept {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Comes before the body, so that the task itself runs without the starting restriction.
  if (start->restore) (void)pthread_setaffinity_np(pthread_self(), sizeof start->allowed, &start->allowed);
  start->body();  // an exception ends the process (noexcept)
  return nullptr;
}

}  // namespace

StartedThread::StartedThread(std::function<void()> body) {
  auto start = std::make_unique<Start>();
  start->body = std::move(body);
  start->restore = false;
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) throw std::system_error(e, std::generic_category(), "thread attributes");
  struct Destroy {
    pthread_attr_t& a;
    ~Destroy() { pthread_attr_destroy(&a); }
  } destroy{attr};
  // Off the creator's processor, when the creator may use another one.
  const int here = sched_getcpu();
  // The affinity call fills start->allowed before the two set tests read it. With processors {0,
  // 1, 2} and the creator on 1, the thread starts on {0, 2}.
  if (here >= 0 && pthread_getaffinity_np(pthread_self(), sizeof start->allowed, &start->allowed) == 0 &&
      CPU_ISSET(here, &start->allowed) && CPU_COUNT(&start->allowed) > 1) {
    cpu_set_t elsewhere = start->allowed;
    CPU_CLR(here, &elsewhere);
    start->restore = pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere) == 0;
  }
  // The block must be complete by now, since the thread may read it at once; if creation fails,
  // the unique_ptr still frees it.
  if (int e = pthread_create(&id_, &attr, run_started, start.get()))
    throw std::system_error(e, std::generic_category(), "thread");
  (void)start.release();  // the thread owns it now
  joinable_ = true;
}

StartedThread& StartedThread::operator=(StartedThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) (void)pthread_join(id_, nullptr);
    id_ = other.id_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

StartedThread::~StartedThread() {
  if (joinable_) (void)pthread_join(id_, nullptr);
}

void StartedThread::join() {
  if (!joinable_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "thread join");
  // Cleared before the wait, so the destructor does not join again after a failure.
  joinable_ = false;
  if (int e = pthread_join(id_, nullptr)) throw std::system_error(e, std::generic_category(), "thread join");
}

void StartedThread::detach() {
  if (!joinable_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "thread detach");
  joinable_ = false;
  (void)pthread_detach(id_);
}

}  // namespace sondrel
