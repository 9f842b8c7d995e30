/*
 * Reads the feed's record into a plain value and answers whether it can be offered, is newer and
 * fits the system. decode parses the body under a depth limit and leaves the keys to fromJson,
 * which checks JSON types only; a caller has to ask isValid before it relies on the contents.
 * Builds and system versions both go through numericComponents, which turns dotted text into
 * integers, so comparisons are by number and not by letter.
 */
#include "update/AppUpdateRelease.h"

#include "support/JsonAdapters.h"
#include "support/Log.h"
#include "update/AppUpdateError.h"

#include <QSysInfo>

#include <limits>

namespace {

using json = nlohmann::json;

// The feed is one small object; anything nested deeper is not it.
constexpr int kMaxDepth = 512;

const json* member(const json& object, const char* key) {
    // The pointer refers into the given object and is valid only as long as that object lives
    // unchanged.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString requiredString(const json& object, const char* key) {
    const json* value = member(object, key);
    // A missing key, a null and a value of another type are all refused alike. An empty string
    // passes here and is left to isValid.
    if (!value || !value->is_string())
        throw AppUpdateError::feedMalformed();
    return QString::fromStdString(value->get<std::string>());
}

const json* optionalMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

bool isHexDigit(QChar c) {
    // Knows lower case only; isValid lowers the digest before asking.
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

// The leading run of numeric characters of one piece, read as a plain
// decimal integer, else 0.
qint64 componentOf(QStringView piece) {
    // Full code points are read, so that a digit beyond the basic plane is judged as one
    // character. "12rc3" gives 12, since the "r" ends the run, and "rc3" gives 0.
    const QList<uint> codePoints = piece.toUcs4();
    qint64 value = 0;
    bool plain = true;
    for (const uint c : codePoints) {
        if (!QChar::isNumber(char32_t(c)))
            break;
        // Unicode counts characters such as "²" as numbers. They do not end the run but spoil it,
        // so "1²" gives 0 and not 1.
        if (c < '0' || c > '9') {
            plain = false;
            continue;
        }
        if (!plain)
            continue;
        const qint64 digit = qint64(c - '0');
        // Tests before multiplying, as signed overflow is undefined. For 9223372036854775807 the
        // last step compares 922337203685477580 with an equal bound and passes; with a final 8 the
        // bound is one lower, and the whole piece counts as 0.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            plain = false;
            continue;
        }
        value = value * 10 + digit;
    }
    return plain ? value : 0;
}

} // namespace

AppUpdateRelease AppUpdateRelease::fromJson(const json& object) {
    if (!object.is_object())
        throw AppUpdateError::feedMalformed();
    AppUpdateRelease release;
    release.version = requiredString(object, "version");
    release.build = requiredString(object, "build");
    release.url = QUrl(requiredString(object, "url"), QUrl::StrictMode);
    if (!release.url.isValid())
        throw AppUpdateError::feedMalformed();
    release.sha256 = requiredString(object, "sha256");
    // The JSON library's own exceptions, from a conversion such as that of the date, leave as
    // feedMalformed like every other fault in the record.
    try {
        if (const json* size = optionalMember(object, "size")) {
            // A number written with a fraction or exponent, such as 12.0, is a floating-point
            // value to the parser and is refused.
            if (!size->is_number_integer())
                throw AppUpdateError::feedMalformed();
            // Values above the signed maximum are held as unsigned and would turn negative in the
            // conversion below.
            if (size->is_number_unsigned() &&
                size->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
                throw AppUpdateError::feedMalformed();
            release.size = size->get<qint64>();
        }
        if (const json* minimum = optionalMember(object, "minimumSystemVersion")) {
            if (!minimum->is_string())
                throw AppUpdateError::feedMalformed();
            release.minimumSystemVersion = QString::fromStdString(minimum->get<std::string>());
        }
        if (const json* published = optionalMember(object, "publishedAt")) {
            if (!published->is_string())
                throw AppUpdateError::feedMalformed();
            release.publishedAt = published->get<QDateTime>();
        }
    } catch (const json::exception&) {
        throw AppUpdateError::feedMalformed();
    }
    return release;
}

AppUpdateRelease AppUpdateRelease::decode(const QByteArray& body) {
    bool tooDeep = false;
    // The outermost object starts at depth 0, so 512 nested levels pass and the start of the 513th
    // sets the flag. From then on the callback refuses every event, so deeper values are not kept.
    const json::parser_callback_t limit = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    // The last argument turns exceptions off: a syntax error yields a discarded value, which is
    // checked together with the flag.
    const json value = json::parse(body.constData(), body.constData() + body.size(), limit, false);
    if (tooDeep || value.is_discarded())
        throw AppUpdateError::feedMalformed();
    return fromJson(value);
}

json AppUpdateRelease::toJson() const {
    json object = json::object();
    object["version"] = version;
    object["build"] = build;
    object["url"] = url.toString(QUrl::FullyEncoded);
    object["sha256"] = sha256;
    if (size)
        object["size"] = *size;
    if (minimumSystemVersion)
        object["minimumSystemVersion"] = *minimumSystemVersion;
    if (publishedAt)
        object["publishedAt"] = *publishedAt;
    return object;
}

QString AppUpdateRelease::id() const {
    return version + QLatin1Char('+') + build;
}

bool AppUpdateRelease::isValid() const {
    if (version.isEmpty() || build.isEmpty() || version.size() > maxVersionLength ||
        build.size() > maxVersionLength)
        return false;
    if (url.scheme() != QLatin1String("https"))
        return false;
    // fromJson has checked types only, so length and digits are judged here, on a lowered copy
    // that leaves the stored digest as it came.
    const QString digest = sha256.toLower();
    if (digest.size() != 64)
        return false;
    for (const QChar c : digest)
        if (!isHexDigit(c))
            return false;
    return true;
}

bool AppUpdateRelease::isNewer(const QString& runningBuild) const {
    Z_TRACE();
    // Only the build decides; the version is for display and for id(). An equal build is not
    // newer.
    return compareVersions(build, runningBuild) == 1;
}

bool AppUpdateRelease::runsOnCurrentSystem() const {
    Z_TRACE();
    return runsOnSystem(QSysInfo::productVersion());
}

bool AppUpdateRelease::runsOnSystem(const QString& systemVersion) const {
    if (!minimumSystemVersion)
        return true;
    QList<qint64> minimum = numericComponents(*minimumSystemVersion);
    // Text without any piece, such as "" or "..", sets no requirement.
    if (minimum.isEmpty())
        return true;
    // "unknown" (no os-release VERSION_ID) and names without a number say
    // nothing about the system, so they do not hold an update back.
    if (systemVersion.isEmpty() || !systemVersion.front().isDigit())
        return true;
    QList<qint64> system = numericComponents(systemVersion);
    // Both lists are padded or cut to three numbers. A minimum of "22.04" becomes 22, 4, 0: system
    // "24" passes on the first number, "22" fails on the second, and a fourth number is ignored.
    minimum.resize(3, 0);
    system.resize(3, 0);
    for (int i = 0; i < 3; ++i)
        if (system[i] != minimum[i])
            return system[i] > minimum[i];
    return true;
}

QList<qint64> AppUpdateRelease::numericComponents(QStringView text) {
    Z_TRACE();
    QList<qint64> components;
    // Empty pieces are dropped, not read as 0, so "1..2" gives 1, 2.
    for (const QStringView piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        components.append(componentOf(piece));
    return components;
}

int AppUpdateRelease::compareVersions(const QString& a, const QString& b) {
    Z_TRACE();
    const QList<qint64> left = numericComponents(a);
    const QList<qint64> right = numericComponents(b);
    const qsizetype count = std::max(left.size(), right.size());
    // The first difference decides: "1.10" is newer than "1.9" because 10 > 9, and "1.2" equals
    // "1.2.0" because the missing piece counts as 0.
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}
