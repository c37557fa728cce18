/*
 * Signs the contents of a bundle folder and later tells whether they still match. Both directions
 * rely on inventory(), which builds a sorted map from relative path to kind, digest and mode.
 * sealBundle() evens out the modes, turns that map into a JSON payload, signs it behind a fixed
 * context and stores payload and signature in an envelope. verifyBundleSeal() checks the signature
 * before it parses the payload, then strikes each sealed path off a fresh inventory, so what is
 * left over was added. The walk leaves out the seal and its folder, which need not exist when the
 * first inventory is taken.
 */
#include "wendrel_update/src/bundle_seal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the seal records of one path. `kind` decides which other fields count: a link keeps mode 0,
// because links are compared by target alone, and a folder keeps an empty digest.
struct SealedItem
{
    enum class Kind
    {
        file,
        link,
        // Sealed as an item of its own, so an empty folder that appears or goes missing is noticed
        // too.
        folder
    };
    Kind kind = Kind::file;
    QString digest; // sha256 of a file, target of a link
    uint32_t mode = 0; // permission bits of a file or folder
};

using Inventory = std::map<QString, SealedItem>; // relative path -> item

// Written into the signed bytes ahead of the payload. A manifest's signed bytes are JSON text,
// which cannot start like this, so a signature made for one can never stand for the other.
constexpr char kSealContext[] = "quarrow-bundle-seal\0";
// 19 characters plus the written NUL make 20; sizeof gives 21 because the literal ends in another
// NUL.
constexpr size_t kSealContextSize = sizeof kSealContext - 1; // with its NUL, without the final one
constexpr int kSealSchema = 2;

QByteArray signedBytes(const QByteArray &payload)
{
    // The size is passed because the context ends in a NUL: built from a plain C string, the array
    // would stop before it, and signatures over the full 20 bytes would no longer verify.
    return QByteArray(kSealContext, kSealContextSize) + payload;
}

QString modeText(uint32_t mode)
{
    return QString::number(mode, 8);
}

// Why a file or folder with `mode` may not be part of an app bundle, or none.
std::optional<QString> modeProblem(const QString &relative, mode_t mode)
{
    // Tested on the full mode, since inventory() keeps just the low nine bits and these would be
    // lost from the record.
    if (mode & (S_ISUID | S_ISGID | S_ISVTX))
        return QStringLiteral("%1 has a set-id or sticky bit").arg(relative);
    if (mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by others").arg(relative);
    return std::nullopt;
}

// Walks the bundle without following links. Fails on anything but files, links and folders,
// and on modes that would let someone else change the app or run it with other rights.
std::optional<QString> inventory(const QString &bundlePath, Inventory &out)
{
    const QString bundle = QFileInfo(bundlePath).absoluteFilePath();
    const QDir root(bundle);
    // Hidden brings in dot files and System brings in FIFOs, sockets and devices, which must show
    // up here to be refused below. Subdirectories without FollowSymlinks does not descend through
    // a linked folder.
    QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        if (relative == QLatin1String(kSealPath))
            continue;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return QStringLiteral("%1 cannot be read").arg(relative);
        // The seal's own folder appears only once the seal is written.
        if (S_ISDIR(st.st_mode) && relative == QFileInfo(QLatin1String(kSealPath)).path())
            continue;
        SealedItem item;
        if (S_ISLNK(st.st_mode)) {
            item.kind = SealedItem::Kind::link;
            char target[4096];
            const ssize_t n =
                ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            if (n < 0)
                return QStringLiteral("%1 cannot be read").arg(relative);
            item.digest = QString::fromUtf8(target, int(n));
        } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            if (const auto problem = modeProblem(relative, st.st_mode))
                return problem;
            item.mode = st.st_mode & 0777;
            if (S_ISDIR(st.st_mode)) {
                item.kind = SealedItem::Kind::folder;
            } else {
                const auto digest = sha256OfFile(path);
                if (!digest)
                    return QStringLiteral("%1 cannot be read").arg(relative);
                item.digest = *digest;
            }
        } else {
            return QStringLiteral("%1 is not a file, folder or link").arg(relative);
        }
        out.emplace(relative, item);
    }
    return std::nullopt;
}

// Gives every file and folder the mode an unpacked archive gives it, so that the seal holds
// for the bundle as it arrives: folders and executables 755, other files 644.
void normaliseModes(const QString &bundle)
{
    QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat st;
        // chmod follows links, so acting on one could change a file outside the bundle. A path
        // that cannot be examined is left for inventory() to report.
        if (::lstat(path.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        // The owner's execute bit alone decides for a file: 0700 becomes 0755, while 0664 and 0654
        // become 0644.
        const mode_t mode = S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) ? 0755 : 0644;
        // Comparing twelve bits rather than nine also catches a set-id bit: 04755 differs from
        // 0755 and is reset.
        if ((st.st_mode & 07777) != mode && ::chmod(path.constData(), mode) != 0)
            throw std::runtime_error("cannot set the mode of " + path.toStdString());
    }
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Feeds the file to the digest in pieces of at most 65536 bytes, so memory use does not grow with
// the file. An empty file gets the digest of no bytes, not none.
std::optional<QString> sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    while (true) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        // A read error must not pass for the end of the file, or the digest of a part would be
        // returned.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// A property list dict holds keys and values as alternating siblings, so `wanted` carries a match
// from a key element to the element after it. A CFBundleVersion key sets it, and a following
// string element holding " 42 " returns "42".
std::optional<QString> readPlistValue(const QString &plistPath, const QString &key)
{
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&file);
    int depth = 0; // of <dict> elements
    bool wanted = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = xml.name();
            if (name == QLatin1String("dict")) {
                ++depth;
                wanted = false;
            } else if (depth == 1 && name == QLatin1String("key")) {
                // Keys in nested dicts sit at depth 2 or more and are passed over, so an inner key
                // of the same name does not match.
                wanted = xml.readElementText() == key;
            } else if (depth == 1 && wanted) {
                if (name == QLatin1String("string") || name == QLatin1String("integer"))
                    return xml.readElementText().trimmed();
                return std::nullopt;
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("dict")) {
            --depth;
        }
    }
    // Malformed XML also ends the loop, so a broken file without an earlier match comes out here.
    return std::nullopt;
}

// The steps depend on their order: modes are set before they are recorded, and the seal's folder
// is created after the inventory is taken. An earlier seal is skipped by the walk and then
// overwritten, so a bundle can be sealed again.
void sealBundle(const QString &bundle, const QByteArray &privateKeyPem, const QString &keyId)
{
    normaliseModes(bundle);
    Inventory items;
    if (const auto problem = inventory(bundle, items))
        throw std::runtime_error(problem->toStdString());
    QJsonObject files;
    for (const auto &[path, item] : items) {
        switch (item.kind) {
        case SealedItem::Kind::link:
            files.insert(path, QJsonObject{{"link", item.digest}});
            break;
        case SealedItem::Kind::folder:
            files.insert(path, QJsonObject{{"dir", true}, {"mode", modeText(item.mode)}});
            break;
        case SealedItem::Kind::file:
            files.insert(path,
                         QJsonObject{{"sha256", item.digest}, {"mode", modeText(item.mode)}});
            break;
        }
    }
    // These exact bytes travel in the envelope as base64, so the verifier checks what was signed
    // without having to rebuild the same JSON text.
    const QByteArray payload = QJsonDocument(QJsonObject{{"schema", kSealSchema}, {"files", files}})
                                   .toJson(QJsonDocument::Compact);
    const QByteArray message = signedBytes(payload);

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error("the signing key is not an Ed25519 private key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    // Ed25519 hashes internally, so no digest is named, and OpenSSL signs the whole message in one
    // call instead of piecewise. `length` goes in as the buffer size and comes back as the
    // signature size.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size())) != 1 ||
        length != 64)
        throw std::runtime_error("cannot sign the bundle");

    const QString sealPath = QDir(bundle).filePath(QLatin1String(kSealPath));
    QDir().mkpath(QFileInfo(sealPath).absolutePath());
    QFile out(sealPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + sealPath.toStdString());
    // The schema here numbers the envelope; the payload inside carries kSealSchema. The key id
    // stays outside the signed bytes, as it is needed to pick the key that checks them.
    out.write(QJsonDocument(QJsonObject{{"schema", 1},
                                        {"key_id", keyId},
                                        {"payload", base64(payload)},
                                        {"sig", base64(signature)}})
                  .toJson(QJsonDocument::Indented));
}

std::optional<QString> verifyBundleSeal(const QString &bundle, const ManifestVerifier::Keys &keys)
{
    const QString sealPath = QDir(bundle).filePath(QLatin1String(kSealPath));
    QFile file(sealPath);
    // isFile() follows links, so a link to a regular file has to be ruled out separately.
    if (!QFileInfo(sealPath).isFile() || QFileInfo(sealPath).isSymLink() ||
        !file.open(QIODevice::ReadOnly))
        return QStringLiteral("code object is not signed at all");
    const auto envelope = parseJson(file.read(64 << 20));
    const JsonValue *keyId = envelope ? envelope->find(QStringLiteral("key_id")) : nullptr;
    const JsonValue *payloadText = envelope ? envelope->find(QStringLiteral("payload")) : nullptr;
    const JsonValue *sigText = envelope ? envelope->find(QStringLiteral("sig")) : nullptr;
    if (!keyId || !keyId->isString() || !payloadText || !payloadText->isString() || !sigText ||
        !sigText->isString())
        return QStringLiteral("the signature is not readable");
    const auto trusted = keys.find(keyId->string);
    // An entry still holding the placeholder has no real key, so it is treated like an unknown id.
    if (trusted == keys.end() || trusted->second == QLatin1String(kUpdateKeyPlaceholder))
        return QStringLiteral("signed with an untrusted key (%1)").arg(keyId->string);
    const auto key = decodeBase64Strict(trusted->second);
    const auto signature = decodeBase64Strict(sigText->string);
    const auto payload = decodeBase64Strict(payloadText->string);
    if (!key || !signature || !payload || !ed25519Verify(*key, *signature, signedBytes(*payload)))
        return QStringLiteral("the signature is invalid");
    const auto document = parseJson(*payload);
    const JsonValue *schema = document ? document->find(QStringLiteral("schema")) : nullptr;
    if (!schema || !schema->isInteger() || schema->integer != kSealSchema)
        return QStringLiteral("the signature has an unknown schema");
    const JsonValue *files = document->find(QStringLiteral("files"));
    if (!files || !files->isObject())
        return QStringLiteral("the signature lists no files");

    Inventory present;
    // The mode rules apply here again, so a file changed from 644 to 664 fails with the writable
    // message before any comparison with the sealed list.
    if (const auto problem = inventory(bundle, present))
        return problem;
    for (const auto &[path, sealed] : files->members) {
        const auto found = present.find(path);
        if (found == present.end())
            return QStringLiteral("%1: a sealed file is missing").arg(path);
        const SealedItem &item = found->second;
        const JsonValue *link = sealed.find(QStringLiteral("link"));
        const JsonValue *sha = sealed.find(QStringLiteral("sha256"));
        const JsonValue *dir = sealed.find(QStringLiteral("dir"));
        const JsonValue *mode = sealed.find(QStringLiteral("mode"));
        // Compared as text, so the sealed form has to be the one modeText() makes: "755" matches,
        // "0755" does not.
        const bool modeMatches = mode && mode->isString() && mode->string == modeText(item.mode);
        if (link) {
            if (item.kind != SealedItem::Kind::link || !link->isString() ||
                link->string != item.digest)
                return QStringLiteral("%1: the link was changed after signing").arg(path);
        } else if (dir) {
            if (item.kind != SealedItem::Kind::folder)
                return QStringLiteral("%1: the folder was changed after signing").arg(path);
            if (!modeMatches)
                return QStringLiteral("%1: the folder mode was changed after signing").arg(path);
        } else {
            if (item.kind != SealedItem::Kind::file || !sha || !sha->isString() ||
                sha->string != item.digest)
                return QStringLiteral("%1: the file was changed after signing").arg(path);
            if (!modeMatches)
                return QStringLiteral("%1: the file mode was changed after signing").arg(path);
        }
        // Struck off last, because `item` refers into the map and ends with the element.
        present.erase(found);
    }
    if (!present.empty())
        return QStringLiteral("%1: a file was added after signing").arg(present.begin()->first);
    return std::nullopt;
}
