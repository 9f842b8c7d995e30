/*
 * Runs Keychain's store, read and remove calls against a real Secret Service on the session bus,
 * and uses the secret-tool program as a second, independent client of it. Items outlive the
 * process, so the tests keep apart by account name and remove what they stored. Two tests need a
 * bus or keyring in a state that would spoil the others. Each starts this same binary again with
 * an environment variable set: the parent prepares the surroundings, the child does the checks,
 * and the parent judges it by its exit code and, for the locked keyring, its output.
 */
#include "TestSupport.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// A service name of the tests' own keeps these accounts apart from items under the service names
// Keychain itself defines.
const QString kService = QStringLiteral("com.zorvan.tests.keychain");
}

TEST(Keychain, RoundTripUpdateAndRemove) {
    const QString account = QStringLiteral("round-trip");
    // An earlier run that stopped halfway may have left the item behind, so it is cleared before
    // absence is checked.
    Keychain::removeValue(kService, account);
    EXPECT_EQ(Keychain::value(kService, account), std::nullopt);

    Keychain::set(QStringLiteral("first"), kService, account);
    // Storing the same text twice must be accepted, and the value must still read back as one
    // item.
    Keychain::set(QStringLiteral("first"), kService, account);
    EXPECT_EQ(Keychain::value(kService, account), QStringLiteral("first"));
    // The check mark takes three bytes in UTF-8, so this covers replacing a value and also a round
    // trip of text beyond ASCII.
    Keychain::set(QStringLiteral("second ✓"), kService, account);
    EXPECT_EQ(Keychain::value(kService, account), QStringLiteral("second ✓"));

    // The same account under another service is another item.
    Keychain::set(QStringLiteral("other"), Keychain::zorvanAgentService, account);
    EXPECT_EQ(Keychain::value(kService, account), QStringLiteral("second ✓"));
    // This item sits under a service that is not the tests' own, so it must not stay behind.
    Keychain::removeValue(Keychain::zorvanAgentService, account);

    Keychain::removeValue(kService, account);
    EXPECT_EQ(Keychain::value(kService, account), std::nullopt);
    // Removing what is not there succeeds.
    EXPECT_NO_THROW(Keychain::removeValue(kService, account));
}

// A null and an empty QString compare equal, so the check does not tell those two apart. What it
// does tell apart is an optional holding empty text and nullopt, which would mean that no item
// exists.
TEST(Keychain, EmptyTextIsStoredNotRemoved) {
    Keychain::set(QString(), kService, QStringLiteral("empty"));
    EXPECT_EQ(Keychain::value(kService, QStringLiteral("empty")), QString());
    Keychain::removeValue(kService, QStringLiteral("empty"));
}

TEST(Keychain, NonUtf8DataReadsAsNoValue) {
    // The bytes 0xff and 0xfe never occur in UTF-8. They go in through the raw setter because
    // set() takes a QString and encodes it. The read then gives nullopt, as for a missing item,
    // and does not throw.
    Keychain::setRawBytesForTesting(QByteArray("\xff\xfe\x80", 3), kService, QStringLiteral("binary"));
    EXPECT_EQ(Keychain::value(kService, QStringLiteral("binary")), std::nullopt);
    Keychain::removeValue(kService, QStringLiteral("binary"));
}

TEST(Keychain, ValueThatCannotBeEncoded) {
    // A high surrogate without its low partner is no character and has no UTF-8 form, so encoding
    // must fail. The kind checked below sets this apart from an error reported by the service.
    const QString loneSurrogate(QChar(0xD800));
    try {
        Keychain::set(loneSurrogate, kService, QStringLiteral("bad"));
        FAIL() << "expected KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::DataEncodingFailed);
        EXPECT_STREQ(error.what(), "Couldn't encode the value for the keychain.");
    }
    // The refused call must leave nothing stored, not even a replacement character in place of the
    // bad one.
    EXPECT_EQ(Keychain::value(kService, QStringLiteral("bad")), std::nullopt);
}

TEST(Keychain, AccountNamesAndCollisions) {
    EXPECT_EQ(Keychain::githubAccount(QStringLiteral("github.com"), QStringLiteral("alice ")),
              QStringLiteral("github.com/alice "));
    EXPECT_EQ(Keychain::linearAccount(QStringLiteral("acme"), QStringLiteral("A@x.io")),
              QStringLiteral("acme/A@x.io"));
    // "a"+"b/c" and "a/b"+"c" would name one item: parts with "/" are refused.
    EXPECT_THROW(Keychain::setGithubToken(QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("b/c")),
                 KeychainError);
    // Reading refuses such a part too. Returning nullopt would hide that the name is ambiguous, as
    // "a/b" with "c" joins to the same "a/b/c" as "a" with "b/c".
    EXPECT_THROW(Keychain::linearAPIKey(QStringLiteral("a/b"), QStringLiteral("c")), KeychainError);
}

TEST(Keychain, PerPurposeOperationsUseTheirServices) {
    Keychain::setGithubToken(QStringLiteral("ghp_secret"), QStringLiteral("github.com"),
                             QStringLiteral("alice"));
    // Reading through the general call, with service and joined account spelled out, pins down
    // where the GitHub setter puts its item. Reading back with githubToken alone would also pass
    // if both used a wrong place.
    EXPECT_EQ(Keychain::value(Keychain::githubService, QStringLiteral("github.com/alice")),
              QStringLiteral("ghp_secret"));
    // Our items are ordinary Secret Service items.
    QProcess tool;
    // The lookup goes by the attributes "service" and "account", so it fails if items are stored
    // under other attribute names.
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), Keychain::githubService,
                QStringLiteral("account"), QStringLiteral("github.com/alice")});
    ASSERT_TRUE(tool.waitForFinished(10000));
    // secret-tool writes to a pipe here, not a terminal, and adds no newline, so the bytes must
    // match exactly.
    EXPECT_EQ(tool.readAllStandardOutput(), QByteArray("ghp_secret"));
    Keychain::removeGithubToken(QStringLiteral("github.com"), QStringLiteral("alice"));
    EXPECT_EQ(Keychain::githubToken(QStringLiteral("github.com"), QStringLiteral("alice")), std::nullopt);

    Keychain::setLinearAPIKey(QStringLiteral("lin"), QStringLiteral("acme"), QStringLiteral("a@x.io"));
    EXPECT_EQ(Keychain::linearAPIKey(QStringLiteral("acme"), QStringLiteral("a@x.io")),
              QStringLiteral("lin"));
    Keychain::removeLinearAPIKey(QStringLiteral("acme"), QStringLiteral("a@x.io"));
    Keychain::setZorvanProviderAPIKey(QStringLiteral("mk"), QStringLiteral("mistral"));
    EXPECT_EQ(Keychain::zorvanProviderAPIKey(QStringLiteral("mistral")), QStringLiteral("mk"));
    Keychain::removeZorvanProviderAPIKey(QStringLiteral("mistral"));
    // The slash is accepted here because the account is passed as a single name, with no second
    // part whose boundary could become unclear.
    Keychain::setAgentUsageWebCookies(QStringLiteral("c=1"), QStringLiteral("codex/acct"));
    EXPECT_EQ(Keychain::agentUsageWebCookies(QStringLiteral("codex/acct")), QStringLiteral("c=1"));
    Keychain::removeAgentUsageWebCookies(QStringLiteral("codex/acct"));
}

TEST(Keychain, TracesNeverCarryValues) {
    TestSupport::LogCapture capture;
    Keychain::set(QStringLiteral("very-secret-value"), kService, QStringLiteral("traced"));
    Keychain::removeValue(kService, QStringLiteral("traced"));
    // Finding the trace of the call first shows that logging was captured. Otherwise the next
    // check would also pass on an empty log.
    EXPECT_TRUE(capture.contains(QStringLiteral("set(")));
    EXPECT_FALSE(capture.contains(QStringLiteral("very-secret-value")));
}

// Without a Secret Service the operations fail with the service's message,
// and nothing falls back to a file. Run in a child: the bus connection is
// process-wide once made.
TEST(Keychain, NoServiceAvailable) {
    // The variable marks the child. Without this branch the child would run the parent's half and
    // start yet another child.
    if (qEnvironmentVariableIsSet("ZORVAN_KEYCHAIN_NO_SERVICE_CHILD")) {
        try {
            Keychain::set(QStringLiteral("x"), kService, QStringLiteral("nobus"));
            FAIL() << "expected KeychainError";
        } catch (const KeychainError& error) {
            EXPECT_EQ(error.kind(), KeychainError::Kind::UnexpectedStatus);
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Keychain error: ")));
            // "Keychain error: " is 16 characters long, so anything longer proves that a message
            // follows the prefix.
            EXPECT_GT(QString::fromUtf8(error.what()).size(), 16);
        }
        // A read without a service must throw as well; nullopt would claim that the item does not
        // exist.
        EXPECT_THROW(Keychain::value(kService, QStringLiteral("nobus")), KeychainError);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVAN_KEYCHAIN_NO_SERVICE_CHILD"), QStringLiteral("1"));
    // Nothing listens at this path, so the child's connection fails whatever bus the parent is
    // using.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/zorvan-bus"));
    // Without a display, D-Bus cannot find or launch a session bus through X11 either.
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    // The filter limits the child to this one test, so its exit code speaks for that test alone.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=Keychain.NoServiceAvailable")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

namespace {
// Runs secret-tool against the session's keyring; its standard output.
QString secretTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    // "store" reads the secret from standard input up to its end. Closing the channel marks that
    // end; left open, the tool would go on waiting until the timeout.
    tool.closeWriteChannel();
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}
} // namespace

TEST(Keychain, SetReplacesAnItemAnotherProgramMade) {
    const QString account = QStringLiteral("made-elsewhere");
    Keychain::removeValue(kService, account);
    secretTool({QStringLiteral("store"), QStringLiteral("--label=elsewhere"), QStringLiteral("service"),
                kService, QStringLiteral("account"), account},
               "old value");
    // The other program's item must be readable through Keychain first, or the replacement below
    // would prove nothing.
    ASSERT_EQ(Keychain::value(kService, account), QStringLiteral("old value"));

    Keychain::set(QStringLiteral("new value"), kService, account);
    EXPECT_EQ(Keychain::value(kService, account), QStringLiteral("new value"));
    const QString listed =
        secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), kService,
                    QStringLiteral("account"), account});
    // The search prints one "label = " line for each item, and --all keeps it from stopping at the
    // first match. A count of 2 would mean that set() had added a second item beside the old one.
    EXPECT_EQ(listed.count(QStringLiteral("label = ")), 1) << listed.toStdString();
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), kService,
                          QStringLiteral("account"), account}),
              QStringLiteral("new value"));
    Keychain::removeValue(kService, account);
}

// A locked keyring is an error with the service's text, not a missing item.
// Locking cannot be undone without the user, so it runs in a child with a
// keyring (and D-Bus session) of its own.
TEST(Keychain, ALockedKeyringIsAnErrorNotAMissingItem) {
    if (qEnvironmentVariableIsSet("ZORVAN_KEYCHAIN_LOCKED_CHILD")) {
        Keychain::set(QStringLiteral("kept"), kService, QStringLiteral("locked"));
        // Reading the value while the keyring is open ties the later failure to the lock and not
        // to a store that never worked.
        ASSERT_EQ(Keychain::value(kService, QStringLiteral("locked")), QStringLiteral("kept"));
        // The Secret Service's own Lock (secret-tool's lock crashes in this version).
        QProcess lock;
        // Lock takes an array of object paths; the one given is the "login" collection, which the
        // daemon started by the parent has unlocked.
        lock.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.secrets"),
                    QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                    QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
        ASSERT_TRUE(lock.waitForFinished(30000));
        ASSERT_EQ(lock.exitCode(), 0) << lock.readAllStandardError().toStdString();
        try {
            const auto value = Keychain::value(kService, QStringLiteral("locked"));
            // Reaching this line means that no error was thrown. The message tells whether the
            // secret was still readable or the lock was mistaken for a missing item.
            ADD_FAILURE() << "read " << (value ? value->toStdString() : std::string("no value"));
        } catch (const KeychainError& error) {
            EXPECT_EQ(error.kind(), KeychainError::Kind::UnexpectedStatus);
            const QString text = error.description();
            EXPECT_TRUE(text.startsWith(QStringLiteral("Keychain error: "))) << text.toStdString();
            EXPECT_GT(text.size(), 16) << text.toStdString();
            std::printf("locked read: %s\n", qPrintable(text));
        }
        return;
    }
    // The directory holds the child's home and keyring files and is deleted when this object goes
    // out of scope, after the child has been waited for.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QDir(scratch.path()).mkpath(QStringLiteral("home"));
    QDir(scratch.path()).mkpath(QStringLiteral("runtime"));
    // A runtime directory is expected to be open to its owner alone, so the permissions are set
    // explicitly instead of being left to the umask.
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVAN_KEYCHAIN_LOCKED_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    // dbus-run-session gives the child a bus of its own. The inherited address is dropped so that
    // nothing can reach, and lock, the user's keyring.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    child.setProcessEnvironment(env);
    // The shell first starts a keyring daemon on the new bus, unlocked with the password piped to
    // it; echo -n matters because a newline would become part of that password. "$0" is the path
    // of this binary, passed as the argument after the script, and exec puts the test in the
    // shell's place.
    child.start(
        QStringLiteral("dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral(
             "echo -n ci | gnome-keyring-daemon --unlock --components=secrets --daemonize "
             ">/dev/null; exec \"$0\" --gtest_filter=Keychain.ALockedKeyringIsAnErrorNotAMissingItem"),
         QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 alone is not enough, since a run whose filter matches no test also succeeds. The
    // printed line proves that the child got as far as the locked read.
    EXPECT_TRUE(output.contains(QStringLiteral("locked read: Keychain error: "))) << output.toStdString();
}
