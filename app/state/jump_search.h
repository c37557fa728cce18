#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// What the jump-to palette can open: one of the app's commands, or a tenant, relay or gateway.
enum class JumpKind
{
    command,
    tenant,
    relay,
    gateway
};

struct JumpEntry
{
    JumpKind kind = JumpKind::command;
    QString id;     // the object's id; empty for a command
    QString name;   // the tenant's name, the relay's host, the command's label
    QString detail; // shown beside it (a tenant, a shortcut), never searched
    bool operator==(const JumpEntry &) const = default;
};

// How well a query matches an entry, best first.
enum class JumpMatch
{
    exact,       // the whole id (or name), ignoring case
    prefix,      // the start of the id or name
    wordStart,   // the start of a word in it ("media" in "acme-media", "Acme Media")
    substring,   // anywhere in it, in one piece
    subsequence, // its letters in order with gaps ("acmd" in "acme-media")
};

// Finds entries for a typed query and ranks them: better matches first; among equal ones, the
// tighter subsequence, then the order the entries were given in. Built once per opening of the
// palette; a query that extends an earlier one searches only that one's matches, and erasing
// back to an earlier query answers from memory.
class JumpIndex
{
public:
    struct Hit
    {
        int entry;
        JumpMatch match;
        bool operator==(const Hit &) const = default;
    };

    JumpIndex() = default;
    explicit JumpIndex(std::vector<JumpEntry> entries);

    const std::vector<JumpEntry> &entries() const { return _entries; }
    // The best `limit` hits for `query` (spaces at either end ignored). Nothing for no query.
    std::vector<Hit> find(QStringView query, size_t limit = 50) const;

    // How `query` (already case-folded, not empty) matches `text`, with the span a subsequence
    // takes; nullopt for no match.
    struct Score
    {
        JumpMatch match;
        int span = 0;
    };
    static std::optional<Score> score(QStringView query, QStringView text);

private:
    struct Folded
    {
        QString id;
        QString name;
    };
    std::vector<JumpEntry> _entries;
    std::vector<Folded> _folded;
    // The queries typed so far that each extend the one before, with every entry each matched
    // and its answer: typing on narrows from the last, erasing goes back to an earlier one.
    struct Level
    {
        QString query;
        size_t limit;
        std::vector<int> matches;
        std::vector<Hit> hits;
    };
    mutable std::vector<Level> _levels;
};
