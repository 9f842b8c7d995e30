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

struct Symbol {
    const char* name;
    const char* themeName; // nullptr: always the bundled template
    const char* file;      // the bundled template (:/symbols/<file>.svg), nullptr: theme only
};

// Symbol names and their freedesktop counterparts.
constexpr Symbol symbols[] = {
    {"zorvan", nullptr, "zorvan"},
    {"AgentClaude", nullptr, "AgentClaude"},
    {"AgentCodex", nullptr, "AgentCodex"},
    {"AgentCursor", nullptr, "AgentCursor"},
    {"AgentPi", nullptr, "AgentPi"},
    // The marks of the two integrations.
    {"github", nullptr, "github"},
    {"linear", nullptr, "linear"},
    {"archivebox", "archive-insert", "archivebox"},
    {"arrow.clockwise", "view-refresh", "arrow.clockwise"},
    {"arrow.triangle.2.circlepath", "view-refresh", "arrow.clockwise"},
    {"arrow.down", "go-down", "arrow.down"},
    {"arrow.down.circle", "go-down", "arrow.down"},
    {"arrow.up", "go-up", "arrow.up"},
    {"arrow.triangle.branch", "vcs-branch", "branch"},
    {"arrow.trianglehead.pull", "vcs-pull", "pull"},
    {"arrow.trianglehead.merge", "vcs-merge", "merge"},
    {"arrow.uturn.backward.circle.fill", "edit-undo", "arrow.uturn.backward.circle.fill"},
    {"arrow.up.arrow.down", "view-sort", "arrow.up.arrow.down"},
    {"bubble.left.and.bubble.right", nullptr, "bubble.left.and.bubble.right"},
    {"checkmark", "object-select", "checkmark"},
    {"checkmark.circle", "emblem-ok", "checkmark.circle.fill"},
    {"checkmark.circle.fill", "emblem-ok", "checkmark.circle.fill"},
    {"chevron.right", "go-next", "chevron.forward"},
    {"chevron.forward", "go-next", "chevron.forward"},
    {"chevron.backward", "go-previous", "chevron.backward"},
    {"chevron.up", "go-up", "chevron.up"},
    {"chevron.down", "go-down", "chevron.down"},
    {"circle", nullptr, "circle"},
    {"circle.dashed", nullptr, "circle.dashed"},
    {"circle.dotted", nullptr, "circle.dotted"},
    {"circle.lefthalf.filled", nullptr, "circle.lefthalf.filled"},
    {"cpu", "cpu", "cpu"},
    {"doc.text.magnifyingglass", "edit-find", "doc.text.magnifyingglass"},
    {"document.on.document", "edit-copy", "document.on.document"},
    {"exclamationmark.circle", "dialog-error", "exclamationmark.circle"},
    {"exclamationmark.triangle", "dialog-warning", "exclamationmark.triangle"},
    {"exclamationmark.triangle.fill", "dialog-warning", "exclamationmark.triangle.fill"},
    {"folder", "folder", "folder"},
    {"folder.badge.plus", "folder-new", "folder"},
    {"gearshape", "preferences-system", "gearshape"},
    {"keyboard", "input-keyboard", "keyboard"},
    {"lock.fill", "changes-prevent", "lock.fill"},
    {"memorychip", nullptr, "memorychip"},
    {"minus.circle", "list-remove", "minus.circle"},
    {"paintbrush", "applications-graphics", "paintbrush"},
    {"pencil", "document-edit", "pencil"},
    {"person.2", "system-users", "person.2"},
    {"pin", "window-pin", "pin"},
    {"plus", "list-add", "plus"},
    {"plus.circle", "list-add", "plus"},
    {"puzzlepiece.extension", "application-x-addon", "puzzlepiece.extension"},
    {"questionmark.circle", "dialog-question", "questionmark.circle"},
    {"repeat", "media-playlist-repeat", "repeat"},
    {"sidebar.left", "sidebar-show", "sidebar.left"},
    {"smallcircle.filled.circle", nullptr, "smallcircle.filled.circle"},
    {"square.and.pencil", "document-new", "pencil"},
    {"square.grid.2x2", "view-grid", "square.grid.2x2"},
    {"square.on.square.dashed", nullptr, "square.on.square.dashed"},
    {"square.stack.3d.up", nullptr, "square.stack.3d.up"},
    {"stop.fill", "media-playback-stop", "stop.fill"},
    {"terminal", "utilities-terminal", "terminal"},
    {"text.cursor", "insert-text", "text.cursor"},
    {"trash", "user-trash", "trash"},
    {"xmark.circle", "window-close", "xmark.circle"},
    {"xmark.circle.fill", "window-close", "xmark.circle"},
    {"line.3.horizontal.decrease", nullptr, "line.3.horizontal.decrease"},
    {"line.3.horizontal.decrease.circle.fill", nullptr, "line.3.horizontal.decrease.circle.fill"},
    {"clock", nullptr, "clock"},
    {"clock.fill", nullptr, "clock"},
    {"book.closed", nullptr, "book.closed.fill"},
    {"book.closed.fill", nullptr, "book.closed.fill"},
    {"arrow.up.forward.square", nullptr, "arrow.up.forward.square"},
    {"eye", "view-visible", "eye"},
    {"eye.slash", "view-hidden", "eye.slash"},
    {"eyes", nullptr, "eyes"},
    {"return", nullptr, "return"},
    {"checkmark.seal", nullptr, "checkmark.seal"},
    {"xmark.seal", nullptr, "xmark.seal"},
    {"pencil.circle", nullptr, "pencil.circle"},
    {"person.crop.circle", nullptr, "person.crop.circle"},
    {"person.crop.circle.badge.checkmark", nullptr, "person.crop.circle.badge.checkmark"},
    {"chevron.right.dotted.chevron.right", nullptr, "chevron.right.dotted.chevron.right"},
    {"arrow.down.right.and.arrow.up.left", nullptr, "arrow.down.right.and.arrow.up.left"},
    // Gauges: the effort picker and the context-window meter fill them by level.
    {"gauge.with.needle", nullptr, "gauge.with.dots.needle.67percent"},
    {"gauge.with.dots.needle.0percent", nullptr, "gauge.with.dots.needle.0percent"},
    {"gauge.with.dots.needle.33percent", nullptr, "gauge.with.dots.needle.33percent"},
    {"gauge.with.dots.needle.50percent", nullptr, "gauge.with.dots.needle.50percent"},
    {"gauge.with.dots.needle.67percent", nullptr, "gauge.with.dots.needle.67percent"},
    {"gauge.with.dots.needle.100percent", nullptr, "gauge.with.dots.needle.100percent"},
};

const Symbol* find(const QString& name) {
    for (const Symbol& symbol : symbols) {
        if (name == QLatin1String(symbol.name))
            return &symbol;
    }
    return nullptr;
}

// Draws a template in one colour: the drawing's shape, filled with `color`.
QPixmap drawTemplate(QSvgRenderer& renderer, QSize size, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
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
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, drawTemplate(renderer(), rect.size(), color(mode), ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return drawTemplate(renderer(), size, color(mode), 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        return drawTemplate(renderer(), size, color(mode), scale);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TemplateIconEngine(m_path); }
    QString key() const override { return QStringLiteral("TemplateIconEngine"); }
    bool isNull() override { return !renderer().isValid(); }

private:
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

    QSvgRenderer& renderer() {
        if (!m_renderer)
            m_renderer = std::make_unique<QSvgRenderer>(m_path);
        return *m_renderer;
    }

    QString m_path;
    std::unique_ptr<QSvgRenderer> m_renderer;
};

QString templatePath(const Symbol& symbol) {
    return QStringLiteral(":/symbols/") + QLatin1String(symbol.file) + QStringLiteral(".svg");
}

QIcon templateIcon(const Symbol& symbol) {
    return QIcon(new TemplateIconEngine(templatePath(symbol)));
}

} // namespace

namespace SymbolIcon {

QIcon icon(const QString& symbolName) {
    const Symbol* symbol = find(symbolName);
    if (!symbol)
        return QIcon::fromTheme(symbolName);
    if (symbol->themeName && QIcon::hasThemeIcon(QLatin1String(symbol->themeName)))
        return QIcon::fromTheme(QLatin1String(symbol->themeName));
    return symbol->file ? templateIcon(*symbol) : QIcon();
}

QIcon agentIcon(AgentType type) {
    return icon(AgentTypes::iconName(type));
}

QPixmap pixmap(const QString& symbolName, QSize size, const QColor& color, qreal devicePixelRatio) {
    const Symbol* symbol = find(symbolName);
    if (symbol && symbol->file &&
        !(symbol->themeName && QIcon::hasThemeIcon(QLatin1String(symbol->themeName)))) {
        // Drawn once for each size, colour and pixel ratio: list rows draw
        // their symbols on every paint, and each drawing reads the template.
        const QString key = QStringLiteral("SymbolIcon/%1/%2x%3/%4/%5")
                                .arg(QLatin1String(symbol->file))
                                .arg(size.width())
                                .arg(size.height())
                                .arg(color.rgba())
                                .arg(devicePixelRatio);
        QPixmap drawn;
        if (!QPixmapCache::find(key, &drawn)) {
            QSvgRenderer renderer(templatePath(*symbol));
            drawn = drawTemplate(renderer, size, color, devicePixelRatio);
            QPixmapCache::insert(key, drawn);
        }
        return drawn;
    }
    const QIcon themed = icon(symbolName);
    return themed.isNull() ? QPixmap() : themed.pixmap(size, devicePixelRatio);
}

QStringList bundledNames() {
    QStringList names;
    for (const Symbol& symbol : symbols) {
        if (symbol.file)
            names << QLatin1String(symbol.name);
    }
    return names;
}

} // namespace SymbolIcon
