/*
 * Carries a store failure as an exception: its kind, SQLite's code (0 for projectExists) and a
 * UTF-8 description.
 */
#include "model/StoreError.h"

StoreError::StoreError(Kind kind, int sqliteCode, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_sqliteCode(sqliteCode) {}

StoreError StoreError::projectExists() {
    return StoreError(Kind::ProjectExists, 0, QStringLiteral("This folder is already a project."));
}
