#pragma once

// A store in a temporary folder, opened as the app opens it, and stores as an
// earlier schema left them: what a user of an earlier build has on disk.
// (For test programs that link model.)

#include "model/Persistence.h"
#include "model/Schema.h"

#include <SQLiteCpp/Database.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class TemporaryStore : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(storePath());
    }
    QString storePath() const { return dir.filePath(QStringLiteral("data/default.store")); }

    static QDateTime at(int seconds) {
        return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
    }

    // Writes a store at `path` as the schema's steps up to `version` left it,
    // then runs `rows` in it, with foreign keys on as the app has them.
    static void writeStoreOfVersion(const QString& path, int version, const std::string& rows) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        auto exec = [&db](const std::string& sql) {
            try {
                db.exec(sql);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what() << " in " << sql;
            }
        };
        exec("PRAGMA foreign_keys = ON");
        for (const Schema::Migration& migration : Schema::migrations())
            if (migration.version <= version) {
                exec(migration.sql);
                exec("PRAGMA user_version = " + std::to_string(migration.version));
            }
        exec(rows);
    }

    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
};
