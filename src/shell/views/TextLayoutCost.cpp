#include "shell/views/TextLayoutCost.h"

#include "shell/views/Typography.h"
#include "support/DisplayBudget.h"
#include "support/FontCoverage.h"
#include "support/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace TextLayoutCost {

namespace {

// A sentence of each of the scripts that cost the most to lay out (CJK,
// Indic and Thai shaping and breaking, Arabic joining); those this machine's
// fonts draw are measured together in one line, switching scripts as mixed
// text does.
const char* const ordinarySentences[] = {
    "中文是世界上使用人数最多的语言之一，汉字有着悠久的历史和丰富的文化。",
    "日本語の文章はひらがなとカタカナと漢字で書かれています。",
    "한국어는 한글이라는 고유한 문자로 쓰입니다. ",
    "हिन्दी भारत की एक प्रमुख भाषा है और इसे देवनागरी लिपि में लिखा जाता है। ",
    "ภาษาไทยเป็นภาษาราชการของประเทศไทย และมีผู้พูดหลายสิบล้านคนทั่วโลก ",
    "اللُّغَةُ العَرَبِيَّةُ هي لغة رسمية في كثير من الدول، ويتحدث بها ملايين الناس. ",
    "בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ. ",
    "Русский язык является одним из самых распространённых языков мира. ",
};

bool drawnHere(const QString& text) {
    const auto points = text.toUcs4();
    return std::all_of(points.cbegin(), points.cend(), [](char32_t c) {
        return c < 0x300 || !QChar::isPrint(c) || QChar::isMark(c) || FontCoverage::isDrawn(c);
    });
}

QString repeatedTo(const QString& unit, qsizetype size) {
    QString text = unit.repeated(size / unit.size() + 1);
    text.truncate(size);
    if (text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// Six letters no installed face draws and a space: letters of a script the
// fonts lack, else private-use characters (an icon font's, when none is
// installed). Empty when every such letter has a face here.
QString undrawnWord() {
    QString word;
    const auto take = [&](char32_t from, char32_t to, bool letters) {
        for (char32_t c = from; c <= to && word.size() < 6; ++c)
            if ((!letters || QChar::isLetter(c)) && !FontCoverage::isDrawn(c))
                word += QChar(char16_t(c));
    };
    take(0x0370, 0xD7FF, true);
    take(0xE000, 0xF8FF, false);
    return word.isEmpty() ? word : word + QLatin1Char(' ');
}

// The time this thread has run, in milliseconds: what the layout costs, not
// what other programs on a busy machine took meanwhile.
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One layout of `text`, as the views lay text out: this thread's milliseconds.
double layoutMs(const QString& text, const QFont& font) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const double start = threadMs();
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(400);
    layout.endLayout();
    return threadMs() - start;
}

// A sample to time: a text and the units (of length or weight) it holds.
struct Sample {
    QString text;
    double units = 1;
};

// Rounds of the samples, and the pause between two. A moment's load (a
// burst of a build, a program starting) stretches some rounds, not all of
// them: the least of each sample over rounds spread across a moment is what
// it costs on this machine. (A machine busy on every core stretches them
// all: such a measure is taken again once the machine is quiet.)
constexpr int rounds = 24;
constexpr auto pause = std::chrono::milliseconds(3);

// Microseconds a unit of each sample takes to lay out. The samples are laid
// out in turns, so each meets the machine as the others do; of each, the
// least of the rounds after the first (which loads what it needs: its fonts,
// the fallback faces' list). A measure `stop` ends early is of no use.
std::vector<double> microsecondsPerUnit(const std::vector<Sample>& samples,
                                        const std::atomic<bool>* stop = nullptr) {
    const QFont font = Typography::sized(QGuiApplication::font(), 14);
    std::vector<double> least(samples.size(), std::numeric_limits<double>::infinity());
    for (int round = 0; round <= rounds && !(stop && *stop); ++round) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const double ms = layoutMs(samples[i].text, font);
            if (round > 0)
                least[i] = std::min(least[i], ms);
        }
        if (round < rounds)
            std::this_thread::sleep_for(pause);
    }
    for (size_t i = 0; i < samples.size(); ++i)
        least[i] = least[i] * 1000 / samples[i].units;
    return least;
}

// Whether a character is drawn with a glyph of its own (not a control or a
// format character, which no face needs to have).
bool hasGlyph(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
        return false;
    default:
        return true;
    }
}

Sample latinSample() {
    const QString latin =
        repeatedTo(QStringLiteral("The build passed and the tests are green; next we ship the "
                                  "release to the users who asked for it. "),
                   1024);
    return {latin, double(latin.size())};
}

// Ordinary text of the scripts this machine's fonts draw, in one line; none
// where they draw none of them.
std::optional<Sample> ordinarySample() {
    QString ordinary;
    for (const char* sentence : ordinarySentences)
        if (const QString text = QString::fromUtf8(sentence); drawnHere(text))
            ordinary += text;
    if (ordinary.isEmpty())
        return std::nullopt;
    return Sample{repeatedTo(ordinary, 512), 512};
}

Sample emojiSample() {
    // Each emoji weighs one glyph of the emoji font; the space, one.
    const int words = 6;
    return {QString::fromUtf8("😀🎉🚀👍🔥 ").repeated(words),
            words * (5.0 * DisplayBudget::heavyCharacterWeight + 1)};
}

// The processors' time since boot, busy and in all, in the kernel's ticks.
struct ProcessorTicks {
    double busy = 0;
    double total = 0;
};
std::optional<ProcessorTicks> processorTicks() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = stat.readLine(4096).simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal …
    if (fields.size() < 9 || fields[0] != "cpu")
        return std::nullopt;
    ProcessorTicks ticks;
    for (int i = 1; i <= 8; ++i)
        ticks.total += fields[i].toDouble();
    ticks.busy = ticks.total - fields[4].toDouble() - fields[5].toDouble();
    return ticks;
}

// The share of the processors' time that went to other work over
// [before, after], this thread's `ownMs` left out; none when unknown.
std::optional<double> othersShare(const std::optional<ProcessorTicks>& before,
                                  const std::optional<ProcessorTicks>& after, double ownMs) {
    if (!before || !after || after->total <= before->total)
        return std::nullopt;
    const double ownTicks = ownMs * double(sysconf(_SC_CLK_TCK)) / 1000;
    return (after->busy - before->busy - ownTicks) / (after->total - before->total);
}

// Quiet: other work took at most a quarter of the processors. A machine
// busy on every core stretches even the least of the rounds (a core's other
// thread, the caches shared).
constexpr double quietShare = 0.25;

// A measure, and whether the machine was quiet while it was taken.
struct Measure {
    Rates rates;
    bool quiet = false;
};

// Every rate, the samples in turns.
Measure measure(const std::atomic<bool>* stop = nullptr) {
    const QString undrawn = undrawnWord();
    const std::optional<Sample> ordinary = ordinarySample();
    std::vector<Sample> samples{latinSample(), emojiSample()};
    if (!undrawn.isEmpty())
        samples.push_back({repeatedTo(undrawn, 96), 96});
    if (ordinary)
        samples.push_back(*ordinary);
    const std::optional<ProcessorTicks> before = processorTicks();
    const double ownBefore = threadMs();
    const std::vector<double> us = microsecondsPerUnit(samples, stop);
    const double ownMs = threadMs() - ownBefore;
    const std::optional<ProcessorTicks> after = processorTicks();
    Measure measured;
    measured.rates.latin = us[0];
    measured.rates.emoji = us[1];
    // Where every such character has a face, none costs more than a letter.
    measured.rates.undrawn = undrawn.isEmpty() ? us[0] : us[2];
    measured.rates.ordinary = std::max(us[0], ordinary ? us.back() : 0.0);
    const std::optional<double> others = othersShare(before, after, ownMs);
    measured.quiet = others && *others <= quietShare;
    return measured;
}

// What the measure depends on: how it is taken, Qt (its shaping and
// breaking), the faces installed, the application's font and the processor.
// (The screen's pixel ratio is not among them: the layout is measured in
// the device-independent pixels the views lay text out in.)
QByteArray machineKey() {
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData("text layout cost 2\n");
    key.addData(QByteArrayView(qVersion()));
    key.addData(QGuiApplication::font().toString().toUtf8());
    key.addData(FontCoverage::facesFingerprint());
    QFile cpu(QStringLiteral("/proc/cpuinfo"));
    if (cpu.open(QIODevice::ReadOnly)) {
        // The model, once; the count of processors.
        int processors = 0;
        QByteArray model;
        for (const QByteArray& line : cpu.read(1 << 20).split('\n'))
            if (line.startsWith("model name")) {
                ++processors;
                model = line;
            }
        key.addData(model + ' ' + QByteArray::number(processors));
    }
    return key.result().toHex();
}

QString storedPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/text-layout-cost.json");
}

bool usable(double rate) {
    return std::isfinite(rate) && rate > 0 && rate < 1e6;
}

// The measure kept for this machine's key, when there is one.
std::optional<Measure> stored(const QString& path, const QByteArray& key) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.read(16 * 1024)).object();
    if (object.value(QLatin1String("key")).toString().toLatin1() != key)
        return std::nullopt;
    const Measure kept{
        {object.value(QLatin1String("latin")).toDouble(), object.value(QLatin1String("ordinary")).toDouble(),
         object.value(QLatin1String("undrawn")).toDouble(), object.value(QLatin1String("emoji")).toDouble()},
        object.value(QLatin1String("quiet")).toBool()};
    if (!usable(kept.rates.latin) || !usable(kept.rates.ordinary) || !usable(kept.rates.undrawn) ||
        !usable(kept.rates.emoji))
        return std::nullopt;
    return kept;
}

void store(const QString& path, const QByteArray& key, const Measure& measured) {
    if (path.isEmpty() || !usable(measured.rates.latin) || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    const QJsonObject object{{QLatin1String("key"), QString::fromLatin1(key)},
                             {QLatin1String("latin"), measured.rates.latin},
                             {QLatin1String("ordinary"), measured.rates.ordinary},
                             {QLatin1String("undrawn"), measured.rates.undrawn},
                             {QLatin1String("emoji"), measured.rates.emoji},
                             {QLatin1String("quiet"), measured.quiet}};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit())
        Z_LOG_NOTICE(QStringLiteral("the text layout measure could not be kept in %1: %2")
                         .arg(path, file.errorString()));
}

// This machine's measure: the one kept for its key, else one taken (on a
// thread of its own, whose font cache goes with it) and kept. Nothing is
// laid out where no application lays text out.
struct Machine {
    Measure measure;
    QByteArray key;
    QString path;
};
Machine machineMeasure() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    Machine machine{{}, machineKey(), storedPath()};
    if (const std::optional<Measure> kept = stored(machine.path, machine.key)) {
        machine.measure = *kept;
        return machine;
    }
    const std::unique_ptr<QThread> thread(
        QThread::create([&machine] { machine.measure = TextLayoutCost::measure(); }));
    thread->start();
    thread->wait();
    store(machine.path, machine.key, machine.measure);
    return machine;
}

// Read or measured when first asked for (another caller meanwhile waits
// for it), and the same for the whole process.
const Machine& machine() {
    static const Machine kept = machineMeasure();
    return kept;
}

double latinRate() {
    return machine().measure.rates.latin;
}
double undrawnRate() {
    return machine().measure.rates.undrawn;
}
double ordinaryRate() {
    return machine().measure.rates.ordinary;
}
double emojiRate() {
    return machine().measure.rates.emoji;
}

} // namespace

Rates rates() {
    return machine().measure.rates;
}

qsizetype undrawnCharacterWeight() {
    static const qsizetype weight = [] {
        const double latin = latinRate();
        const qsizetype measured = latin > 0 ? std::max<qsizetype>(1, qRound64(undrawnRate() / latin))
                                             : DisplayBudget::heavyCharacterWeight;
        Z_LOG_NOTICE(
            QStringLiteral("a character no installed face draws costs %1 µs to lay out here, an ASCII "
                           "letter %2 µs: it weighs %3")
                .arg(undrawnRate(), 0, 'f', 3)
                .arg(latin, 0, 'f', 3)
                .arg(measured));
        return measured;
    }();
    return weight;
}

double lineLayoutMs(QStringView line) {
    const DisplayBudget::Makeup parts = DisplayBudget::makeup(line);
    // Only what the line holds is measured.
    const auto cost = [](qsizetype units, double (*rate)()) {
        return units > 0 ? double(units) * rate() : 0.0;
    };
    return (cost(parts.latin, &latinRate) + cost(parts.ordinary, &ordinaryRate) +
            cost(parts.undrawn, &undrawnRate) + cost(parts.heavyWeight, &emojiRate)) /
           1000;
}

void spareFallbackSearch(QTextDocument& document) {
    const QString text = document.toPlainText(); // a character a position, as the document holds them
    QTextCharFormat alone;
    alone.setFontStyleStrategy(QFont::NoFontMerging);
    // Runs of such characters, with the spaces between them and the marks on them.
    qsizetype start = -1, end = -1;
    const auto setAlone = [&] {
        if (start < 0)
            return;
        QTextCursor run(&document);
        run.setPosition(int(start));
        run.setPosition(int(end), QTextCursor::KeepAnchor);
        run.mergeCharFormat(alone);
        start = -1;
    };
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(text[i], text[i + 1])
                               : text[i].unicode();
        const qsizetype next = i + (c > 0xFFFF ? 2 : 1);
        if (hasGlyph(c) && !QChar::isSpace(c) && !QChar::isMark(c) && !FontCoverage::isDrawn(c)) {
            if (start < 0)
                start = i;
            end = next;
        } else if (start >= 0 && QChar::isMark(c) && end == i) {
            end = next;
        } else if (c != u' ') {
            setAlone();
        }
        i = next;
    }
    setAlone();
}

void install() {
    DisplayBudget::setUndrawnCharacterMeasure(&undrawnCharacterWeight);
}

void prepare(QObject& owner) {
    // The thread ends once the rates are read or measured. A measure kept
    // from a busy machine serves this process; while the machine is quiet it
    // is taken again for the next ones, and a quiet measure replaces it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QThread* measuring = QThread::create([stop] {
        (void)undrawnCharacterWeight();
        const Machine& kept = machine();
        if (kept.measure.quiet || kept.path.isEmpty())
            return;
        // Taken again only while the machine looks quiet: a busy one would
        // give a measure no better, at a cost.
        const std::optional<ProcessorTicks> before = processorTicks();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (const std::optional<double> others = othersShare(before, processorTicks(), 0);
            !others || *others > quietShare || *stop)
            return;
        if (const Measure again = measure(stop.get()); again.quiet && !*stop)
            store(kept.path, kept.key, again);
    });
    // It lays text out, which the application's fonts serve: it ends with
    // its owner, or as the application quits, before the fonts go (a measure
    // taken again is left off; a first one is waited for, a few hundred
    // milliseconds at most).
    auto* guard = new QObject(&owner);
    measuring->setParent(guard);
    const auto finish = [stop, measuring] {
        *stop = true;
        measuring->wait();
    };
    QObject::connect(guard, &QObject::destroyed, measuring, finish, Qt::DirectConnection);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, guard, finish);
    measuring->start(QThread::LowPriority);
}

} // namespace TextLayoutCost
