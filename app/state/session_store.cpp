/*
 * Converts a session to JSON text and back, and keeps that text under one key in a secure store. A
 * missing store, a store that throws and text that does not decode all read as nothing saved,
 * while failed writes and removals are dropped, so callers need no error handling of their own.
 */
#include "app/state/session_store.h"

#include "app/state/secure_store_registry.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// JSON string escaping for the written text; QJsonDocument would sort the members.
QString jsonString(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            // JSON forbids raw control characters: code 1 becomes a backslash followed by u0001.
            // Everything else, non-ASCII included, is copied unit by unit, which keeps surrogate
            // pairs intact.
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

} // namespace

KeychainSessionStore::KeychainSessionStore(SecureStore *store) : _given(store) {}

// Looked up on every operation rather than at construction, so a store registered after this
// object was made is still found.
SecureStore *KeychainSessionStore::_store() const
{
    return _given ? _given : registeredSecureStore();
}

// The single arg() call with three values fills all the places in one pass. Chained calls would
// also replace a "%2" that happens to occur inside the username.
QString KeychainSessionStore::encode(const SavedSession &session)
{
    // Members in the order username, token, identity.
    return QStringLiteral("{\"username\":%1,\"token\":%2,\"identity\":%3}")
        .arg(jsonString(session.username), jsonString(session.token),
             session.identity ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<SavedSession> KeychainSessionStore::decode(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue username = object.value(QStringLiteral("username"));
    const QJsonValue token = object.value(QStringLiteral("token"));
    // A missing member is an undefined value, not a string, so it is rejected here as well.
    if (!username.isString() || !token.isString())
        return std::nullopt;
    // Unlike the other two, this member is optional: if it is absent or not a boolean, the session
    // counts as one without identity.
    const QJsonValue identity = object.value(QStringLiteral("identity"));
    return SavedSession{username.toString(), token.toString(),
                        identity.isBool() && identity.toBool()};
}

QCoro::Task<std::optional<SavedSession>> KeychainSessionStore::read()
{
    SecureStore *store = _store();
    if (!store)
        co_return std::nullopt;
    std::optional<QString> text;
    try {
        text = co_await store->read(QString::fromLatin1(kKey), _options);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!text)
        co_return std::nullopt;
    co_return decode(*text);
}

QCoro::Task<> KeychainSessionStore::write(SavedSession session)
{
    SecureStore *store = _store();
    if (!store)
        co_return;
    try {
        co_await store->write(QString::fromLatin1(kKey), encode(session), _options);
    } catch (...) {
        // The session stays open; it just will not survive a restart.
    }
}

QCoro::Task<> KeychainSessionStore::clear()
{
    SecureStore *store = _store();
    if (!store)
        co_return;
    try {
        co_await store->remove(QString::fromLatin1(kKey), _options);
    } catch (...) {
    }
}
