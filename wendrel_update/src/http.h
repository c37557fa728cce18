#pragma once

#include "wendrel_update/src/update_error.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

// Time limits of one HTTPS GET: until the TLS connection stands, until the answer starts, and
// between two chunks of the body.
struct HttpLimits
{
    HttpLimits(std::chrono::milliseconds connect, std::chrono::milliseconds responseStart,
               std::chrono::milliseconds betweenChunks)
        : connect(connect), responseStart(responseStart), betweenChunks(betweenChunks)
    {
    }
    std::chrono::milliseconds connect;
    std::chrono::milliseconds responseStart;
    std::chrono::milliseconds betweenChunks;
};

// The user-facing texts of a fetch; "%1" is the status or the error's detail.
struct HttpTexts
{
    QString status;  // "The update store answered %1."
    QString timeout; // "The update store did not answer in time."
    QString network; // "Cannot reach the update store (%1)."
    QString tls;     // "The update store could not be trusted (%1)."
};

// The trust roots of the update store: the system's and the build's extra root, if any.
QList<QSslCertificate> updateStoreRoots();

// One GET of an https address; every chunk of the body goes to `onChunk` as it arrives (it may
// throw to stop the transfer; that exception passes on unchanged). Fails with UpdateException
// in the words of `texts`. The connection is closed in every case.
QCoro::Task<> httpGet(QUrl url, HttpLimits limits, HttpTexts texts,
                      std::function<void(const QByteArray &)> onChunk,
                      QList<QSslCertificate> roots);
