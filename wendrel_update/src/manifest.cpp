/*
 * Turns the bytes of a served update manifest into typed records, refusing by exception as soon as
 * a check fails. ManifestVerifier::verify unwraps a signed JSON envelope, checks the signature
 * over its decoded payload and then parses that payload into a Manifest. The entries stay raw JSON
 * there until Manifest::app picks one and the fromJson methods read it through the field readers.
 * Refusals are thrown as ManifestException, so a caller of verify or app gets a complete result or
 * a message. The Base64 and Ed25519 helpers report failure by their return value instead, and
 * verify words the message.
 */
#include "wendrel_update/src/manifest.h"

#include "quarrow/build_config.h"

#include <QRegularExpression>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

using namespace manifest_fields;

namespace {

// Being noreturn, this lets callers use a pointer or optional right after the check that would
// have refused it, with no else branch.
[[noreturn]] void refuse(const QString &message)
{
    throw ManifestException(message);
}

// Also used for fields of the wrong type and for empty required strings, so "missing" in the
// message covers those cases too.
[[noreturn]] void missing(const QString &key)
{
    refuse(QStringLiteral("The manifest is missing \"%1\".").arg(key));
}

} // namespace

QString displaySafe(const QString &text, qsizetype maxChars)
{
    QString out;
    out.reserve(std::min(text.size(), maxChars + 1));
    // Counts characters, not UTF-16 units: a surrogate pair adds one here although it takes two
    // places in the text.
    qsizetype shown = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Tested at the top of the loop, so the ellipsis appears only when text is left over. With
        // a limit of 3, "abc" stays "abc" and "abcd" becomes "abc…".
        if (shown == maxChars) {
            out += QChar(0x2026);
            break;
        }
        const QChar c = text[i];
        // A character beyond U+FFFF has to be judged as a pair, because its halves taken alone are
        // both of the surrogate category and would be replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            const bool hidden = QChar::category(code) == QChar::Other_Format ||
                                QChar::category(code) == QChar::Other_PrivateUse;
            if (hidden)
                out += QChar(0xFFFD);
            else
                out += text.mid(i, 2);
            // Steps over the low half, which was handled together with the high one.
            ++i;
        } else {
            // A surrogate that reaches this branch has no partner, so it is replaced like the
            // control and format characters. Line breaks and tabs are control characters and are
            // replaced as well, which keeps the result on one line.
            const auto category = c.category();
            const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                                category == QChar::Other_Surrogate ||
                                category == QChar::Separator_Line ||
                                category == QChar::Separator_Paragraph;
            out += hidden ? QChar(0xFFFD) : c;
        }
        ++shown;
    }
    return out;
}

namespace manifest_fields {

// Returns the exact integer; a value written as 10.0 has another kind and is refused, as is a
// quoted number.
int64_t _int(const JsonValue &object, const QString &key)
{
    const JsonValue *v = object.find(key);
    if (!v || !v->isInteger())
        missing(key);
    return v->integer;
}

// An empty string counts as missing, so callers can rely on the result having at least one
// character.
QString _str(const JsonValue &object, const QString &key)
{
    const JsonValue *v = object.find(key);
    if (!v || !v->isString() || v->string.isEmpty())
        missing(key);
    return v->string;
}

// Absent, null and ill-typed values all read as a null QString; unlike the two readers above, this
// one does not throw.
QString _optStr(const JsonValue &object, const QString &key)
{
    const JsonValue *v = object.find(key);
    return v && v->isString() ? v->string : QString();
}

} // namespace manifest_fields

Release Release::fromJson(const JsonValue &object)
{
    static const QRegularExpression kSha(QStringLiteral("^[0-9a-f]{64}$"));
    Release r;
    // Lowered before the match, because the pattern accepts only lower-case digits; a hash served
    // in upper case therefore passes and is stored in the lower-case form that the field promises.
    r.zip_sha256 = _str(object, QStringLiteral("zip_sha256")).toLower();
    if (!kSha.match(r.zip_sha256).hasMatch())
        refuse(QStringLiteral("The release has no valid sha256."));
    r.zip_size = _int(object, QStringLiteral("zip_size"));
    // A size of 0 or below cannot describe an archive, so the whole release is refused.
    if (r.zip_size < 1)
        refuse(QStringLiteral("The release has no valid size."));
    r.version = _str(object, QStringLiteral("version"));
    r.build = _int(object, QStringLiteral("build"));
    r.zip_url = _str(object, QStringLiteral("zip_url"));
    r.notes = _optStr(object, QStringLiteral("notes"));
    _optStr(object, QStringLiteral("published_at"));
    _optStr(object, QStringLiteral("published_by"));
    return r;
}

// The build is required once a minimum is given; without an integer there, reading the whole app
// entry fails.
MinimumBuild MinimumBuild::fromJson(const JsonValue &object)
{
    MinimumBuild m;
    m.build = _int(object, QStringLiteral("build"));
    _optStr(object, QStringLiteral("set_by"));
    _optStr(object, QStringLiteral("approved_by"));
    m.reason = _optStr(object, QStringLiteral("reason"));
    _optStr(object, QStringLiteral("at"));
    return m;
}

AppEntry AppEntry::fromJson(const JsonValue &object)
{
    // The one nested object an entry must have. It is checked here because Release::fromJson would
    // otherwise complain about a missing field instead of the missing release.
    const JsonValue *latest = object.find(QStringLiteral("latest"));
    if (!latest || !latest->isObject())
        refuse(QStringLiteral("The app has no latest release."));
    AppEntry e;
    _optStr(object, QStringLiteral("name"));
    e.bundle_id = _str(object, QStringLiteral("bundle_id"));
    e.latest = Release::fromJson(*latest);
    // A minimum that is absent or not an object leaves the field empty, while an object with a bad
    // build throws.
    if (const JsonValue *minimum = object.find(QStringLiteral("minimum"));
        minimum && minimum->isObject())
        e.minimum = MinimumBuild::fromJson(*minimum);
    if (const JsonValue *withdrawn = object.find(QStringLiteral("withdrawn"));
        withdrawn && withdrawn->isArray()) {
        for (const JsonValue &item : withdrawn->items) {
            // Items that are not objects are skipped, but an object without an integer build
            // refuses the entry, since _int throws.
            if (!item.isObject())
                continue;
            Withdrawn w;
            w.build = _int(item, QStringLiteral("build"));
            _optStr(item, QStringLiteral("by"));
            _optStr(item, QStringLiteral("approved_by"));
            w.reason = _optStr(item, QStringLiteral("reason"));
            _optStr(item, QStringLiteral("at"));
            e.withdrawn.push_back(w);
        }
    }
    return e;
}

// The entry is converted on request, so a malformed entry of another application does not disturb
// this one. An absent entry gives none; one that is present but not an object throws.
std::optional<AppEntry> Manifest::app(const QString &id) const
{
    const JsonValue *entry = apps.find(id);
    if (!entry)
        return std::nullopt;
    if (!entry->isObject())
        refuse(QStringLiteral("The entry for %1 is not readable.").arg(id));
    return AppEntry::fromJson(*entry);
}

std::optional<QByteArray> decodeBase64Strict(const QString &text)
{
    const QByteArray ascii = text.toLatin1();
    // toLatin1 substitutes characters it cannot represent, so converting back and comparing
    // reveals whether something was lost.
    if (QString::fromLatin1(ascii) != text)
        return std::nullopt; // characters outside Latin-1 cannot be Base64
    const auto result =
        QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder tolerates missing padding, hence the separate length test: "QUI=" decodes to
    // "AB", while "QUI" has 3 characters and is refused. An empty text gives empty bytes, not
    // none, so callers must check the length they need.
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok || ascii.size() % 4 != 0)
        return std::nullopt;
    return result.decoded;
}

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &data)
{
    // Raw Ed25519 keys have 32 bytes and signatures 64; other lengths are answered with false
    // before OpenSSL is called.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // OpenSSL returns 1 for a good signature, and 0 or a negative number otherwise. Comparing with
    // 1 keeps an error code from being read as success.
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
               size_t(data.size())) == 1;
}

ManifestVerifier::ManifestVerifier(Keys keys) : _keys(std::move(keys)) {}

ManifestVerifier::Keys ManifestVerifier::buildKeys()
{
    QString key = QString::fromUtf8(buildconfig::kUpdateKeyBase64).trimmed();
    // An empty key is replaced by the placeholder, so verify has a single unconfigured state to
    // recognise.
    if (key.isEmpty())
        key = QString::fromLatin1(kUpdateKeyPlaceholder);
    return {{QStringLiteral("apps-1"), key}};
}

Manifest ManifestVerifier::verify(const QByteArray &text) const
{
    const std::optional<JsonValue> envelope = parseJson(text);
    if (!envelope)
        refuse(QStringLiteral("The update manifest is not valid JSON."));
    if (!envelope->isObject())
        refuse(QStringLiteral("The update manifest is not an object."));
    const JsonValue *schema = envelope->find(QStringLiteral("schema"));
    // Both number kinds are let through and compared by value, so a schema written as 1.0 is
    // accepted like 1, whereas "1" in quotes is not.
    if (!schema || schema->kind == JsonValue::Kind::null ||
        !(schema->isInteger() || schema->kind == JsonValue::Kind::number) || schema->number != 1)
        refuse(QStringLiteral("The update manifest has an unknown schema."));
    const JsonValue *keyId = envelope->find(QStringLiteral("key_id"));
    const JsonValue *payload = envelope->find(QStringLiteral("payload"));
    const JsonValue *sig = envelope->find(QStringLiteral("sig"));
    if (!keyId || !keyId->isString() || !payload || !payload->isString() || !sig ||
        !sig->isString())
        refuse(QStringLiteral("The update manifest is incomplete."));
    // key_id merely selects among the keys held by this object; the key itself is not taken from
    // the envelope.
    const auto trusted = _keys.find(keyId->string);
    if (trusted == _keys.end())
        refuse(QStringLiteral("The update manifest is signed with an unknown key (%1).")
                   .arg(displaySafe(keyId->string)));
    // Tested before decoding: the placeholder contains underscores, which standard Base64 lacks,
    // so it would otherwise be reported as bad Base64 instead of a missing configuration.
    if (trusted->second == QLatin1String(kUpdateKeyPlaceholder))
        refuse(QStringLiteral(
            "The update signing key is not configured in this build; updates are refused."));
    const auto key = decodeBase64Strict(trusted->second);
    // Each step decodes only if the one before succeeded, so one test afterwards covers the three
    // values.
    const auto signature = key ? decodeBase64Strict(sig->string) : std::nullopt;
    const auto bytes = signature ? decodeBase64Strict(payload->string) : std::nullopt;
    if (!key || !signature || !bytes)
        refuse(QStringLiteral("The update manifest is not valid base64."));
    // ed25519Verify would return false for a wrong length too; testing here lets the message say
    // what is wrong.
    if (key->size() != 32)
        refuse(QStringLiteral("The trusted key %1 is not 32 bytes.").arg(displaySafe(keyId->string)));
    if (signature->size() != 64)
        refuse(QStringLiteral("The update signature has the wrong length."));
    // The signature covers the decoded payload bytes, not the Base64 text or the other envelope
    // fields. Nothing from the payload may be parsed or used before this line.
    if (!ed25519Verify(*key, *signature, *bytes))
        refuse(QStringLiteral("The update manifest signature is wrong; it was not trusted."));

    // Parses the very bytes that were verified, so what is read is what was signed.
    const std::optional<JsonValue> document = parseJson(*bytes);
    if (!document)
        refuse(QStringLiteral("The update payload is not valid JSON."));
    if (!document->isObject())
        refuse(QStringLiteral("The update payload is not an object."));
    // The envelope's schema lies outside the signature, so the payload carries its own and it is
    // tested separately.
    const JsonValue *payloadSchema = document->find(QStringLiteral("schema"));
    if (!payloadSchema ||
        !(payloadSchema->isInteger() || payloadSchema->kind == JsonValue::Kind::number) ||
        payloadSchema->number != 1)
        refuse(QStringLiteral("The update payload has an unknown schema."));
    const JsonValue *seq = document->find(QStringLiteral("seq"));
    const JsonValue *apps = document->find(QStringLiteral("apps"));
    // seq has to be written as an integer, since sequence numbers are compared exactly; 12.0 is
    // refused.
    if (!seq || !seq->isInteger() || !apps || !apps->isObject())
        refuse(QStringLiteral("The update payload is incomplete."));
    _optStr(*document, QStringLiteral("published_at"));
    Manifest m;
    m.seq = seq->integer;
    m.apps = *apps;
    return m;
}
