#include "app/state/heap.h"

#include <QCoreApplication>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Long enough for the old list to be freed slice by slice first.
constexpr int kReleaseAfterMs = 1000;

bool releasePending = false;

} // namespace

void releaseFreedHeapSoon()
{
#ifdef __GLIBC__
    QCoreApplication *app = QCoreApplication::instance();
    if (releasePending || !app)
        return;
    releasePending = true;
    QTimer::singleShot(kReleaseAfterMs, app, [] {
        releasePending = false;
        malloc_trim(0);
    });
#endif
}
