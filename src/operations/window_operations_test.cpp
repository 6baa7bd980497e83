/*
 * Exercises WindowOperations through the OperationTest fixture, which keeps a record of every
 * effect. window_.events holds what reached the fake window, and launched_, reboots_,
 * chooser_initial_ and chooser_done_ hold what the hooks were given, besides the log. Deferred
 * operations are driven by hand: a test checks that the pending call is still open, answers
 * through window_.released, window_.answer or chooser_done_, then checks the completion.
 * runApplication, executeCommand and the reboot command start real processes, which report back by
 * writing files that WaitForFile polls for.
 */
#include "operations/window_operations.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "operations/operation_test_fixture.h"
#include "support/property_store.h"

namespace launchweave::operations::testing {
namespace {

using launchweave::testing::ReadFile;
using launchweave::testing::WriteFile;

// Waits (bounded) for a file that a started process writes.
std::string WaitForFile(const std::string& path) {
  // Polls up to 500 times at 10 ms, about five seconds, then gives up with "". A file counts only
  // once it ends in a newline, so a half-written one is not returned.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) {
      std::string text = ReadFile(path);
      if (!text.empty() && text.back() == '\n') return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

void WriteScript(const std::string& path, const std::string& body) {
  // The shebang plus mode 0755 lets the file be started directly as a program, with no shell named
  // on the command line.
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

using WindowOperations = OperationTest;

TEST_F(WindowOperations, WindowMechanicsGoToTheWindow) {
  EXPECT_EQ(Call("setWindowSize", {I(654), I(512)}).hr, platform::S_OK);
  EXPECT_EQ(Call("hideWindow", {}).hr, platform::S_OK);
  EXPECT_EQ(Call("showWindow", {}).hr, platform::S_OK);
  EXPECT_EQ(Call("closeWindow", {}).hr, platform::S_OK);
  // The fake window records each call in order; 654x512 is the width and height from the two
  // arguments.
  EXPECT_EQ(window_.events, (std::vector<std::string>{"place 654x512", "hide", "show", "close"}));
  for (const char* line : {"ZSWindowSize: 654", "EMHideWindow", "EMShowWindow", "ZSClose"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(WindowOperations, DragWaitsForTheButtonRelease) {
  CallResult drag = Call("dragWindow", {});
  ASSERT_EQ(drag.hr, platform::E_PENDING);
  ASSERT_TRUE(drag.pending);
  EXPECT_FALSE(drag.pending->done());
  // Stands for the mouse button release, which runs the drag callback and completes the call.
  window_.released();
  EXPECT_TRUE(drag.pending->done());
  EXPECT_EQ(drag.pending->hr(), platform::S_OK);
}

TEST_F(WindowOperations, PropertiesRoundTripAndSetIsLoggedValueFirst) {
  // An unset property reads as empty text.
  EXPECT_EQ(Call("getProperty", {S("colour")}).value, S(""));
  EXPECT_EQ(Call("setProperty", {S("colour"), S("blue")}).hr, platform::S_OK);
  EXPECT_EQ(Call("getProperty", {S("colour")}).value, S("blue"));
  EXPECT_EQ(shared_.context->properties().GetProperty("colour"), "blue");
  EXPECT_TRUE(Logged("EMSetProperty"));
  EXPECT_TRUE(Logged("EMSetProperty blue, colour"));
}

// confirmMessageBox and messageBox are not in WindowOperations, but the fixture's Call reaches
// them too, so one loop checks every modal dialog.
TEST_F(WindowOperations, DialogAnswers) {
  struct Case {
    const char* operation;
    htmlui::DialogResponse response;
    Variant expected;  // EMPTY: no result value
    const char* log;
    int reboots;
  } cases[] = {
      {"confirmMessageBox", htmlui::DialogResponse::kOk, Variant::Bool(true),
       "EMConfirmMessageBox Result : Close", 0},
      {"confirmMessageBox", htmlui::DialogResponse::kCancel, Variant::Bool(false),
       "EMConfirmMessageBox Result : Cancel Close", 0},
      {"messageBox", htmlui::DialogResponse::kOk, Variant(), "ZSMessageBox: Text Caption", 0},
      {"restartSystem", htmlui::DialogResponse::kCancel, Variant(), "EMRestartSystem: Text Caption",
       0},
      {"restartSystem", htmlui::DialogResponse::kOk, Variant(), "EMRestartSystem: Text Caption", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.log);
    // The counter is reset per case, so reboots_ counts only this case's reboot requests.
    reboots_ = 0;
    // Cleared so that the check below proves this call showed a new dialog.
    window_.answer = nullptr;
    CallResult call = Call(c.operation, {S("Text"), S("Caption")});
    ASSERT_EQ(call.hr, platform::E_PENDING);
    ASSERT_TRUE(call.pending);
    ASSERT_TRUE(window_.answer) << "a dialog is shown";
    EXPECT_FALSE(call.pending->done()) << "the page waits for the user";
    EXPECT_EQ(reboots_, 0) << "nothing happens before the answer";
    window_.answer(c.response);
    ASSERT_TRUE(call.pending->done());
    EXPECT_EQ(call.pending->hr(), platform::S_OK);
    EXPECT_EQ(call.pending->result(), c.expected);
    EXPECT_TRUE(Logged(c.log));
    EXPECT_EQ(reboots_, c.reboots);
  }
  // Cases one and two show OK/Cancel boxes and case three a plain OK box, so events[2] is
  // messageBox's dialog.
  EXPECT_EQ(window_.events.front(), "message Text|Caption|okcancel");
  EXPECT_EQ(window_.events[2], "message Text|Caption|ok");
}

TEST_F(WindowOperations, SelectFolderAnswersTheChoiceOrTheArgumentOnCancel) {
  struct Case {
    const char* initial;
    std::optional<std::string> chosen;
    const char* expected;
  } cases[] = {
      {"/home/user/Downloads", std::string("/srv/setups"), "/srv/setups"},
      {"/home/user/Downloads", std::nullopt, "/home/user/Downloads"},
      {"", std::nullopt, ""},
      {"/no/such/folder", std::nullopt, "/no/such/folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    // The fake chooser records the initial folder and keeps done for the test to call.
    CallResult call = Call("selectFolder", {S(c.initial)});
    ASSERT_EQ(call.hr, platform::E_PENDING);
    EXPECT_EQ(chooser_initial_, c.initial);
    // nullopt stands for a cancel, which answers the initial folder, even "" or a folder that does
    // not exist.
    chooser_done_(c.chosen);
    ASSERT_TRUE(call.pending->done());
    EXPECT_EQ(call.pending->result(), S(c.expected));
    EXPECT_TRUE(Logged(std::string("EMSelectFolder args ") + c.initial + ", Result " + c.expected));
  }
}

TEST_F(WindowOperations, WithoutAWindowDialogsAnswerAtOnceAsCancelled) {
  // With no window, confirmMessageBox answers false at once and restartSystem finishes without
  // asking or rebooting.
  external_.SetWindow(nullptr);
  CallResult confirm = Call("confirmMessageBox", {S("Text"), S("Caption")});
  EXPECT_EQ(confirm.hr, platform::S_OK);
  EXPECT_EQ(confirm.value, B(false));
  EXPECT_EQ(Call("restartSystem", {S("Text"), S("Caption")}).hr, platform::S_OK);
  EXPECT_EQ(reboots_, 0);
}

TEST_F(WindowOperations, StartProgramAndOpenPageUseTheShellLaunch) {
  EXPECT_EQ(Call("startProgram", {S("/opt/app/run"), S("--fast \"a b\"")}).hr, platform::S_OK);
  EXPECT_EQ(Call("openPage", {S("https://example.invalid/")}).value, B(true));
  EXPECT_TRUE(Logged("ZSOpenPage: https://example.invalid/, result: success"));
  // From here the shell_launch hook answers file not found, so openPage returns false while
  // startProgram still reports S_OK.
  shell_result_ = platform::HRESULT_FILE_NOT_FOUND;
  EXPECT_EQ(Call("startProgram", {S("/missing"), S("")}).hr, platform::S_OK)
      << "failures are not reported";
  EXPECT_EQ(Call("openPage", {S("nowhere")}).value, B(false));
  EXPECT_TRUE(Logged("ZSOpenPage: nowhere, result: fail"));
  // Each launch is recorded as file|parameters; openPage passes empty parameters, hence the
  // trailing bar.
  EXPECT_EQ(launched_,
            (std::vector<std::string>{"/opt/app/run|--fast \"a b\"", "https://example.invalid/|",
                                      "/missing|", "nowhere|"}));
}

TEST_F(WindowOperations, RunApplicationStartsAQuotedProgramWithItsArgumentsAndNoShell) {
  std::string folder = scratch_ / "my tools";
  std::filesystem::create_directories(folder);
  std::string out = scratch_ / "args.txt";
  // The script writes each argument in brackets to a .part file and renames it into place, so
  // WaitForFile never reads partial output.
  WriteScript(folder + "/show args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out +
                                         ".part'; echo >> '" + out + ".part'; mv '" + out +
                                         ".part' '" + out + "'");
  CallResult call =
      Call("runApplication", {S("\"" + folder + "/show args\" one \"two words\" $HOME")});
  EXPECT_EQ(call.value, B(true));
  EXPECT_EQ(WaitForFile(out), "[one][two words][$HOME]\n") << "no shell expands $HOME";
  EXPECT_TRUE(Logged("EMRunApplication: \"" + folder + "/show args\" one \"two words\" $HOME" +
                     ", result: success"));

  // The program does not exist, so the start fails and the answer is false.
  EXPECT_EQ(Call("runApplication", {S("/no/such/program --x")}).value, B(false));
  EXPECT_TRUE(Logged("EMRunApplication: /no/such/program --x, result: fail"));
  // Only the count is checked; a number starts nothing.
  EXPECT_EQ(Call("runApplication", {I(42)}).value, B(false));
}

TEST_F(WindowOperations, ExecuteCommandRunsThroughTheShell) {
  std::string out = scratch_ / "shell.txt";
  // The started shell inherits the variable and expands it, unlike runApplication, which passes
  // text through untouched.
  setenv("LW_TEST_WORD", "expanded", 1);
  CallResult call = Call("executeCommand", {S("echo $LW_TEST_WORD > '" + out + "'")});
  EXPECT_EQ(call.value, B(true));
  EXPECT_EQ(WaitForFile(out), "expanded\n");
  EXPECT_TRUE(Logged("EMExecuteCommand"));
  unsetenv("LW_TEST_WORD");
}

TEST(RebootCommand, RunsTheConfiguredCommand) {
  launchweave::testing::ScratchFolder scratch;
  std::string marker = scratch / "rebooted";
  // Replacing the reboot command with an echo lets the real RunRebootCommand run without
  // restarting the machine.
  setenv(kRebootCommandVariable, ("echo reboot > '" + marker + "'").c_str(), 1);
  EXPECT_TRUE(RunRebootCommand());
  EXPECT_EQ(WaitForFile(marker), "reboot\n");
  unsetenv(kRebootCommandVariable);
}

}  // namespace
}  // namespace launchweave::operations::testing
