#include "host/keychain_store.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// The entry's service is the account name and its key the entry's name. QtKeychain has no
// switches for accessibility or synchronisation: its macOS items are readable while unlocked
// and stay on this device, which is what the options ask for.
template <class Job> std::unique_ptr<Job> makeJob(const QString &key, const SecureStoreOptions &o)
{
    auto job = std::make_unique<Job>(o.account);
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain-text copy of the token
    job->setKey(key);
    return job;
}

// Starts the job only once we wait for `finished`, so that an early finish is not missed.
QCoro::Task<> run(QKeychain::Job &job)
{
    QTimer::singleShot(0, &job, [&job] { job.start(); });
    co_await qCoro(&job, &QKeychain::Job::finished);
}

} // namespace

QCoro::Task<std::optional<QString>> QtKeychainStore::read(QString key, SecureStoreOptions options)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(key, options);
    co_await run(*job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStoreError(job->errorString().toStdString());
    co_return job->textData();
}

QCoro::Task<> QtKeychainStore::write(QString key, QString value, SecureStoreOptions options)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(key, options);
    job->setTextData(value);
    co_await run(*job);
    if (job->error() != QKeychain::NoError)
        throw SecureStoreError(job->errorString().toStdString());
}

QCoro::Task<> QtKeychainStore::remove(QString key, SecureStoreOptions options)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(key, options);
    co_await run(*job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecureStoreError(job->errorString().toStdString());
}

void registerKeychainStore()
{
    static QtKeychainStore keychain; // lives until the process ends; the application never frees it
    registerSecureStore(&keychain);
}
