// libFuzzer target: the zip reader, end to end. Whatever the bytes, an unpack writes only
// inside its folder: every entry it lets through is a plain relative path, every link resolves
// inside, and a sibling folder next to the target stays empty.
#include "wendrel_update/src/archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <unistd.h>

namespace {

void checkEntries(const std::vector<archive::Entry> &entries)
{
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
}

// Where `path` leads on the disk as it is now, following every link as the kernel would;
// components that do not exist yet are taken as the plain folders someone could create.
QString resolveOnDisk(const QString &path)
{
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList resolved;
    for (int followed = 0; !pending.isEmpty();) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!resolved.isEmpty())
                resolved.removeLast();
            continue;
        }
        resolved.append(part);
        const QFileInfo info(QLatin1Char('/') + resolved.join(QLatin1Char('/')));
        if (!info.isSymLink())
            continue;
        if (++followed > 40)
            return QString(); // a loop: the kernel refuses it
        const QByteArray raw = QFile::encodeName(info.filePath());
        char target[4096];
        const ssize_t n = ::readlink(raw.constData(), target, sizeof target);
        if (n <= 0)
            return QString();
        const QString text = QFile::decodeName(QByteArray(target, int(n)));
        resolved.removeLast();
        if (text.startsWith(QLatin1Char('/')))
            resolved.clear();
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return QLatin1Char('/') + resolved.join(QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        checkEntries(archive::listEntries(bytes));
    } catch (const std::runtime_error &) {
        return 0;
    }
    static const QString base = QDir::tempPath();
    QTemporaryDir work(base + QStringLiteral("/archive-fuzz-XXXXXX"));
    const QString zip = work.filePath(QStringLiteral("a.zip"));
    const QString target = work.filePath(QStringLiteral("staging/inner"));
    const QString sibling = work.filePath(QStringLiteral("staging/sibling"));
    QDir().mkpath(target);
    QDir().mkpath(sibling);
    {
        QFile file(zip);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 0;
    }
    try {
        archive::unpack(zip, target);
    } catch (const std::runtime_error &) {
        // A refusal may come half-way; what was written so far must still be inside.
    }
    if (!QDir(sibling).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot))
        __builtin_trap();
    const QString root = QFileInfo(target).canonicalFilePath() + QLatin1Char('/');
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink())
            continue;
        // A link may dangle, but where it leads must be inside, now and once its target exists.
        const QString resolved = resolveOnDisk(info.absoluteFilePath());
        if (!resolved.isEmpty() && !(resolved + QLatin1Char('/')).startsWith(root))
            __builtin_trap();
    }
    return 0;
}
