#pragma once

// A Secret Service that takes every call and never answers: a D-Bus object
// owning org.freedesktop.secrets (every path below "/") on the session bus.
// It needs a session bus of its own, so a test that uses it runs itself
// again in a child on a private bus:
//
//   TEST(KeyRows, AHungKeyringLeavesTheWindowAnswering) {
//       if (SilentKeyring::runInChild())   // in the parent: checks the child
//           return;
//       SilentKeyring keyring(std::chrono::milliseconds(300));
//       ... // every keychain call now fails as TimedOut after 300 ms
//   }

#include <QDBusVirtualObject>

#include <atomic>
#include <chrono>

class SilentKeyring {
public:
    // Registers the stand-in and shortens Keychain::timeout to `timeout`;
    // the destructor restores the timeout.
    explicit SilentKeyring(std::chrono::milliseconds timeout);
    ~SilentKeyring();
    SilentKeyring(const SilentKeyring&) = delete;
    SilentKeyring& operator=(const SilentKeyring&) = delete;

    // How many calls reached the stand-in.
    int calls() const { return m_service.calls.load(); }

    // In the test process: runs the current test again under dbus-run-session,
    // reports the child's failures as this test's, and returns true. In that
    // child: returns false, and the test goes on. The child's standard
    // output comes back in `output` when given.
    static bool runInChild(QString* output = nullptr);

private:
    struct Service : QDBusVirtualObject {
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
            ++calls;
            return true; // taken, and never answered
        }
        std::atomic<int> calls{0};
    };
    Service m_service;
};
