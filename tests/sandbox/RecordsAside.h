#pragma once

// The records a judgement of calls' writes rests on (the calls' spans, their
// intervals, the repositories judged written) and their witness in the
// settings, moved aside for a test and given back after: the other tests'
// spans and judgements are in them, and what a test loses or writes down
// stays its own.

#include "sandbox/CallSpans.h"
#include "sandbox/RecordWitness.h"
#include "sandbox/WrittenRepositories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

class RecordsAside {
public:
    RecordsAside() : m_witness(RecordWitness::saveForTesting()) {
        QDir().mkpath(QFileInfo(lines).path());
        for (const QString& path : {lines, intervals, judgements}) {
            QFile::remove(path + ".aside");
            QFile::rename(path, path + ".aside");
        }
        CallSpans::forgetForTesting();
    }
    ~RecordsAside() {
        const QDir folder(QFileInfo(lines).path());
        for (const QString& name : folder.entryList({"*.set-aside-*"}, QDir::AllEntries | QDir::System))
            QFile::remove(folder.filePath(name));
        for (const QString& path : {lines, intervals, judgements}) {
            QFile::remove(path);
            QFile::rename(path + ".aside", path);
        }
        RecordWitness::restoreForTesting(m_witness);
        CallSpans::forgetForTesting();
    }
    RecordsAside(const RecordsAside&) = delete;
    RecordsAside& operator=(const RecordsAside&) = delete;

    // Appends `text` to the lines, as a version of the app would have.
    void write(const QByteArray& text) const {
        QFile file(lines);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(text);
    }

    const QString lines = CallSpans::recordPath();
    const QString intervals = CallSpans::recordPath() + ".intervals";
    const QString judgements = WrittenRepositories::judgementsPath();

private:
    RecordWitness::Saved m_witness;
};
