/*
 * Builds the store layer's exceptions and sorts SQLite result codes into corruption or not.
 */
#include "store/StoreError.h"

#include <sqlite3.h>

StoreError::StoreError(Kind kind, int sqliteCode, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_sqliteCode(sqliteCode) {}

StoreError StoreError::offeringRepair(const QString& storePath) const {
    StoreError error = *this;
    error.m_repairPath = storePath;
    return error;
}

StoreError StoreError::projectExists() {
    return StoreError(Kind::ProjectExists, 0, QStringLiteral("This folder is already a project."));
}

// The low byte of an extended code is its primary code: 267 & 0xff gives 11, SQLITE_CORRUPT.
bool StoreError::isCorruption(int sqliteCode) {
    const int primary = sqliteCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
