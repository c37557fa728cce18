#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A zip reader for update archives that refuses, before anything is written, every entry that
// could land outside the target folder: absolute paths, ".." components, backslashes, duplicate
// names and symbolic links whose target is absolute or leaves the folder.
namespace archive {

struct Entry
{
    enum class Kind
    {
        file,
        folder,
        link
    };

    QString path; // relative, '/'-separated, without a trailing '/'
    Kind kind = Kind::file;
    uint32_t mode = 0644;
    uint16_t method = 0; // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localHeaderOffset = 0;
    QString linkTarget; // read from the entry's data
};

// Why an entry name is refused, or none when it is a safe relative path.
std::optional<QString> entryNameProblem(const QString &name);
// Why a link at `linkPath` (relative to the root) pointing at `target` is refused.
std::optional<QString> linkTargetProblem(const QString &linkPath, const QString &target);

// Reads the central directory of the zip in `bytes` and checks every entry. Throws
// std::runtime_error with a one-line reason.
std::vector<Entry> listEntries(const QByteArray &bytes);

// Unpacks the zip file `archivePath` into the existing, empty folder `destination`. Every
// entry is checked first; files are written without following links, and links are made last,
// so no write ever goes through one. Throws std::runtime_error with a one-line reason.
void unpack(const QString &archivePath, const QString &destination);

} // namespace archive
