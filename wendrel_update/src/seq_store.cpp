/*
 * Keeps the highest accepted sequence number in a small JSON file and lets it only rise, except
 * through reset. highest is the one reader, and both damaged and accept go through it, so they
 * agree on what counts as a valid record. accept writes a temporary file and renames it over the
 * record, so a reader finds the old number or the new one. No number is cached; every call looks
 * at the disk.
 */
#include "wendrel_update/src/seq_store.h"

#include "wendrel_update/src/json.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A record is a handful of bytes; anything near this is not one.
constexpr qint64 kMaxRecordBytes = 4096;

std::string describe(const QString &path, const char *what)
{
    return QStringLiteral("%1 %2").arg(path, QString::fromLatin1(what)).toStdString();
}

} // namespace

QString SeqStore::path() const
{
    return QDir(_dir).filePath(QStringLiteral("seq.json"));
}

int64_t SeqStore::highest() const
{
    QFile file(path());
    // Absence is the only case that reads as 0; a file that exists but cannot be opened throws
    // instead.
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly))
        throw SeqRecordDamaged(describe(path(), "cannot be read"));
    // Reading one byte past the limit reveals an oversized file without loading the rest of it.
    const QByteArray text = file.read(kMaxRecordBytes + 1);
    if (text.size() > kMaxRecordBytes)
        throw SeqRecordDamaged(describe(path(), "is too large"));
    const std::optional<JsonValue> document = parseJson(text);
    const JsonValue *seq = document ? document->find(QStringLiteral("seq")) : nullptr;
    // A syntax error, a document that is not an object, and a number such as 7.0 all end here too,
    // since each leaves no integer seq.
    if (!seq || !seq->isInteger() || seq->integer < 0)
        throw SeqRecordDamaged(describe(path(), "does not hold a sequence number"));
    return seq->integer;
}

bool SeqStore::damaged() const
{
    try {
        highest();
        return false;
    } catch (const SeqRecordDamaged &) {
        // Catches this one type, so a different exception still reaches the caller.
        return true;
    }
}

void SeqStore::reset() const
{
    if (QFile::exists(path()) && !QFile::remove(path()))
        throw std::runtime_error(describe(path(), "cannot be removed"));
    // A leftover temporary file is not a record, so failing to remove it is not an error; accept
    // truncates it anyway.
    QFile::remove(path() + QStringLiteral(".tmp"));
}

void SeqStore::accept(int64_t seq) const
{
    // With 7 stored, accept(7) returns and accept(8) goes on to write. A damaged record makes
    // highest throw here, so it is not overwritten.
    if (seq <= highest())
        return;
    if (!QDir().mkpath(_dir))
        throw std::runtime_error("cannot create " + _dir.toStdString());
    const QString target = path();
    // Placed beside the record because rename replaces a file atomically only within one file
    // system.
    const QString temporary = target + QStringLiteral(".tmp");
    const QByteArray text = "{\"seq\":" + QByteArray::number(qlonglong(seq)) + "}";
    // O_TRUNC clears what an interrupted run may have left. Mode 0600 limits a newly created file
    // to its owner.
    const int fd = ::open(QFile::encodeName(temporary).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + temporary.toStdString());
    // A short write counts as failure, because part of the text must not become the record.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    // The number must be on disk before the rename makes it the record, or a crash could leave
    // an empty record behind.
    const bool synced = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        // The old record has not been touched at this point, so dropping the temporary file leaves
        // the previous number in force.
        QFile::remove(temporary);
        throw std::runtime_error("cannot write " + temporary.toStdString());
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target).constData()) != 0)
        throw std::runtime_error("cannot replace " + target.toStdString());
    // And the rename itself is only durable once the folder is.
    const int dirFd = ::open(QFile::encodeName(_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}
