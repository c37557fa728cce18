#include "app/state/session_store.h"
#include "host/keychain_store.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

namespace {

// Runs against the Secret Service that run-with-keyring.sh starts for this process; with
// QUARROW_TEST_NO_KEYRING set there is none, and nothing may be stored anywhere else.
bool keyringExpected()
{
    return qEnvironmentVariableIsEmpty("QUARROW_TEST_NO_KEYRING");
}

TEST(QtKeychainStoreTest, RoundTripsThroughTheSystemKeychain)
{
    if (!keyringExpected())
        GTEST_SKIP() << "no keyring in this run";
    QtKeychainStore keychain;
    const SecureStoreOptions options;
    const QString key = QStringLiteral("test.roundtrip");
    awaitTask(keychain.remove(key, options)); // a missing entry is not an error
    EXPECT_EQ(awaitTask(keychain.read(key, options)), std::nullopt);

    awaitTask(keychain.write(key, QStringLiteral("first"), options));
    awaitTask(keychain.write(key, QStringLiteral("zweite Ünicode"), options));
    EXPECT_EQ(awaitTask(keychain.read(key, options)), QStringLiteral("zweite Ünicode"));

    awaitTask(keychain.remove(key, options));
    EXPECT_EQ(awaitTask(keychain.read(key, options)), std::nullopt);
}

TEST(QtKeychainStoreTest, KeepsTheSavedSession)
{
    if (!keyringExpected())
        GTEST_SKIP() << "no keyring in this run";
    QtKeychainStore keychain;
    KeychainSessionStore store(&keychain);
    const SavedSession session{QStringLiteral("ada"), QStringLiteral("tok-123"), true};
    awaitTask(store.write(session));
    EXPECT_EQ(awaitTask(store.read()), session);
    awaitTask(store.clear());
    EXPECT_EQ(awaitTask(store.read()), std::nullopt);
}

TEST(QtKeychainStoreTest, WithoutAKeychainNothingIsStoredInPlainText)
{
    if (keyringExpected())
        GTEST_SKIP() << "a keyring is running";
    QtKeychainStore keychain;
    EXPECT_THROW(awaitTask(keychain.write(QStringLiteral("test.plain"), QStringLiteral("secret"),
                                          SecureStoreOptions())),
                 SecureStoreError);
    // The session store swallows it: the session just does not survive a restart.
    KeychainSessionStore store(&keychain);
    awaitTask(store.write({QStringLiteral("ada"), QStringLiteral("tok"), false}));
    EXPECT_EQ(awaitTask(store.read()), std::nullopt);
}

} // namespace
