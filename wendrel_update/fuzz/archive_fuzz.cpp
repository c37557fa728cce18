// libFuzzer target: the zip reader's entry checks. Every entry it lets through must be a
// plain relative path, and every link must stay inside the folder.
#include "wendrel_update/src/archive.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<archive::Entry> entries;
    try {
        entries = archive::listEntries(bytes);
    } catch (const std::runtime_error &) {
        return 0;
    }
    for (const archive::Entry &e : entries) {
        if (e.path.isEmpty() || e.path.startsWith(QLatin1Char('/')) ||
            e.path.split(QLatin1Char('/')).contains(QStringLiteral("..")) ||
            archive::entryNameProblem(e.path))
            __builtin_trap();
        if (e.kind == archive::Entry::Kind::link &&
            (e.linkTarget.startsWith(QLatin1Char('/')) ||
             archive::linkTargetProblem(e.path, e.linkTarget)))
            __builtin_trap();
    }
    return 0;
}
