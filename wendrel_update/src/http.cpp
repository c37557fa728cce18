/*
 * Runs one GET as a coroutine and reports failure by exception. Fetch listens to the reply's
 * signals, passes body chunks on once the status is known to be 200, and restarts a single timer
 * for each stage. httpGet() waits for done() and then reads the state Fetch left behind. When
 * Fetch gives up it calls abort(), which makes the reply finish too, so success and failure both
 * arrive through done().
 */
#include "wendrel_update/src/http.h"

#include "quarrow/build_config.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

// Drives one reply: the stage timers, the status check and the chunks.
class Fetch final : public QObject
{
    Q_OBJECT
public:
    Fetch(QNetworkReply *reply, HttpLimits limits, std::function<void(const QByteArray &)> onChunk)
        : _reply(reply), _limits(limits), _onChunk(std::move(onChunk))
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // Set before abort(), which emits finished() itself; the handler for that signal looks
            // at this flag.
            _timedOut = true;
            _reply->abort();
        });
        connect(reply, &QNetworkReply::encrypted, this, [this] { _arm(_limits.responseStart); });
        connect(reply, &QNetworkReply::metaDataChanged, this, &Fetch::_headers);
        connect(reply, &QNetworkReply::readyRead, this, &Fetch::_read);
        connect(reply, &QNetworkReply::finished, this, [this] {
            _timer.stop();
            // Picks up bytes still buffered when the reply ends, before done() wakes httpGet().
            if (!_failure && !_timedOut && _reply->error() == QNetworkReply::NoError)
                _read();
            emit done();
        });
        _arm(_limits.connect);
    }

    QNetworkReply *_reply;
    HttpLimits _limits;
    std::function<void(const QByteArray &)> _onChunk;
    QTimer _timer;
    bool _timedOut = false;
    int _status = 0;
    bool _statusSeen = false;
    std::exception_ptr _failure; // thrown by onChunk

signals:
    void done();

private:
    void _arm(std::chrono::milliseconds limit) { _timer.start(limit); }

    void _headers()
    {
        if (_statusSeen)
            return;
        const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        _statusSeen = true;
        _status = status.toInt();
        // Redirects are not followed, so a 302 ends here just like a 404.
        if (_status != 200) {
            _reply->abort();
            return;
        }
        _arm(_limits.betweenChunks);
    }

    void _read()
    {
        if (_failure || _timedOut)
            return;
        // readyRead may come before the status was noted, so it is looked up here as well; the
        // body of another status does not reach onChunk.
        _headers();
        if (!_statusSeen || _status != 200)
            return;
        const QByteArray chunk = _reply->readAll();
        if (chunk.isEmpty())
            return;
        try {
            _onChunk(chunk);
        } catch (...) {
            // An exception must not travel through Qt's signal delivery, so it is kept until
            // httpGet() rethrows it.
            _failure = std::current_exception();
            _timer.stop();
            _reply->abort();
            return;
        }
        // The last read is made from the finished handler, after the timer was stopped, and must
        // not start it again.
        if (_reply->isRunning())
            _arm(_limits.betweenChunks);
    }
};

} // namespace

QList<QSslCertificate> updateStoreRoots()
{
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    const QString extra = QString::fromUtf8(buildconfig::kUpdateStoreCaFile);
    if (!extra.isEmpty()) {
        QFile file(extra);
        if (file.open(QIODevice::ReadOnly))
            roots += QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    }
    return roots;
}

QCoro::Task<> httpGet(QUrl url, HttpLimits limits, HttpTexts texts,
                      std::function<void(const QByteArray &)> onChunk, QList<QSslCertificate> roots)
{
    // Replies are shared with the manager's internals: both go with deleteLater, never directly.
    struct Release
    {
        // Declared ahead of `fetch`, so that `fetch` is destroyed first, while the manager and its
        // reply still exist.
        QNetworkAccessManager *manager = new QNetworkAccessManager;
        ~Release() { manager->deleteLater(); }
    } owner;
    QNetworkAccessManager *manager = owner.manager;
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Connection", "close");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(roots);
    request.setSslConfiguration(tls);

    QNetworkReply *reply = manager->get(request);
    auto fetch = std::make_unique<Fetch>(reply, limits, std::move(onChunk));
    // A reply that has already finished will not lead to another done(), and waiting for it would
    // hang.
    if (!reply->isFinished())
        co_await qCoro(fetch.get(), &Fetch::done);

    // The stored outcomes are tested before the reply's own error, since abort() leaves a
    // cancelled error there that would hide the real cause.
    if (fetch->_failure)
        std::rethrow_exception(fetch->_failure);
    if (fetch->_timedOut)
        throw UpdateException(texts.timeout);
    if (fetch->_statusSeen && fetch->_status != 200)
        throw UpdateException(texts.status.arg(fetch->_status));
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::SslHandshakeFailedError:
        throw UpdateException(texts.tls.arg(reply->errorString()));
    case QNetworkReply::TimeoutError:
        throw UpdateException(texts.timeout);
    default:
        throw UpdateException(texts.network.arg(reply->errorString()));
    }
    if (!fetch->_statusSeen)
        throw UpdateException(texts.network.arg(QStringLiteral("no answer")));
}

#include "http.moc"
