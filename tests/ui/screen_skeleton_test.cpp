/*
 * Checks the helpers that tie work to a widget's visibility and to the next turn of the event
 * loop: commands bound while a screen is shown, a load on the first show, and a call that merges a
 * burst of requests. Plain QWidgets are shown, hidden and deleted, and processEvents stands for
 * the next turn. What is checked before that call has to happen at once; what is checked after it
 * may be deferred.
 */
#include "app/ui/after_frame.h"
#include "app/ui/app_commands.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(BindWhileShown, BindsWhileTheScreenIsShownAndLetsGoWhenItIsDeleted)
{
    AppCommands commands;
    QWidget window;
    auto *screen = new QWidget(&window);
    int refreshes = 0;
    commands.bindWhileShown(screen, {{Cmd::refresh, [&] { ++refreshes; }}, {Cmd::search, [] {}}});
    EXPECT_FALSE(commands.has(Cmd::refresh)); // made, not shown yet

    // Showing the parent also shows a child that was not hidden explicitly, so this is the moment
    // the screen binds.
    window.show();
    EXPECT_TRUE(commands.has(Cmd::refresh) && commands.has(Cmd::search));
    EXPECT_TRUE(commands.run(Cmd::refresh));
    EXPECT_EQ(refreshes, 1);

    screen->hide();
    EXPECT_FALSE(commands.has(Cmd::refresh) || commands.has(Cmd::search));
    screen->show();
    EXPECT_TRUE(commands.has(Cmd::refresh));

    // A screen shown in its place binds first; the old one's hide leaves that binding alone.
    auto *next = new QWidget(&window);
    int nextRefreshes = 0;
    // A plain bind does not look at visibility: next has not been shown yet and still takes the
    // command over.
    commands.bind(Cmd::refresh, next, [&] { ++nextRefreshes; });
    screen->hide();
    EXPECT_TRUE(commands.run(Cmd::refresh));
    EXPECT_EQ(nextRefreshes, 1);
    EXPECT_FALSE(commands.has(Cmd::search));

    // Deleted while shown: its bindings go at once, and the menus hear of it.
    screen->show();
    // Lets the notices of the earlier binds go out before the spy exists, so that it counts just
    // what the deletion causes.
    QCoreApplication::processEvents();
    QSignalSpy changes(&commands, &AppCommands::changed);
    delete screen;
    EXPECT_FALSE(commands.has(Cmd::refresh) || commands.has(Cmd::search));
    QCoreApplication::processEvents();
    // Two bindings went, but the listeners hear of it once.
    EXPECT_EQ(changes.count(), 1);

    // Bound at once when the screen is on display already.
    next->show();
    commands.bindWhileShown(next, {{Cmd::search, [] {}}});
    EXPECT_TRUE(commands.has(Cmd::search));
}

TEST(LoadOnFirstShow, LoadsOnceAfterTheFirstShowAndOnlyIfStillShown)
{
    enum class Then
    {
        stayShown,
        hideAtOnce,
        neverShow,
        deleteAtOnce
    };
    struct Case
    {
        const char *name;
        Then then;
        // The hidden case stays at 0 even after the later show: the first show uses up the one
        // chance to load.
        int loads; // after the turn that follows, and after one more show
    };
    const Case cases[] = {
        {"shown", Then::stayShown, 1},
        {"hidden before the next turn", Then::hideAtOnce, 0},
        {"never shown", Then::neverShow, 0},
        {"deleted before the next turn", Then::deleteAtOnce, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto *screen = new QWidget(&window);
        int loads = 0;
        loadOnFirstShow(screen, [&] { ++loads; });
        if (c.then != Then::neverShow)
            window.show();
        EXPECT_EQ(loads, 0); // never during the show itself
        if (c.then == Then::hideAtOnce)
            screen->hide();
        if (c.then == Then::deleteAtOnce)
            delete screen;
        // The turn in which a load would run; for the deleted screen the pending load has to be
        // dropped with it.
        QCoreApplication::processEvents();
        if (c.then == Then::stayShown || c.then == Then::hideAtOnce) {
            // A second show must neither repeat a load nor make up for one that was missed.
            screen->hide();
            screen->show();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(loads, c.loads);
    }
}

TEST(NextTurnCall, RunsOnceForABurstAndAgainForTheNextBurst)
{
    QObject context;
    int runs = 0;
    NextTurnCall call(&context, [&] { ++runs; });
    // Three requests before the loop runs give one call; the request after that call starts a new
    // burst, so the total is 2.
    call.request();
    call.request();
    call.request();
    EXPECT_EQ(runs, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    call.request();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
}

} // namespace
