#pragma once

// The error of the store layer when SQLite refuses to open the store or to
// save or read it. what() is the English description.

#include <QString>

#include <stdexcept>

class StoreError : public std::runtime_error {
public:
    enum class Kind {
        Open,          // the store could not be opened (locked, no permission, disk full, …)
        Corrupt,       // SQLite reports the file as not a database or corrupt
        Foreign,       // the file is a database of another program, not a store
        ForeignLog,    // nothing proves the -wal beside the store belongs to it (kept aside at start)
        OtherLog,      // the -wal beside the store is another copy's, or another state's (kept aside)
        NewerSchema,   // the store was written by a newer build
        Save,          // a save failed and was rolled back
        Read,          // a fetch failed
        ProjectExists, // the folder is already a project ("This folder is already a project.")
    };

    StoreError(Kind kind, int sqliteCode, const QString& description);
    // The same error, saying that the store stays where it is and that
    // Repair may read what it still holds (the start could not open it).
    StoreError offeringRepair(const QString& storePath) const;
    static StoreError projectExists();
    // Whether SQLite's (extended) result code says the file is corrupt or no database.
    static bool isCorruption(int sqliteCode);

    Kind kind() const { return m_kind; }
    // SQLite's extended result code (0 when SQLite did not report one).
    int sqliteCode() const { return m_sqliteCode; }
    QString description() const { return QString::fromUtf8(what()); }
    // The store Repair is offered for (empty: none).
    const QString& repairPath() const { return m_repairPath; }

private:
    Kind m_kind;
    int m_sqliteCode;
    QString m_repairPath;
};
