#include "shell/StoreGuard.h"

#include "support/Log.h"

namespace StoreGuard {

QString failed(const char* what, std::exception_ptr error) {
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        description = QString::fromUtf8(failure.what());
    } catch (...) {
        description = QStringLiteral("unknown error");
    }
    Z_LOG_ERROR(QLatin1String(what) + QStringLiteral(" failed: ") + description);
    return description;
}

} // namespace StoreGuard
