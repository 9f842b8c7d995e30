/*
 * Answers requests for the two tool bar extension icons with an icon that holds only a style
 * pointer and the enum value, and passes other requests on to QProxyStyle. The first call that
 * needs the image, a size query as much as a paint, fetches it through icon().
 */
#include "app/views/AppStyle.h"

#include <QIconEngine>
#include <QPointer>

#include <optional>
#include <utility>

namespace {

// An icon that asks the style for its image at the first use and forwards to
// it from then on.
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(QPointer<const QStyle> style, QStyle::StandardPixmap which)
        : m_style(std::move(style)), m_which(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // A copy made before the first use asks the style by itself; a later one takes the fetched
    // icon along.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }

private:
    const QIcon& icon() {
        // An empty optional means not asked yet, so a null icon also counts as an answer. If the
        // style is gone by the first use, the icon stays empty.
        if (!m_icon)
            m_icon = m_style ? m_style->standardIcon(m_which) : QIcon();
        return *m_icon;
    }

    QPointer<const QStyle> m_style;
    QStyle::StandardPixmap m_which;
    std::optional<QIcon> m_icon;
};

} // namespace

AppStyle::AppStyle() = default;

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                             const QWidget* widget) const {
    switch (standardIcon) {
    case SP_ToolBarHorizontalExtensionButton:
    case SP_ToolBarVerticalExtensionButton:
        // It must be baseStyle(), not this: asking this style would land in the same case again
        // and never reach an image. QIcon owns the engine.
        return QIcon(new DeferredIconEngine(baseStyle(), standardIcon));
    default:
        break;
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}
