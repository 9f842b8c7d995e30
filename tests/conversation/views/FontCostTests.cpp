// What text costs to lay out is this machine's: on a machine with one font
// family, where searching the fallback faces for a character none of them
// draws is cheap, a reply in a script the family lacks is ordinary text.

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

// The folder of the file fontconfig gives for `family`, when it is that family.
QString folderOf(const char* family) {
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>(family)), FcPatternDestroy);
    if (!pattern)
        return {};
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
        FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
    FcChar8* file = nullptr;
    FcChar8* found = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FAMILY, 0, &found) != FcResultMatch ||
        qstrcmp(reinterpret_cast<const char*>(found), family) != 0)
        return {};
    return QFileInfo(QString::fromUtf8(reinterpret_cast<const char*>(file))).absolutePath();
}

// A font configuration of DejaVu Sans alone, in `dir`; empty where DejaVu
// Sans is not installed.
QString dejaVuAlone(const QTemporaryDir& dir) {
    const QString folder = folderOf("DejaVu Sans");
    if (folder.isEmpty())
        return {};
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return {};
    config.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                     .arg(folder.toHtmlEscaped(), dir.filePath(QStringLiteral("cache")).toHtmlEscaped())
                     .toUtf8());
    return config.fileName();
}

// What the few-fonts process printed, run with `config` and the cache folder `cache`.
QStringList fewFontsReplies(const QString& config, const QString& cache = {}) {
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    if (!cache.isEmpty())
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(ZORVAN_HELPER_FEW_FONTS), {});
    EXPECT_TRUE(helper.waitForFinished(120000));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    return QString::fromUtf8(helper.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// With only DejaVu installed, a 15 KB reply in every script sample is shown
// whole, those DejaVu lacks (Devanagari, Thai, Chinese) included: a character
// no face draws weighs what it costs there, a few letters' worth.
TEST(FontCost, RepliesInScriptsNoFaceDrawsAreWholeWhereTheyAreCheap) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dejaVuAlone(dir);
    if (config.isEmpty())
        GTEST_SKIP() << "DejaVu Sans is not installed";
    const QStringList lines = fewFontsReplies(config);
    ASSERT_GT(lines.size(), 1);
    int undrawn = 0;
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = line.split(u'\t');
        ASSERT_EQ(fields.size(), 4) << line.toStdString();
        undrawn += fields[1] == QLatin1String("0") ? 1 : 0;
        EXPECT_EQ(fields[2], fields[3]) << fields[0].toStdString() << " (weight of a character no face draws "
                                        << lines.front().toStdString() << ")";
    }
    EXPECT_GE(undrawn, 2) << "DejaVu lacks Devanagari, Thai and Chinese";
}

// A measure this machine took is believed at every later start, whatever it
// says: with DejaVu alone a character no face draws costs a few letters (far
// below the reference), and the next start reads that measure and judges by
// it at once, taking none of its own (the kept file is left as it was).
TEST(FontCost, AFewFontsMachinesOwnMeasureIsReadAtTheNextStartNotTakenAgain) {
    QTemporaryDir dir, cache;
    ASSERT_TRUE(dir.isValid() && cache.isValid());
    const QString config = dejaVuAlone(dir);
    if (config.isEmpty())
        GTEST_SKIP() << "DejaVu Sans is not installed";
    const QString first = fewFontsReplies(config, cache.path()).value(0);
    const qlonglong weight = first.section(u' ', 0, 0).toLongLong();
    ASSERT_GT(weight, 0) << first.toStdString();
    ASSERT_LT(weight, 16) << "below the reference: " << first.toStdString();
    QStringList kept;
    QDirIterator files(cache.path(), {QStringLiteral("text-layout-cost.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        kept << files.next();
    ASSERT_EQ(kept.size(), 1);
    QFile file(kept.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const QDateTime written = QFileInfo(file).lastModified();

    for (int start = 0; start < 2; ++start) {
        const QStringList lines = fewFontsReplies(config, cache.path());
        EXPECT_EQ(lines.value(0), first) << "the same measure, read: judged by its weight from the start";
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << "no measure taken again";
        file.close();
        EXPECT_EQ(QFileInfo(file).lastModified(), written);
    }
}
