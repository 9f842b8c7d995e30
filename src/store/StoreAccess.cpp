/*
 * Works out from the access rights of a store, its -wal, its -shm and their folder whether the
 * store opens for writing, read-only, or read-only without its -wal. judge() gathers these facts
 * first, then picks one case and words its reason. Where the files rather than the folder are the
 * obstacle, it passes their suffixes to ownershipAdvice(), which looks each file up again and ends
 * the sentence with one command for the whole folder.
 */
#include "store/StoreAccess.h"

#include "store/StoreFiles.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

StoreAccess StoreAccess::judge(const QString& storePath) {
    const QString folder = QFileInfo(storePath).absolutePath();
    const bool readOnlyFolder = StoreFiles::isReadOnlyFolder(folder);
    const StoreFiles::Access store = StoreFiles::access(storePath);
    const StoreFiles::Access wal = StoreFiles::access(storePath + QStringLiteral("-wal"));
    const StoreFiles::Access shm = StoreFiles::access(storePath + QStringLiteral("-shm"));
    // A -wal no longer than its header holds no frames, so changes are said to be missing only
    // above that size.
    const QString changes =
        StoreFiles::facts(storePath + QStringLiteral("-wal")).size > StoreFiles::walHeaderSize
            ? QStringLiteral(" without the latest changes, which that -wal holds (nothing is lost)")
            : QString();
    StoreAccess access;
    // The first match wins, so what hides the -wal's content is tested before what merely prevents
    // writing. An unreadable -shm counts only beside an existing -wal.
    if (wal.exists && (!wal.readable || (shm.exists && !shm.readable))) {
        access.fileAlone = true;
        access.readOnlyReason =
            QStringLiteral("Zorvan cannot read its store's -wal and -shm, so it shows the store read-only%1: "
                           "what you change now is not saved. To see all of it, ")
                .arg(changes) +
            ownershipAdvice(storePath, {QStringLiteral("-wal"), QStringLiteral("-shm")});
    } else if (wal.exists && !shm.exists && readOnlyFolder) {
        access.fileAlone = true;
        // The paths go into one arg() call because chained calls would also replace a "%2"
        // occurring inside a path.
        access.readOnlyReason =
            QStringLiteral(
                "Zorvan's store at %1 has a -wal but no -shm, which SQLite would make beside it, and "
                "its folder cannot be written to, so Zorvan shows the store read-only%2: what you "
                "change now is not saved. To see all of it, quit Zorvan, make %3 writable and start "
                "Zorvan again.")
                .arg(QDir::toNativeSeparators(storePath), changes, QDir::toNativeSeparators(folder));
    } else if (readOnlyFolder) {
        // fileAlone stays false here: there is no -wal, or both it and its -shm can be read.
        access.readOnlyReason =
            QStringLiteral(
                "Zorvan's store at %1 lies in a folder it cannot write to, so it opened the store "
                "read-only: what you change now is not saved. To keep changes, quit Zorvan, make %2 "
                "writable and start Zorvan again.")
                .arg(QDir::toNativeSeparators(storePath), QDir::toNativeSeparators(folder));
    } else {
        QStringList unwritable;
        // The empty suffix stands for the store file itself, as ownershipAdvice() appends each
        // suffix to storePath.
        if (store.exists && !store.writable)
            unwritable << QString();
        if (wal.exists && !wal.writable)
            unwritable << QStringLiteral("-wal");
        if (shm.exists && !shm.writable)
            unwritable << QStringLiteral("-shm");
        if (!unwritable.isEmpty())
            access.readOnlyReason =
                QStringLiteral("Zorvan cannot write to its store, so it opened it read-only: "
                               "what you change now is not saved. To keep changes, ") +
                ownershipAdvice(storePath, unwritable);
    }
    return access;
}

QString StoreAccess::ownershipAdvice(const QString& storePath, const QStringList& suffixes) {
    QStringList names;
    QStringList owners;
    bool others = false;
    for (const QString& suffix : suffixes) {
        const StoreFiles::Access file = StoreFiles::access(storePath + suffix);
        names << QFileInfo(storePath + suffix).fileName();
        const QString owner = StoreFiles::userName(file.owner);
        // Each owner is named once: a -wal and -shm of the same user give two file names but one
        // owner.
        if (!owners.contains(owner))
            owners << owner;
        others = others || file.owner != ::getuid();
    }
    const QString folder = QStringLiteral("'") +
                           QDir::toNativeSeparators(QFileInfo(storePath).absolutePath()) +
                           QStringLiteral("'");
    const QString which = names.size() == 1 ? names[0] : names.join(QStringLiteral(" and "));
    // One file of another user's is enough to need chown under sudo, since chmod works only on
    // files one owns.
    if (others)
        return QStringLiteral("%1 belong%2 to %3 (as when Zorvan was started under sudo): quit Zorvan, run "
                              "\"sudo chown -R %4: %5\", which gives you back Zorvan's folder and every file "
                              "of the store in it, and start Zorvan again.")
            .arg(which, names.size() == 1 ? QStringLiteral("s") : QString(),
                 owners.join(QStringLiteral(", ")), StoreFiles::userName(::getuid()), folder);
    // Here every listed file is this user's own, so no sudo is needed. The capital X restores
    // search permission on the folder without making plain files executable.
    return QStringLiteral("the mode of %1 does not let you use %2: quit Zorvan, run \"chmod -R u+rwX %3\", "
                          "which lets you read and write Zorvan's folder and every file of the store in it, "
                          "and start Zorvan again.")
        .arg(which, names.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"), folder);
}
