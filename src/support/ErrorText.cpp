#include "support/ErrorText.h"

namespace ErrorText {

QString describe(const std::exception_ptr& error) {
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace ErrorText
