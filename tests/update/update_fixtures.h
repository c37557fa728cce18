/*
 * Builds signed update manifests in memory and serves them over HTTPS on loopback. The data nests
 * outwards: releaseJson goes into entryJson and that into payloadJson, whose bytes signedManifest
 * signs with a TestKey and wraps in an envelope. TestStore then serves the result, while
 * TestKey::keys() and TestStore::roots() give the client under test what it needs to accept
 * signature and certificate. The store's handler and request counter may be used from several
 * threads.
 */
#pragma once

#include "devserver/http_server.h"
#include "tests/support/dev_paths.h"
#include "wendrel_update/src/manifest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

// An Ed25519 key pair made for one test.
class TestKey
{
public:
    TestKey()
    {
        // The context is needed only to generate the key. The key itself lands in _key and belongs
        // to this object.
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &_key);
        EVP_PKEY_CTX_free(context);
    }
    ~TestKey() { EVP_PKEY_free(_key); }
    // A copy would free the same key a second time.
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;

    QByteArray publicRaw() const
    {
        QByteArray raw(32, '\0');
        // Goes in as the buffer's capacity and comes back as the bytes written; a raw Ed25519
        // public key has 32.
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(_key, reinterpret_cast<unsigned char *>(raw.data()), &length);
        return raw;
    }
    QString publicBase64() const { return QString::fromLatin1(publicRaw().toBase64()); }
    // The id has to equal the default key id of envelope(), or signedManifest would name a key
    // that the verifier does not hold.
    ManifestVerifier::Keys keys() const { return {{QStringLiteral("apps-1"), publicBase64()}}; }

    QByteArray sign(const QByteArray &data) const
    {
        QByteArray signature(64, '\0');
        size_t length = 64;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing. For the same reason the data is
        // signed in a single call and not fed in pieces.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, _key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }

    QByteArray privatePem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        // Without a cipher the PEM is written unencrypted.
        PEM_write_bio_PrivateKey(bio, _key, nullptr, nullptr, 0, nullptr, nullptr);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // BIO_get_mem_data hands out a pointer into the BIO's own memory, so the bytes are copied
        // before BIO_free.
        const QByteArray pem(data, int(size));
        BIO_free(bio);
        return pem;
    }

private:
    EVP_PKEY *_key = nullptr;
};

// The payload travels as base64 so that the reader gets exactly the bytes that were signed,
// whatever JSON formatting does around them. Signature and key id are separate arguments, so a
// test can also pair ones that do not belong together.
inline QByteArray envelope(const QByteArray &payload, const QByteArray &signature,
                           const QString &keyId = QStringLiteral("apps-1"))
{
    return QJsonDocument(QJsonObject{{"schema", 1},
                                     {"key_id", keyId},
                                     {"payload", QString::fromLatin1(payload.toBase64())},
                                     {"sig", QString::fromLatin1(signature.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

inline QByteArray signedManifest(const TestKey &key, const QByteArray &payload)
{
    return envelope(payload, key.sign(payload));
}

inline QJsonObject
releaseJson(int build = 11,
            const QString &url = QStringLiteral("https://127.0.0.1/archives/quarrow-11.zip"))
{
    // The version follows the build: 11 gives 1.0.1 and 12 gives 1.0.2. Builds below 10 would give
    // a negative last part.
    return QJsonObject{{"version", QStringLiteral("1.0.%1").arg(build - 10)},
                       {"build", build},
                       {"zip_url", url},
                       {"zip_sha256", QString(64, QLatin1Char('a'))},
                       {"zip_size", 1234},
                       {"notes", "Faster tenant list."}};
}

inline QByteArray payloadJson(qint64 seq, const QJsonObject &entry)
{
    return QJsonDocument(
               QJsonObject{{"schema", 1}, {"seq", seq}, {"apps", QJsonObject{{"quarrow", entry}}}})
        .toJson(QJsonDocument::Compact);
}

inline QJsonObject entryJson(const QJsonObject &latest = releaseJson())
{
    return QJsonObject{{"bundle_id", "com.wendrel.quarrow"}, {"latest", latest}};
}

// An HTTPS server on a free loopback port with the development store certificate; the
// handler may be replaced while it runs.
class TestStore
{
public:
    using Handler = devserver::HttpServer::Handler;

    TestStore()
    {
        _server = std::make_unique<devserver::HttpServer>(
            "127.0.0.1", 0,
            [this](const devserver::HttpRequest &request) {
                // Counted before a handler is chosen, so requests answered with 404 count as well.
                ++requests;
                Handler handler;
                {
                    // The handler is copied under the lock and called outside it. A slow handler
                    // thus does not hold up setHandler, and one replaced while it runs stays alive
                    // until it returns.
                    std::lock_guard lock(_mutex);
                    handler = _handler;
                }
                return handler ? handler(request) : devserver::HttpResponse::text(404, "none\n");
            },
            devserver::HttpServer::Tls{devFile("store.crt").toStdString(),
                                       devFile("store.key").toStdString()});
        _server->start();
    }

    void setHandler(Handler handler)
    {
        std::lock_guard lock(_mutex);
        _handler = std::move(handler);
    }

    // Serves `body` at every path.
    void serve(const QByteArray &body, const std::string &contentType = "application/json")
    {
        // The body is copied once, and the responses share it. The handler's own reference keeps
        // it alive after serve() returns.
        auto shared = std::make_shared<std::string>(body.toStdString());
        setHandler([shared, contentType](const devserver::HttpRequest &) {
            devserver::HttpResponse response;
            response.contentType = contentType;
            response.body = shared;
            return response;
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(_server->port()).arg(path);
    }

    static QList<QSslCertificate> roots()
    {
        return QSslCertificate::fromData(readDevFile(QStringLiteral("ca.crt")), QSsl::Pem);
    }

    std::atomic<int> requests{0};

private:
    std::mutex _mutex;
    Handler _handler;
    // Declared last and so destroyed first: its callback uses the counter, the mutex and the
    // handler above.
    std::unique_ptr<devserver::HttpServer> _server;
};
