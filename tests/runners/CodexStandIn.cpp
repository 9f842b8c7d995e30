/*
 * Plays the Codex server through a small shell script that starts a Python program with this
 * object's temporary folder as its first argument. The folder is the whole interface: scenarios
 * are written into it, and the start count and the received lines are read back from it. The
 * readers open their file anew on each call, so results can grow between two calls.
 */
#include "CodexStandIn.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

using nlohmann::json;

CodexStandIn::CodexStandIn(const QString& executableName) {
    // exec replaces the shell, so the process the client started becomes the Python one. The
    // quoted "$@" passes each client argument on whole.
    m_executable = TestSupport::writeScript(
        m_dir.filePath(executableName),
        QStringLiteral("#!/bin/sh\nexec /usr/bin/python3 %1 %2 \"$@\"\n")
            .arg(TestSupport::testData(QStringLiteral("runners/codex/app-server-standin.py")), m_dir.path()));
}

QString CodexStandIn::scenarioPath(int start) const {
    // For example, 0 gives scenario.jsonl and 2 gives scenario-2.jsonl.
    return start == 0 ? m_dir.filePath(QStringLiteral("scenario.jsonl"))
                      : m_dir.filePath(QStringLiteral("scenario-%1.jsonl").arg(start));
}

void CodexStandIn::setScenario(const std::vector<json>& steps, int start) {
    QFile file(scenarioPath(start));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // dump() without an indent puts no line breaks in its output, so each step takes exactly one
    // line.
    for (const json& step : steps)
        file.write(QByteArray::fromStdString(step.dump() + "\n"));
}

void CodexStandIn::setScenarioFile(const QString& path, int start) {
    // QFile::copy does not overwrite, so an earlier scenario has to go first.
    QFile::remove(scenarioPath(start));
    QFile::copy(path, scenarioPath(start));
}

int CodexStandIn::starts() const {
    QFile file(m_dir.filePath(QStringLiteral("starts")));
    // No file yet means no start yet, hence 0.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

QByteArray CodexStandIn::receivedBytes() const {
    QFile file(m_dir.filePath(QStringLiteral("received.jsonl")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<json> CodexStandIn::received() const {
    std::vector<json> lines;
    // A line that does not parse becomes a discarded value instead of throwing.
    for (const QByteArray& line : receivedBytes().split('\n'))
        if (!line.isEmpty())
            lines.push_back(json::parse(line.toStdString(), nullptr, false));
    return lines;
}

bool CodexStandIn::waitForReceived(size_t count, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    while (received().size() < count) {
        if (deadline.hasExpired())
            return false;
        // The client may live on this thread, so its events must run while waiting. processEvents
        // returns early when nothing is pending, and the short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

std::vector<json> CodexStandIn::handshake() {
    return {sent(),
            reply({{"userAgent", "zorvan/0.171.0"},
                   {"codexHome", "/home/user/.codex"},
                   {"platformFamily", "unix"}}),
            sent()};
}
