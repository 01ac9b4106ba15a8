// Work held until the window's first picture is out: it runs once, not before the window was
// exposed, and also for a window that is never seen.
#include "platform/first_frame.h"

#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

TEST(AfterFirstFrame, RunsOnceAfterTheFirstPictureOrAtTheLatestForAWindowNeverSeen) {
    const struct {
        const char* name;
        bool shown;
        int latestMs;
    } cases[] = {
        {"shown", true, 60000}, // the wait below ends long before: the picture let it run
        {"made but never shown", false, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(200, 100);
        if (c.shown)
            window.show();
        else
            window.winId();
        int runs = 0;
        bool exposedWhenRun = false;
        AfterFirstFrame(
            &window,
            [&] {
                ++runs;
                exposedWhenRun = window.windowHandle()->isExposed();
            },
            c.latestMs);
        EXPECT_EQ(runs, 0); // never at once
        EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 3000));
        EXPECT_EQ(exposedWhenRun, c.shown);
        QTest::qWait(c.shown ? 200 : 2 * c.latestMs);
        EXPECT_EQ(runs, 1);
    }
}

} // namespace
