#pragma once

// The one error of self-update: every failure of the feed check, the
// download, the checks on a release and the hand-off to the install script.
// Its description is the text the user sees.

#include <QString>

#include <exception>
#include <string>

class AppUpdateError : public std::exception {
public:
    enum class Kind {
        feedUnreachable,
        downloadFailed,
        digestMismatch,
        extractionFailed,
        identityMismatch,
        signatureInvalid,
        downgradeRefused,
        bundleNotWritable,
        handoffFailed,
        feedMalformed,
        bundleNotFound,
        // MANIFEST is signed by a trusted key but lists what Zorvan does not
        // install (a set-id or group-writable mode, a path out of the folder).
        manifestRefused
    };

    static AppUpdateError feedUnreachable(const QString& text) { return {Kind::feedUnreachable, text}; }
    static AppUpdateError downloadFailed(const QString& text) { return {Kind::downloadFailed, text}; }
    static AppUpdateError digestMismatch(const QString& expected, const QString& actual) {
        return {Kind::digestMismatch, expected, actual};
    }
    static AppUpdateError extractionFailed(const QString& text) { return {Kind::extractionFailed, text}; }
    static AppUpdateError identityMismatch(const QString& text) { return {Kind::identityMismatch, text}; }
    static AppUpdateError signatureInvalid(const QString& text) { return {Kind::signatureInvalid, text}; }
    static AppUpdateError downgradeRefused(const QString& offered, const QString& running) {
        return {Kind::downgradeRefused, offered, running};
    }
    static AppUpdateError bundleNotWritable(const QString& path) { return {Kind::bundleNotWritable, path}; }
    // The same, for a reason other than a place this user cannot write to.
    static AppUpdateError bundleNotWritable(const QString& path, const QString& reason) {
        return {Kind::bundleNotWritable, path, reason};
    }
    static AppUpdateError handoffFailed(const QString& text) { return {Kind::handoffFailed, text}; }
    static AppUpdateError feedMalformed() { return {Kind::feedMalformed}; }
    static AppUpdateError bundleNotFound() { return {Kind::bundleNotFound}; }
    static AppUpdateError manifestRefused(const QString& text) { return {Kind::manifestRefused, text}; }

    Kind kind() const { return m_kind; }
    // The carried texts: the text or path, or the expected digest and the
    // offered build; the second is the actual digest or the running build.
    const QString& first() const { return m_first; }
    const QString& second() const { return m_second; }

    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    // The same case with equal texts.
    bool operator==(const AppUpdateError& other) const {
        return m_kind == other.m_kind && m_first == other.m_first && m_second == other.m_second;
    }

private:
    AppUpdateError(Kind kind, QString first = {}, QString second = {});

    Kind m_kind;
    QString m_first;
    QString m_second;
    std::string m_what;
};
