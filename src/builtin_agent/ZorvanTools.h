#pragma once

// The built-in agent's tools: a shell command run in the project folder, and
// reading, writing, editing and listing files confined to it. Every outcome,
// failures included, is a result the model reads; nothing here throws.

#include "builtin_agent/KeyRedactor.h"
#include "builtin_agent/ToolRunControl.h"
#include "sandbox/BeneathPath.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct ZorvanToolResult {
    QString output;
    bool isError = false;

    friend bool operator==(const ZorvanToolResult&, const ZorvanToolResult&) = default;
};

class ZorvanTools {
public:
    static constexpr int readLimit = 50000;             // user-perceived characters
    static constexpr qint64 readByteLimit = 256 * 1024; // what read_file reads of a file at most
    static constexpr qint64 editByteLimit = 16 * 1024 * 1024;
    static constexpr qsizetype listingLimit = 16000; // characters of a listing
    static constexpr std::chrono::seconds defaultShellTimeout{120};

    // `shellTimeout` is a seam for tests; the agent uses the default.
    explicit ZorvanTools(QString workingDirectory, std::chrono::seconds shellTimeout = defaultShellTimeout);

    // The five tool definitions, in the order bash, read_file, write_file,
    // edit_file, list_directory.
    static nlohmann::json definitions();
    // One definition; `properties` maps parameter names to descriptions.
    static nlohmann::json functionTool(const QString& name, const QString& description,
                                       const std::vector<std::pair<QString, QString>>& properties,
                                       const QStringList& required);

    // Keys replaced in every result (file contents, command output).
    void setRedactor(KeyRedactor redactor) { m_redactor = std::move(redactor); }
    // Lets the caller stop the running command, or end it at quit.
    void setControl(std::shared_ptr<ToolRunControl> control) { m_control = std::move(control); }

    // Runs the tool `name` with the call's decoded arguments (an object;
    // values that are not strings count as absent). The file tools run on a
    // worker thread: a slow or odd file never holds up the app.
    QCoro::Task<ZorvanToolResult> execute(QString name, nlohmann::json arguments) const;

    ZorvanToolResult readFile(const QString& path) const;
    ZorvanToolResult writeFile(const QString& path, const QString& content) const;
    ZorvanToolResult editFile(const QString& path, const QString& oldString, const QString& newString) const;
    ZorvanToolResult listDirectory(const QString& path) const;
    // Runs the command through the login shell in the project folder, in
    // the commands' sandbox (CommandSandbox); where that cannot start,
    // runs nothing and the result says why.
    QCoro::Task<ZorvanToolResult> runBash(QString command) const;

    // The location a file tool works on: the path made absolute and clean;
    // none when it lies outside the project. Its links are not resolved
    // here: the tools reach it from the project folder held open, and
    // refuse it when any of its components is a symbolic link.
    std::optional<QString> resolveConfined(const QString& path) const;

    const QString& workingDirectory() const { return m_workingDirectory; }

    static const QString& confinementText();

private:
    // Why no file tool may work on `path` at all, or none.
    std::optional<ZorvanToolResult> refusal(const QString& path) const;

    // Where a file tool works: the folder holding the target, held for the
    // call, and the target's name in it (empty for the project folder
    // itself); or the result that refuses it, reasons after `failure`.
    struct Place {
        BeneathPath::Descriptor folder;
        QByteArray name;
        std::optional<ZorvanToolResult> failure;
    };
    // With `writes`, judged for writing; with `makeFolders`, the missing
    // folders above the target are made (once judged).
    Place place(const QString& path, const QString& failure, bool writes, bool makeFolders) const;
    // Tells the sandbox what a tool wrote (a `.git` file makes a repository).
    void written(const Place& target) const;

    QString m_workingDirectory;
    std::chrono::seconds m_shellTimeout;
    KeyRedactor m_redactor;
    std::shared_ptr<ToolRunControl> m_control;
};
