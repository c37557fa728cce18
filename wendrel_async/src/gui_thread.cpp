#include "wendrel_async/src/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// Work handed from gRPC's threads to the GUI thread, in arrival order. One posted event at a
// time drains it; a drain that runs out of its slice leaves the rest to the next pass of the
// event loop.
class GuiInbox
{
public:
    void post(std::unique_ptr<gui::detail::GuiWork> work, bool first)
    {
        bool schedule = false;
        {
            std::lock_guard lock(_mutex);
            (first ? _first : _work).push_back(std::move(work));
            schedule = _scheduleLocked();
        }
        if (schedule)
            _schedule();
    }

private:
    // Whether a drain must be posted now. A drain posted to an application object that has
    // gone since never runs: the next one counts as not posted.
    bool _scheduleLocked()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (_posted && _postedTo == app)
            return false;
        _posted = true;
        _postedTo = app;
        return true;
    }

    void _schedule()
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [this] { _drain(); }, Qt::QueuedConnection);
    }

    void _drain()
    {
        // Only what was handed over before this pass began, as with Qt's own posted events:
        // work that arrives meanwhile runs in the next pass. Work posted first runs first.
        size_t firstCount = 0;
        size_t count = 0;
        {
            std::lock_guard lock(_mutex);
            _posted = false;
            firstCount = _first.size();
            count = _work.size();
        }
        const auto until = std::chrono::steady_clock::now() + gui::kGuiSlice;
        for (;;) {
            std::unique_ptr<gui::detail::GuiWork> work;
            bool schedule = false;
            {
                std::lock_guard lock(_mutex);
                std::deque<std::unique_ptr<gui::detail::GuiWork>> *from = nullptr;
                if (firstCount > 0 && !_first.empty()) {
                    from = &_first;
                    --firstCount;
                } else if (count > 0 && !_work.empty()) {
                    from = &_work;
                    --count;
                } else {
                    return;
                }
                work = std::move(from->front());
                from->pop_front();
                // Posted before the work runs: work that spins an event loop of its own still
                // finds the rest delivered. Events posted now run in the next pass.
                schedule = !(_work.empty() && _first.empty()) && _scheduleLocked();
            }
            if (schedule)
                _schedule();
            work->run();
            work.reset(); // here, on the GUI thread: it may hold the last reference to a channel
            if (std::chrono::steady_clock::now() >= until)
                return;
        }
    }

    std::mutex _mutex;
    std::deque<std::unique_ptr<gui::detail::GuiWork>> _work;
    std::deque<std::unique_ptr<gui::detail::GuiWork>> _first; // runs before _work
    bool _posted = false;
    QCoreApplication *_postedTo = nullptr;
};

} // namespace

void gui::detail::postWorkToGui(std::unique_ptr<GuiWork> work, bool first)
{
    // Never destroyed: work still queued at exit holds gRPC objects that must not be released
    // by static destructors.
    static GuiInbox *inbox = new GuiInbox;
    inbox->post(std::move(work), first);
}
