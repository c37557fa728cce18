/*
 * Fetches the update manifest, turns it into a decision and carries out the installation that
 * decision offers. A check verifies the fetched text, compares its sequence number with the stored
 * record and feeds the application's entry to _recompute(), where it meets the minimum build and
 * refusal reported through noteSignals(). installNow() takes the resulting release through
 * download, unpacking, checking and hand-off, then quits. The phase keeps the two flows apart:
 * neither starts while the other has moved it away from idle. Both are coroutines that can outlive
 * the object across a co_await, so they test a QPointer before touching members again.
 */
#include "wendrel_update/src/updater.h"

#include "quarrow/build_config.h"
#include "wendrel_update/src/app_paths.h"
#include "wendrel_update/src/channel.h"
#include "wendrel_update/src/http.h"
#include "wendrel_update/src/seq_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringDecoder>

namespace {

Updater *gUpdater = nullptr;

// The limit is tested before a chunk is appended, so a body of exactly this size still passes and
// the buffer never grows beyond it.
constexpr qint64 kMaxManifestBytes = 1'048'576;

const QString kSeqRecordDamagedMessage = QStringLiteral(
    "The record of accepted updates is damaged, so every update is refused. Choose \"Reset "
    "Update Record…\" in the Quarrow menu to start a new record.");

} // namespace

// Members are initialised in the order the struct declares them, so identity is ready when
// updateDir is derived from it. Keep identity declared first.
UpdaterOptions::UpdaterOptions()
    : identity(AppIdentity::current()),
      manifestUrl(QString::fromUtf8(buildconfig::kUpdateStoreUrl) +
                  QStringLiteral("/manifest.json")),
      updateDir(Installer::updateDirFor(identity)), keys(ManifestVerifier::buildKeys())
{
}

Updater::Updater(UpdaterOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _verifier(_options.keys)
{
    // The executable must be settled first, because the default tools below are looked up from the
    // application path derived from it.
    if (_options.executable.isEmpty())
        _options.executable = QCoreApplication::applicationFilePath();
    if (_options.installer.tools.sh.program.isEmpty()) {
        _options.installer.tools =
            UpdateTools::platform(appPathFromExecutable(_options.executable).value_or(QString()));
    }
    _hintTimer.setSingleShot(true);
    // A delayed fetch restarts the clock too, so the next hint interval counts from this fetch and
    // not from the one before it.
    connect(&_hintTimer, &QTimer::timeout, this, [this] {
        _lastHintFetch.restart();
        checkManifest(false);
    });
}

Updater::~Updater()
{
    // An updater created directly, not through install(), leaves the registered one and its signal
    // sink in place when it is destroyed.
    if (gUpdater == this) {
        gUpdater = nullptr;
        setProcessSignalSink(nullptr);
    }
}

Updater *Updater::install(UpdaterOptions options)
{
    // An earlier build kept its record elsewhere; without it an old manifest could come back.
    adoptLegacyUpdateDir(options.identity, options.updateDir);
    // Lives until the process ends, with no orderly shutdown: nothing may outlive it.
    auto *updater = new Updater(std::move(options));
    gUpdater = updater;
    setProcessSignalSink(updater);
    updater->checkAtLaunch();
    return updater;
}

Updater *Updater::instance()
{
    return gUpdater;
}

void Updater::checkAtLaunch()
{
    checkManifest(false);
}

void Updater::checkNow()
{
    checkManifest(true);
}

void Updater::later()
{
    // The offer stays deferred until _recompute() sees a different offered build or a manual check
    // finds an optional update.
    _deferred = true;
    emit changed();
}

void Updater::quit()
{
    if (_options.quit) {
        _options.quit();
        return;
    }
    // The exit is posted to the event loop, so the calling coroutine can unwind first. It also
    // works before the loop runs, when a direct exit() would have no effect.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

void Updater::clearInfoAndError()
{
    // The fields are reset directly because _set() would also drop the progress of a running
    // download.
    _info.reset();
    _error.reset();
    emit changed();
}

bool Updater::seqRecordDamaged() const
{
    return SeqStore(_options.updateDir).damaged();
}

void Updater::resetSeqRecord()
{
    // During a check or an installation the request is ignored without a message, so the record
    // does not change underneath either of them.
    if (_checkInFlight || _phase != UpdatePhase::idle)
        return;
    SetArgs args;
    try {
        SeqStore(_options.updateDir).reset();
        args.clearError = true;
        args.info = QStringLiteral("The record of accepted updates was reset.");
    } catch (const std::exception &e) {
        args.error = QStringLiteral("The record of accepted updates cannot be reset: %1")
                         .arg(QString::fromUtf8(e.what()));
    }
    _set(args);
}

std::optional<QString> Updater::locationProblem() const
{
    return installLocationProblem(appPathFromExecutable(_options.executable), _options.identity);
}

void Updater::_set(const SetArgs &args)
{
    if (args.phase)
        _phase = *args.phase;
    // Unlike the other fields, progress is replaced on every call: a caller that leaves it out
    // clears it. That is how the bar's value goes away when downloading ends.
    _progress = args.progress;
    // A given message wins over the clear flag; with the flag alone, args.error is empty and the
    // assignment clears the old message.
    if (args.error || args.clearError)
        _error = args.error;
    if (args.info || args.clearInfo)
        _info = args.info;
    emit changed();
}

void Updater::_recompute()
{
    const auto buildOf = [](const UpdateDecision &d) {
        return d.release ? std::optional<int64_t>(d.release->build) : std::nullopt;
    };
    // Only the offered build number is compared. If build 41 was deferred, deciding on 41 again
    // keeps it deferred, while 42, or no release at all, ends the deferral.
    const auto before = buildOf(_decision);
    _decision = decide(_entry, _serverMinimum, _refusal, _options.identity.build);
    if (buildOf(_decision) != before)
        _deferred = false;
}

void Updater::_failCheck(const QString &message, bool manual)
{
    SetArgs args;
    args.phase = UpdatePhase::idle;
    // A background failure stays silent and also removes an older error, unless the last decision
    // was mandatory: then the user needs to know why no update arrives.
    if (manual || _decision.need == UpdateNeed::mandatory)
        args.error = message;
    else
        args.clearError = true;
    _set(args);
}

QCoro::Task<QByteArray> Updater::_httpGet(QUrl url)
{
    if (url.scheme() != QLatin1String("https"))
        throw UpdateException(QStringLiteral("The update address is not a secure web address."));
    ++_fetches;
    auto body = std::make_shared<QByteArray>();
    auto onChunk = [body](const QByteArray &chunk) {
        if (body->size() + chunk.size() > kMaxManifestBytes)
            throw UpdateException(QStringLiteral("The update manifest is too large."));
        body->append(chunk);
    };
    HttpLimits limits(_options.connectTimeout, _options.responseTimeout, _options.chunkTimeout);
    HttpTexts texts{QStringLiteral("The update store answered %1."),
                    QStringLiteral("The update store did not answer in time."),
                    QStringLiteral("Cannot reach the update store (%1)."),
                    QStringLiteral("The update store could not be trusted (%1).")};
    QList<QSslCertificate> roots = _options.roots ? *_options.roots : updateStoreRoots();
    co_await httpGet(url, limits, texts, onChunk, roots);
    // This is not an UpdateException, so checkManifest() shows it with the "Cannot check for
    // updates" prefix.
    if (!isValidUtf8(*body))
        throw std::runtime_error("the manifest is not valid UTF-8");
    co_return *body;
}

QCoro::Task<> Updater::checkManifest(bool manual)
{
    // There is no co_await between this test and setting the flag, so two calls cannot both get
    // through.
    if (_checkInFlight)
        co_return;
    if (_phase != UpdatePhase::idle && _phase != UpdatePhase::checking)
        co_return;
    _checkInFlight = true;
    {
        SetArgs args;
        args.phase = UpdatePhase::checking;
        args.clearError = true;
        args.clearInfo = true;
        _set(args);
    }
    QPointer<Updater> self = this;
    std::optional<QString> failure;
    try {
        const QByteArray text = co_await _httpGet(_options.manifestUrl);
        if (!self)
            co_return;
        const Manifest manifest = _verifier.verify(text);
        const SeqStore store(_options.updateDir);
        const int64_t highest = store.highest(); // a damaged record refuses every manifest
        // An equal number is accepted, since the same manifest is fetched repeatedly. With 7 on
        // record, 7 passes and 6 is refused.
        if (manifest.seq < highest)
            throw UpdateException(
                QStringLiteral(
                    "The update manifest is older than one already seen (%1 < %2); it was refused.")
                    .arg(manifest.seq)
                    .arg(highest));
        // The entry is read before the number is recorded, and _entry changes only after accept()
        // returns. An exception from either call therefore leaves the previous entry and decision
        // standing.
        std::optional<AppEntry> entry = manifest.app(_options.identity.id);
        store.accept(manifest.seq);
        _entry = std::move(entry);
        _recompute();
        SetArgs idle;
        idle.phase = UpdatePhase::idle;
        _set(idle);
        if (manual && _decision.need == UpdateNeed::none) {
            SetArgs info;
            info.info = QStringLiteral("%1 is up to date (%2).")
                            .arg(_options.identity.name, _options.identity.label());
            _set(info);
        } else if (manual && _decision.need == UpdateNeed::optional) {
            _deferred = false;
            emit changed();
        }
    } catch (const ManifestException &e) {
        failure = e.message();
    } catch (const UpdateException &e) {
        failure = e.message();
    } catch (const SeqRecordDamaged &) {
        failure = kSeqRecordDamagedMessage;
        // Only a person can get out of this, so even a background check says so.
        manual = true;
    } catch (const std::exception &e) {
        failure = QStringLiteral("Cannot check for updates: %1").arg(QString::fromUtf8(e.what()));
    }
    // An exception from the fetch skips the test after the co_await, so the handlers above use
    // locals only and the object is tested here before members are touched.
    if (!self)
        co_return;
    if (failure)
        _failCheck(*failure, manual);
    _checkInFlight = false;
    if (!failure && _options.installWhenOffered && !_installedAfterOffer && _decision.release) {
        // Set before the attempt, so a failed unattended installation is not started again by
        // later checks.
        _installedAfterOffer = true;
        installNow();
    }
}

void Updater::noteSignals(const ServerSignals &hints)
{
    if (hints.isEmpty())
        return;
    bool minimumChanged = false;
    if (hints.minimumBuild && hints.minimumBuild != _serverMinimum) {
        _serverMinimum = hints.minimumBuild;
        minimumChanged = true;
    }
    // A value missing from a hint does not erase the stored one. Either branch recomputes once,
    // and the first also picks up a new minimum stored just above.
    if (hints.refusal && hints.refusal != _refusal) {
        _refusal = hints.refusal;
        _recompute();
        emit changed();
    } else if (minimumChanged) {
        _recompute();
        emit changed();
    }
    const int64_t b = _options.identity.build;
    if ((hints.latestBuild && *hints.latestBuild > b) || _decision.need == UpdateNeed::mandatory) {
        // Each key triggers one check per run. On build 40, a hint of 42 checks once and repeats
        // do nothing; a mandatory decision without a latest build uses key 40.
        const int64_t key = hints.latestBuild.value_or(b);
        if (_signalledBuilds.insert(key).second)
            _hintCheck();
    }
}

void Updater::_hintCheck()
{
    const qint64 interval = _options.hintInterval.count();
    // With a 60 s interval and a hint fetch 20 s ago, the timer is set for 40 s. The first hint
    // finds the clock invalid and fetches at once; launch and manual checks do not count.
    if (_lastHintFetch.isValid() && _lastHintFetch.elapsed() < interval) {
        // One fetch per interval: the latest hint is served when the interval ends.
        if (!_hintTimer.isActive())
            _hintTimer.start(int(interval - _lastHintFetch.elapsed()));
        return;
    }
    _lastHintFetch.restart();
    checkManifest(false);
}

void Updater::installNow()
{
    if (!_decision.release || !_entry) {
        SetArgs args;
        args.error = QStringLiteral("There is no newer version in the update store to install.");
        _set(args);
        return;
    }
    if (_phase != UpdatePhase::idle)
        return;
    if (const auto problem = locationProblem()) {
        SetArgs args;
        args.error = *problem;
        _set(args);
        return;
    }
    _install();
}

QCoro::Task<> Updater::_install()
{
    // Copies are needed because noteSignals() can still replace _decision while this coroutine is
    // suspended.
    const Release release = *_decision.release;
    const AppEntry entry = *_entry;
    const QString appPath = appPathFromExecutable(_options.executable).value_or(QString());
    Installer installer(_options.identity, _options.updateDir, _options.installer);
    QPointer<Updater> self = this;
    std::optional<QString> failure;
    try {
        {
            SetArgs args;
            args.phase = UpdatePhase::downloading;
            args.progress = 0.0;
            args.clearError = true;
            args.clearInfo = true;
            _set(args);
        }
        const qint64 size = release.zip_size;
        // Named, not written into the co_await: g++ 12 destroys a lambda temporary of a
        // co_await expression twice when the awaited task throws, and this one holds a QPointer.
        std::function<void(qint64, qint64)> onProgress = [self, size](qint64 received, qint64) {
            if (!self)
                return;
            // Progress is measured against the size in the manifest, not the total reported by the
            // download: 25 MB of 100 MB gives 0.25.
            self->_progress = double(received) / double(size);
            emit self->changed();
        };
        const QString archive = co_await installer.download(release, onProgress);
        if (!self)
            co_return;
        {
            SetArgs args;
            args.phase = UpdatePhase::verifying;
            _set(args);
        }
        const QString newApp = co_await installer.unpack(archive);
        if (!self)
            co_return;
        // The hand-off is reached only if this check returns without throwing, so it must stay
        // between unpacking and handOff().
        co_await installer.check(newApp, entry, release);
        if (!self)
            co_return;
        {
            SetArgs args;
            args.phase = UpdatePhase::installing;
            _set(args);
        }
        co_await installer.handOff(appPath, newApp);
        if (!self)
            co_return;
        // The phase stays at installing after success, which keeps new checks and installations
        // out until the process ends.
        quit();
    } catch (const UpdateException &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QStringLiteral("The update failed: %1").arg(QString::fromUtf8(e.what()));
    }
    if (self && failure) {
        SetArgs args;
        // Going back to idle with the decision kept lets the user try the same release again.
        args.phase = UpdatePhase::idle;
        args.error = *failure;
        _set(args);
    }
}
