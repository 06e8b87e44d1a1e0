#include "fetch/detached_thread.h"

#include <pthread.h>

#include <exception>
#include <memory>

namespace qorvex {
namespace {

void* RunBody(void* raw) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  try {
    (*body)();
  } catch (...) {
    std::terminate();  // as for a std::thread whose body throws
  }
  return nullptr;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
  if (!body) return false;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       pthread_create(&thread, &attributes, RunBody, owned.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (started) owned.release();  // the thread owns it now
  return started;
}

}  // namespace qorvex
