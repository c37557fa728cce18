/*
 * Scans the kernel's status text for two figures; one whose line is missing keeps its default.
 */
#include "bench/support/resident_memory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

ResidentMemory residentMemory()
{
    ResidentMemory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    // Lines read "VmRSS:     123456 kB".
    const auto kiB = [](const QByteArray &line) {
        // Both labels are six characters long; an unparsable number gives 0, not -1.
        return line.mid(6).trimmed().split(' ').value(0).toLong();
    };
    // Files under /proc report size 0, so a loop on atEnd() could stop early.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            memory.nowKiB = kiB(line);
        else if (line.startsWith("VmHWM:"))
            memory.peakKiB = kiB(line);
    }
    return memory;
}
