/*
 * Turns the command line into one options struct, starts the server with it and then waits for
 * SIGINT or SIGTERM. Options are declared, parsed and copied over before the server is built, and
 * a malformed number or account entry ends the process through fail() with status 2 before
 * anything listens. The stop signals are blocked between parsing and start, so that main's sigwait
 * receives them. Once the server is up, the ports it got are printed on a line that scripts can
 * wait for; a stop signal then leads to server.stop() and exit status 0.
 */
#include "devserver/devserver.h"
#include "devserver/registry.h"

#include "quarrow/build_config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <absl/synchronization/mutex.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

using namespace devserver;

// Goes into the --help text, where %1 and %2 are replaced by the default password and code. That
// happens before the command line is parsed, so the help shows the defaults even when --password
// or --code is given.
const char kAccounts[] = R"(
Development accounts (password "%1" for all, six-digit code %2):
  console sign-in (port 9300):
    owner      Owner
    engineer   Tenant engineer, asks for the six-digit code
    viewer     Tenant viewer
    norole     Viewer + Catalogue: signs in, may not read (PERMISSION_DENIED on lists)
    disabled   refused: "This account is disabled."
  identity sign-in (port 9500):
    ada        asks for the six-digit code ("Second factor required"); console Owner
    grace      no second factor; console Tenant owner
    newbie     must finish enrolment (needsEnrolment)
    rotate     must change the password (mustChangePassword)
    outsider   signs in, but the console refuses it (PERMISSION_DENIED on WhoAmI)
    gone       offboarded: PERMISSION_DENIED
    anyone else: NOT_FOUND, so that the console's own sign-in decides
)";

// Ignores case and surrounding blanks, so " Tenant-Owner" finds the same entry as "tenant-owner".
// An unknown name gives nullopt, which main turns into an error. The names here must match the
// list in the help of --user.
std::optional<cv1::Role> roleNamed(const QString &name)
{
    static const std::map<QString, cv1::Role> roles = {
        {"owner", cv1::ROLE_OWNER},
        {"catalogue", cv1::ROLE_CATALOGUE},
        {"commercial", cv1::ROLE_COMMERCIAL},
        {"engineer", cv1::ROLE_ENGINEER},
        {"viewer", cv1::ROLE_VIEWER},
        {"scheduler", cv1::ROLE_SCHEDULER},
        {"tenant-viewer", cv1::ROLE_TENANT_VIEWER},
        {"tenant-engineer", cv1::ROLE_TENANT_ENGINEER},
        {"tenant-owner", cv1::ROLE_TENANT_OWNER},
    };
    const auto it = roles.find(name.trimmed().toLower());
    return it == roles.end() ? std::nullopt : std::optional<cv1::Role>(it->second);
}

// Being noreturn lets callers go straight on after a check: main dereferences the role and
// number() returns its value without another test. The message goes to stderr, so stdout keeps to
// the lines that scripts read.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "quarrow-devserver: %s\n", qPrintable(message));
    std::exit(2);
}

// Accepts negative numbers too, because -1 turns a port off. An empty text or "12x" leaves ok
// false and ends the program with the option's name in the message.
int64_t number(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const qlonglong value = parser.value(name).toLongLong(&ok);
    if (!ok)
        fail(QStringLiteral("--%1 needs a whole number").arg(name));
    return value;
}

// Works like number() but takes fractions, such as 0.5 changes per second, and refuses values
// below 0, which would make no sense for a rate or a heartbeat.
double decimal(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value < 0)
        fail(QStringLiteral("--%1 needs a number of at least 0").arg(name));
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    // As in the app (rpc::keepGrpcAlive): Debian's Abseil checks every lock's order, which
    // costs a server under load a few per cent of its time.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quarrow-devserver");

    DevServerOptions options;
    options.keyDir = buildconfig::kDevDir;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local console, identity service and update store for Quarrow.\n") +
        QString::fromUtf8(kAccounts).arg(Accounts::kDefaultPassword, Accounts::kDefaultCode));
    parser.addHelpOption();
    // The options declared through this helper have a value name, so they take a value and are not
    // bare switches. That is why on/off options are written "--relay 1" and have "0" as their
    // default.
    const auto option = [&](const char *name, const char *help, const char *valueName,
                            const QString &fallback = {}) {
        parser.addOption(QCommandLineOption(name, help, valueName, fallback));
    };
    option("host", "Address to listen on.", "address", "127.0.0.1");
    option("console-port", "Console service port (0: any free port).", "port", "9300");
    option("identity-port", "Identity service port; -1 turns it off.", "port", "9500");
    option("store-port", "Update store (HTTPS) port; -1 turns it off.", "port", "9443");
    option("control-port", "Control endpoint on 127.0.0.1 (plain HTTP); off unless given.", "port",
           "-1");
    option("keys", "Folder with the development certificates and update key.", "dir",
           QString::fromUtf8(buildconfig::kDevDir));
    option("seed", "Seed of the generated registry.", "n", "1");
    option("tenants", "Number of tenants.", "n", "60");
    option("gateways", "Number of gateways.", "n", "2500");
    option("password", "Password of every built-in account.", "text", Accounts::kDefaultPassword);
    option("code", "The six-digit code of the second factor.", "digits", Accounts::kDefaultCode);
    option("idle-timeout", "Seconds a token may stay unused.", "seconds", "1800");
    option("user",
           "Extra console account NAME:PASSWORD:ROLE[,ROLE…] (repeatable; roles: "
           "owner, catalogue, commercial, engineer, viewer, scheduler, tenant-viewer, "
           "tenant-engineer, tenant-owner).",
           "entry");
    option("heartbeat", "Seconds between watch heartbeats (0: none).", "seconds", "5");
    option("issue-token",
           "Answer every sign-in with this token, percent-decoded (%0A, %00, %C3%A9, …), "
           "to try clients with tokens they must refuse.",
           "text");
    option("relay",
           "Put a TCP relay on the console port that the control endpoint can silence "
           "(/silence).",
           "on", "0");
    option("rate", "Simulated changes per second (0: none).", "n", "2");
    option("burst", "Start in burst mode (see --burst-rate).", "on", "0");
    option("burst-rate", "Changes per second in burst mode.", "n", "5000");
    option("hint-latest", "Send \"x-wendrel-app-latest\" with this {version}+{build}.", "value");
    option("hint-minimum", "Send \"x-wendrel-app-minimum\" with this build.", "build");
    option("refuse", "Refuse calls with status 9 \"app-update-required: <reason>\".", "reason");
    option("refuse-below", "With --refuse: only apps whose build is below this.", "build");
    option("store-seq", "Manifest sequence number.", "n", "1");
    option("store-version", "Version of the release on offer.", "text", "1.0.1");
    option("store-build", "Build of the release on offer.", "n", "11");
    option("store-notes", "Release notes.", "text");
    option("store-minimum", "Lowest build that may still run.", "build");
    option("store-minimum-reason", "Reason shown below the minimum.", "text");
    option("store-withdraw", "Withdrawn build BUILD[:REASON] (repeatable).", "entry");
    option("archive", "Serve this zip instead of the generated one.", "file");
    option("bundle",
           "Built Quarrow.app to re-pack, stamp with --store-version/--store-build and seal with "
           "the development key as the release on offer; \"none\" serves a minimal bundle "
           "without a seal.",
           "dir", QString::fromUtf8(buildconfig::kDevDir) + "/../Quarrow.app");
    // Ends the process itself for --help or an unknown option, so the code below sees a line that
    // parsed. Options not given return the defaults declared above.
    parser.process(app);

    options.host = parser.value("host").toStdString();
    options.consolePort = int(number(parser, "console-port"));
    options.identityPort = int(number(parser, "identity-port"));
    options.storePort = int(number(parser, "store-port"));
    options.controlPort = int(number(parser, "control-port"));
    options.keyDir = parser.value("keys").toStdString();
    // The conversion to unsigned wraps: a seed of -1 becomes 2^64 - 1 and is not an error.
    options.data.seed = uint64_t(number(parser, "seed"));
    options.data.tenants = int(number(parser, "tenants"));
    options.data.gateways = int(number(parser, "gateways"));
    options.password = parser.value("password").toStdString();
    options.code = parser.value("code").toStdString();
    options.idleTimeout = std::chrono::seconds(number(parser, "idle-timeout"));
    for (const QString &given : parser.values("user")) {
        // The entry must split into exactly three parts, so neither name nor password can hold a
        // colon. For "ann:pw:owner,viewer" the parts are "ann", "pw" and "owner,viewer", which
        // becomes two roles. The password may be empty, and so may the role list, which gives an
        // account without roles.
        const QStringList parts = given.split(':');
        if (parts.size() != 3 || parts[0].isEmpty())
            fail("--user needs NAME:PASSWORD:ROLES, got " + given);
        ConsoleAccount account;
        account.username = parts[0].toStdString();
        account.password = parts[1].toStdString();
        account.displayName = account.username;
        // Empty pieces are dropped, so a trailing comma does no harm, while an unknown name stops
        // the start and is not silently left out of the account.
        for (const QString &name : parts[2].split(',', Qt::SkipEmptyParts)) {
            const auto role = roleNamed(name);
            if (!role)
                fail("unknown role " + name);
            account.roles.push_back(*role);
        }
        options.extraUsers.push_back(account);
    }
    // Read as a decimal and scaled before the cast, so 0.5 gives 500 ms. Anything below one
    // millisecond is cut to 0, which the help defines as no heartbeat.
    options.heartbeat = std::chrono::milliseconds(int64_t(decimal(parser, "heartbeat") * 1000));
    // Percent-decoding lets through bytes that a command line argument cannot carry, above all the
    // zero byte: "a%00b" becomes three bytes, and std::string keeps that length. Without
    // --issue-token the result is empty.
    options.issuedToken =
        QByteArray::fromPercentEncoding(parser.value("issue-token").toUtf8()).toStdString();
    // "1" and "true" in this exact spelling switch it on; "yes" or "True" count as off without an
    // error. --burst is read the same way.
    options.consoleRelay = parser.value("relay") == "1" || parser.value("relay") == "true";
    options.simulation.rate = decimal(parser, "rate");
    options.simulation.burst = parser.value("burst") == "1" || parser.value("burst") == "true";
    options.simulation.burstRate = decimal(parser, "burst-rate");
    // isSet keeps "not given" apart from "given as 0 or empty": a hint that is absent from the
    // command line leaves its field as DevServerOptions made it. The same holds for the refusal,
    // the notes and the minimum build below.
    if (parser.isSet("hint-latest"))
        options.hints.latest = parser.value("hint-latest").toStdString();
    if (parser.isSet("hint-minimum"))
        options.hints.minimum = number(parser, "hint-minimum");
    if (parser.isSet("refuse"))
        options.hints.refusal = parser.value("refuse").toStdString();
    if (parser.isSet("refuse-below"))
        options.hints.refuseBelow = number(parser, "refuse-below");
    options.store.seq = number(parser, "store-seq");
    options.store.version = parser.value("store-version").toStdString();
    options.store.build = number(parser, "store-build");
    if (parser.isSet("store-notes"))
        options.store.notes = parser.value("store-notes").toStdString();
    if (parser.isSet("store-minimum"))
        options.store.minimumBuild = number(parser, "store-minimum");
    options.store.minimumReason = parser.value("store-minimum-reason").toStdString();
    for (const QString &given : parser.values("store-withdraw")) {
        bool ok = false;
        // Splits at the first colon only, so a reason may contain more of them: "12:crash: on
        // start" gives build 12 and the reason "crash: on start". Plain "12" gives an empty
        // reason.
        const qlonglong build = given.section(':', 0, 0).toLongLong(&ok);
        if (!ok)
            fail("--store-withdraw needs BUILD[:REASON], got " + given);
        options.store.withdrawn.emplace_back(build, given.section(':', 1).toStdString());
    }
    options.store.archiveFile = parser.value("archive").toStdString();
    const QString bundle = parser.value("bundle");
    // A folder counts as an app bundle when it has Contents/Info.plist. If the default folder is
    // not one, bundleDir stays unset and the start goes on, since a developer may not have built
    // the app; a folder named with --bundle must be a bundle, or the start fails. "none" passes
    // both tests and leaves bundleDir unset.
    if (bundle != "none" && QFileInfo(bundle + "/Contents/Info.plist").isFile())
        options.store.bundleDir = QFileInfo(bundle).canonicalFilePath().toStdString();
    else if (parser.isSet("bundle") && bundle != "none")
        fail("--bundle " + bundle + " is not an app bundle");

    // Signals are taken by sigwait below; block them before any server thread exists.
    sigset_t stopSignals;
    // A new thread inherits the signal mask of the thread that creates it. If a server thread were
    // started first, SIGINT could be delivered there, and its default action would end the process
    // without server.stop().
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DevServer server(options);
    try {
        // An exception from the start ends in the same kind of stderr line and status 2 as a bad
        // option, so a script needs one check for both.
        server.start();
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
    }
    // With --archive the given zip is served, so the version, build and seal printed here would
    // not describe it.
    if (options.store.archiveFile.empty()) {
        std::cout << "quarrow-devserver: the store offers Quarrow " << options.store.version << " ("
                  << options.store.build << ")"
                  << (options.store.bundleDir.empty()
                          ? std::string(", a minimal bundle without a seal")
                          : ", re-packed and sealed from " + options.store.bundleDir)
                  << "\n";
    }
    const auto &generated = server.generated();
    std::cout << "quarrow-devserver: " << server.registry().tenantIds().size() << " tenants, "
              << server.registry().gatewayCount() << " gateways (big tenant " << generated.bigTenant
              << "), " << server.registry().auditSize() << " audit entries\n";
    // One line a test or script can wait for and parse.
    std::cout << "ready console=" << server.port(Listener::console)
              << " identity=" << server.port(Listener::identity)
              << " store=" << server.port(Listener::store)
              << " control=" << server.port(Listener::control) << std::endl;

    int received = 0;
    // Takes a pending signal without running a handler, so the shutdown below is ordinary code on
    // the main thread, free to lock and to write to streams. The ready line before it ends in
    // std::endl because a script reading through a pipe could otherwise wait for buffered text
    // while main sleeps here.
    sigwait(&stopSignals, &received);
    std::cout << "quarrow-devserver: stopping" << std::endl;
    server.stop();
    return 0;
}
