#include "shell/StoreGuard.h"

#include "model/Persistence.h"
#include "model/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QDir>
#include <QFileInfo>

namespace StoreGuard {
namespace {

std::function<QString()>& registeredPath() {
    static std::function<QString()> path;
    return path;
}

bool isUnreadableStore(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const StoreError& storeError) {
        return storeError.kind() == StoreError::Kind::Read || storeError.kind() == StoreError::Kind::Corrupt;
    } catch (...) {
        return false;
    }
}

} // namespace

void setStorePath(std::function<QString()> path) {
    registeredPath() = std::move(path);
}

QString storePath() {
    return registeredPath() ? registeredPath()() : QString();
}

QString unreadableStore(const QString& storePath) {
    return QStringLiteral("Zorvan could not read its store at %1: reset it with Settings → General → "
                          "“Reset Zorvan…”, or quit Zorvan, move its three files (%2) aside together and "
                          "start Zorvan again.")
        .arg(QDir::toNativeSeparators(storePath), Persistence::storeFilesText(storePath));
}

QString keptAside(const KeptAside& record) {
    const QString store = QDir::toNativeSeparators(record.storePath);
    const QString kept = QDir::toNativeSeparators(record.keptAs);
    const QString name = QFileInfo(record.storePath).fileName();
    // Putting kept files back: the same steps whichever way they were kept.
    const QString putBack =
        QStringLiteral("quit Zorvan, move the new store's three files (%1) aside together, "
                       "rename the kept ones to %2, %2-wal and %2-shm and start Zorvan again.")
            .arg(Persistence::storeFilesText(record.storePath), name);
    switch (record.why) {
    case KeptAside::Why::unreadableStore:
        return QStringLiteral(
                   "Zorvan could not read its store at %1 and started a new, empty one: the old store "
                   "is kept as %2 (with its -wal and -shm where it had them). To try it again, %3")
            .arg(store, kept, putBack);
    case KeptAside::Why::foreignLog:
        return QStringLiteral(
                   "Zorvan found a -wal beside its store at %1 that does not belong to it, and opened "
                   "the store without it: the three files as they were are kept as %2, %2-wal and "
                   "%2-shm. Your store lost nothing; if that -wal held work of yours, open the kept "
                   "files together with an SQLite tool.")
            .arg(store, kept);
    case KeptAside::Why::leftoverLog:
        return QStringLiteral(
                   "Zorvan found the -wal and -shm of its store at %1 without the store itself, and "
                   "started a new, empty one: they are kept as %2-wal and %2-shm. If you moved the "
                   "store away, put it beside them as %2; then, to use it again, %3")
            .arg(store, kept, putBack);
    }
    return {};
}

QString failed(const char* what, std::exception_ptr error) {
    const QString description = ErrorText::describe(error);
    Z_LOG_ERROR(QLatin1String(what) + QStringLiteral(" failed: ") + description);
    if (registeredPath() && isUnreadableStore(error))
        return unreadableStore(storePath());
    return description;
}

} // namespace StoreGuard
