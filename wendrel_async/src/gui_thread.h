#pragma once

// Handing work from any thread to the GUI thread, in order and a time slice at a time.

#include <chrono>
#include <memory>
#include <utility>

namespace gui {

namespace detail {

struct GuiWork
{
    virtual ~GuiWork() = default;
    virtual void run() = 0;
};

template <class F> struct GuiWorkOf final : GuiWork
{
    explicit GuiWorkOf(F fn) : fn(std::move(fn)) {}
    void run() override { fn(); }
    F fn;
};

void postWorkToGui(std::unique_ptr<GuiWork> work, bool first);

} // namespace detail

// How long the GUI thread runs handed-over work before it lets the rest of the event loop
// (input, timers, painting) have a turn.
inline constexpr std::chrono::milliseconds kGuiSlice{8};

// Runs `fn` on the GUI thread (the thread of the application object), after everything handed
// over before it. Work that arrives together is run a time slice per pass of the event loop,
// so that hundreds of answers landing at once do not hold the window up. Nothing runs while
// no application object exists.
template <class F> void postToGui(F fn)
{
    detail::postWorkToGui(std::make_unique<detail::GuiWorkOf<F>>(std::move(fn)), false);
}

// As postToGui, but the next pass of the event loop runs it before the ordinary work queued (in
// order among its own kind): for what is cheap and must not wait behind hundreds of answers,
// such as the messages of a watch stream, which would otherwise miss the batch they belong to.
template <class F> void postToGuiFirst(F fn)
{
    detail::postWorkToGui(std::make_unique<detail::GuiWorkOf<F>>(std::move(fn)), true);
}

} // namespace gui
