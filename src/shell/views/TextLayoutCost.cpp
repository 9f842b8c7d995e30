#include "shell/views/TextLayoutCost.h"

#include "shell/views/Typography.h"
#include "support/DisplayBudget.h"
#include "support/FontCoverage.h"
#include "support/FreeHeap.h"
#include "support/Log.h"
#include "support/ProcessorLoad.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
// them: the least of the ASCII sample over rounds spread across a moment is
// what it costs on this machine. (A machine busy on every core stretches
// them all: such a measure is checked again once the machine is quiet.)
constexpr int rounds = 24;
constexpr auto pause = std::chrono::milliseconds(3);

// The middle of `values` (which it reorders).
double median(std::vector<double>& values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Microseconds a unit of each sample takes to lay out; the first sample is
// the ASCII one. The samples are laid out in turns, so each meets the
// machine as the others do. The ASCII sample's is the least of the rounds
// after the first (which loads what it needs: its fonts, the fallback
// faces' list); every other's is that times the median of each round's
// ratio to it, which what stretches a round (a busy sibling core, a clock
// not yet up to speed) stretches alike. None when `stop` ends it early.
std::optional<std::vector<double>> microsecondsPerUnit(const std::vector<Sample>& samples,
                                                       const std::atomic<bool>& stop) {
    const QFont font = Typography::sized(QGuiApplication::font(), 14);
    std::vector<std::vector<double>> perUnit(samples.size());
    for (int round = 0; round <= rounds; ++round) {
        for (size_t i = 0; i < samples.size(); ++i) {
            if (stop)
                return std::nullopt;
            const double ms = layoutMs(samples[i].text, font);
            if (round > 0)
                perUnit[i].push_back(ms * 1000 / samples[i].units);
        }
        if (round < rounds)
            std::this_thread::sleep_for(pause);
    }
    std::vector<double> us(samples.size());
    us[0] = *std::min_element(perUnit[0].cbegin(), perUnit[0].cend());
    for (size_t i = 1; i < samples.size(); ++i) {
        std::vector<double> ratios;
        for (size_t r = 0; r < perUnit[i].size(); ++r)
            if (perUnit[0][r] > 0)
                ratios.push_back(perUnit[i][r] / perUnit[0][r]);
        us[i] = ratios.empty() ? 0 : us[0] * median(ratios);
    }
    return us;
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

// A measure, and whether the machine was quiet while it was taken.
struct Measure {
    Rates rates;
    bool quiet = false;
};

// What an ordinary machine measures, with room to spare: every machine whose
// measure lies within `spread` of it judges ordinary text, and emoji, by it
// (a unit of an emoji's weight costs some ten letters with an emoji font
// among hundreds of faces). Until this machine's fonts are measured, a
// character no face draws weighs an emoji's glyph.
constexpr double referenceLatin = 0.45;
constexpr double referenceOrdinary = 1.8;
constexpr double referenceEmojiRatio = 16;
// A character no installed face draws, against an ASCII letter: what it
// costs with a few hundred faces installed (some 30 to 50 letters). A
// measure within `spread` of it judges by it; a machine with few faces,
// where the search is cheap, judges by its own only once this process has
// measured it (a kept one may be of other fonts, a home shared with another
// machine, fonts installed since: it may make judgements more careful than
// the reference, never less).
constexpr double referenceUndrawnRatio = double(DisplayBudget::heavyCharacterWeight);
// How far apart two measures of one machine may lie: its clock, a busy
// sibling core, what else started with it.
constexpr double spread = 2;

// What any machine gives, with a wide margin either side: a kept measure
// outside it was not taken here (or not as it says), and is taken again.
constexpr double fastestLatin = 0.02;
constexpr double slowestLatin = 20;
constexpr double mostOrdinaryRatio = 40;
constexpr double mostUndrawnRatio = 400; // thousands of faces searched for each character
constexpr double leastEmojiRatio = 1.0 / DisplayBudget::heavyCharacterWeight; // a glyph costs a letter
constexpr double mostEmojiRatio = 100;

bool finitePositive(double value) {
    return std::isfinite(value) && value > 0;
}

// Whether `rates` lie within what any machine gives.
bool plausible(const Rates& rates) {
    if (!finitePositive(rates.latin) || !finitePositive(rates.ordinary) || !finitePositive(rates.undrawn) ||
        !finitePositive(rates.emoji) || rates.latin < fastestLatin || rates.latin > slowestLatin)
        return false;
    const double ordinary = rates.ordinary / rates.latin, undrawn = rates.undrawn / rates.latin,
                 emoji = rates.emoji / rates.latin;
    // Other scripts are measured as no cheaper than ASCII, and nothing costs
    // much less than a letter.
    return ordinary >= 1 && ordinary <= mostOrdinaryRatio && undrawn >= 0.5 && undrawn <= mostUndrawnRatio &&
           emoji >= leastEmojiRatio && emoji <= mostEmojiRatio;
}

// Every rate, the samples in turns; none when `stop` ends it early.
std::optional<Measure> measure(const std::atomic<bool>& stop) {
    const QString undrawn = undrawnWord();
    const std::optional<Sample> ordinary = ordinarySample();
    std::vector<Sample> samples{latinSample(), emojiSample()};
    if (!undrawn.isEmpty())
        samples.push_back({repeatedTo(undrawn, 96), 96});
    if (ordinary)
        samples.push_back(*ordinary);
    const std::optional<ProcessorLoad::Ticks> before = ProcessorLoad::ticks();
    const double ownBefore = threadMs();
    const std::optional<std::vector<double>> us = microsecondsPerUnit(samples, stop);
    if (!us)
        return std::nullopt;
    const double ownMs = threadMs() - ownBefore;
    const std::optional<ProcessorLoad::Ticks> after = ProcessorLoad::ticks();
    Measure measured;
    measured.rates.latin = (*us)[0];
    measured.rates.emoji = (*us)[1];
    // Where every such character has a face, none costs more than a letter.
    measured.rates.undrawn = undrawn.isEmpty() ? (*us)[0] : (*us)[2];
    measured.rates.ordinary = std::max((*us)[0], ordinary ? us->back() : 0.0);
    const std::optional<double> others = ProcessorLoad::othersShare(before, after, ownMs);
    // A measure outside what any machine gives is of a moment gone wrong:
    // judged by, not kept, and checked again.
    measured.quiet = others && *others <= ProcessorLoad::quietShare && plausible(measured.rates);
    return measured;
}

// What the measure depends on: how it is taken, Qt (its shaping and
// breaking), the faces installed, the application's font and the processor.
// (The screen's pixel ratio is not among them: the layout is measured in
// the device-independent pixels the views lay text out in.)
QByteArray machineKey() {
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData("text layout cost 3\n");
    key.addData(QByteArrayView(qVersion()));
    key.addData(QGuiApplication::font().toString().toUtf8());
    key.addData(FontCoverage::facesFingerprint());
    QFile cpu(QStringLiteral("/proc/cpuinfo"));
    if (cpu.open(QIODevice::ReadOnly)) {
        // The model, once; the count of processors. Read a line at a time,
        // up to a megabyte: no buffer of that size for a file of kilobytes.
        int processors = 0;
        QByteArray model;
        for (qint64 read = 0; read < (1 << 20);) {
            QByteArray line = cpu.readLine(4096);
            if (line.isEmpty())
                break;
            read += line.size();
            if (line.startsWith("model name")) {
                ++processors;
                line.chop(line.endsWith('\n') ? 1 : 0);
                model = std::move(line);
            }
        }
        key.addData(model + ' ' + QByteArray::number(processors));
    }
    return key.result().toHex();
}

QString storedPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/text-layout-cost.json");
}

// A kept measure is a few hundred bytes; a larger file is not one.
constexpr qint64 keptBytes = 16 * 1024;

// The file at `path`, when it is a regular file of at most `keptBytes`.
// Opened without waiting for a writer (a FIFO's open would wait for one
// for good) and judged by its descriptor: anything else is none (`what`,
// when given, is logged of it).
std::optional<QByteArray> readSmallFile(const QString& path, const char* what = nullptr) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > keptBytes) {
        if (what)
            Z_LOG_NOTICE(QStringLiteral("%1 is not %2 (not a regular file of at most %3 bytes)")
                             .arg(path, QLatin1String(what))
                             .arg(keptBytes));
        return std::nullopt;
    }
    QByteArray bytes(keptBytes + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += got;
    }
    if (size > keptBytes)
        return std::nullopt;
    bytes.truncate(size);
    return bytes;
}

// This machine's identity (the system's machine id), which a measure taken
// here is stamped with; empty where the system names none.
QByteArray machineIdentity() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (const auto id = readSmallFile(QLatin1String(path)); id && !id->trimmed().isEmpty())
            return id->trimmed();
    return {};
}

// The stamp of a measure taken on this machine: what it says (its key, its
// rates, whether the machine was quiet), authenticated with this machine's
// identity. A file copied from another machine (a home shared or restored)
// or whose rates were written by hand has none that matches. Empty where
// the machine has no identity: no kept measure is then its own.
QByteArray stampOf(const QByteArray& key, const Measure& measured) {
    const QByteArray identity = machineIdentity();
    if (identity.isEmpty())
        return {};
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, identity);
    code.addData(key);
    for (const double rate :
         {measured.rates.latin, measured.rates.ordinary, measured.rates.undrawn, measured.rates.emoji})
        code.addData('\n' + QByteArray::number(rate, 'g', 17));
    code.addData(measured.quiet ? "\nquiet" : "\nbusy");
    return code.result().toHex();
}

// A measure kept for this machine's key, and whether its stamp says this
// machine took it.
struct Kept {
    Measure measure;
    bool own = false;
};

// The measure kept for this machine's key, when there is one that any
// machine could give.
std::optional<Kept> stored(const QString& path, const QByteArray& key) {
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = readSmallFile(path, "a kept text layout measure");
    if (!bytes)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    if (object.value(QLatin1String("key")).toString().toLatin1() != key)
        return std::nullopt;
    const Measure kept{
        {object.value(QLatin1String("latin")).toDouble(), object.value(QLatin1String("ordinary")).toDouble(),
         object.value(QLatin1String("undrawn")).toDouble(), object.value(QLatin1String("emoji")).toDouble()},
        object.value(QLatin1String("quiet")).toBool()};
    if (!plausible(kept.rates)) {
        Z_LOG_NOTICE(QStringLiteral("the text layout measure kept in %1 is outside what any machine gives: "
                                    "this machine's is taken again")
                         .arg(path));
        return std::nullopt;
    }
    const QByteArray stamp = object.value(QLatin1String("stamp")).toString().toLatin1();
    return Kept{kept, !stamp.isEmpty() && stamp == stampOf(key, kept)};
}

// Keeps `measured` at `path`, stamped as this machine's: in a new file, or
// over the one kept there; a path that holds anything else (a link, a FIFO)
// is left as it is.
void store(const QString& path, const QByteArray& key, const Measure& measured) {
    if (path.isEmpty() || !plausible(measured.rates) || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return;
    const QJsonObject object{{QLatin1String("key"), QString::fromLatin1(key)},
                             {QLatin1String("latin"), measured.rates.latin},
                             {QLatin1String("ordinary"), measured.rates.ordinary},
                             {QLatin1String("undrawn"), measured.rates.undrawn},
                             {QLatin1String("emoji"), measured.rates.emoji},
                             {QLatin1String("quiet"), measured.quiet},
                             {QLatin1String("stamp"), QString::fromLatin1(stampOf(key, measured))}};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit())
        Z_LOG_NOTICE(QStringLiteral("the text layout measure could not be kept in %1: %2")
                         .arg(path, file.errorString()));
}

// Whether `rates` judge a character no face draws as cheaper than the
// reference does: believed only of a measure this machine took (taken by
// this process, or kept with this machine's stamp).
bool undrawnBelowReference(const Rates& rates) {
    return rates.undrawn / rates.latin < referenceUndrawnRatio / spread;
}

// What a character no installed face draws weighs against an ASCII letter:
// the reference wherever the measure lies within `spread` of it (one answer
// however one machine's measures spread), half the measure above that, and
// a measure below it only when this machine took it (`own`).
qsizetype undrawnWeightOf(const Rates& rates, bool own) {
    const double ratio = rates.undrawn / rates.latin;
    if (undrawnBelowReference(rates))
        return own ? std::clamp<qsizetype>(qRound64(ratio), 1, qsizetype(referenceUndrawnRatio))
                   : qsizetype(referenceUndrawnRatio);
    return std::clamp<qsizetype>(qRound64(std::max(referenceUndrawnRatio, ratio / spread)),
                                 qsizetype(referenceUndrawnRatio), qsizetype(mostUndrawnRatio));
}

// The rates judgements go by: the reference's wherever this machine's
// measure lies within `spread` of it (one answer however its measures
// spread), else half its own; none cheaper than the reference, but for a
// character no face draws on a machine whose own measure, taken by this
// process, finds it cheap (above).
Rates judgedFrom(const Rates& rates, bool own) {
    Rates judged;
    judged.latin = std::max(referenceLatin, rates.latin / spread);
    judged.ordinary = std::max(referenceOrdinary, rates.ordinary / spread);
    judged.undrawn = judged.latin * double(undrawnWeightOf(rates, own));
    judged.emoji = judged.latin * std::max(referenceEmojiRatio, rates.emoji / rates.latin / spread);
    return judged;
}

// The measure this process has and what it judges by, once known, so a
// reader on any thread needs no lock. Each one published stays until the
// process ends (a process has one, and a second only where it took its own
// after reading a kept one); only the measuring thread adds to them.
struct Known {
    Rates rates;
    Rates judged;
};
std::atomic<const Known*> known{nullptr};
std::atomic<qsizetype> knownUndrawnWeight{0};
std::vector<std::unique_ptr<const Known>>& published() {
    static auto* all = new std::vector<std::unique_ptr<const Known>>; // outlives every reader
    return *all;
}

// Told on the GUI thread when what judgements go by changes; made there by
// install(), and none in a program that never installs it.
std::atomic<Changes*> notifier{nullptr};

// How a measure becomes what judgements go by: at once (one read at the
// start, or one a process waits for before it judges anything), or only
// where it makes them more careful (one taken while the process has been
// judging: it keeps its judgement of what it judged, and the next start
// judges by the measure whole).
enum class Apply { atOnce, onlyMoreCareful };

void publish(const Rates& rates, const QString& source, bool own, Apply apply) {
    Rates usable = rates;
    if (!plausible(usable)) {
        // A moment gone wrong: within what any machine gives.
        usable.latin = std::clamp(usable.latin, fastestLatin, slowestLatin);
        usable.ordinary = std::clamp(usable.ordinary, usable.latin, usable.latin * mostOrdinaryRatio);
        usable.undrawn = std::clamp(usable.undrawn, usable.latin, usable.latin * mostUndrawnRatio);
        usable.emoji =
            std::clamp(usable.emoji, usable.latin * leastEmojiRatio, usable.latin * mostEmojiRatio);
    }
    qsizetype weight = undrawnWeightOf(usable, own);
    Rates judging = judgedFrom(usable, own);
    if (apply == Apply::onlyMoreCareful) {
        const Rates before = judged();
        const qsizetype weighed = undrawnCharacterWeight(); // 0: not known, as an emoji's glyph
        weight = std::max(weight, weighed > 0 ? weighed : DisplayBudget::heavyCharacterWeight);
        judging.latin = std::max(judging.latin, before.latin);
        judging.ordinary = std::max(judging.ordinary, before.ordinary);
        judging.emoji = std::max(judging.emoji, before.emoji);
        judging.undrawn = judging.latin * double(weight);
    }
    published().push_back(std::make_unique<const Known>(Known{usable, judging}));
    known.store(published().back().get(), std::memory_order_release);
    knownUndrawnWeight.store(weight, std::memory_order_release);
    Z_LOG_NOTICE(QStringLiteral("text layout measure %1: an ASCII letter %2 µs, other scripts %3 µs, a "
                                "character no installed face draws %4 µs (it weighs %5), a unit of an "
                                "emoji %6 µs; judged by %7 µs a letter, %8 µs a unit of other scripts%9")
                     .arg(source)
                     .arg(usable.latin, 0, 'f', 3)
                     .arg(usable.ordinary, 0, 'f', 3)
                     .arg(usable.undrawn, 0, 'f', 3)
                     .arg(weight)
                     .arg(usable.emoji, 0, 'f', 3)
                     .arg(judging.latin, 0, 'f', 3)
                     .arg(judging.ordinary, 0, 'f', 3)
                     .arg(apply == Apply::onlyMoreCareful
                              ? QStringLiteral(" (no less carefully than before: the next start judges by "
                                               "the measure)")
                              : QString()));
    if (Changes* told = notifier.load(std::memory_order_acquire))
        QMetaObject::invokeMethod(told, &Changes::judgedChanged, Qt::QueuedConnection);
}

// The work's state, shared by its thread and whoever ends it. While
// `laying`, the thread uses the application's fonts, which go with it: it
// is then waited for (a layout or two). While `onFile` it may wait on a file
// that does not answer, and nothing waits for it. Elsewhere it is between
// steps that see the stop within a moment, or ending: it is waited for, so
// its end does not meet the application's.
struct Work {
    std::atomic<bool> stop{false};
    std::atomic<bool> laying{false};
    std::atomic<bool> onFile{false};
    std::atomic<bool> measured{false}; // a measure was taken: text was laid out
    Start start = Start::atQuietMoment;
};

// Marks a stretch that reads or writes the kept measure's file.
class OnFile {
public:
    explicit OnFile(Work& work) : m_work(work) { m_work.onFile = true; }
    ~OnFile() { m_work.onFile = false; }
    OnFile(const OnFile&) = delete;
    OnFile& operator=(const OnFile&) = delete;

private:
    Work& m_work;
};

std::optional<Kept> storedFor(Work& work, const QString& path, const QByteArray& key) {
    const OnFile onFile(work);
    return stored(path, key);
}

void storeFor(Work& work, const QString& path, const QByteArray& key, const Measure& measure) {
    const OnFile onFile(work);
    store(path, key, measure);
}

// Marks a stretch that lays text out; it does not begin once the work is
// ended. (Set, then the stop read; the ender sets the stop, then reads this:
// one of the two always sees the other.)
class Laying {
public:
    explicit Laying(Work& work) : m_work(work) {
        m_work.laying = true;
        m_on = !m_work.stop;
        if (!m_on)
            m_work.laying = false;
    }
    ~Laying() { m_work.laying = false; }
    Laying(const Laying&) = delete;
    Laying& operator=(const Laying&) = delete;
    explicit operator bool() const { return m_on; }

private:
    Work& m_work;
    bool m_on = false;
};

std::optional<Measure> takeMeasure(Work& work) {
    const Laying laying(work);
    if (!laying)
        return std::nullopt;
    return measure(work.stop);
}

// When a measure is taken: well after start-up's own work (the first
// seconds of a start lay out nothing to measure for), at a moment the
// machine is quiet; where none comes, a measure this machine has none of is
// taken all the same (a busy one, taken again at a quiet moment of a later
// start), and one that only confirms what is kept is not taken.
constexpr auto firstTry = std::chrono::milliseconds(6000);
constexpr auto nextTry = std::chrono::milliseconds(1000);
constexpr int quietTries = 20;

// Waits for a quiet moment (above); whether one came, none when the work
// ended first.
std::optional<bool> awaitQuiet(Work& work) {
    if (work.start == Start::now)
        return true;
    return ProcessorLoad::awaitQuiet(firstTry, nextTry, quietTries, [&work] { return bool(work.stop); });
}

// Whether this process has its measure: read and believed, or taken here.
std::atomic<bool> settledMeasure{false};

// This machine's measure: the one kept for its key is read at once and
// judged by, within the reference (judgedFrom). One stamped as this
// machine's own is believed whatever it says, and nothing is measured
// again. A start takes a measure of its own only where none is kept for
// what it depends on (Qt, the faces, the application's font, the
// processor), or the kept one is not this machine's (no stamp, an older
// build's) and was taken while the machine was busy or finds characters no
// face draws cheaper than the reference does. A measure is taken in the
// background at a quiet moment, stamped and kept; the process that took it
// judges by it only where that is more careful, so no process judges one
// paste two ways.
void run(Work& work) {
    QByteArray key;
    {
        const Laying laying(work); // the application's font is read
        if (!laying)
            return;
        key = machineKey();
    }
    const QString path = storedPath();
    const std::optional<Kept> kept = storedFor(work, path, key);
    // Believed as it is: this machine's own, or no lighter than the reference.
    const bool believed = kept && (kept->own || !undrawnBelowReference(kept->measure.rates));
    if (kept) {
        publish(kept->measure.rates, QStringLiteral("kept in ") + path, kept->own, Apply::atOnce);
        if (kept->own || (believed && kept->measure.quiet)) {
            settledMeasure = true;
            return;
        }
    }
    const std::optional<bool> quiet = awaitQuiet(work);
    if (!quiet)
        return;
    if (believed && !*quiet) {
        // Only a busy measure to replace, and no quiet moment for it: the
        // next start tries again.
        settledMeasure = true;
        return;
    }
    const std::optional<Measure> taken = takeMeasure(work);
    if (!taken)
        return;
    // Kept, stamped, before it is judged by: a process that ends once it
    // knows the measure leaves it to the next.
    storeFor(work, path, key, *taken);
    publish(taken->rates, QStringLiteral("taken"), true,
            work.start == Start::now ? Apply::atOnce : Apply::onlyMoreCareful);
    settledMeasure = true;
    work.measured = true;
}

// The one thread at work, if any.
std::atomic<bool> working{false};

} // namespace

std::optional<Rates> measured() {
    if (const Known* measure = known.load(std::memory_order_acquire))
        return measure->rates;
    return std::nullopt;
}

Rates judged() {
    if (const Known* measure = known.load(std::memory_order_acquire))
        return measure->judged;
    // Not known yet: the reference, a character no face draws as heavy as
    // an emoji's glyph.
    return {referenceLatin, referenceOrdinary, referenceLatin * double(DisplayBudget::heavyCharacterWeight),
            referenceLatin * referenceEmojiRatio};
}

bool isSettled() {
    return settledMeasure;
}

qsizetype undrawnCharacterWeight() {
    return knownUndrawnWeight.load(std::memory_order_acquire);
}

double lineLayoutMs(QStringView line) {
    const DisplayBudget::Makeup parts = DisplayBudget::makeup(line);
    const Rates rates = judged();
    return (double(parts.latin) * rates.latin + double(parts.ordinary) * rates.ordinary +
            double(parts.undrawn) * rates.undrawn + double(parts.heavyWeight) * rates.emoji) /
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

Changes::Changes() = default;

Changes* changes() {
    return notifier.load(std::memory_order_acquire);
}

void install() {
    DisplayBudget::setUndrawnCharacterMeasure(&undrawnCharacterWeight);
    if (!notifier.load(std::memory_order_acquire))
        notifier.store(new Changes, std::memory_order_release); // lives as long as the process
}

void prepare(QObject& owner, Start start) {
    if (working.exchange(true))
        return;
    auto work = std::make_shared<Work>();
    work->start = start;
    QThread* thread = QThread::create([work] {
        run(*work);
        working = false;
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // What the measure's layouts used (the thread's own font caches, which go
    // with it, the shaped text) is free once the thread has ended: given
    // back, so the idle process holds no more for having measured.
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), [work] {
        if (work->measured)
            FreeHeap::release();
    });
    // Ended with its owner, or as the application quits, before the fonts
    // go: waited for, bounded, unless it waits on a file. A thread that
    // waits on a file is left to end with the process, and lays nothing out
    // after.
    const auto end = [work, handle = QPointer<QThread>(thread)] {
        if (work->stop.exchange(true))
            return;
        if (handle && !work->onFile && !handle->wait(QDeadlineTimer(1000)))
            Z_LOG_NOTICE(QStringLiteral("the text layout measure did not end within a second"));
    };
    auto* guard = new QObject(&owner);
    QObject::connect(guard, &QObject::destroyed, end);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, guard, end);
    thread->start(QThread::LowPriority);
}

} // namespace TextLayoutCost
