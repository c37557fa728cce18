/*
 * Builds a signed app release in memory and serves it over HTTP. rebuild() is the centre: it gets
 * the archive from a file, from an app bundle or from a generated stub, then writes a manifest
 * with the archive's digest and size and signs it with Ed25519. The constructor, setBaseUrl() and
 * publish() run it, and handle() hands out the results; after construction, _mutex guards them
 * all. For a bundle, packBundle() copies the tree, stamps version and build into it, seals it and
 * zips it.
 */
#include "devserver/update_store.h"

#include "wendrel_update/src/bundle_seal.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace devserver {

namespace {

uint32_t crcOf(const std::string &bytes)
{
    return uint32_t(::crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
}

// Zip fields are little-endian: 0x031e is written as 1e 03. Bits above the low 16 are dropped.
void put16(std::string &out, uint32_t v)
{
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

void put32(std::string &out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

} // namespace

// Writes each entry's header and data to out and collects the directory in central, which follows
// the last entry. Sizes and offsets have 32 bits and the entry count 16, so the result must stay
// below 4 GiB and 65536 entries.
std::string makeZip(const std::vector<ZipEntry> &entries)
{
    constexpr uint32_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01: reproducible bytes
    // 22 bytes for the end record, 30 for a local and 46 for a central header, the name in both.
    // One entry with a 5-byte name and 10 bytes of data takes 118.
    std::size_t size = 22;
    for (const ZipEntry &e : entries)
        size += 30 + 46 + 2 * e.name.size() + e.data.size();
    std::string out;
    out.reserve(size);
    std::string central;
    for (const ZipEntry &e : entries) {
        // Taken before the local header is written, as the directory must point at its first byte.
        const uint32_t offset = uint32_t(out.size());
        const uint32_t crc = crcOf(e.data);
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0); // stored
        put16(out, 0);
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, uint32_t(e.data.size()));
        put32(out, uint32_t(e.data.size()));
        put16(out, uint32_t(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;

        put32(central, 0x02014b50);
        put16(central, 0x031e); // made by Unix, so the external attributes carry the mode
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, uint32_t(e.data.size()));
        put32(central, uint32_t(e.data.size()));
        put16(central, uint32_t(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The Unix mode sits in the upper half: 0100755 is 0x81ed and becomes 0x81ed0000. The file
        // type bits in it let an unpacker tell links from files.
        put32(central, e.mode << 16);
        put32(central, offset);
        central += e.name;
    }
    const uint32_t centralOffset = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(entries.size()));
    put32(out, uint32_t(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// Owns the parsed key. EVP_PKEY_free() accepts null, so a constructor that throws without a key
// still cleans up.
struct UpdateStore::Key
{
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

std::string sha256Hex(const std::string &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// A stub app of two files: the property list and a shell script that exits with 0. The script
// needs its executable mode, and its path must match CFBundleExecutable. Equal arguments give
// equal bytes.
std::string makeBundleArchive(const std::string &version, int64_t build)
{
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "  <key>CFBundleExecutable</key><string>Quarrow</string>\n"
        "  <key>CFBundleIdentifier</key><string>com.wendrel.quarrow</string>\n"
        "  <key>CFBundleName</key><string>Quarrow</string>\n"
        "  <key>CFBundlePackageType</key><string>APPL</string>\n"
        "  <key>CFBundleShortVersionString</key><string>" +
        version + "</string>\n  <key>CFBundleVersion</key><string>" + std::to_string(build) +
        "</string>\n</dict>\n</plist>\n";
    const std::string launcher = "#!/bin/sh\n# Quarrow " + version + " (" + std::to_string(build) +
                                 "), development release of quarrow-devserver\nexit 0\n";
    return makeZip({{"Quarrow.app/Contents/Info.plist", plist, 0100644},
                    {"Quarrow.app/Contents/MacOS/Quarrow", launcher, 0100755}});
}

UpdateStore::UpdateStore(StoreOptions options, const std::string &signingKeyPem)
    : _options(std::move(options)), _baseUrl("https://127.0.0.1:9443"),
      _key(std::make_unique<Key>())
{
    // The key is kept in two forms: parsed, to sign manifests, and as a path, because packBundle()
    // reads the file again for the seal. The file must therefore stay in place.
    _keyFile = signingKeyPem;
    FILE *file = std::fopen(signingKeyPem.c_str(), "r");
    if (file) {
        _key->pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
    }
    if (!_key->pkey || EVP_PKEY_get_id(_key->pkey) != EVP_PKEY_ED25519)
        throw std::runtime_error("no Ed25519 signing key in " + signingKeyPem);
    rebuild();
}

// Defined here because std::unique_ptr needs the complete Key to delete it.
UpdateStore::~UpdateStore() = default;

void UpdateStore::setBaseUrl(std::string baseUrl)
{
    std::lock_guard lock(_mutex);
    _baseUrl = std::move(baseUrl);
    // The manifest holds the full archive address, so a new base means a new signature. rebuild()
    // doesn't lock; its caller does.
    rebuild();
}

void UpdateStore::publish(StoreOptions options)
{
    std::lock_guard lock(_mutex);
    _options = std::move(options);
    rebuild();
}

StoreOptions UpdateStore::options() const
{
    std::lock_guard lock(_mutex);
    return _options;
}

std::string UpdateStore::manifest() const
{
    std::lock_guard lock(_mutex);
    return *_manifest;
}

std::string UpdateStore::archivePath() const
{
    std::lock_guard lock(_mutex);
    return _archivePath;
}

// The caller shares the string. A later rebuild() replaces the pointer, not the bytes, so a
// download under way keeps its archive.
std::shared_ptr<const std::string> UpdateStore::archive() const
{
    std::lock_guard lock(_mutex);
    return _archive;
}

void UpdateStore::rebuild()
{
    // An archive file wins over a bundle folder, and with neither the stub is made. The temporary
    // folder goes away at the end of this branch, when the zip is already in memory.
    if (_options.archiveFile.empty() && !_options.bundleDir.empty()) {
        QTemporaryDir work;
        if (!work.isValid())
            throw std::runtime_error("cannot create a temporary folder");
        _archive = std::make_shared<const std::string>(
            packBundle(_options.bundleDir, work.path().toStdString(), _options.version,
                       _options.build, _keyFile));
    } else if (_options.archiveFile.empty()) {
        _archive = std::make_shared<const std::string>(
            makeBundleArchive(_options.version, _options.build));
    } else {
        QFile file(QString::fromStdString(_options.archiveFile));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the archive " + _options.archiveFile);
        // Taken as it is: the version and build in the manifest come from the options, not from
        // the archive.
        _archive = std::make_shared<const std::string>(file.readAll().toStdString());
    }
    // Build 42 gets a path ending in 42.zip. handle() knows only the current path, so an earlier
    // build's then answers 404.
    _archivePath = "/archives/quarrow-" + std::to_string(_options.build) + ".zip";
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);

    QJsonObject latest{
        {"version", QString::fromStdString(_options.version)},
        {"build", qint64(_options.build)},
        {"zip_url", QString::fromStdString(_baseUrl + _archivePath)},
        {"zip_sha256", QString::fromStdString(sha256Hex(*_archive))},
        {"zip_size", qint64(_archive->size())},
        {"notes", QString::fromStdString(_options.notes)},
        {"published_at", now},
        {"published_by", "quarrow-devserver"},
    };
    QJsonObject app{{"name", "Quarrow"}, {"bundle_id", "com.wendrel.quarrow"}, {"latest", latest}};
    // Without a minimum build the key is left out, whereas "withdrawn" is written even when empty.
    if (_options.minimumBuild) {
        app["minimum"] = QJsonObject{{"build", qint64(*_options.minimumBuild)},
                                     {"reason", QString::fromStdString(_options.minimumReason)},
                                     {"set_by", "quarrow-devserver"},
                                     {"at", now}};
    }
    QJsonArray withdrawn;
    for (const auto &[build, reason] : _options.withdrawn)
        withdrawn.append(QJsonObject{{"build", qint64(build)},
                                     {"reason", QString::fromStdString(reason)},
                                     {"by", "quarrow-devserver"},
                                     {"at", now}});
    app["withdrawn"] = withdrawn;
    const QJsonObject payload{{"schema", 1},
                              {"seq", qint64(_options.seq)},
                              {"published_at", now},
                              {"apps", QJsonObject{{"quarrow", app}}}};
    // The signature covers exactly these bytes. The envelope carries them as base64, so a reader
    // can check them without having to reproduce the JSON layout.
    const std::string payloadBytes =
        QJsonDocument(payload).toJson(QJsonDocument::Compact).toStdString();

    EVP_MD_CTX *context = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    size_t length = signature.size();
    // Ed25519 does its own hashing, so no digest is named, and it signs the message in one call.
    // Its signatures have 64 bytes, which is checked below.
    const bool signedOk =
        context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, _key->pkey) == 1 &&
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(payloadBytes.data()),
                       payloadBytes.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!signedOk || length != 64)
        throw std::runtime_error("cannot sign the manifest");

    const QJsonObject envelope{
        {"schema", 1},
        {"key_id", QString::fromStdString(_options.keyId)},
        {"payload", QString::fromLatin1(QByteArray::fromStdString(payloadBytes).toBase64())},
        {"sig", QString::fromLatin1(QByteArray::fromStdString(signature).toBase64())}};
    _manifest = std::make_shared<const std::string>(
        QJsonDocument(envelope).toJson(QJsonDocument::Indented).toStdString());
}

namespace {

// A stamp is 64 bytes, marker included. The marker takes 24, which leaves 40 for the value and its
// NUL padding.
const QByteArray kStampMarker = "@@QUARROW-BUILD-STAMP@@ ";
constexpr int kStampSize = 64;

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + '/' + QDir(from).relativeFilePath(path);
        const QFileInfo info(path);
        // Tested first, because isDir() follows links and would turn a link to a folder into an
        // empty folder. The link text is copied unchanged, so a relative link points inside the
        // copy.
        if (info.isSymLink()) {
            char link[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), link, sizeof link);
            if (n < 0 || ::symlink(std::string(link, size_t(n)).c_str(),
                                   QFile::encodeName(target).constData()) != 0)
                throw std::runtime_error("cannot copy the link " + path.toStdString());
        } else if (info.isDir()) {
            QDir().mkpath(target);
        } else if (!QFile::copy(path, target)) {
            throw std::runtime_error("cannot copy " + path.toStdString());
        }
    }
}

void zipTree(const QString &root, const QString &prefix, std::vector<ZipEntry> &entries)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    // Directory order can vary, and sorting gives equal trees equal archives. It also puts a
    // folder before its contents.
    paths.sort();
    for (const QString &path : paths) {
        const std::string name = (prefix + '/' + QDir(root).relativeFilePath(path)).toStdString();
        struct stat st;
        // lstat() describes a link itself, not its target, so links are stored as links.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            throw std::runtime_error("cannot read " + path.toStdString());
        if (S_ISLNK(st.st_mode)) {
            char link[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), link, sizeof link);
            entries.push_back({name, std::string(link, size_t(n < 0 ? 0 : n)), 0120777});
        } else if (S_ISDIR(st.st_mode)) {
            entries.push_back({name + "/", "", 040755});
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read " + path.toStdString());
            // Only the owner's execute bit counts: 0700 is stored as 0755, and 0640 as 0644.
            entries.push_back({name, file.readAll().toStdString(),
                               uint32_t((st.st_mode & S_IXUSR) ? 0100755 : 0100644)});
        }
    }
}

} // namespace

// Writes "version build" into every stamp it finds and returns how many there were. Files that
// can't be opened for writing are skipped. "1.2.3 45" has 8 bytes and gets 32 NULs; 39 bytes is
// the most that fits.
int stampBuild(const std::string &dir, const std::string &version, int64_t build)
{
    const QByteArray value = QByteArray::fromStdString(version + " " + std::to_string(build));
    if (value.size() >= kStampSize - kStampMarker.size())
        throw std::runtime_error("the version does not fit the build stamp");
    int stamps = 0;
    QDirIterator it(QString::fromStdString(dir), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadWrite))
            continue;
        QByteArray bytes = file.readAll();
        bool changed = false;
        for (qsizetype at = bytes.indexOf(kStampMarker); at >= 0;
             at = bytes.indexOf(kStampMarker, at + 1)) {
            // Too close to the end for a whole stamp, and so is whatever follows.
            if (at + kStampSize > bytes.size())
                break;
            QByteArray field = value;
            field.append(QByteArray(kStampSize - kStampMarker.size() - value.size(), '\0'));
            // Replaces as many bytes as it writes, so offsets within a binary stay valid.
            bytes.replace(at + kStampMarker.size(), field.size(), field);
            changed = true;
            ++stamps;
        }
        if (changed) {
            // readAll() left the position at the end, where the write would append a second copy.
            file.seek(0);
            file.write(bytes);
        }
    }
    return stamps;
}

std::string packBundle(const std::string &bundleDir, const std::string &workDir,
                       const std::string &version, int64_t build, const std::string &keyPemFile)
{
    const QString source = QString::fromStdString(bundleDir);
    if (!QFileInfo(source + "/Contents/Info.plist").isFile())
        throw std::runtime_error(bundleDir + " is not an app bundle");
    const QString app = QString::fromStdString(workDir) + "/Quarrow.app";
    // QFile::copy() doesn't overwrite, so leftovers from an earlier run would make the copy fail.
    QDir(app).removeRecursively();
    copyTree(source, app);
    QFile::remove(app + "/" + QLatin1String(kSealPath));
    if (stampBuild(app.toStdString(), version, build) == 0)
        throw std::runtime_error(bundleDir + " carries no build stamp");

    QFile plist(app + "/Contents/Info.plist");
    if (!plist.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the Info.plist");
    QString text = QString::fromUtf8(plist.readAll());
    plist.close();
    const auto setValue = [&text](const QString &key, const QString &value) {
        // Replaces the text between the string tags and keeps the rest; a missing key changes
        // nothing. With two groups in the pattern, Qt reads \142 as group 1 followed by 42, so a
        // value may start with a digit.
        const QRegularExpression pattern("(<key>" + key + "</key>\\s*<string>)[^<]*(</string>)");
        text.replace(pattern, "\\1" + value + "\\2");
    };
    setValue("CFBundleVersion", QString::number(build));
    setValue("CFBundleShortVersionString", QString::fromStdString(version));
    if (!plist.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the Info.plist");
    plist.write(text.toUtf8());
    plist.close();

    QFile key(QString::fromStdString(keyPemFile));
    if (!key.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the signing key " + keyPemFile);
    // Comes after the stamps and the property list, so that the seal is made over the final files.
    // Changes to the tree belong above this line.
    sealBundle(app, key.readAll());

    return zipFolder(app.toStdString(), "Quarrow.app");
}

std::string zipFolder(const std::string &root, const std::string &prefix)
{
    std::vector<ZipEntry> entries;
    zipTree(QString::fromStdString(root), QString::fromStdString(prefix), entries);
    return makeZip(entries);
}

HttpResponse UpdateStore::handle(const HttpRequest &request) const
{
    if (request.method != "GET" && request.method != "HEAD")
        return HttpResponse::text(405, "only GET\n");
    std::lock_guard lock(_mutex);
    HttpResponse response;
    // The manifest keeps its path while its content changes with each publish(), so a cached copy
    // would hide a new release.
    response.headers.emplace_back("Cache-Control", "no-store");
    if (request.path == "/manifest.json") {
        response.body = _manifest;
        return response;
    }
    if (request.path == _archivePath) {
        response.contentType = "application/zip";
        // Shares the string under the lock instead of copying the archive.
        response.body = _archive;
        return response;
    }
    return HttpResponse::text(404, "not found\n");
}

} // namespace devserver
