#include "wendrel_update/src/seq_store.h"

#include "wendrel_update/src/json.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <stdexcept>

QString SeqStore::path() const
{
    return QDir(_dir).filePath(QStringLiteral("seq.json"));
}

int64_t SeqStore::highest() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const std::optional<JsonValue> document = parseJson(file.read(4096));
    if (!document)
        return 0;
    const JsonValue *seq = document->find(QStringLiteral("seq"));
    return seq && seq->isInteger() ? seq->integer : 0;
}

void SeqStore::accept(int64_t seq) const
{
    if (seq <= highest())
        return;
    if (!QDir().mkpath(_dir))
        throw std::runtime_error("cannot create " + _dir.toStdString());
    const QString target = path();
    const QString temporary = target + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + temporary.toStdString() + ": " +
                                 file.errorString().toStdString());
    const QByteArray text = "{\"seq\":" + QByteArray::number(qlonglong(seq)) + "}";
    if (file.write(text) != text.size() || !file.flush())
        throw std::runtime_error("cannot write " + temporary.toStdString());
    file.close();
    // rename(2) replaces the old file in one step; a reader never sees half a file.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target).constData()) != 0)
        throw std::runtime_error("cannot replace " + target.toStdString());
}
