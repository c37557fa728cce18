#pragma once

// The main of a Google Benchmark program that needs a Qt application object. Include it only
// from a target that links benchmark::benchmark.

#include <QByteArray>
#include <QtGlobal>
#include <benchmark/benchmark.h>

#include <functional>
#include <type_traits>

class QCoreApplication;

// Makes an `App` (QCoreApplication, or QApplication for widgets, which then draw on the
// offscreen platform unless QT_QPA_PLATFORM names another), lets `setUp` configure it, and runs
// the benchmarks the command line asks for. Returns the program's exit code: 1 for an argument
// neither Qt nor Google Benchmark knows.
template <class App>
int runBenchmarks(int argc, char **argv, const std::function<void(App &)> &setUp = {})
{
    if constexpr (!std::is_same_v<App, QCoreApplication>) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    App app(argc, argv); // keeps a reference to argc: both live until the benchmarks are done
    if (setUp)
        setUp(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
