/*
 * Turns records of kept files into JSON and back, and separately lists the copies that lie beside
 * a store. Only bare file names are written, and reading puts them in the folder of the store path
 * given, so records stay valid when the folder moves. Reasons are stored by name, and reading
 * matches them against the same names, so the list of kinds and the naming function must cover the
 * same values.
 */
#include "store/KeptAside.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

// A new reason must be added here as well as in whyName(); otherwise toJson() writes it and
// fromJson() silently drops it.
constexpr std::array kinds = {KeptAside::Why::unreadableStore, KeptAside::Why::foreignLog,
                              KeptAside::Why::leftoverLog,     KeptAside::Why::tornStore,
                              KeptAside::Why::repaired,        KeptAside::Why::headerMended};

// These strings are the stored form. Changing one makes records already written under the old name
// unreadable.
const char* whyName(KeptAside::Why why) {
    switch (why) {
    case KeptAside::Why::unreadableStore:
        return "unreadableStore";
    case KeptAside::Why::foreignLog:
        return "foreignLog";
    case KeptAside::Why::leftoverLog:
        return "leftoverLog";
    case KeptAside::Why::tornStore:
        return "tornStore";
    case KeptAside::Why::repaired:
        return "repaired";
    case KeptAside::Why::headerMended:
        return "headerMended";
    }
    return "";
}

} // namespace

std::vector<KeptAside> KeptAside::fromJson(const std::string& text, const QString& storePath) {
    std::vector<KeptAside> records;
    const QString folder = QFileInfo(storePath).absolutePath();
    // Text that does not parse, or is not an array, gives no records and no error.
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(text)).array();
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        const QString why = object.value(QStringLiteral("why")).toString();
        // Records of earlier versions name the kept files by their full path.
        const QString name = QFileInfo(object.value(QStringLiteral("keptAs")).toString()).fileName();
        // Every record names files but a mended header's.
        const bool fileless = why == QLatin1String(whyName(Why::headerMended));
        // Skips a record whose name and reason disagree: a "repaired" without a file name, or a
        // "headerMended" with one.
        if (name.isEmpty() != fileless)
            continue;
        // A reason that matches no kind adds nothing, so an unknown one is skipped.
        for (const Why kind : kinds)
            if (why == QLatin1String(whyName(kind))) {
                const QString sameAs =
                    QFileInfo(object.value(QStringLiteral("sameAs")).toString()).fileName();
                // The values follow the order of the struct's fields, so a field inserted among
                // them must be inserted here too.
                records.push_back({kind, storePath, fileless ? QString() : folder + QLatin1Char('/') + name,
                                   object.value(QStringLiteral("detail")).toString(),
                                   qint64(object.value(QStringLiteral("bytes")).toDouble()),
                                   sameAs.isEmpty() ? QString() : folder + QLatin1Char('/') + sameAs,
                                   object.value(QStringLiteral("other")).toBool()});
            }
    }
    return records;
}

// Looks only at the folder, not at any record. The names come back without their folder, and one
// may stand for a -wal or -shm whose store copy is gone.
QStringList KeptAside::copiesIn(const QString& storePath) {
    const QFileInfo store(storePath);
    const QString prefix = store.fileName() + QStringLiteral(".corrupt-");
    QStringList copies;
    // Named by the UTC time they were kept at: by name is oldest first.
    for (QString name :
         QDir(store.absolutePath()).entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        // Folds the files of one copy into one name: default.store.corrupt-X, its -shm and its
        // -wal all become default.store.corrupt-X, which is listed once.
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            if (name.endsWith(suffix))
                name.chop(suffix.size());
        if (!copies.contains(name))
            copies << name;
    }
    return copies;
}

std::string KeptAside::toJson(const std::vector<KeptAside>& records) {
    QJsonArray array;
    for (const KeptAside& record : records) {
        // A mended header has no file, so its name is written empty, as fromJson() requires. The
        // store path is not written, since the reader supplies it.
        QJsonObject object{{QStringLiteral("why"), QLatin1String(whyName(record.why))},
                           {QStringLiteral("keptAs"), QFileInfo(record.keptAs).fileName()}};
        if (!record.detail.isEmpty())
            object.insert(QStringLiteral("detail"), record.detail);
        // Zero, empty and false values are left out; fromJson() reads the missing keys back as the
        // same values.
        if (record.bytes > 0)
            object.insert(QStringLiteral("bytes"), double(record.bytes));
        if (!record.sameAs.isEmpty())
            object.insert(QStringLiteral("sameAs"), QFileInfo(record.sameAs).fileName());
        if (record.other)
            object.insert(QStringLiteral("other"), true);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}
