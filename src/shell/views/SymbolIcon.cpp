/*
 * Looks symbol names up in a fixed table and draws their SVG templates in a single colour. There
 * are two ways out: icon() wraps a template in an icon engine that takes its colour from the
 * palette at each drawing, while pixmap() draws in the caller's colour and keeps the result in
 * QPixmapCache. Both end in drawTemplate(), and both turn to the icon theme for a name the table
 * lacks. The table is the only shared data of its own, and it is constant.
 */
#include "shell/views/SymbolIcon.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

namespace {

// Name and file are separate so that several names can share one drawing: "folder" and
// "folder.badge.plus" both use folder.svg. A new entry needs its file among the bundled resources,
// or its icon comes out null.
struct Symbol {
    const char* name;
    const char* file; // the bundled template (:/symbols/<file>.svg)
};

// Symbol names and their bundled drawings. The icon theme never stands in
// for one of these: a theme's icon of a like name is another drawing, in the
// theme's colours, and the symbols are the application's own.
constexpr Symbol symbols[] = {
    {"zorvan", "zorvan"},
    {"AgentClaude", "AgentClaude"},
    {"AgentCodex", "AgentCodex"},
    {"AgentCursor", "AgentCursor"},
    {"AgentPi", "AgentPi"},
    // The marks of the two integrations.
    {"github", "github"},
    {"linear", "linear"},
    {"archivebox", "archivebox"},
    {"arrow.clockwise", "arrow.clockwise"},
    {"arrow.triangle.2.circlepath", "arrow.clockwise"},
    {"arrow.down", "arrow.down"},
    {"arrow.down.circle", "arrow.down"},
    {"arrow.up", "arrow.up"},
    {"arrow.triangle.branch", "branch"},
    {"arrow.trianglehead.pull", "pull"},
    {"arrow.trianglehead.merge", "merge"},
    {"arrow.uturn.backward.circle.fill", "arrow.uturn.backward.circle.fill"},
    {"arrow.up.arrow.down", "arrow.up.arrow.down"},
    {"bubble.left.and.bubble.right", "bubble.left.and.bubble.right"},
    {"checkmark", "checkmark"},
    {"checkmark.circle", "checkmark.circle.fill"},
    {"checkmark.circle.fill", "checkmark.circle.fill"},
    {"chevron.right", "chevron.forward"},
    {"chevron.forward", "chevron.forward"},
    {"chevron.backward", "chevron.backward"},
    {"chevron.up", "chevron.up"},
    {"chevron.down", "chevron.down"},
    {"circle", "circle"},
    {"circle.dashed", "circle.dashed"},
    {"circle.dotted", "circle.dotted"},
    {"circle.lefthalf.filled", "circle.lefthalf.filled"},
    {"cpu", "cpu"},
    {"doc.text.magnifyingglass", "doc.text.magnifyingglass"},
    {"document.on.document", "document.on.document"},
    {"exclamationmark.circle", "exclamationmark.circle"},
    {"exclamationmark.triangle", "exclamationmark.triangle"},
    {"exclamationmark.triangle.fill", "exclamationmark.triangle.fill"},
    {"folder", "folder"},
    {"folder.badge.plus", "folder"},
    {"gearshape", "gearshape"},
    {"keyboard", "keyboard"},
    {"lock.fill", "lock.fill"},
    {"memorychip", "memorychip"},
    {"minus.circle", "minus.circle"},
    {"paintbrush", "paintbrush"},
    {"pencil", "pencil"},
    {"person.2", "person.2"},
    {"pin", "pin"},
    {"plus", "plus"},
    {"plus.circle", "plus"},
    {"puzzlepiece.extension", "puzzlepiece.extension"},
    {"questionmark.circle", "questionmark.circle"},
    {"repeat", "repeat"},
    {"sidebar.left", "sidebar.left"},
    {"smallcircle.filled.circle", "smallcircle.filled.circle"},
    {"square.and.pencil", "pencil"},
    {"square.grid.2x2", "square.grid.2x2"},
    {"square.on.square.dashed", "square.on.square.dashed"},
    {"square.stack.3d.up", "square.stack.3d.up"},
    {"stop.fill", "stop.fill"},
    {"terminal", "terminal"},
    {"text.cursor", "text.cursor"},
    {"trash", "trash"},
    {"xmark", "xmark"},
    {"xmark.circle", "xmark.circle"},
    {"xmark.circle.fill", "xmark.circle"},
    {"line.3.horizontal.decrease", "line.3.horizontal.decrease"},
    {"line.3.horizontal.decrease.circle.fill", "line.3.horizontal.decrease.circle.fill"},
    {"clock", "clock"},
    {"clock.fill", "clock"},
    {"book.closed", "book.closed.fill"},
    {"book.closed.fill", "book.closed.fill"},
    {"arrow.up.forward.square", "arrow.up.forward.square"},
    {"eye", "eye"},
    {"eye.slash", "eye.slash"},
    {"eyes", "eyes"},
    {"return", "return"},
    {"checkmark.seal", "checkmark.seal"},
    {"xmark.seal", "xmark.seal"},
    {"pencil.circle", "pencil.circle"},
    {"person.crop.circle", "person.crop.circle"},
    {"person.crop.circle.badge.checkmark", "person.crop.circle.badge.checkmark"},
    {"chevron.right.dotted.chevron.right", "chevron.right.dotted.chevron.right"},
    {"arrow.down.right.and.arrow.up.left", "arrow.down.right.and.arrow.up.left"},
    // A busy control's mark: the spinner's spokes at rest.
    {"progress.indicator", "progress.indicator"},
    // Gauges: the effort picker and the context-window meter fill them by level.
    {"gauge.with.needle", "gauge.with.dots.needle.67percent"},
    {"gauge.with.dots.needle.0percent", "gauge.with.dots.needle.0percent"},
    {"gauge.with.dots.needle.33percent", "gauge.with.dots.needle.33percent"},
    {"gauge.with.dots.needle.50percent", "gauge.with.dots.needle.50percent"},
    {"gauge.with.dots.needle.67percent", "gauge.with.dots.needle.67percent"},
    {"gauge.with.dots.needle.100percent", "gauge.with.dots.needle.100percent"},
};

// Compares names exactly, case included, and takes the first match. The pointer leads into the
// static table, so it stays valid; null means the name is not bundled.
const Symbol* find(const QString& name) {
    for (const Symbol& symbol : symbols) {
        if (name == QLatin1String(symbol.name))
            return &symbol;
    }
    return nullptr;
}

// Draws a template in one colour: the drawing's shape, filled with `color`.
QPixmap drawTemplate(QSvgRenderer& renderer, QSize size, const QColor& color, qreal devicePixelRatio) {
    // The pixmap is allocated in device pixels but painted in logical ones: size 16x16 at ratio
    // 1.5 gives 24x24 pixels, while the painter still sees a 16x16 area. That is why both
    // rectangles below use the unscaled size.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the colouring below relies on the alpha being zero
    // wherever the template draws nothing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn keeps the alpha already drawn and replaces the colour: a half-covered edge pixel
    // becomes `color` at half strength, and an empty one stays empty. The template's own colours
    // are therefore lost; only its shape counts.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    return pixmap;
}

// A bundled template, coloured from the application's palette each time it
// is drawn, so a change between light and dark shows at once. The drawing is
// read when first drawn: a window makes many icons (its menus') that it
// shows only later, or never.
class TemplateIconEngine : public QIconEngine {
public:
    explicit TemplateIconEngine(QString path) : m_path(std::move(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Drawn at the target's own pixel ratio, so the template is rendered sharp there and not
        // enlarged from a smaller image.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, drawTemplate(renderer(), rect.size(), color(mode), ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return drawTemplate(renderer(), size, color(mode), 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        return drawTemplate(renderer(), size, color(mode), scale);
    }

    // A vector drawing can be rendered at whatever size is asked for, so there is no nearest
    // available size to report.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // Only the path is handed on; the copy reads the drawing for itself when it first needs it.
    QIconEngine* clone() const override { return new TemplateIconEngine(m_path); }
    QString key() const override { return QStringLiteral("TemplateIconEngine"); }
    // Asking this loads the template, since only a parsed file can tell whether it is valid.
    bool isNull() override { return !renderer().isValid(); }

private:
    // Normal and Active share the default branch, so hovering does not change the colour. Selected
    // takes the highlighted text's colour, to read on a selection's background.
    static QColor color(QIcon::Mode mode) {
        const QPalette palette = QGuiApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        default:
            return palette.color(QPalette::Active, QPalette::WindowText);
        }
    }

    // Creates the renderer on first use and keeps it for the engine's life, so later drawings do
    // not parse the file again.
    QSvgRenderer& renderer() {
        if (!m_renderer)
            m_renderer = std::make_unique<QSvgRenderer>(m_path);
        return *m_renderer;
    }

    QString m_path;
    std::unique_ptr<QSvgRenderer> m_renderer;
};

// For "plus.circle", whose file is "plus", this gives ":/symbols/plus.svg".
QString templatePath(const Symbol& symbol) {
    return QStringLiteral(":/symbols/") + QLatin1String(symbol.file) + QStringLiteral(".svg");
}

QIcon templateIcon(const Symbol& symbol) {
    // QIcon takes ownership of the engine.
    return QIcon(new TemplateIconEngine(templatePath(symbol)));
}

} // namespace

namespace SymbolIcon {

QIcon icon(const QString& symbolName) {
    const Symbol* symbol = find(symbolName);
    if (!symbol)
        return QIcon::fromTheme(symbolName);
    return templateIcon(*symbol);
}

QIcon agentIcon(AgentType type) {
    return icon(AgentTypes::iconName(type));
}

// Belongs on the GUI thread, as QPixmap and its cache do.
QPixmap pixmap(const QString& symbolName, QSize size, const QColor& color, qreal devicePixelRatio) {
    const Symbol* symbol = find(symbolName);
    if (symbol) {
        // Drawn once for each size, colour and pixel ratio: list rows draw
        // their symbols on every paint, and each drawing reads the template.
        const QString key = QStringLiteral("SymbolIcon/%1/%2x%3/%4/%5")
                                .arg(QLatin1String(symbol->file))
                                .arg(size.width())
                                .arg(size.height())
                                .arg(color.rgba())
                                .arg(devicePixelRatio);
        QPixmap drawn;
        // The key is built from the file, not the symbol name, so "plus" and "plus.circle" share
        // an entry. Size 16x16 in opaque black at ratio 2 gives
        // "SymbolIcon/plus/16x16/4278190080/2". The ratio must be part of it: 32x32 at ratio 1 has
        // as many pixels, but a different logical size.
        if (!QPixmapCache::find(key, &drawn)) {
            QSvgRenderer renderer(templatePath(*symbol));
            drawn = drawTemplate(renderer, size, color, devicePixelRatio);
            // The cache may evict or refuse an entry; the local copy is returned either way, and a
            // later miss just draws again.
            QPixmapCache::insert(key, drawn);
        }
        return drawn;
    }
    // Reached only for names outside the table, so this is a theme icon; it keeps its own colours
    // and `color` has no effect.
    const QIcon themed = icon(symbolName);
    return themed.isNull() ? QPixmap() : themed.pixmap(size, devicePixelRatio);
}

// Lists names, not drawings, in table order: "clock" and "clock.fill" both appear though they
// share a file.
QStringList bundledNames() {
    QStringList names;
    for (const Symbol& symbol : symbols)
        names << QLatin1String(symbol.name);
    return names;
}

} // namespace SymbolIcon
