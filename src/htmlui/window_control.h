// WindowControl: the window mechanics that operations call (close, drag, hide, show, minimise,
// size, terminate) and the non-blocking message dialog modal to the window. The main window
// implements it; tests use a fake.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>

namespace launchweave::htmlui {

enum class DialogButtons { kOk, kOkCancel, kRetryCancel };
enum class DialogResponse { kOk, kCancel, kRetry };

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // Sets the close-request flag unless it is set; the run loop then ends.
  virtual void RequestClose() = 0;
  // Starts moving the window with the mouse; on_released runs once the button is released.
  virtual void BeginDrag(std::function<void()> on_released) = 0;
  virtual void Hide() = 0;
  virtual void Show() = 0;
  virtual void Minimize() = 0;
  // Places the window for a content size in 96-dpi pixels (no change when the outer size equals
  // the cached size).
  virtual void Place(int width, int height) = 0;
  // Places the window at 400 by 200 when its client area is still empty.
  virtual void EnsureSize() = 0;
  // Ends the process at once with exit code 0.
  [[noreturn]] virtual void Terminate() = 0;
  // Shows a message dialog modal to the window and returns at once; on_response runs with the
  // user's answer (closing the dialog counts as Cancel).
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           DialogButtons buttons,
                           std::function<void(DialogResponse)> on_response) = 0;
};

}  // namespace launchweave::htmlui
