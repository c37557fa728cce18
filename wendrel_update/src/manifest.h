#pragma once

#include "wendrel_update/src/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A refusal of the update manifest; the message is shown to the user unchanged.
// Text from a manifest, an archive or a tool, made fit for a message: at most `maxChars`
// characters (then "…"), with control, format and bidirectional-override characters replaced,
// so that nothing it carries can reorder, hide or flood what the user reads.
QString displaySafe(const QString &text, qsizetype maxChars = 120);

class ManifestException : public std::exception
{
public:
    explicit ManifestException(QString message)
        : _message(std::move(message)), _utf8(_message.toStdString())
    {
    }
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// Records of one application's entry in a verified update manifest.
struct Release
{
    QString version;
    int64_t build = 0;
    QString zip_url;
    QString zip_sha256; // lower case
    int64_t zip_size = 0;
    QString notes;

    static Release fromJson(const JsonValue &object);
    bool operator==(const Release &) const = default;
};

struct MinimumBuild
{
    int64_t build = 0;
    QString reason;

    static MinimumBuild fromJson(const JsonValue &object);
};

struct Withdrawn
{
    int64_t build = 0;
    QString reason;
};

struct AppEntry
{
    QString bundle_id;
    Release latest;
    std::optional<MinimumBuild> minimum;
    std::vector<Withdrawn> withdrawn;

    static AppEntry fromJson(const JsonValue &object);
};

struct Manifest
{
    int64_t seq = 0;
    JsonValue apps; // the raw entries, keyed by application id

    // This application's entry; none when the manifest has no entry for it.
    std::optional<AppEntry> app(const QString &id = QStringLiteral("quarrow")) const;
};

// Readers of one field; a missing or ill-typed required field throws ManifestException.
namespace manifest_fields {
int64_t _int(const JsonValue &object, const QString &key);
QString _str(const JsonValue &object, const QString &key);
QString _optStr(const JsonValue &object, const QString &key);
} // namespace manifest_fields

inline constexpr char kUpdateKeyPlaceholder[] = "REPLACE_WITH_APPS_1_ED25519_PUBLIC_KEY_BASE64";

// Checks the signature of a served manifest against the trusted keys and parses it.
class ManifestVerifier
{
public:
    // Key id to the Base64 of a raw 32-byte Ed25519 public key.
    using Keys = std::map<QString, QString>;

    explicit ManifestVerifier(Keys keys = buildKeys());

    // The keys compiled into this build: "apps-1" only.
    static Keys buildKeys();

    Manifest verify(const QByteArray &text) const;

private:
    Keys _keys;
};

// Ed25519 verification of `data` (exactly these bytes) with a raw 32-byte public key.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &signature,
                   const QByteArray &data);

// Strict standard-alphabet Base64 (padding required, no white space); none when invalid.
std::optional<QByteArray> decodeBase64Strict(const QString &text);
