#pragma once

#include <QString>

#include <cstdint>

// The highest manifest sequence number this machine has accepted, in "seq.json" of the update
// directory, so that an older manifest can never be accepted again. It lives outside the app
// bundle and survives updates.
class SeqStore
{
public:
    explicit SeqStore(QString updateDir) : _dir(std::move(updateDir)) {}

    // The stored number; 0 when the file is missing or unreadable. Never fails.
    int64_t highest() const;
    // Raises the stored number to `seq`; an equal or lower one changes nothing. Throws
    // std::runtime_error when the file cannot be written.
    void accept(int64_t seq) const;

    QString path() const;

private:
    QString _dir;
};
