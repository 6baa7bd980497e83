// A WindowControl that records what operations asked of the window; dialogs are answered by
// the test through Answer().
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "htmlui/window_control.h"

namespace launchweave::htmlui {

class FakeWindowControl : public WindowControl {
 public:
  void RequestClose() override { actions.push_back("close"); }
  void BeginDrag(std::function<void()> on_released) override {
    actions.push_back("drag");
    // The release callback runs at once, as if the button were let go at once, so code waiting for
    // the drag to end continues within the same call.
    if (on_released) on_released();
  }
  void Hide() override { actions.push_back("hide"); }
  void Show() override { actions.push_back("show"); }
  void Minimize() override { actions.push_back("minimize"); }
  void Place(int width, int height) override {
    actions.push_back("place " + std::to_string(width) + "x" + std::to_string(height));
  }
  void EnsureSize() override { actions.push_back("ensure"); }
  // Throwing keeps the [[noreturn]] promise without ending the test process; a test can expect
  // std::logic_error.
  [[noreturn]] void Terminate() override { throw std::logic_error("terminate"); }
  void ShowMessage(const std::string& text, const std::string& caption, DialogButtons buttons,
                   std::function<void(DialogResponse)> on_response) override {
    actions.push_back("message " + text + " | " + caption +
                      (buttons == DialogButtons::kOk         ? " [ok]"
                       : buttons == DialogButtons::kOkCancel ? " [ok cancel]"
                                                             : " [retry cancel]"));
    // Only the latest dialog is kept: a second ShowMessage before Answer replaces the first
    // callback, which then never runs.
    pending_answer = std::move(on_response);
  }
  void Answer(DialogResponse response) {
    // The callback is taken out first, so an answer that opens another dialog leaves its new
    // pending_answer in place; Answer with no dialog open does nothing.
    auto answer = std::move(pending_answer);
    pending_answer = nullptr;
    if (answer) answer(response);
  }

  // One entry per request in call order; for example, Place(400, 200) records "place 400x200".
  std::vector<std::string> actions;
  std::function<void(DialogResponse)> pending_answer;
};

}  // namespace launchweave::htmlui
