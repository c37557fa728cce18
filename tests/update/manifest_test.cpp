/*
 * Checks the path of a signed manifest from raw bytes to an update decision. A throwaway TestKey
 * signs a payload, ManifestVerifier checks the envelope, signature and payload, app() yields the
 * entry for this app, and decide() turns that entry and a running build into a verdict. Refusals
 * arrive as ManifestException, and the tests compare the exact message, since that shows which
 * check stopped the manifest. SeqStore is tested separately against real files in a temporary
 * directory: it must keep the highest sequence number and fail loudly on a damaged record.
 */
#include "tests/update/update_fixtures.h"
#include "wendrel_update/src/decision.h"
#include "wendrel_update/src/seq_store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Flattens the outcome of verify() into one string, so a table row can expect a refusal or
// "accepted" in the same way. Only ManifestException is caught; another exception type escapes and
// fails the test. app() is not called here, so this tells nothing about the entry itself.
QString refusalOf(const ManifestVerifier &verifier, const QByteArray &text)
{
    try {
        verifier.verify(text);
    } catch (const ManifestException &e) {
        return e.message();
    }
    return QStringLiteral("accepted");
}

// Parses the envelope, sets one field and writes it out again without signing. The payload travels
// as one string value inside the envelope, so changing a neighbouring field leaves the signed
// bytes as they were. An existing key is replaced, a new one is added.
QByteArray withField(const QByteArray &document, const QString &key, const QJsonValue &value)
{
    QJsonObject object = QJsonDocument::fromJson(document).object();
    object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(ManifestVerifier, RefusesEachBrokenEnvelopeWithItsMessage)
{
    TestKey key;
    TestKey other;
    const ManifestVerifier verifier(key.keys());
    const QByteArray payload = payloadJson(5, entryJson());
    const QByteArray good = signedManifest(key, payload);
    // The bare signature is kept so that envelope() can pair it with something it does not fit:
    // cut to 63 bytes, made one byte longer, or set beside a changed payload.
    const QByteArray sig = key.sign(payload);

    QByteArray tampered = payload;
    // Works on the serialized text, so it relies on payloadJson() writing "seq":5 without spaces.
    // If the pattern were not found, the bytes would stay as signed and the tampered row would
    // come back as "accepted".
    tampered.replace("\"seq\":5", "\"seq\":9");
    // Written by hand because a QJsonObject would serialize 5.0 as plain 5 and the fraction would
    // be lost before the verifier saw it.
    const QByteArray fraction = "{\"schema\":1,\"seq\":5.0,\"apps\":{}}";
    const QByteArray noApps = "{\"schema\":1,\"seq\":5}";
    const QByteArray payloadSchema2 = "{\"schema\":2,\"seq\":5,\"apps\":{}}";
    // The byte 0xff cannot occur in UTF-8. It sits in a field of no other use, and the payload is
    // signed as it stands, so the refusal comes from parsing and not from the signature.
    const QByteArray badUtf8 = "{\"schema\":1,\"seq\":5,\"apps\":{},\"x\":\"\xff\"}";

    // Each row but the last breaks one thing, and the rows run roughly from the outer envelope to
    // the signed payload. The last row is the control: without it, a verifier that refused good
    // manifests too could go unnoticed.
    const struct
    {
        const char *name;
        QByteArray text;
        QString message;
    } cases[] = {
        {"not JSON", "{\"schema\":1,", "The update manifest is not valid JSON."},
        {"an array", "[1]", "The update manifest is not an object."},
        {"envelope schema 2", withField(good, "schema", 2),
         "The update manifest has an unknown schema."},
        {"no schema", "{\"key_id\":\"apps-1\"}", "The update manifest has an unknown schema."},
        {"sig not a string", withField(good, "sig", 5), "The update manifest is incomplete."},
        {"unknown key id", withField(good, "key_id", "apps-2"),
         "The update manifest is signed with an unknown key (apps-2)."},
        {"bad Base64 in the signature", withField(good, "sig", "@@@@"),
         "The update manifest is not valid base64."},
        {"bad Base64 in the payload", withField(good, "payload", "abc"),
         "The update manifest is not valid base64."},
        {"truncated signature", envelope(payload, sig.left(63)),
         "The update signature has the wrong length."},
        {"long signature", envelope(payload, sig + "x"),
         "The update signature has the wrong length."},
        {"signed by another key", signedManifest(other, payload),
         "The update manifest signature is wrong; it was not trusted."},
        {"payload changed after signing", envelope(tampered, sig),
         "The update manifest signature is wrong; it was not trusted."},
        {"payload not JSON", signedManifest(key, "{\"schema\":"),
         "The update payload is not valid JSON."},
        {"payload not UTF-8", signedManifest(key, badUtf8),
         "The update payload is not valid JSON."},
        {"payload an array", signedManifest(key, "[]"), "The update payload is not an object."},
        {"payload schema 2", signedManifest(key, payloadSchema2),
         "The update payload has an unknown schema."},
        {"seq with a fraction", signedManifest(key, fraction), "The update payload is incomplete."},
        {"no apps", signedManifest(key, noApps), "The update payload is incomplete."},
        {"valid", good, "accepted"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name
    // tells which one failed.
    for (const auto &c : cases)
        EXPECT_EQ(refusalOf(verifier, c.text), c.message) << c.name;
}

TEST(ManifestVerifier, KeyProblemsComeBeforeTheSignature)
{
    TestKey key;
    const QByteArray good = signedManifest(key, payloadJson(1, entryJson()));
    const ManifestVerifier placeholder({{"apps-1", QString::fromLatin1(kUpdateKeyPlaceholder)}});
    // Refused before any Base64 is looked at: even a broken signature gets this message.
    EXPECT_EQ(refusalOf(placeholder, withField(good, "sig", "!!")),
              "The update signing key is not configured in this build; updates are refused.");
    // The key is well-formed Base64 that decodes to 31 bytes, so only its length is wrong. The
    // manifest was signed with a different key, yet the message is about the length, which shows
    // that the key is checked before the signature.
    const ManifestVerifier shortKey(
        {{"apps-1", QString::fromLatin1(QByteArray(31, 'k').toBase64())}});
    EXPECT_EQ(refusalOf(shortKey, good), "The trusted key apps-1 is not 32 bytes.");
}

TEST(ManifestVerifier, ThisBuildTrustsItsCompiledInKey)
{
    // The development key of this build tree, signed by its private half (devserver's store).
    const auto keys = ManifestVerifier::buildKeys();
    // Must be an ASSERT: with an empty map, the begin() below would be dereferenced past the end.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->first, "apps-1");
    // A key that fails to decode becomes an empty array here, so it shows up as size 0 instead of
    // 32.
    EXPECT_EQ(decodeBase64Strict(keys.begin()->second).value_or(QByteArray()).size(), 32);
}

TEST(ManifestEntry, ReadsRecordsAndRefusesBadFields)
{
    TestKey key;
    const ManifestVerifier verifier(key.keys());
    // Signs each altered entry afresh, so envelope and signature pass and only the reading of the
    // entry can refuse it. verify() and app() are both inside the try, so it does not matter which
    // of them throws.
    const auto entryRefusal = [&](const QJsonObject &entry) -> QString {
        try {
            verifier.verify(signedManifest(key, payloadJson(1, entry))).app();
        } catch (const ManifestException &e) {
            return e.message();
        }
        return QStringLiteral("accepted");
    };
    QJsonObject upper = releaseJson();
    upper["zip_sha256"] = QString(64, QLatin1Char('A'));
    QJsonObject short63 = releaseJson();
    // One digit short of the 64 hex digits of a SHA-256, while the 64 capital letters above are
    // accepted.
    short63["zip_sha256"] = QString(63, QLatin1Char('a'));
    QJsonObject empty = releaseJson();
    empty["zip_size"] = 0;
    QJsonObject fractionBuild = releaseJson();
    // Must not be rounded or cut to 11: a build that is not a whole number is reported like a
    // missing one.
    fractionBuild["build"] = 11.5;
    QJsonObject noUrl = releaseJson();
    noUrl.remove("zip_url");
    QJsonObject emptyBundle = entryJson();
    // An empty string counts as missing, with the same message as an absent field.
    emptyBundle["bundle_id"] = "";
    QJsonObject noLatest = entryJson();
    noLatest["latest"] = 3;
    QJsonObject minimumWithoutBuild = entryJson();
    // A minimum that is an object but lacks its build refuses the entry, whereas the null minimum
    // further down simply means there is none.
    minimumWithoutBuild["minimum"] = QJsonObject{{"reason", "old"}};

    EXPECT_EQ(entryRefusal(entryJson(upper)), "accepted");
    EXPECT_EQ(entryRefusal(entryJson(short63)), "The release has no valid sha256.");
    EXPECT_EQ(entryRefusal(entryJson(empty)), "The release has no valid size.");
    EXPECT_EQ(entryRefusal(entryJson(fractionBuild)), "The manifest is missing \"build\".");
    EXPECT_EQ(entryRefusal(entryJson(noUrl)), "The manifest is missing \"zip_url\".");
    EXPECT_EQ(entryRefusal(emptyBundle), "The manifest is missing \"bundle_id\".");
    EXPECT_EQ(entryRefusal(noLatest), "The app has no latest release.");
    EXPECT_EQ(entryRefusal(minimumWithoutBuild), "The manifest is missing \"build\".");

    // The upper-case hash is kept in lower case; odd "withdrawn" and "minimum" values read as none.
    QJsonObject odd = entryJson(upper);
    odd["withdrawn"] = 5;
    odd["minimum"] = QJsonValue::Null;
    const auto entry = verifier.verify(signedManifest(key, payloadJson(1, odd))).app();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->latest.zip_sha256, QString(64, QLatin1Char('a')));
    EXPECT_TRUE(entry->withdrawn.empty());
    EXPECT_FALSE(entry->minimum);

    // Another app only: no entry, not an error. A non-object entry for this app: an error.
    const QByteArray other =
        QJsonDocument(
            QJsonObject{{"schema", 1}, {"seq", 1}, {"apps", QJsonObject{{"other", entryJson()}}}})
            .toJson(QJsonDocument::Compact);
    EXPECT_FALSE(verifier.verify(signedManifest(key, other)).app());
    const QByteArray broken = "{\"schema\":1,\"seq\":1,\"apps\":{\"quarrow\":[]}}";
    // The inner catch checks the message and then throws again, because EXPECT_THROW has to see
    // the exception leave the block. If verify() and app() returned normally, the inner check
    // would be skipped but EXPECT_THROW would still fail.
    EXPECT_THROW(
        {
            try {
                verifier.verify(signedManifest(key, broken)).app();
            } catch (const ManifestException &e) {
                EXPECT_EQ(e.message(), "The entry for quarrow is not readable.");
                throw;
            }
        },
        ManifestException);
}

TEST(ManifestEntry, WithdrawnAndMinimumBuildsDecideTheVerdict)
{
    TestKey key;
    const ManifestVerifier verifier(key.keys());
    QJsonObject entry = entryJson(releaseJson(12));
    entry["minimum"] = QJsonObject{{"build", 11}, {"reason", ""}};
    // The bare 7 is not an object and is dropped, which leaves one withdrawn build, number 10.
    entry["withdrawn"] = QJsonArray{7, QJsonObject{{"build", 10}, {"reason", "Data loss in 10."}}};
    const auto blocked = verifier.verify(signedManifest(key, payloadJson(1, entry))).app();
    ASSERT_TRUE(blocked);
    ASSERT_EQ(blocked->withdrawn.size(), 1u);
    // Build 10 is both below the minimum of 11 and withdrawn, and the minimum supplies the
    // message. Its reason is empty, so the standard text with both numbers is used.
    const UpdateDecision byMinimum = decide(blocked, std::nullopt, std::nullopt, 10);
    EXPECT_EQ(byMinimum.need, UpdateNeed::mandatory);
    EXPECT_EQ(byMinimum.message, "This version is no longer supported (build 10, minimum 11).");
    EXPECT_EQ(byMinimum.release->build, 12);

    // The minimum now equals the running build. Since 10 is not below 10 it no longer blocks, and
    // the withdrawal decides with its own reason.
    entry["minimum"] = QJsonObject{{"build", 10}};
    const auto withdrawn = verifier.verify(signedManifest(key, payloadJson(1, entry))).app();
    const UpdateDecision byWithdrawal = decide(withdrawn, std::nullopt, std::nullopt, 10);
    EXPECT_EQ(byWithdrawal.need, UpdateNeed::mandatory);
    EXPECT_EQ(byWithdrawal.message, "Data loss in 10.");
}

TEST(SeqStore, KeepsTheHighestNumberAndRefusesARecordItCannotRead)
{
    QTemporaryDir dir;
    // None of these nested directories exists yet, so accept() can only succeed if the store
    // creates them.
    const QString updateDir = dir.filePath("a/b/update");
    const SeqStore store(updateDir);
    EXPECT_EQ(store.highest(), 0); // no record yet: a first run
    store.accept(7);
    EXPECT_EQ(store.highest(), 7);
    QFile file(store.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{\"seq\":7}");
    file.close();
    // A lower number and an equal one are both taken without an exception, and neither moves the
    // record from 7.
    store.accept(6);
    store.accept(7);
    EXPECT_EQ(store.highest(), 7);
    store.accept(8);
    EXPECT_EQ(store.highest(), 8);
    EXPECT_FALSE(QFile::exists(store.path() + ".tmp"));

    // What a crash, a full disk or a stray edit can leave behind never reads as "no record":
    // an old manifest would then set a lower floor.
    for (const QByteArray &junk :
         {QByteArray(), QByteArray("not json"), QByteArray("[8]"), QByteArray("{\"seq\":\"9\"}"),
          QByteArray("{\"seq\":9.5}"), QByteArray("{\"seq\":-1}"),
          "{\"seq\":9,\"pad\":\"" + QByteArray(5000, 'x') + "\"}"}) {
        // Replaces the whole record with one damaged form. An empty file is among them and must
        // throw, unlike the absent file that read as 0 above. The last form is valid JSON with a
        // usable seq, so what sets it apart is its size of more than 5000 bytes.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(junk);
        file.close();
        EXPECT_THROW(store.highest(), SeqRecordDamaged) << junk.left(40).constData();
        // Accepting a higher number must not quietly repair the record, because the floor it held
        // is unknown.
        EXPECT_THROW(store.accept(20), SeqRecordDamaged) << junk.left(40).constData();
        EXPECT_TRUE(store.damaged());
    }
    // After a reset the store is as on a first run: it reads 0 and takes 3, although 8 had been
    // accepted before.
    store.reset();
    EXPECT_FALSE(store.damaged());
    EXPECT_EQ(store.highest(), 0);
    store.accept(3);
    EXPECT_EQ(store.highest(), 3);
}

// A key id is the signer's text: it reaches the message cut short and without characters that
// could reorder or hide what the user reads.
TEST(ManifestVerifier, OutsideTextInMessagesIsCutAndCleaned)
{
    TestKey key;
    const QByteArray good = signedManifest(key, payloadJson(1, entryJson()));
    // Five characters here must not reach the user: two direction controls, a newline, a tab and a
    // control byte. Each is replaced one for one, so the expected text has one U+FFFD after
    // "apps-2" and four after "gnp.exe".
    const QString hostile = QString::fromUtf8("apps-2\u202Egnp.exe\u2066\n\t\x01") + QString(500, 'x');
    const QString message = refusalOf(ManifestVerifier(key.keys()), withField(good, "key_id", hostile));
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(
        "The update manifest is signed with an unknown key (apps-2\uFFFDgnp.exe\uFFFD\uFFFD\uFFFD\uFFFDxx")))
        << message.toStdString();
    // The cut falls inside the run of 500 x, and the ellipsis stands within the sentence, whose
    // closing bracket and full stop survive.
    EXPECT_TRUE(message.endsWith(QString::fromUtf8("x\u2026).")));
    EXPECT_LT(message.size(), 200);

    EXPECT_EQ(displaySafe(QString::fromUtf8("plain Quarrow.app/Contents")), "plain Quarrow.app/Contents");
    // The limit counts the kept characters only: with 4, ten letters become four plus the
    // ellipsis.
    EXPECT_EQ(displaySafe(QString(10, 'a'), 4), QString::fromUtf8("aaaa\u2026"));
}
