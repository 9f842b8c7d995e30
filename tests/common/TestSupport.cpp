#include "TestSupport.h"

#include <QFile>
#include <QLoggingCategory>

namespace TestSupport {

LogCapture::LogCapture() {
    QLoggingCategory::setFilterRules(QStringLiteral("io.quintell.zorvan.*.debug=true"));
    Log::setSinkForTesting([this](const Log::Record& record) {
        std::lock_guard guard(m_lock);
        m_records.push_back(record);
    });
}

LogCapture::~LogCapture() {
    Log::setSinkForTesting({});
    QLoggingCategory::setFilterRules(QString());
}

std::vector<Log::Record> LogCapture::records() const {
    std::lock_guard guard(m_lock);
    return m_records;
}

QStringList LogCapture::texts() const {
    QStringList out;
    for (const auto& r : records())
        out << r.text;
    return out;
}

bool LogCapture::contains(const QString& fragment) const {
    for (const auto& r : records())
        if (r.text.contains(fragment))
            return true;
    return false;
}

QString testData(const QString& relative) {
    const QString root = qEnvironmentVariableIsEmpty("ZORVAN_TEST_DATA")
                             ? QStringLiteral(ZORVAN_TEST_DATA_DIR)
                             : qEnvironmentVariable("ZORVAN_TEST_DATA");
    return root + QLatin1Char('/') + relative;
}

QString writeScript(const QString& path, const QString& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(body.toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace TestSupport
