/*
 * Runs the updater against a local store that serves signed manifests, with its files in a
 * temporary folder. A test usually publishes a manifest, waits for a check to finish and then
 * reads the updater's error, decision and phase. The sequence number of an accepted manifest is
 * kept on disk as a floor, so tests read it back through a fresh SeqStore on the same folder. The
 * tests after the fixture's own cover where the app may be installed and where its folders lie,
 * including the move of an update folder from its old place.
 */
#include "tests/support/wait.h"
#include "tests/update/update_fixtures.h"
#include "wendrel_update/src/app_paths.h"
#include "wendrel_update/src/seq_store.h"
#include "wendrel_update/src/updater.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

class UpdaterTest : public ::testing::Test
{
protected:
    // Builds options whose paths lie inside the temporary folder. The executable's path is named
    // but not created, which is what makes the location check fail in the install test. Only the
    // given key is trusted, so a manifest signed by another one must be refused.
    UpdaterOptions options(const TestKey &trusted)
    {
        UpdaterOptions o;
        o.manifestUrl = QUrl(store.url("/manifest.json"));
        o.updateDir = dir.filePath("update");
        o.keys = trusted.keys();
        o.roots = TestStore::roots();
        o.executable = dir.filePath("Applications/Quarrow.app/Contents/MacOS/Quarrow");
        o.connectTimeout = o.responseTimeout = o.chunkTimeout = std::chrono::seconds(5);
        // Quitting is replaced by a counter, since really quitting would end the test program.
        o.quit = [this] { ++quits; };
        return o;
    }

    // Replaces what the store serves from now on; an updater sees it at its next check, so a test
    // may publish several times during the life of one updater.
    void publish(qint64 seq, const QJsonObject &entry, const TestKey &signer)
    {
        store.serve(signedManifest(signer, payloadJson(seq, entry)));
    }

    // The members outlive the updater, which is a local of the test body, so the store's address
    // and the counter used by the quit callback stay valid as long as it runs.
    QTemporaryDir dir;
    TestStore store;
    TestKey key;
    int quits = 0;
};

} // namespace

TEST_F(UpdaterTest, AcceptsOnlyManifestsNotOlderThanTheLastOne)
{
    // The floor has to be on disk before the updater is built, as if an earlier run had accepted
    // manifest 7.
    SeqStore(dir.filePath("update")).accept(7);
    Updater updater(options(key));

    publish(6, entryJson(), key);
    awaitTask(updater.checkManifest(true));
    EXPECT_EQ(updater.error().value_or(""),
              "The update manifest is older than one already seen (6 < 7); it was refused.");
    EXPECT_EQ(updater.decision().need, UpdateNeed::none);
    EXPECT_EQ(SeqStore(dir.filePath("update")).highest(), 7);

    // The floor itself is still accepted: 7 is not older than 7, so the same manifest can be
    // fetched again and again. The success also clears the error left by the refusal of 6.
    publish(7, entryJson(), key);
    awaitTask(updater.checkManifest(true));
    EXPECT_FALSE(updater.error());
    EXPECT_EQ(updater.decision().need, UpdateNeed::optional);
    EXPECT_EQ(updater.decision().release->build, 11);
    EXPECT_EQ(updater.phase(), UpdatePhase::idle);

    // A background check raises the floor just as a manual one does, here from 7 to 8.
    publish(8, entryJson(), key);
    awaitTask(updater.checkManifest(false));
    EXPECT_EQ(SeqStore(dir.filePath("update")).highest(), 8);
}

TEST_F(UpdaterTest, DamagedRecordRefusesEveryManifestUntilAPersonResetsIt)
{
    SeqStore(dir.filePath("update")).accept(9);
    // An empty file is not the same as a missing one. Without a record the highest number reads as
    // 0 and a first manifest is accepted; a record that exists but holds nothing counts as
    // damaged.
    QFile record(SeqStore(dir.filePath("update")).path());
    ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate)); // an empty record
    record.close();
    Updater updater(options(key));
    EXPECT_TRUE(updater.seqRecordDamaged());

    // An old manifest must not slip in under a record that reads as nothing.
    publish(3, entryJson(releaseJson(12)), key);
    // Even this background check reports its refusal, unlike one that meets a wrong signature,
    // because the state lasts until somebody resets the record.
    awaitTask(updater.checkManifest(false));
    const QString refused = updater.error().value_or("");
    EXPECT_TRUE(refused.startsWith("The record of accepted updates is damaged")) << refused.toStdString();
    EXPECT_EQ(updater.decision().need, UpdateNeed::none);
    EXPECT_EQ(updater.phase(), UpdatePhase::idle);
    EXPECT_TRUE(updater.seqRecordDamaged()); // nothing wrote a new floor

    updater.resetSeqRecord();
    EXPECT_FALSE(updater.seqRecordDamaged());
    // The store still serves manifest 3. The reset has dropped the old floor of 9 too, so 3 is
    // accepted now and becomes the new floor.
    awaitTask(updater.checkManifest(true));
    EXPECT_FALSE(updater.error());
    EXPECT_EQ(updater.decision().release->build, 12);
    EXPECT_EQ(SeqStore(dir.filePath("update")).highest(), 3);
}

TEST_F(UpdaterTest, ShowsRefusalsOfManualChecksAndKeepsBackgroundOnesQuiet)
{
    // This key signs the manifest but is not among the trusted ones given to the updater.
    TestKey other;
    Updater updater(options(key));
    publish(3, entryJson(), other);
    awaitTask(updater.checkManifest(false));
    EXPECT_FALSE(updater.error());
    awaitTask(updater.checkManifest(true));
    EXPECT_EQ(updater.error().value_or(""),
              "The update manifest signature is wrong; it was not trusted.");
    // The refused manifest carried number 3. It must leave no trace in the record, or a manifest
    // that was not trusted could block later ones.
    EXPECT_EQ(SeqStore(dir.filePath("update")).highest(), 0);

    store.setHandler(
        [](const devserver::HttpRequest &) { return devserver::HttpResponse::text(503, "busy"); });
    awaitTask(updater.checkManifest(true));
    EXPECT_EQ(updater.error().value_or(""), "The update store answered 503.");
}

TEST_F(UpdaterTest, UpToDateNoticeAndAnUnknownAppOfferNothing)
{
    Updater updater(options(key));
    // The manifest is properly signed but has no entry for this app. That counts as being up to
    // date, not as an error.
    const QByteArray otherApp =
        QJsonDocument(QJsonObject{{"schema", 1},
                                  {"seq", 1},
                                  {"apps", QJsonObject{{"another-app", entryJson()}}}})
            .toJson(QJsonDocument::Compact);
    store.serve(signedManifest(key, otherApp));
    awaitTask(updater.checkManifest(true));
    EXPECT_EQ(updater.decision().need, UpdateNeed::none);
    EXPECT_EQ(updater.info().value_or(""), "Quarrow is up to date (Version 1.0.0 Beta (10)).");
}

TEST_F(UpdaterTest, AFloodOfHintsFetchesTheManifestOncePerInterval)
{
    UpdaterOptions o = options(key);
    // Short enough to keep the test quick, yet long enough for the 500 hints below to fall within
    // one interval.
    o.hintInterval = std::chrono::milliseconds(400);
    Updater updater(o);
    publish(1, entryJson(releaseJson(12)), key);

    // Builds 11 to 510 are 500 different values, so the hints cannot be dropped merely as repeats;
    // it must be the interval that holds them back.
    for (int build = 11; build < 511; ++build) {
        ServerSignals hint;
        hint.latestBuild = build;
        updater.noteSignals(hint);
    }
    ASSERT_TRUE(waitUntil([&] { return !updater.checkInFlight() && store.requests == 1; }));
    EXPECT_EQ(updater.fetchCount(), 1);
    // The hints that came during the interval are served by one more fetch at its end.
    ASSERT_TRUE(waitUntil([&] { return store.requests == 2; }, std::chrono::seconds(3)));
    // The condition is never true, so this simply lets 600 ms pass, more than one interval of 400
    // ms. A third fetch would have reached the store by then.
    waitUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(store.requests, 2);
    EXPECT_EQ(updater.decision().release->build, 12);

    // The same build again starts nothing at all.
    ServerSignals again;
    again.latestBuild = 11;
    updater.noteSignals(again);
    waitUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(store.requests, 2);
}

TEST_F(UpdaterTest, InstallNeedsAnOfferAndAWritableLocation)
{
    // No check has run yet, so there is no offer and the install stops at that first condition.
    Updater updater(options(key));
    updater.installNow();
    EXPECT_EQ(updater.error().value_or(""),
              "There is no newer version in the update store to install.");

    publish(1, entryJson(), key);
    awaitTask(updater.checkManifest(false));
    ASSERT_EQ(updater.decision().need, UpdateNeed::optional);
    // The executable's folder does not exist, so the app cannot replace itself there.
    EXPECT_EQ(updater.locationProblem().value_or(""),
              "Move Quarrow to Applications first, then open it from there.");
    updater.installNow();
    EXPECT_EQ(updater.error().value_or(""),
              "Move Quarrow to Applications first, then open it from there.");
    EXPECT_EQ(updater.phase(), UpdatePhase::idle);
}

TEST(InstallLocation, NamesTheProblemOfEachPlace)
{
    // The bundle is what remains once Contents/MacOS and the program's name are taken off. A path
    // without that exact tail, such as one lacking Contents, gives no bundle.
    EXPECT_EQ(
        appPathFromExecutable("/Applications/Quarrow.app/Contents/MacOS/Quarrow").value_or(""),
        "/Applications/Quarrow.app");
    EXPECT_FALSE(appPathFromExecutable("/usr/bin/quarrow"));
    EXPECT_FALSE(appPathFromExecutable("/x/Quarrow.app/MacOS/Quarrow"));
    EXPECT_EQ(
        installLocationProblem(std::nullopt).value_or(""),
        "This copy of Quarrow is not running from an app bundle, so it cannot update itself.");
    // Mounted disk images appear under /Volumes, and macOS runs a translocated app from a
    // temporary read-only path. Both get the same advice to move the app.
    EXPECT_EQ(installLocationProblem(QString("/Volumes/Quarrow/Quarrow.app")).value_or(""),
              "Move Quarrow to Applications first, then open it from there.");
    EXPECT_EQ(
        installLocationProblem(QString("/private/var/folders/x/AppTranslocation/y/Quarrow.app"))
            .value_or(""),
        "Move Quarrow to Applications first, then open it from there.");
    QTemporaryDir writable;
    // The bundle itself does not exist here; being able to write to the folder around it is
    // enough.
    EXPECT_FALSE(installLocationProblem(writable.filePath("Quarrow.app")));
    QFile::setPermissions(writable.path(), QFile::ReadOwner | QFile::ExeOwner);
    if (::geteuid() != 0) { // root may write anywhere
        EXPECT_TRUE(installLocationProblem(writable.filePath("Quarrow.app")));
    }
    // Gives the write permission back before the temporary folder is removed at the end of the
    // scope.
    QFile::setPermissions(writable.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(AppPathsTest, FollowTheBaseDirectoriesWithTheirDefaults)
{
    const AppIdentity &id = AppIdentity::current();
    // Each case pairs an environment with the folders expected from it. The trailing slash in
    // "/etc/ada/" must not be doubled in the result, and a relative path counts as not set.
    const struct
    {
        const char *name;
        std::map<std::string, QString> env;
        AppPaths expected;
    } cases[] = {
        {"nothing set", {{"HOME", "/home/ada"}},
         {"/home/ada/.local/state/quarrow/update", "/home/ada/.config/quarrow",
          "/home/ada/.cache/quarrow"}},
        {"every variable set",
         {{"HOME", "/home/ada"},
          {"XDG_STATE_HOME", "/var/state/ada"},
          {"XDG_CONFIG_HOME", "/etc/ada/"},
          {"XDG_CACHE_HOME", "/tmp/cache"}},
         {"/var/state/ada/quarrow/update", "/etc/ada/quarrow", "/tmp/cache/quarrow"}},
        {"empty and relative values are ignored",
         {{"HOME", "/home/ada"}, {"XDG_STATE_HOME", ""}, {"XDG_CONFIG_HOME", "rel/config"}},
         {"/home/ada/.local/state/quarrow/update", "/home/ada/.config/quarrow",
          "/home/ada/.cache/quarrow"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup is passed in, so the real environment of the test run has no influence. A
        // missing name gives an empty string, the same as a variable set to nothing.
        const AppPaths paths = AppPaths::forIdentity(id, [&](const char *name) {
            const auto found = c.env.find(name);
            return found == c.env.end() ? QString() : found->second;
        });
        EXPECT_EQ(paths.update.toStdString(), c.expected.update.toStdString());
        EXPECT_EQ(paths.config.toStdString(), c.expected.config.toStdString());
        EXPECT_EQ(paths.cache.toStdString(), c.expected.cache.toStdString());
    }
}

// The record of accepted manifests follows the app to the new place, so its floor holds.
TEST(AppPathsTest, AnUpdateFolderAtTheOldPlaceIsAdoptedOnce)
{
    QTemporaryDir home;
    // With HOME alone set, both the old and the new place fall inside the temporary folder.
    const auto env = [&](const char *name) {
        return QString(name) == "HOME" ? home.path() : QString();
    };
    const AppIdentity &id = AppIdentity::current();
    const QString legacy = AppPaths::legacyUpdateDir(id, env);
    const QString current = AppPaths::forIdentity(id, env).update;
    EXPECT_FALSE(adoptLegacyUpdateDir(id, current, env)); // nothing there: nothing happens
    // Accepting a number creates the old folder, which gives the next call something to move.
    SeqStore(legacy).accept(9);
    EXPECT_TRUE(adoptLegacyUpdateDir(id, current, env));
    EXPECT_EQ(SeqStore(current).highest(), 9);
    EXPECT_FALSE(QFileInfo::exists(legacy));

    // A folder already at the new place is never replaced.
    SeqStore(legacy).accept(3);
    // Had the old folder won, the floor would have dropped from 9 to 3 and manifests 3 to 8 would
    // be accepted again.
    EXPECT_FALSE(adoptLegacyUpdateDir(id, current, env));
    EXPECT_EQ(SeqStore(current).highest(), 9);
}
