/*
 * Reads a zip archive and unpacks it below a folder, accepting only plain files, folders and links
 * that stay inside. listEntries parses the central directory and vets names, types, declared sizes
 * and links; unpack calls it first, then writes folders and files, then links, and finally
 * compares the links with the disk. Both get entry data through extract, which streams it into a
 * sink: memory for a link target, a descriptor for a file. A refusal is thrown as
 * std::runtime_error, and whatever unpack had written by then stays, so the caller must discard
 * the destination.
 */
#include "wendrel_update/src/archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace archive {

namespace {

// Compared with the sum of the sizes the entries declare; it holds for the real output because
// extract stops at each declared size. The cast comes first because 4 << 30 does not fit in 32
// bits.
constexpr uint64_t kMaxTotalSize = uint64_t(4) << 30; // what an app bundle may unpack to
constexpr uint64_t kMaxLinkTarget = 4096;

[[noreturn]] void fail(const QString &reason)
{
    throw std::runtime_error(reason.toStdString());
}

// Reads a little-endian number and throws past the end of the data, so callers may pass offsets
// taken straight from the archive. The offset is 64 bits wide, so sums of 32-bit fields do not
// wrap before the check.
uint16_t u16(const QByteArray &b, uint64_t at)
{
    if (at + 2 > uint64_t(b.size()))
        fail(QStringLiteral("the archive is truncated"));
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t u32(const QByteArray &b, uint64_t at)
{
    return uint32_t(u16(b, at)) | (uint32_t(u16(b, at + 2)) << 16);
}

// Normalised name: without a trailing '/'.
QString normalised(QString name)
{
    // "lib/" and "lib" come out the same, which lets the duplicate check in listEntries see them
    // as one name.
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

// Hands the entry's data, decompressed, to `sink` a piece at a time and checks its CRC. Never
// produces more than the size the entry declares, so a small archive cannot fill the disk or
// the memory of whoever reads it.
void extract(const QByteArray &bytes, const Entry &e,
             const std::function<void(const char *, size_t)> &sink)
{
    const uint64_t at = e.localHeaderOffset;
    if (u32(bytes, at) != 0x04034b50)
        fail(QStringLiteral("%1: bad local header").arg(e.path));
    // The data follows the 30 fixed bytes plus the name and extra field of the local header. Their
    // lengths are read from here because the central directory's extra field may differ in length.
    // With a 5-byte name and no extra field, the data starts 35 bytes after the header's offset.
    const uint64_t start = at + 30 + u16(bytes, at + 26) + u16(bytes, at + 28);
    if (start + e.compressedSize > uint64_t(bytes.size()))
        fail(QStringLiteral("%1: the archive is truncated").arg(e.path));
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData()) + start;
    uLong crc = crc32(0, nullptr, 0);
    constexpr size_t kPiece = 1 << 16;
    if (e.method == 0) {
        if (e.compressedSize != e.size)
            fail(QStringLiteral("%1: sizes disagree").arg(e.path));
        for (uint64_t done = 0; done < e.size;) {
            const size_t n = size_t(std::min<uint64_t>(kPiece, e.size - done));
            crc = crc32(crc, data + done, uInt(n));
            sink(reinterpret_cast<const char *>(data + done), n);
            done += n;
        }
    } else {
        z_stream z{};
        // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            fail(QStringLiteral("cannot inflate"));
        // Frees the inflate state on every way out, including an exception from fail or from the
        // sink.
        std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&z, inflateEnd);
        std::vector<unsigned char> piece(kPiece);
        uint64_t consumed = 0;
        uint64_t produced = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            // zlib counts its input in a uInt, so it is fed at most 1 GiB at a time, and again
            // only once that is used up. `consumed` counts the bytes handed over, not those
            // inflate has read.
            if (z.avail_in == 0 && consumed < e.compressedSize) {
                const uint64_t n = std::min<uint64_t>(uint64_t(1) << 30, e.compressedSize - consumed);
                z.next_in = const_cast<Bytef *>(data + consumed);
                z.avail_in = uInt(n);
                consumed += n;
            }
            z.next_out = piece.data();
            z.avail_out = uInt(piece.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                fail(QStringLiteral("%1: the compressed data is damaged").arg(e.path));
            const size_t n = piece.size() - z.avail_out;
            produced += n;
            // Tested before the sink sees the piece: an entry that declares 10 bytes but inflates
            // to 65,536 fails with nothing passed on.
            if (produced > e.size)
                fail(QStringLiteral("%1: the entry is larger than it says").arg(e.path));
            // A round without output is fine while input remains; with all input used and no end
            // of stream, the data was cut short.
            if (n > 0) {
                crc = crc32(crc, piece.data(), uInt(n));
                sink(reinterpret_cast<const char *>(piece.data()), n);
            } else if (rc == Z_OK && z.avail_in == 0 && consumed >= e.compressedSize) {
                fail(QStringLiteral("%1: the compressed data is damaged").arg(e.path));
            }
        }
        if (produced != e.size)
            fail(QStringLiteral("%1: the compressed data is damaged").arg(e.path));
    }
    // The checksum is known only after the sink has received everything, so a sink's data counts
    // as verified only once extract has returned.
    if (uint32_t(crc) != e.crc)
        fail(QStringLiteral("%1: checksum mismatch").arg(e.path));
}

QByteArray smallEntryData(const QByteArray &bytes, const Entry &e, uint64_t limit)
{
    // Checked before the reserve, so the declared size cannot ask for more memory than `limit`.
    if (e.size > limit)
        fail(QStringLiteral("%1: the entry is too large").arg(e.path));
    QByteArray out;
    out.reserve(qsizetype(e.size));
    extract(bytes, e, [&out](const char *data, size_t n) { out.append(data, qsizetype(n)); });
    return out;
}

// Creates the file and never replaces one: O_EXCL fails if the path exists, even as a link. The
// mask 0755 drops set-id bits and write access for group and others. The mode given to open is
// still cut by the umask, so fchmod sets it again once the data is written.
void writeFile(const QString &path, const QByteArray &bytes, const Entry &e)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode & 0755);
    if (fd < 0)
        fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *f) {
        ::close(*f);
        delete f;
    });
    extract(bytes, e, [&](const char *data, size_t n) {
        // write may take only part of a piece, so the loop goes on from where it stopped.
        while (n > 0) {
            const ssize_t w = ::write(fd, data, n);
            if (w <= 0)
                fail(QStringLiteral("%1: cannot write").arg(path));
            data += w;
            n -= size_t(w);
        }
    });
    ::fchmod(fd, e.mode & 0755);
}

// Follows `path` through the archive's own links, as the file system will once they exist,
// and says whether it ever climbs above the root. Works on names alone, so a chain whose last
// target does not exist yet is judged as surely as one that does.
bool leavesRoot(const QHash<QString, QString> &links, const QString &path)
{
    // Example: "d/up" links to ".." and "e" links to "d/up/..". Each passes linkTargetProblem
    // alone. Walking e's target, "d/up" is found to be a link and is replaced by "..", which leads
    // from d to the root; the remaining ".." then finds `resolved` empty, and the answer is true.
    QStringList pending = path.split(QLatin1Char('/'));
    QStringList resolved;
    int followed = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (resolved.isEmpty())
                return true;
            resolved.removeLast();
            continue;
        }
        resolved.append(part);
        // Looked up after every component, so a link in the middle of a path is followed as well
        // as one at its end.
        const auto link = links.constFind(resolved.join(QLatin1Char('/')));
        if (link == links.constEnd())
            continue;
        if (++followed > 40 || link->startsWith(QLatin1Char('/')))
            return true; // a loop, or a way out, either way not a bundle's link
        // A target is relative to the folder holding the link, so the link's own name goes away
        // and the target's parts are walked before what is left of the path.
        resolved.removeLast();
        pending = link->split(QLatin1Char('/')) + pending;
    }
    return false;
}

// Creates each missing folder of `relative` in turn, below a `root` that must already exist. lstat
// does not follow links, so a link standing where a folder should be is refused rather than
// written through.
void makeFolders(const QString &root, const QString &relative)
{
    QString path = root;
    for (const QString &part : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                fail(QStringLiteral("%1: not a folder").arg(relative));
            continue;
        }
        // 755 whatever the umask: the bundle's seal names every folder's mode.
        if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0 ||
            ::chmod(QFile::encodeName(path).constData(), 0755) != 0)
            fail(QStringLiteral("%1: cannot create the folder").arg(relative));
    }
}

} // namespace

std::optional<QString> entryNameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("an entry has no name");
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("%1: absolute path").arg(name);
    // The checks below split on '/' alone, so "..\x" would pass as one ordinary component; a null
    // character would cut the name short in the system calls.
    if (name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QStringLiteral("%1: unsafe characters in the name").arg(name);
    // Meant for drive prefixes such as "C:/x", but it refuses any name whose second character is a
    // colon, "a:b" included.
    if (name.size() >= 2 && name[1] == QLatin1Char(':'))
        return QStringLiteral("%1: absolute path").arg(name);
    const QString trimmed = normalised(name);
    if (trimmed.isEmpty())
        return QStringLiteral("%1: absolute path").arg(name);
    // Refusing "a//b" and "./a" leaves one spelling for each path, which the duplicate check and
    // the link lookup rely on, since both compare strings.
    for (const QString &part : trimmed.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return QStringLiteral("%1: the path leaves the folder").arg(name);
        if (part.isEmpty() || part == QLatin1String("."))
            return QStringLiteral("%1: the path is not plain").arg(name);
    }
    return std::nullopt;
}

// Judges one link by names alone, as if no other links existed; chains are left to leavesRoot. For
// "lib/a", the target "../b" ends at "b" and passes, while "../../b" climbs above the root and is
// refused.
std::optional<QString> linkTargetProblem(const QString &linkPath, const QString &target)
{
    if (target.isEmpty() || target.contains(QChar(0)))
        return QStringLiteral("%1: the link has no target").arg(linkPath);
    if (target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\')))
        return QStringLiteral("%1: the link points outside the folder").arg(linkPath);
    // Walk from the link's folder; the path may never climb above the root.
    QStringList parts = linkPath.split(QLatin1Char('/'));
    parts.removeLast();
    for (const QString &part : target.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return QStringLiteral("%1: the link points outside the folder").arg(linkPath);
            parts.removeLast();
        } else {
            parts.append(part);
        }
    }
    return std::nullopt;
}

std::vector<Entry> listEntries(const QByteArray &bytes)
{
    // The end-of-central-directory record is in the last 65,557 bytes.
    const qsizetype size = bytes.size();
    qsizetype eocd = -1;
    // The record has 22 fixed bytes and a comment of up to 65,535 after it, so the search runs
    // backwards from the last place it could start. Data shorter than 22 bytes never enters the
    // loop and is reported as not a zip.
    for (qsizetype at = size - 22; at >= 0 && at >= size - 22 - 65535; --at) {
        if (u32(bytes, uint64_t(at)) == 0x06054b50) {
            eocd = at;
            break;
        }
    }
    if (eocd < 0)
        fail(QStringLiteral("not a zip archive"));
    const uint16_t count = u16(bytes, uint64_t(eocd) + 10);
    const uint32_t directorySize = u32(bytes, uint64_t(eocd) + 12);
    const uint32_t directoryOffset = u32(bytes, uint64_t(eocd) + 16);
    // These all-ones values are how an archive says that the real number is in a zip64 record.
    if (directoryOffset == 0xffffffffU || count == 0xffff)
        fail(QStringLiteral("zip64 archives are not supported"));
    if (uint64_t(directoryOffset) + directorySize > uint64_t(eocd))
        fail(QStringLiteral("the central directory is damaged"));

    std::vector<Entry> entries;
    QSet<QString> names;
    uint64_t total = 0;
    uint64_t at = directoryOffset;
    for (uint16_t i = 0; i < count; ++i) {
        // Bounding each record by `eocd` also catches the previous record's extra field or comment
        // running too far, since `at` was moved past them unchecked.
        if (at + 46 > uint64_t(eocd) || u32(bytes, at) != 0x02014b50)
            fail(QStringLiteral("the central directory is damaged"));
        const uint16_t madeBy = u16(bytes, at + 4);
        const uint16_t flags = u16(bytes, at + 8);
        Entry e;
        e.method = u16(bytes, at + 10);
        e.crc = u32(bytes, at + 16);
        e.compressedSize = u32(bytes, at + 20);
        e.size = u32(bytes, at + 24);
        const uint16_t nameLength = u16(bytes, at + 28);
        const uint16_t extraLength = u16(bytes, at + 30);
        const uint16_t commentLength = u16(bytes, at + 32);
        const uint32_t external = u32(bytes, at + 38);
        e.localHeaderOffset = u32(bytes, at + 42);
        if (at + 46 + nameLength > uint64_t(eocd))
            fail(QStringLiteral("the central directory is damaged"));
        const QByteArray rawName = bytes.mid(qsizetype(at + 46), nameLength);
        at += 46 + uint64_t(nameLength) + extraLength + commentLength;

        if (flags & 0x1)
            fail(QStringLiteral("encrypted entries are not supported"));
        // extract treats every method other than 0 as deflate, so nothing but 0 and 8 may get
        // through here.
        if (e.method != 0 && e.method != 8)
            fail(QStringLiteral("unsupported compression method %1").arg(e.method));
        if (e.localHeaderOffset + 30 > directoryOffset)
            fail(QStringLiteral("the central directory is damaged"));
        const QString name = QString::fromUtf8(rawName);
        // fromUtf8 puts a replacement character in place of invalid bytes, so a name that does not
        // convert back to the same bytes was not valid. Otherwise two different raw names could
        // turn into one.
        if (name.toUtf8() != rawName)
            fail(QStringLiteral("an entry name is not valid UTF-8"));
        if (const auto problem = entryNameProblem(name))
            fail(*problem);
        e.path = normalised(name);
        if (names.contains(e.path))
            fail(QStringLiteral("%1: the name appears twice").arg(e.path));
        names.insert(e.path);

        // Only an archive made on Unix (high byte 3) keeps a file mode in the upper half of the
        // external attributes: 0x81ED0000 gives 0100755, a regular executable file. For others the
        // mode is 0, and a trailing '/' alone tells a folder from a file.
        const uint32_t unixMode = (madeBy >> 8) == 3 ? external >> 16 : 0;
        const uint32_t type = unixMode & S_IFMT;
        if (type == S_IFLNK) {
            e.kind = Entry::Kind::link;
        } else if (type == S_IFDIR || name.endsWith(QLatin1Char('/'))) {
            e.kind = Entry::Kind::folder;
        } else if (type == S_IFREG || type == 0) {
            e.kind = Entry::Kind::file;
            // Just the executable bits count: 0744 becomes 0755 and 0600 becomes 0644.
            e.mode = (unixMode & 0111) ? 0755 : 0644;
        } else {
            fail(QStringLiteral("%1: special files are not allowed").arg(e.path));
        }
        // Added up before any data of this entry is read, link targets included.
        total += e.size;
        if (total > kMaxTotalSize)
            fail(QStringLiteral("the archive unpacks to more than 4 GiB"));
        if (e.kind == Entry::Kind::link) {
            // A link's target is stored as the entry's data, so it has to be decompressed already
            // at listing time.
            e.linkTarget = QString::fromUtf8(smallEntryData(bytes, e, kMaxLinkTarget));
            if (const auto problem = linkTargetProblem(e.path, e.linkTarget))
                fail(*problem);
        }
        entries.push_back(std::move(e));
    }
    // Each link alone stays inside; a chain of them can still climb out.
    QHash<QString, QString> links;
    for (const Entry &e : entries) {
        if (e.kind == Entry::Kind::link)
            links.insert(e.path, e.linkTarget);
    }
    // Needs the complete table, because a link may lead through one listed after it.
    for (const Entry &e : entries) {
        if (e.kind != Entry::Kind::link)
            continue;
        // For a link at the top level lastIndexOf gives -1, so the parent is empty and the joined
        // path starts with '/'; leavesRoot skips that empty part.
        QString parent = e.path.left(std::max<qsizetype>(0, e.path.lastIndexOf(QLatin1Char('/'))));
        if (leavesRoot(links, parent + QLatin1Char('/') + e.linkTarget))
            fail(QStringLiteral("%1: the link points outside the folder").arg(e.path));
    }
    return entries;
}

void unpack(const QString &archivePath, const QString &destination)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open %1").arg(archivePath));
    // An empty file, or one that cannot be mapped, is read into memory instead. fromRawData does
    // not copy, so `bytes` is valid only while `file` keeps the mapping; `file` is declared first
    // and therefore outlives it.
    uchar *mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr;
    const QByteArray bytes = mapped
                                 ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped),
                                                           qsizetype(file.size()))
                                 : file.readAll();
    const std::vector<Entry> entries = listEntries(bytes); // every check before any write

    const QString root = QFileInfo(destination).absoluteFilePath();
    for (const Entry &e : entries) {
        if (e.kind == Entry::Kind::folder) {
            makeFolders(root, e.path);
        } else if (e.kind == Entry::Kind::file) {
            // Folders need not be listed before their files, or at all: each file brings its own
            // parents.
            const qsizetype slash = e.path.lastIndexOf(QLatin1Char('/'));
            if (slash > 0)
                makeFolders(root, e.path.left(slash));
            writeFile(root + QLatin1Char('/') + e.path, bytes, e);
        }
    }
    // Links last: nothing is written after them, so no write can pass through one.
    for (const Entry &e : entries) {
        if (e.kind != Entry::Kind::link)
            continue;
        const qsizetype slash = e.path.lastIndexOf(QLatin1Char('/'));
        // If the parent is a link already made in this loop, makeFolders refuses it.
        if (slash > 0)
            makeFolders(root, e.path.left(slash));
        // symlink does not replace anything: with both a link "a" and a file "a/b" in the archive,
        // the folder "a" already exists and the unpack fails here.
        if (::symlink(QFile::encodeName(e.linkTarget).constData(),
                      QFile::encodeName(root + QLatin1Char('/') + e.path).constData()) != 0)
            fail(QStringLiteral("%1: cannot create the link").arg(e.path));
    }
    // What the names promised, checked once more against the disk.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath() + QLatin1Char('/');
    for (const Entry &e : entries) {
        if (e.kind != Entry::Kind::link)
            continue;
        // The canonical path is empty for a dangling link, which is accepted here on the strength
        // of the name checks. The '/' added to both sides lets a link to the root itself pass and
        // keeps "/t/app-old" from matching "/t/app".
        const QString resolved = QFileInfo(root + QLatin1Char('/') + e.path).canonicalFilePath();
        if (!resolved.isEmpty() && !(resolved + QLatin1Char('/')).startsWith(canonicalRoot))
            fail(QStringLiteral("%1: the link points outside the folder").arg(e.path));
    }
}

} // namespace archive
