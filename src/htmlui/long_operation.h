// The common start of a long operation: the handler has checked its arguments and copied what
// the worker needs into the body's captures; StartLongOperation takes the page's callback
// (the DISPATCH argument), starts a detached thread and returns at once. The thread holds the
// operation context by shared_ptr until the body returns, so nothing the body uses through it
// goes away with the window or the framework. The body runs inside a guard: an exception that
// escapes it is logged at ERROR level with the thread's name and the page gets no further call
// from it.
//
// Thread safety: call on the UI thread (from a handler); the body runs on its own thread.
#pragma once

#include <functional>
#include <memory>

#include "htmlui/operation_context.h"
#include "platform/com/hresult.h"
#include "platform/com/script_function.h"

namespace launchweave::htmlui {

using LongOperationBody =
    std::function<void(OperationContext& context, platform::ScriptFunction& callback)>;

// callback: the function the page passed; null gives E_POINTER without starting anything.
// Returns S_OK once the thread runs, E_OUTOFMEMORY when no thread can be started.
platform::HRESULT StartLongOperation(OperationContext& context, const char* thread_name,
                                     std::shared_ptr<platform::ScriptFunction> callback,
                                     LongOperationBody body);

}  // namespace launchweave::htmlui
