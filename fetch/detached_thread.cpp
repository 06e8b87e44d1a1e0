/*
 * Passes a body and its creator's priority to a new pthread in one heap record, which changes
 * owner only if creation succeeds.
 */
#include "fetch/detached_thread.h"

#include <pthread.h>

#include <exception>
#include <memory>

#include "fetch/thread_priority.h"

namespace qorvex {
namespace {

struct Start {
  std::function<void()> body;
  ThreadPriority priority;
};

void* RunBody(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  if (CurrentThreadPriority() != start->priority) SetCurrentThreadPriority(start->priority);
  try {
    start->body();
  } catch (...) {
    std::terminate();  // as for a std::thread whose body throws
  }
  return nullptr;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
  if (!body) return false;
  // The priority is read here, on the creating thread; RunBody could only see the new thread's
  // own.
  auto owned = std::make_unique<Start>(Start{std::move(body), CurrentThreadPriority()});
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&thread, &attributes, RunBody, owned.get()) == 0;
  pthread_attr_destroy(&attributes);
  // The thread may already have deleted the record, so this only drops the pointer; after a
  // failure, owned still frees it.
  if (started) owned.release();  // the thread owns it now
  return started;
}

}  // namespace qorvex
