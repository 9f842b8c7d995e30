#include "shell/StoreGuard.h"

#include "model/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QDir>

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
                          "“Reset Zorvan…”, or quit Zorvan, move that file aside and start Zorvan again.")
        .arg(QDir::toNativeSeparators(storePath));
}

QString failed(const char* what, std::exception_ptr error) {
    const QString description = ErrorText::describe(error);
    Z_LOG_ERROR(QLatin1String(what) + QStringLiteral(" failed: ") + description);
    if (registeredPath() && isUnreadableStore(error))
        return unreadableStore(storePath());
    return description;
}

} // namespace StoreGuard
