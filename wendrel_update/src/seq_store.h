#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

// The sequence record exists but cannot be read as a number. Refusing every manifest until a
// person resets it is the only safe reading: taking it as 0 would let an old manifest back in.
class SeqRecordDamaged : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The highest manifest sequence number this machine has accepted, in "seq.json" of the update
// directory, so that an older manifest can never be accepted again. It lives outside the app
// bundle and survives updates.
class SeqStore
{
public:
    explicit SeqStore(QString updateDir) : _dir(std::move(updateDir)) {}

    // The stored number; 0 only when there is no record yet. Throws SeqRecordDamaged when the
    // record exists but is empty, unreadable, oversized or not {"seq":N}.
    int64_t highest() const;
    // Raises the stored number to `seq`; an equal or lower one changes nothing. The record is
    // flushed to disk with its folder before this returns. Throws std::runtime_error when it
    // cannot be written (SeqRecordDamaged when the old record is damaged).
    void accept(int64_t seq) const;
    // Whether a record exists that cannot be read.
    bool damaged() const;
    // Removes the record, so that the next manifest starts a new one. Only a person's choice
    // may do this. Throws std::runtime_error when the file stays.
    void reset() const;

    QString path() const;

private:
    QString _dir;
};
