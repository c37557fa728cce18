#include <QApplication>
#include <gtest/gtest.h>

// Every test executable runs inside a QApplication so that widgets, timers and queued
// completions work; coroutines are driven with QCoro::waitFor.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
