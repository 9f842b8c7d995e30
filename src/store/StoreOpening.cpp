#include "store/StoreOpening.h"

#include "store/KeptPair.h"
#include "store/LogJudgement.h"
#include "store/StoreAccess.h"
#include "store/StoreError.h"
#include "store/StoreFiles.h"
#include "store/StoreRepair.h"
#include "store/WalFrames.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

StoreError StoreOpening::notAStore(const QString& storePath) {
    return StoreError(
        StoreError::Kind::Foreign, 0,
        QStringLiteral("The file %1 is not a Zorvan store but another program's database: quit "
                       "Zorvan, move its three files (%2) aside together and start Zorvan again.")
            .arg(QDir::toNativeSeparators(storePath), StoreFiles::text(storePath)));
}

StoreError StoreOpening::foreignLog(const QString& storePath, const QString& why, bool other) {
    return StoreError(other ? StoreError::Kind::OtherLog : StoreError::Kind::ForeignLog, 0,
                      QStringLiteral("The -wal beside the store ") + storePath +
                          QStringLiteral(" does not belong to it (") + why + QLatin1Char(')'));
}

StoreOpening StoreOpening::prepare(const QString& storePath, const SoFar& start, const StoreSchema& schema) {
    const QString folder = QFileInfo(storePath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    StoreRepair::removeLeftover(storePath);
    QDir(storePath + QStringLiteral(".pair-reading")).removeRecursively();
    const StoreFiles::Facts store = StoreFiles::facts(storePath);
    for (const QString& suffix : StoreFiles::suffixes())
        if (StoreFiles::facts(storePath + suffix).isDirectory)
            throw StoreError(
                StoreError::Kind::Open, SQLITE_CANTOPEN,
                QStringLiteral("The store%1 %2 is a folder, not a file: quit Zorvan, move that folder "
                               "aside and start Zorvan again.")
                    .arg(suffix.isEmpty() ? QString() : QStringLiteral("'s ") + suffix,
                         QDir::toNativeSeparators(storePath + suffix)));
    if (store.exists && !StoreFiles::access(storePath).readable)
        throw StoreError(StoreError::Kind::Open, SQLITE_CANTOPEN,
                         QStringLiteral("Zorvan cannot read its store: ") +
                             StoreAccess::ownershipAdvice(storePath, {QString()}));
    const StoreFiles::Facts log = StoreFiles::facts(storePath + QStringLiteral("-wal"));
    StoreOpening opening{start.kept};
    opening.checkWhole =
        !start.fileChecked && std::any_of(start.kept.begin(), start.kept.end(), [](const KeptAside& record) {
            return record.why == KeptAside::Why::foreignLog;
        });
    const StoreAccess access = StoreAccess::judge(storePath);
    opening.readOnlyReason = access.readOnlyReason;
    opening.fileAlone = access.fileAlone;
    if (!start.logLeftBeside.isEmpty()) {
        opening.readOnlyReason = start.logLeftBeside;
        opening.fileAlone = true;
    }
    const bool logProved = start.logProved;
    // The -wal is judged by what it holds, never by its time beside the
    // store's: copies, backups and clocks change times, not content.
    if (log.size > StoreFiles::walHeaderSize && !opening.fileAlone) {
        // SQLite deletes a -wal found beside an empty store file.
        if (store.size == 0)
            throw StoreError(StoreError::Kind::ForeignLog, 0,
                             QStringLiteral("Found ") + storePath + QStringLiteral("-wal without its store"));
        opening.logToCheck = true;
    }
    if (store.size > 0) {
        const StoreFileAlone alone = StoreFileAlone::read(storePath, schema);
        if (!alone.isDatabase && alone.holdsPages)
            throw StoreError(
                StoreError::Kind::Corrupt, SQLITE_NOTADB,
                QStringLiteral(
                    "Zorvan cannot open its store at %1: its first bytes, where SQLite reads what the file "
                    "is, are damaged, but the rest of it still holds the store's pages. Zorvan leaves it as "
                    "it is: press Repair to write what still reads of it into a new store, the damaged one "
                    "kept beside it. To start afresh instead, quit Zorvan and move %2 aside.")
                    .arg(QDir::toNativeSeparators(storePath), StoreFiles::text(storePath)))
                .offeringRepair(storePath);
        if (!alone.isDatabase)
            throw StoreError(StoreError::Kind::Corrupt, SQLITE_NOTADB,
                             QStringLiteral("The store ") + storePath + QStringLiteral(" is not a database"));
        if (!alone.isAppStore)
            throw notAStore(storePath);
        opening.alone = alone.stamp;
        opening.storeReadsAlone = alone.readable;
        opening.storeIsEmpty = alone.isEmpty;
        // A damage found before holds until SQLite checks the store whole.
        opening.damage = DamageRecord::find(storePath);
        if (!opening.damage && alone.damageFlagged)
            opening.damage = DamageRecord{};
        if (opening.logToCheck && !logProved) {
            const LogJudgement judgement = LogJudgement::judge(storePath, alone);
            if (judgement.foreign)
                throw foreignLog(storePath, *judgement.foreign, judgement.other);
            // An older build's stamp is checked against the pages before
            // anything replays its -wal: where its commits write, the two
            // must keep what the file alone holds. A file that does not read
            // alone is checked whole with its -wal by the start.
            if (judgement.proof && alone.readable) {
                const KeptPair::Comparison pair = KeptPair::compare(storePath, *judgement.proof);
                if (!pair.keepsFile)
                    throw foreignLog(storePath, pair.why, false);
            }
            // A file that does not read alone (its first page or its schema
            // torn, as a copy taken mid-write leaves it, or a power loss in
            // the first page a checkpoint writes) is a reading the proof did
            // not make: SQLite checks the two together first.
            opening.pairToCheck = !alone.readable;
        }
        // A file that ends early, continued by its -wal: the two read whole
        // where the -wal holds every page past the file's end; else SQLite
        // checks them together.
        if (opening.logToCheck && alone.cut && !opening.pairToCheck)
            opening.pairToCheck =
                !WalFrames::holdsPages(storePath + QStringLiteral("-wal"), quint32(alone.cut->pages) + 1,
                                       quint32(alone.cut->headerPages));
        // What the file alone shows of a damage. A file shorter than its
        // header says is also what a checkpoint cut short leaves, which the
        // -wal that continues it completes: then the two are checked together.
        if (alone.cut)
            opening.suspect =
                QStringLiteral("the store file ends at page %1 of the %2 its header counts, as a copy or a "
                               "restore that stopped, or a full disk, leave it")
                    .arg(alone.cut->pages)
                    .arg(alone.cut->headerPages);
        else if (alone.readable && alone.hasStampTable && !alone.stamp.identity && !opening.logToCheck)
            opening.suspect = QStringLiteral("the page that holds the store's own record does not read");
    }
    if (!store.exists && StoreFiles::isReadOnlyFolder(folder))
        throw StoreError(
            StoreError::Kind::Open, SQLITE_READONLY,
            QStringLiteral("Zorvan cannot make its store in %1: the folder cannot be written to. Make "
                           "it writable and start Zorvan again.")
                .arg(QDir::toNativeSeparators(folder)));
    if (!store.exists) {
        DamageRecord::drop(storePath);
        StoreFiles::createPrivate(storePath);
    }
    return opening;
}
