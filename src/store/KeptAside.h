#pragma once

// Files the store's start (or a repair) kept aside, for the window to say
// where they are until the user has read it. Kept in the store, and in a
// damage record, by their names in the store's folder: a profile copied
// elsewhere names its own folder's files.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct KeptAside {
    enum class Why {
        unreadableStore, // the store could not be read: a new one was made
        foreignLog,   // the -wal did not belong to the store: kept aside unread, the store opened without it
        leftoverLog,  // a -wal and -shm without their store: a new one was made
        tornStore,    // the store file did not read alone but read whole with its -wal: that reading opened
        repaired,     // Repair wrote what read into a new store and kept the damaged one
        headerMended, // the header's id or version, which the tables contradicted, written from them
    };
    Why why;
    QString storePath; // the store file as the app opens it
    // The name the kept files take: the store file's own (unreadableStore,
    // tornStore, repaired) or none (a kept -wal); the -wal and -shm add their suffixes.
    QString keptAs;
    // What a repair could not keep, in its own words (repaired; empty: every
    // row); what the header said (headerMended).
    QString detail;
    // A kept -wal's store file: how large the copy kept with it is, and the
    // earlier copy it is one file with, where the store file had not changed
    // since (its name; empty: a copy of its own).
    qint64 bytes = 0;
    QString sameAs;
    // A kept -wal the start proved another copy's, or written over another
    // state of the store (else nothing proved it either way): never read
    // into the store, Repair included.
    bool other = false;
    bool operator==(const KeptAside&) const = default;

    // The records as the app keeps them: a JSON array of {"why", "keptAs", "detail"}.
    // One it cannot read is skipped; names are resolved in `storePath`'s folder.
    static std::vector<KeptAside> fromJson(const std::string& text, const QString& storePath);
    static std::string toJson(const std::vector<KeptAside>& records);

    // The names of the copies kept beside the store that are still there,
    // whatever kept them and whether or not a record still names them
    // (`default.store.corrupt-…`, each with its -wal and -shm where it had
    // them), oldest first.
    static QStringList copiesIn(const QString& storePath);
};
