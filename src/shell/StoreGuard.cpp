#include "shell/StoreGuard.h"

#include "support/ErrorText.h"
#include "support/Log.h"

namespace StoreGuard {

QString failed(const char* what, std::exception_ptr error) {
    const QString description = ErrorText::describe(error);
    Z_LOG_ERROR(QLatin1String(what) + QStringLiteral(" failed: ") + description);
    return description;
}

} // namespace StoreGuard
