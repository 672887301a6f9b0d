#pragma once

#include "base/error.h"
#include "platform/handle.h"
#include "platform/running_processes.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmera {

enum class Window { Default, Hidden };
enum class Output { None, Discard, Capture };

struct ChildOptions {
    // Hidden asks Windows, through the start-up information, to show the child's window
    // hidden. No creation flag is added: a console program (PowerShell) still gets the
    // console it writes to, only never shown.
    Window window = Window::Default;
    // None leaves the standard streams unset; Discard sends them to the null device;
    // Capture gathers standard output and error together, in write order.
    Output output = Output::None;
    // Bounds the whole run, the reading of captured output included. A child still running
    // then is terminated; what was captured so far is kept.
    std::optional<std::chrono::milliseconds> timeLimit;
    // With a time limit: the child runs in a job of its own, so that a time-out also ends
    // every process it started (RustDesk's packer starts the real program). Otherwise what
    // it started is left running, as on every other way out.
    bool endTreeOnTimeout = false;
    // With Capture: the run stops as soon as this holds for the output so far, even while
    // the output is still open, and the child is left to end by itself.
    std::function<bool(std::string_view output)> enough;
    // Handles the child inherits besides its standard ones; each must be inheritable.
    std::vector<void*> inherited;
    // The child's current folder; empty, this process's own.
    std::string workingFolder;
};

struct ChildResult {
    // Empty when the run stopped before the child ended.
    std::optional<unsigned long> exitCode;
    // The time limit cut the run: the child was terminated, or its output stayed open.
    bool timedOut = false;
    std::string output;
};

// Quotes one argument by the rules of CommandLineToArgvW, so it never splits or merges.
std::wstring quoteArgument(std::wstring_view argument);

// Finds `program` through the search path when it has no folder, starts it, and waits
// for it to end and, when captured, for its output to close. Fails only when it cannot be
// found or started.
Expected<ChildResult> runChild(std::string_view program, const std::vector<std::string>& arguments,
                               const ChildOptions& options);

// Starts `program` like runChild but does not wait; the child outlives the launcher.
Expected<RunningProcess> startChild(std::string_view program, const std::vector<std::string>& arguments,
                                    const ChildOptions& options = {});

// Keeps a handle (a socket too) out of every child started later.
void keepFromChildren(void* handle);

// A handle to this process that a child may inherit, to wait for this process's end and to
// ask its id.
UniqueHandle inheritableHandleToThisProcess();

// The id of the process behind the handle; 0 when the handle is no process handle.
unsigned long processIdOf(void* handle);

// The text naming an inherited handle on a child's command line, and the handle such a text
// names in the child (null when it names none).
std::string handleArgument(const UniqueHandle& handle);
void* handleFromArgument(std::string_view text);

// Waits until the object behind `handle` is signalled, for a process its end; false when the
// wait fails (no valid handle). Callers that need a process check processIdOf first.
bool waitForProcess(void* handle);

// This process's identifier.
unsigned long currentProcessId();

// Ends this process with exit code 0 at once: every thread, socket and connection goes with it.
[[noreturn]] void endThisProcess();

} // namespace kalmera
