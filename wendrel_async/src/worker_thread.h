#pragma once

// One worker thread beside the GUI thread, for what the GUI thread need not wait for.

#include <functional>
#include <utility>

namespace gui {

// Runs `work` on the worker thread, after everything handed over before it. The gRPC client
// starts its calls there (starting one writes to the connection at once) and the stores free
// there what they are done with: in a storm of a thousand refreshes both would otherwise take
// the GUI thread's time from the answers. `work` must not touch GUI objects.
void runOffGui(std::function<void()> work);

// Frees `value` on the worker thread: a message parsed on one of gRPC's threads costs a free
// per string and submessage.
template <class T> void freeOffGui(T value)
{
    runOffGui([gone = std::move(value)] {});
}

} // namespace gui
