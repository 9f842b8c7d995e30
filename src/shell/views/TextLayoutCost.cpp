#include "shell/views/TextLayoutCost.h"

#include "shell/views/Typography.h"
#include "support/DisplayBudget.h"
#include "support/FontCoverage.h"
#include "support/Log.h"

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <memory>
#include <time.h>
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

// Microseconds a unit of each sample takes to lay out. The samples are laid
// out in turns, so each meets the machine as the others do (a busy
// neighbour, a slower clock); of each, the least of the rounds after the
// first (which loads what it needs: its fonts, the fallback faces' list).
std::vector<double> microsecondsPerUnit(const std::vector<Sample>& samples) {
    const QFont font = Typography::sized(QGuiApplication::font(), 14);
    std::vector<double> least(samples.size(), 0);
    for (int round = 0; round < 7; ++round)
        for (size_t i = 0; i < samples.size(); ++i) {
            const double ms = layoutMs(samples[i].text, font);
            if (round == 1 || (round > 1 && ms < least[i]))
                least[i] = ms;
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

// Runs `measure` on a thread of its own, and waits for it: the faces it
// loads (that thread's font cache) go with the thread. Nothing is laid out
// where no application lays text out.
template <typename Result> Result measuredApart(Result (*measure)()) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    Result result{};
    const std::unique_ptr<QThread> thread(QThread::create([&result, measure] { result = measure(); }));
    thread->start();
    thread->wait();
    return result;
}

Sample latinSample() {
    const QString latin =
        repeatedTo(QStringLiteral("The build passed and the tests are green; next we ship the "
                                  "release to the users who asked for it. "),
                   2048);
    return {latin, double(latin.size())};
}

// ASCII prose and characters no face draws, in turns: their ratio is the
// weight, so both are timed alike.
struct LatinAndUndrawn {
    double latin = 0;
    double undrawn = 0;
};
LatinAndUndrawn measureLatinAndUndrawn() {
    const QString undrawn = undrawnWord();
    if (undrawn.isEmpty()) {
        const double latin = microsecondsPerUnit({latinSample()}).front();
        return {latin, latin};
    }
    const std::vector<double> rates = microsecondsPerUnit({latinSample(), {repeatedTo(undrawn, 256), 256}});
    return {rates[0], rates[1]};
}

double measureOrdinary() {
    QString ordinary;
    for (const char* sentence : ordinarySentences)
        if (const QString text = QString::fromUtf8(sentence); drawnHere(text))
            ordinary += text;
    return ordinary.isEmpty() ? 0 : microsecondsPerUnit({{repeatedTo(ordinary, 1024), 1024}}).front();
}

double measureEmoji() {
    // Each emoji weighs one glyph of the emoji font; the space, one.
    const int words = 6;
    return microsecondsPerUnit({{QString::fromUtf8("😀🎉🚀👍🔥 ").repeated(words),
                                 words * (5.0 * DisplayBudget::heavyCharacterWeight + 1)}})
        .front();
}

// Each rate is measured when first asked for (another caller meanwhile
// waits for it): what a session never lays out is never measured.
const LatinAndUndrawn& latinAndUndrawn() {
    static const LatinAndUndrawn rates = measuredApart(&measureLatinAndUndrawn);
    return rates;
}
double latinRate() {
    return latinAndUndrawn().latin;
}
double undrawnRate() {
    return latinAndUndrawn().undrawn;
}
double ordinaryRate() {
    static const double rate = std::max(latinRate(), measuredApart(&measureOrdinary));
    return rate;
}
double emojiRate() {
    static const double rate = measuredApart(&measureEmoji);
    return rate;
}

} // namespace

Rates rates() {
    return {latinRate(), ordinaryRate(), undrawnRate(), emojiRate()};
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

void prepare() {
    // Measuring it loads no face: the search finds none. The thread ends
    // once it has measured.
    QThread* measuring = QThread::create([] { (void)undrawnCharacterWeight(); });
    QObject::connect(measuring, &QThread::finished, measuring, &QObject::deleteLater);
    // It lays text out, which the application's fonts serve: quitting waits
    // for it (a few tens of milliseconds at most).
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, measuring,
                     [measuring] { measuring->wait(); });
    measuring->start(QThread::LowPriority);
}

} // namespace TextLayoutCost
