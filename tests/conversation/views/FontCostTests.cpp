// What text costs to lay out is this machine's: on a machine with one font
// family, where searching the fallback faces for a character none of them
// draws is cheap, a reply in a script the family lacks is ordinary text.

#include "TestSupport.h"

#include <QDir>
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

} // namespace

// With only DejaVu installed, a 15 KB reply in every script sample is shown
// whole, those DejaVu lacks (Devanagari, Thai, Chinese) included: a character
// no face draws weighs what it costs there, a few letters' worth.
TEST(FontCost, RepliesInScriptsNoFaceDrawsAreWholeWhereTheyAreCheap) {
    const QString folder = folderOf("DejaVu Sans");
    if (folder.isEmpty())
        GTEST_SKIP() << "DejaVu Sans is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                     .arg(folder.toHtmlEscaped(), dir.filePath(QStringLiteral("cache")).toHtmlEscaped())
                     .toUtf8());
    config.close();

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(ZORVAN_HELPER_FEW_FONTS), {});
    ASSERT_TRUE(helper.waitForFinished(120000));
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(helper.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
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
