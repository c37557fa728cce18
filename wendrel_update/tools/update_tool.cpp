// The Linux stand-ins for the macOS tools the updater runs, with the same command lines:
//   quarrow-ditto -x -k ARCHIVE FOLDER          unpack a zip safely into an empty folder
//   quarrow-plutil -extract KEY raw -o - PLIST  print one top-level value of a property list
//   quarrow-codesign --verify --deep --strict BUNDLE
//                                               check the bundle's seal against the build's key
//   quarrow-open BUNDLE                         start the bundle's executable, detached
//   quarrow-exchange A B                        swap two paths in one atomic step
// Each prints one line on failure to standard error and exits non-zero.

#include "wendrel_update/src/archive.h"
#include "wendrel_update/src/bundle_seal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#ifdef __APPLE__
#include <stdio.h> // renamex_np
#endif

// Which tool this executable is; each one's own source defines it, so that this file is
// compiled once for all of them.
extern const char kUpdateTool[];

namespace {

int failWith(const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

int ditto(const QStringList &args)
{
    if (args.size() != 4 || args[0] != QLatin1String("-x") || args[1] != QLatin1String("-k"))
        return failWith(QStringLiteral("usage: quarrow-ditto -x -k ARCHIVE FOLDER"));
    try {
        archive::unpack(args[2], args[3]);
    } catch (const std::exception &e) {
        return failWith(QString::fromUtf8(e.what()));
    }
    return 0;
}

int plutil(const QStringList &args)
{
    if (args.size() != 6 || args[0] != QLatin1String("-extract") ||
        args[2] != QLatin1String("raw") || args[3] != QLatin1String("-o") ||
        args[4] != QLatin1String("-"))
        return failWith(QStringLiteral("usage: quarrow-plutil -extract KEY raw -o - PLIST"));
    const auto value = readPlistValue(args[5], args[1]);
    if (!value)
        return failWith(
            QStringLiteral("No value at that key path or invalid key path: %1").arg(args[1]));
    std::printf("%s\n", qPrintable(*value));
    return 0;
}

int codesign(const QStringList &args)
{
    if (args.size() != 4 || args[0] != QLatin1String("--verify") ||
        args[1] != QLatin1String("--deep") || args[2] != QLatin1String("--strict"))
        return failWith(QStringLiteral("usage: quarrow-codesign --verify --deep --strict BUNDLE"));
    if (const auto problem = verifyBundleSeal(args[3]))
        return failWith(QStringLiteral("%1: %2").arg(QFileInfo(args[3]).fileName(), *problem));
    return 0;
}

int open(const QStringList &args)
{
    if (args.size() != 1)
        return failWith(QStringLiteral("usage: quarrow-open BUNDLE"));
    const QString bundle = QFileInfo(args[0]).absoluteFilePath();
    const auto name = readPlistValue(bundle + QStringLiteral("/Contents/Info.plist"),
                                     QStringLiteral("CFBundleExecutable"));
    if (!name || name->isEmpty() || name->contains(QLatin1Char('/')))
        return failWith(QStringLiteral("%1 has no executable").arg(bundle));
    const QByteArray program =
        QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/") + *name);
    const pid_t pid = ::fork();
    if (pid < 0)
        return failWith(QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(program)));
    if (pid == 0) {
        ::setsid(); // its own session: it outlives whoever opened it
        // Nothing of the opener's (the helper's log, locks it inherited) goes along.
        for (int fd = 3, last = int(::sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536; ++fd)
            ::close(fd);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        char *const argv[] = {const_cast<char *>(program.constData()), nullptr};
        ::execv(program.constData(), argv);
        ::_exit(127);
    }
    std::printf("opened %s pid=%d\n", program.constData(), int(pid));
    return 0;
}

// Both paths exist before and after; at no instant is either missing. The hand-off helper
// installs a bundle with it, so that a kill at any moment leaves a whole app in place.
int exchange(const QStringList &args)
{
    if (args.size() != 2)
        return failWith(QStringLiteral("usage: quarrow-exchange A B"));
    const QByteArray a = QFile::encodeName(args[0]);
    const QByteArray b = QFile::encodeName(args[1]);
#ifdef __APPLE__
    const int rc = ::renamex_np(a.constData(), b.constData(), RENAME_SWAP);
#else
    const int rc = ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
#endif
    if (rc != 0)
        return failWith(QStringLiteral("cannot exchange %1 and %2: %3")
                            .arg(args[0], args[1], QString::fromLocal8Bit(std::strerror(errno))));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString tool = QString::fromLatin1(kUpdateTool);
    if (tool == QLatin1String("ditto"))
        return ditto(args);
    if (tool == QLatin1String("plutil"))
        return plutil(args);
    if (tool == QLatin1String("codesign"))
        return codesign(args);
    if (tool == QLatin1String("exchange"))
        return exchange(args);
    return open(args);
}
