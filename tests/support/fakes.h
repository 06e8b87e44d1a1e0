// Test doubles for the engine and the windows' shared session: a front end that records what
// the core shows and answers from a script, and a directory that serves handmade pages by URL.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collect/engine.h"
#include "collect/front_end.h"
#include "fetch/fetch.h"
#include "text/codepage.h"

namespace qorvex::testing {

inline Text Gbk(std::string_view utf8) {
  return Utf8ToAnsi(utf8);
}

/// A whole reply with this body.
inline FetchOutcome Page(ByteBuffer body) {
  FetchOutcome outcome;
  outcome.body = std::move(body);
  outcome.status = 200;
  return outcome;
}
inline FetchOutcome Page(std::string_view body) {
  return Page(ByteBuffer(body.begin(), body.end()));
}

/// A fetch that gave no page, for the given reason.
inline FetchOutcome Failed(FetchFailure failure) {
  FetchOutcome outcome;
  outcome.failure = failure;
  outcome.reason = "failed in a test";
  return outcome;
}

class FakeFrontEnd : public FrontEnd {
 public:
  /// A question or a message as the core showed it.
  struct Shown {
    Text text;
    Text title;
    Owner owner;
    std::optional<Question> question;  // for a question
    std::optional<Notice> notice;      // for a message
  };
  /// A phase as the core announced it, with the last panel's text at that moment.
  struct Phase {
    RunPhase phase;
    Text lastPanel;
    bool buttonsEnabled;
  };
  /// One thing shown to the user, in the order of all of them: kind "message", "question",
  /// "save" or "failure", and its text in UTF-8.
  struct Line {
    std::string kind;
    std::string text;
    std::optional<Question> question = std::nullopt;  // for a question
    std::optional<Notice> notice = std::nullopt;      // for a message
  };

  FakeFrontEnd() {
    boxes_[EditBox::Threads] = "10";
    boxes_[EditBox::Timeout] = "10";
    ticked_ = {CheckBox::ExportPrompt, CheckBox::NumberSwap, CheckBox::StrongMobile};
  }

  void SetPanelText(int panel, const Text& text) override {
    std::lock_guard lock(m_);
    if (panel >= 0 && panel < 10) panels_[panel] = text;
  }
  void SetTimerPeriod(int ms) override {
    {
      std::lock_guard lock(m_);
      timer_ = ms;
    }
    if (ms == 0) MaybePause(pauseTimerStop_);
  }
  int TimerPeriod() const override {
    std::lock_guard lock(m_);
    return timer_;
  }
  void SetStartButtonsEnabled(bool enabled) override {
    std::lock_guard lock(m_);
    buttons_ = enabled;
    ++buttonCalls_;
  }
  void RunPhaseChanged(RunPhase phase) override {
    std::lock_guard lock(m_);
    phases_.push_back({phase, panels_[9], buttons_});
    if (phase == RunPhase::Starting) ++starts_;
  }
  Text BoxText(EditBox box) const override {
    std::lock_guard lock(m_);
    auto it = boxes_.find(box);
    return it == boxes_.end() ? Text() : it->second;
  }
  bool IsTicked(CheckBox box) const override {
    std::lock_guard lock(m_);
    return ticked_.count(box) > 0;
  }
  void ShowMessage(Notice notice, const Text& text, const Text& title) override {
    std::lock_guard lock(m_);
    messages_.push_back({text, title, Owner::None, std::nullopt, notice});
    said_.push_back({"message", AnsiToUtf8(text), std::nullopt, notice});
  }
  bool AskYesNo(Question question, const Text& text, const Text& title, Owner owner) override {
    {
      std::lock_guard lock(m_);
      questions_.push_back({text, title, owner, question, std::nullopt});
      said_.push_back({"question", AnsiToUtf8(text), question, std::nullopt});
    }
    bool held = false;
    {
      std::lock_guard lock(pauseM_);
      held = pauseQuestion_ && *pauseQuestion_ == text;
      if (held) pauseQuestion_.reset();
    }
    if (held) {
      bool armed = true;
      MaybePause(armed);
      return pausedAnswer_;
    }
    std::lock_guard lock(m_);
    if (answers_.empty()) return defaultAnswer_;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::optional<SaveChoice> AskSavePath(const Text& proposedName,
                                        const std::string& folder) override {
    std::lock_guard lock(m_);
    proposedNames_.push_back(proposedName);
    folders_.push_back(folder);
    said_.push_back({"save", AnsiToUtf8(proposedName)});
    if (!savePath_) return std::nullopt;
    return SaveChoice{*savePath_, FormatOfPath(*savePath_, ExportFormat::Csv)};
  }
  void ShowWriteFailure(const SaveChoice&, const std::string& reason) override {
    std::lock_guard lock(m_);
    failures_.push_back(reason);
    said_.push_back({"failure", reason});
  }
  RowId SelectedRowId() const override {
    std::lock_guard lock(m_);
    return selected_;
  }
  void OpenUrl(const std::string& url) override {
    std::lock_guard lock(m_);
    opened_.push_back(url);
  }

  // Latches that hold a thread of the core where a race opens, until the test releases it.
  /// The next SetTimerPeriod(0) (the timer stop of a stop) waits after taking its value.
  void PauseNextTimerStop() {
    std::lock_guard lock(pauseM_);
    pauseTimerStop_ = true;
  }
  /// The next question with this text waits, then gets the answer given to ReleasePause.
  void PauseQuestion(const Text& text) {
    std::lock_guard lock(pauseM_);
    pauseQuestion_ = text;
  }
  /// Waits until a thread is held by a latch.
  bool WaitUntilPaused() {
    std::unique_lock lock(pauseM_);
    return pauseChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return paused_; });
  }
  void ReleasePause(bool answer = false) {
    std::lock_guard lock(pauseM_);
    pausedAnswer_ = answer;
    released_ = true;
    pauseChanged_.notify_all();
  }

  // Script and checks.
  void SetBox(EditBox box, const Text& text) {
    std::lock_guard lock(m_);
    boxes_[box] = text;
  }
  void SetTicked(CheckBox box, bool ticked) {
    std::lock_guard lock(m_);
    if (ticked) {
      ticked_.insert(box);
    } else {
      ticked_.erase(box);
    }
  }
  void AddAnswer(bool yes) {
    std::lock_guard lock(m_);
    answers_.push_back(yes);
  }
  /// The answer to every question once the scripted ones are used up (at first No).
  void SetDefaultAnswer(bool yes) {
    std::lock_guard lock(m_);
    defaultAnswer_ = yes;
  }
  void SetSavePath(std::optional<std::string> path) {
    std::lock_guard lock(m_);
    savePath_ = std::move(path);
  }
  void SetSelectedRowId(RowId id) {
    std::lock_guard lock(m_);
    selected_ = id;
  }
  Text Panel(int i) const {
    std::lock_guard lock(m_);
    return panels_.at(i);
  }
  bool ButtonsEnabled() const {
    std::lock_guard lock(m_);
    return buttons_;
  }
  int ButtonCalls() const {
    std::lock_guard lock(m_);
    return buttonCalls_;
  }
  std::vector<Shown> Messages() const {
    std::lock_guard lock(m_);
    return messages_;
  }
  std::vector<Shown> Questions() const {
    std::lock_guard lock(m_);
    return questions_;
  }
  std::vector<Phase> Phases() const {
    std::lock_guard lock(m_);
    return phases_;
  }
  std::vector<Text> ProposedNames() const {
    std::lock_guard lock(m_);
    return proposedNames_;
  }
  std::vector<std::string> Failures() const {
    std::lock_guard lock(m_);
    return failures_;
  }
  std::vector<Line> Said() const {
    std::lock_guard lock(m_);
    return said_;
  }
  std::vector<std::string> Opened() const {
    std::lock_guard lock(m_);
    return opened_;
  }
  /// Runs started so far (RunPhase::Starting).
  int Starts() const {
    std::lock_guard lock(m_);
    return starts_;
  }

 private:
  // Holds the calling thread (outside the fake's main lock) when the latch is armed.
  void MaybePause(bool& armed) {
    std::unique_lock lock(pauseM_);
    if (!armed) return;
    armed = false;
    paused_ = true;
    released_ = false;
    pauseChanged_.notify_all();
    pauseChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    paused_ = false;
  }

  mutable std::mutex m_;
  std::array<Text, 10> panels_;
  int timer_ = 0;
  bool buttons_ = true;
  int buttonCalls_ = 0;
  std::map<EditBox, Text> boxes_;
  std::set<CheckBox> ticked_;
  std::vector<Shown> messages_;
  std::vector<Shown> questions_;
  std::vector<Phase> phases_;
  std::deque<bool> answers_;
  bool defaultAnswer_ = false;
  std::optional<std::string> savePath_;
  std::vector<Text> proposedNames_;
  std::vector<std::string> folders_;
  std::vector<std::string> failures_;
  RowId selected_ = 0;
  std::vector<std::string> opened_;
  int starts_ = 0;
  std::vector<Line> said_;

  std::mutex pauseM_;
  std::condition_variable pauseChanged_;
  bool pauseTimerStop_ = false;
  std::optional<Text> pauseQuestion_;
  bool paused_ = false;
  bool released_ = false;
  bool pausedAnswer_ = false;
};

/// Pages by URL (UTF-8 bodies), a record of the URLs asked for, and gates that hold a fetch of
/// a chosen URL until the test opens them.
class FakeDirectory {
 public:
  void Put(const std::string& url, const std::string& body) {
    std::lock_guard lock(m_);
    pages_[url] = body;
    outcomes_.erase(url);
  }
  /// Fetches of url give this outcome (a failure, a reply with an error status) instead.
  void PutOutcome(const std::string& url, FetchOutcome outcome) {
    std::lock_guard lock(m_);
    outcomes_[url] = std::move(outcome);
  }
  /// Fetches of url wait until Open(url) (or a 10-second safety limit).
  void Hold(const std::string& url) {
    std::lock_guard lock(m_);
    held_.insert(url);
  }
  void Open(const std::string& url) {
    std::lock_guard lock(m_);
    held_.erase(url);
    changed_.notify_all();
  }
  /// Waits until a fetch of url has begun.
  bool WaitForRequest(const std::string& url,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return requested_.count(url) > 0; });
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(m_);
    return log_;
  }

  Fetcher AsFetcher() {
    return [this](const Text& url, const Text&, int) { return Fetch(url); };
  }

 private:
  FetchOutcome Fetch(const Text& url) {
    std::unique_lock lock(m_);
    log_.push_back(url);
    requested_.insert(url);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.count(url) == 0; });
    if (auto outcome = outcomes_.find(url); outcome != outcomes_.end()) return outcome->second;
    auto it = pages_.find(url);
    if (it == pages_.end()) return Failed(FetchFailure::Connect);
    return Page(it->second);
  }

  mutable std::mutex m_;
  std::condition_variable changed_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, FetchOutcome> outcomes_;
  std::set<std::string> held_;
  std::multiset<std::string> requested_;
  std::vector<std::string> log_;
};

}  // namespace qorvex::testing
