#pragma once

#include "wendrel_update/src/decision.h"
#include "wendrel_update/src/identity.h"
#include "wendrel_update/src/installer.h"
#include "wendrel_update/src/manifest.h"
#include "wendrel_update/src/signals.h"
#include "wendrel_update/src/update_error.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

enum class UpdatePhase
{
    idle,
    checking,
    downloading,
    verifying,
    installing
};

struct UpdaterOptions
{
    UpdaterOptions();
    AppIdentity identity;
    QUrl manifestUrl;            // the update store's https address with "/manifest.json"
    QString updateDir;           // Installer::updateDirFor(identity)
    ManifestVerifier::Keys keys; // the build's trusted keys
    QString executable;          // the running executable
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds responseTimeout{15'000};
    std::chrono::milliseconds chunkTimeout{15'000};
    // Server hints start at most one manifest fetch per interval; later ones wait for its end.
    std::chrono::milliseconds hintInterval{60'000};
    std::optional<QList<QSslCertificate>> roots; // default: updateStoreRoots()
    InstallerOptions installer;                  // tools default to the running bundle's
    bool installWhenOffered = false; // install an offered release at once (unattended runs)
    std::function<void()> quit;      // default: QCoreApplication::exit(0)
};

// The one object that knows the application's update situation: it checks the signed manifest
// (at launch, on request and on a server's hint), keeps the latest decision and runs an
// installation step by step. It notifies through changed() after every change.
class Updater final : public QObject, public UpdateSignalSink
{
    Q_OBJECT
public:
    explicit Updater(UpdaterOptions options = {}, QObject *parent = nullptr);
    ~Updater() override;

    // Creates the process-wide updater, registers it as every channel's signal sink and
    // starts the launch check without waiting for it.
    static Updater *install(UpdaterOptions options = {});
    // The process-wide updater, or null before install().
    static Updater *instance();

    void checkAtLaunch();
    void checkNow();
    void noteSignals(const ServerSignals &hints) override;
    void installNow();
    void later();
    void quit();
    void clearInfoAndError();

    std::optional<QString> locationProblem() const;
    // Whether the record of accepted manifests exists but cannot be read; every manifest is
    // refused until resetSeqRecord(), which a person chooses after confirming.
    bool seqRecordDamaged() const;
    void resetSeqRecord();

    const AppIdentity &identity() const { return _options.identity; }
    const UpdateDecision &decision() const { return _decision; }
    UpdatePhase phase() const { return _phase; }
    std::optional<double> progress() const { return _progress; }
    const std::optional<QString> &error() const { return _error; }
    const std::optional<QString> &info() const { return _info; }
    bool deferred() const { return _deferred; }
    const std::optional<AppEntry> &entry() const { return _entry; }
    bool checkInFlight() const { return _checkInFlight; }
    QString updateDir() const { return _options.updateDir; }
    // How many manifest fetches have started (for tests of the hint limit).
    int fetchCount() const { return _fetches; }

    // Finishes when the running check does (tests).
    QCoro::Task<> checkManifest(bool manual);

signals:
    void changed();

private:
    struct SetArgs
    {
        SetArgs() = default;
        std::optional<UpdatePhase> phase;
        std::optional<double> progress;
        std::optional<QString> error;
        bool clearError = false;
        std::optional<QString> info;
        bool clearInfo = false;
    };
    void _set(const SetArgs &args);
    void _recompute();
    void _failCheck(const QString &message, bool manual);
    QCoro::Task<QByteArray> _httpGet(QUrl url);
    void _hintCheck();
    QCoro::Task<> _install();

    UpdaterOptions _options;
    ManifestVerifier _verifier;
    UpdateDecision _decision;
    UpdatePhase _phase = UpdatePhase::idle;
    std::optional<double> _progress;
    std::optional<QString> _error;
    std::optional<QString> _info;
    bool _deferred = false;
    std::optional<AppEntry> _entry;
    std::optional<int64_t> _serverMinimum;
    std::optional<QString> _refusal;
    std::set<int64_t> _signalledBuilds;
    bool _checkInFlight = false;
    int _fetches = 0;
    QElapsedTimer _lastHintFetch;
    QTimer _hintTimer;
    bool _installedAfterOffer = false;
};
