#include "fetch/transfer_loop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fetch/detached_thread.h"
#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

// How often the loop looks at the cancel flags of the transfers it runs, at the latest.
constexpr long kCancelCheckMs = 200;

// Where a fetch waits for its transfer. Taken from a pool and given back when the transfer is
// gone, rather than made anew for each fetch: under the POSIX thread layer of a Windows build a
// new mutex and condition variable cost system calls to set up and tear down, and each one's
// first wait is set up under a single process-wide spin lock, so a pair per fetch made 50
// fetching threads spin on that lock for most of their time.
struct Waiter {
  std::mutex mutex;
  std::condition_variable ended;
};

// Waiters kept for reuse, at most; beyond it they are freed (more than any run has under way).
constexpr size_t kKeptWaiters = 256;

class WaiterPool {
 public:
  std::shared_ptr<Waiter> Take() {
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        waiter = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!waiter) waiter = std::make_unique<Waiter>();
    return std::shared_ptr<Waiter>(waiter.release(), [this](Waiter* given) { GiveBack(given); });
  }

 private:
  void GiveBack(Waiter* given) {
    std::unique_ptr<Waiter> waiter(given);
    std::lock_guard lock(mutex_);
    if (free_.size() < kKeptWaiters) free_.push_back(std::move(waiter));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Waiter>> free_;
};

// Never destroyed, like the loop's state: a transfer may end while the process exits.
WaiterPool& Waiters() {
  static auto* pool = new WaiterPool;
  return *pool;
}

// One transfer while the loop holds it. The caller and the loop share it; who owns the easy
// handle is decided under the waiter's mutex: the loop until done, then the caller, unless the
// caller gave up first (abandoned), in which case the loop frees the handle itself.
struct Held {
  CURL* easy = nullptr;
  std::shared_ptr<const void> keepAlive;
  const std::atomic<bool>* cancel = nullptr;
  uint64_t epoch = 0;
  std::shared_ptr<Waiter> waiter;  // this transfer's own
  bool done = false;               // guarded by waiter->mutex
  bool abandoned = false;          // guarded by waiter->mutex
  LoopEnd end;                     // written by the loop before done is set
  // Loop thread only.
  bool reused = false;
  bool rejected = false;
};

// One socket of libcurl's, from its opening to its close. libcurl says which connection it offers
// a transfer only by its address pair, so the pair is learnt from the socket when first needed.
struct Connection {
  int localPort = -1;  // -1 until known
  int remotePort = -1;
  const Held* user = nullptr;  // the transfer on it, if any
  bool resting = false;        // ready for a later transfer
  bool distrusted = false;     // never to be used again
  Clock::time_point since;     // when it began to rest
};

// Everything the loop shares with the threads that use it. Never destroyed, so a transfer that
// ends while the process exits still finds it.
struct LoopState {
  std::mutex mutex;
  std::condition_variable changed;              // the loop ended, or a close was done
  std::deque<std::shared_ptr<Held>> incoming;   // guarded by mutex
  std::map<curl_socket_t, Connection> sockets;  // guarded by mutex
  int resting = 0;                              // connections at rest; guarded by mutex
  CURLM* multi = nullptr;                       // guarded by mutex; for waking the loop
  bool running = false;                         // guarded by mutex
  int threads = 0;                              // loop threads not yet ended; guarded
  uint64_t closeAsked = 0;                      // guarded by mutex
  uint64_t closeDone = 0;                       // guarded by mutex
  Clock::duration idleLimit = kMaxIdleAge;      // guarded by mutex
  std::atomic<int> held{0};                     // transfers handed over and not yet let go
  std::atomic<uint64_t> epoch{0};               // raised by CancelAllTransfers
  std::atomic<int> waking{0};                   // wakes of multi begun under mutex, not yet done
};

LoopState& State() {
  static LoopState* const state = new LoopState;
  return *state;
}

// Called with the state's mutex held.
void StopResting(LoopState& state, Connection& connection, bool distrust) {
  if (connection.resting) --state.resting;
  connection.resting = false;
  connection.distrusted = connection.distrusted || distrust;
}

// The open socket whose address pair is the one given; the end of the map when none is.
std::map<curl_socket_t, Connection>::iterator FindConnection(LoopState& state, int localPort,
                                                             int remotePort) {
  for (auto it = state.sockets.begin(); it != state.sockets.end(); ++it) {
    Connection& c = it->second;
    if (c.localPort < 0) SocketPorts(it->first, &c.localPort, &c.remotePort);
    if (c.localPort == localPort && c.remotePort == remotePort) return it;
  }
  return state.sockets.end();
}

// Called by libcurl on the loop thread once a transfer has its connection, before the request
// goes out. A fresh connection is always fine; a kept-alive one only if it rested with us after a
// reply that ended exactly and nothing arrived on it since (stray bytes, a late reply, the
// server's close would otherwise be read as the answer to this request).
int OnPrerequest(void* user, char*, char*, int primaryPort, int localPort) {
  auto* held = static_cast<Held*>(user);
  long connects = 0;
  curl_easy_getinfo(held->easy, CURLINFO_NUM_CONNECTS, &connects);
  held->reused = connects == 0;
  LoopState& state = State();
  std::lock_guard lock(state.mutex);
  const auto it = FindConnection(state, localPort, primaryPort);
  if (it == state.sockets.end()) {
    if (!held->reused) return CURL_PREREQFUNC_OK;
    held->rejected = true;  // not a connection we know: the abort closes it
    return CURL_PREREQFUNC_ABORT;
  }
  Connection& connection = it->second;
  if (held->reused && (connection.distrusted || !Silent(it->first))) {
    StopResting(state, connection, true);
    held->rejected = true;
    return CURL_PREREQFUNC_ABORT;
  }
  StopResting(state, connection, false);
  connection.user = held;
  return CURL_PREREQFUNC_OK;
}

int OnSocketOpened(void*, curl_socket_t socket, curlsocktype) {
  LoopState& state = State();
  std::lock_guard lock(state.mutex);
  state.sockets[socket] = Connection{};
  return CURL_SOCKOPT_OK;
}

// libcurl closes its sockets through this, so a closed connection is forgotten before its
// socket number can be given to another.
int OnCloseSocket(void*, curl_socket_t socket) {
  {
    LoopState& state = State();
    std::lock_guard lock(state.mutex);
    const auto it = state.sockets.find(socket);
    if (it != state.sockets.end()) {
      StopResting(state, it->second, true);
      state.sockets.erase(it);
    }
  }
  return CloseSocket(socket);
}

void Release(const std::shared_ptr<Held>& held, LoopEnd end) {
  bool abandoned = false;
  {
    std::lock_guard lock(held->waiter->mutex);
    abandoned = held->abandoned;
    if (!abandoned) {
      held->end = end;
      held->done = true;
    }
  }
  if (abandoned) {
    curl_easy_cleanup(held->easy);
    held->keepAlive.reset();
  } else {
    held->waiter->ended.notify_all();
  }
  State().held.fetch_sub(1);
}

bool Abandoned(Held& held) {
  std::lock_guard lock(held.waiter->mutex);
  return held.abandoned;
}

// A transfer that libcurl finished: what the caller needs to know, and its connection put to
// rest when its reply ended exactly.
void Finish(CURLM* multi, const std::shared_ptr<Held>& held, CURLcode code) {
  LoopEnd end;
  end.code = code;
  end.reused = held->reused;
  end.rejectedConnection = held->rejected;
  CURL* easy = held->easy;
  // The connection may serve another request only if this reply ended exactly where its
  // framing said: libcurl still holds it open, and the length announced is the length read.
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_off_t announced = -1;
  curl_off_t received = 0;
  if (code == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  }
  const bool exact = announced < 0 || announced == received;
  const bool abandoned = Abandoned(*held);
  {
    LoopState& state = State();
    std::lock_guard lock(state.mutex);
    for (auto& [fd, connection] : state.sockets) {
      if (connection.user != held.get()) continue;
      // A later transfer may have taken the connection already, within the same step of
      // libcurl's; then it is no longer this transfer's to judge.
      connection.user = nullptr;
      if (fd == socket && exact && !abandoned) {
        connection.resting = true;
        connection.since = Clock::now();
        ++state.resting;
      } else {
        StopResting(state, connection, true);
      }
    }
  }
  curl_multi_remove_handle(multi, easy);
  Release(held, end);
}

// Ends a transfer before libcurl did: its caller gave up, cancelled, or every transfer was
// stopped. Removing it midway closes its connection.
void Drop(CURLM* multi, const std::shared_ptr<Held>& held, bool added, bool stopped) {
  if (added) curl_multi_remove_handle(multi, held->easy);
  LoopEnd end;
  end.code = CURLE_ABORTED_BY_CALLBACK;
  end.stopped = stopped;
  Release(held, end);
}

bool Add(CURLM* multi, const std::shared_ptr<Held>& held) {
  CURL* easy = held->easy;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, held.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnPrerequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, held.get());
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, OnSocketOpened);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  return curl_multi_add_handle(multi, easy) == CURLM_OK;
}

void LoopMain() {
  LoopState& state = State();
  CURLM* multi = curl_multi_init();
  if (multi != nullptr) {
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxIdleHandles));
  }
  {
    std::lock_guard lock(state.mutex);
    state.multi = multi;
  }
  std::vector<std::shared_ptr<Held>> active;
  for (;;) {
    std::deque<std::shared_ptr<Held>> fresh;
    uint64_t closeAsked = 0;
    bool closeWanted = false;
    Clock::duration idleLimit;
    {
      std::lock_guard lock(state.mutex);
      fresh.swap(state.incoming);
      closeAsked = state.closeAsked;
      closeWanted = state.closeAsked != state.closeDone;
      idleLimit = state.idleLimit;
    }
    const uint64_t epoch = state.epoch.load();
    for (const std::shared_ptr<Held>& held : fresh) {
      if (multi == nullptr || held->epoch != epoch || Abandoned(*held) || !Add(multi, held)) {
        Drop(multi, held, false, held->epoch != epoch);
        continue;
      }
      active.push_back(held);
    }
    // Transfers whose caller gave up or cancelled, and every transfer when all were stopped.
    std::erase_if(active, [&](const std::shared_ptr<Held>& held) {
      const bool stopped = held->epoch != epoch;
      if (!stopped && !(held->cancel != nullptr && held->cancel->load()) && !Abandoned(*held))
        return false;
      Drop(multi, held, true, stopped);
      return true;
    });
    if (!active.empty()) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Held* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        const CURLcode code = message->data.result;
        const auto it = std::find_if(active.begin(), active.end(),
                                     [raw](const auto& held) { return held.get() == raw; });
        if (it == active.end()) continue;
        const std::shared_ptr<Held> held = *it;
        active.erase(it);
        Finish(multi, held, code);
      }
    }

    // Connections that rested too long are no longer offered; libcurl closes them when they
    // come up (they are past its age limit too), and all that remain when the loop ends.
    Clock::time_point nextExpiry = Clock::time_point::max();
    bool exiting = false;
    {
      std::lock_guard lock(state.mutex);
      const Clock::time_point now = Clock::now();
      for (auto& [fd, connection] : state.sockets) {
        if (!connection.resting) continue;
        if (closeWanted || now - connection.since >= idleLimit) {
          StopResting(state, connection, true);
        } else {
          nextExpiry = std::min(nextExpiry, connection.since + idleLimit);
        }
      }
      if (closeWanted && !active.empty()) {
        state.closeDone = closeAsked;
        state.changed.notify_all();
      }
      if (active.empty() && state.incoming.empty() && state.resting == 0) {
        state.running = false;
        state.multi = nullptr;
        exiting = true;
      }
    }
    if (exiting) break;

    long waitMs = kCancelCheckMs;
    if (active.empty()) {
      waitMs = 60000;
    } else {
      long curlMs = -1;
      curl_multi_timeout(multi, &curlMs);
      if (curlMs >= 0) waitMs = std::min(waitMs, curlMs);
    }
    if (nextExpiry != Clock::time_point::max()) {
      const auto untilExpiry =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextExpiry - Clock::now()).count();
      waitMs = std::clamp<long>(static_cast<long>(untilExpiry) + 1, 0, waitMs);
    }
    if (waitMs > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
  // Closes every connection still open: the ones at rest and any libcurl kept that we did not
  // trust again. A thread may still be waking the handle; no new one can, as it is gone from
  // the state.
  while (state.waking.load() > 0)
    std::this_thread::yield();
  if (multi != nullptr) curl_multi_cleanup(multi);
  ReturnFreedMemory();
  std::lock_guard lock(state.mutex);
  --state.threads;
  state.closeDone = state.closeAsked;
  state.changed.notify_all();
}

// A wake of the loop, armed with the state's mutex held and fired once it is let go: the woken
// loop takes that mutex at once, and finding it still held it would sleep again straight away,
// one more hand-over between threads (a harvest saw it on about a third of its requests). The
// loop keeps its multi handle until every armed wake has been fired.
class LoopWake {
 public:
  LoopWake() = default;
  LoopWake(const LoopWake&) = delete;
  LoopWake& operator=(const LoopWake&) = delete;
  ~LoopWake() { Fire(); }

  // Called with the state's mutex held.
  void Arm(LoopState& state) {
    if (multi_ != nullptr || state.multi == nullptr) return;
    multi_ = state.multi;
    state_ = &state;
    state.waking.fetch_add(1);
  }
  // Called with the state's mutex let go.
  void Fire() {
    if (multi_ == nullptr) return;
    curl_multi_wakeup(multi_);
    multi_ = nullptr;
    state_->waking.fetch_sub(1);
  }

 private:
  CURLM* multi_ = nullptr;
  LoopState* state_ = nullptr;
};

// Called with the state's mutex held; wake is fired once it is let go.
bool EnsureLoop(LoopState& state, LoopWake& wake) {
  if (state.running) {
    wake.Arm(state);
    return true;
  }
  ++state.threads;
  if (!StartDetachedThread(LoopMain)) {
    --state.threads;
    return false;
  }
  state.running = true;
  return true;
}

void WakeLoop() {
  LoopState& state = State();
  LoopWake wake;
  std::lock_guard lock(state.mutex);
  wake.Arm(state);
}

}  // namespace

LoopEnd RunOnLoop(CURL* easy, std::shared_ptr<const void> keepAlive,
                  const std::atomic<bool>* cancel, uint64_t epoch,
                  std::optional<Clock::time_point> deadline) {
  LoopState& state = State();
  auto held = std::make_shared<Held>();
  held->easy = easy;
  held->keepAlive = std::move(keepAlive);
  held->cancel = cancel;
  held->epoch = epoch;
  held->waiter = Waiters().Take();
  {
    LoopWake wake;
    std::lock_guard lock(state.mutex);
    state.incoming.push_back(held);
    state.held.fetch_add(1);
    if (!EnsureLoop(state, wake)) {
      state.incoming.pop_back();
      state.held.fetch_sub(1);
      LoopEnd end;
      end.code = CURLE_FAILED_INIT;
      return end;
    }
  }
  std::unique_lock lock(held->waiter->mutex);
  if (deadline) {
    if (!held->waiter->ended.wait_until(lock, *deadline, [&held] { return held->done; })) {
      held->abandoned = true;
      lock.unlock();
      WakeLoop();
      LoopEnd end;
      end.code = CURLE_OPERATION_TIMEDOUT;
      end.timedOut = true;
      return end;
    }
  } else {
    held->waiter->ended.wait(lock, [&held] { return held->done; });
  }
  return held->end;
}

uint64_t CancelEpoch() {
  return State().epoch.load();
}

void CancelAllTransfers() {
  State().epoch.fetch_add(1);
  WakeLoop();
}

int RunningTransfers() {
  return State().held.load();
}

int IdleHandles() {
  LoopState& state = State();
  std::lock_guard lock(state.mutex);
  return state.resting;
}

void SetIdleLimit(std::chrono::milliseconds limit) {
  LoopState& state = State();
  LoopWake wake;
  std::lock_guard lock(state.mutex);
  state.idleLimit = limit;
  wake.Arm(state);
}

bool IdleExpiryRunning() {
  LoopState& state = State();
  std::lock_guard lock(state.mutex);
  return state.threads > 0;
}

void CloseIdleConnections() {
  LoopState& state = State();
  std::unique_lock lock(state.mutex);
  if (state.threads == 0) return;
  const uint64_t asked = ++state.closeAsked;
  LoopWake wake;
  wake.Arm(state);
  lock.unlock();
  wake.Fire();
  lock.lock();
  // With no transfer under way the loop ends and closes them all; otherwise it stops offering
  // them, and libcurl closes them as they come up.
  state.changed.wait_for(lock, std::chrono::seconds(2),
                         [&state, asked] { return state.closeDone >= asked; });
}

bool EndAllTransfers(std::chrono::milliseconds bound) {
  CancelAllTransfers();
  const auto deadline = Clock::now() + bound;
  while (State().held.load() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CloseIdleConnections();
  return State().held.load() == 0;
}

}  // namespace qorvex
