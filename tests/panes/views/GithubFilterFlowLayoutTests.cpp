/*
 * Checks how the flow layout breaks fixed-size children into lines, both when it only measures and
 * when it places them.
 */
#include "panes/views/GithubFilterFlowLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A widget whose size hint is set by the test, so expected positions do not depend on fonts or
// style.
class Fixed : public QWidget {
public:
    Fixed(int width, int height, QWidget* parent) : QWidget(parent), m_size(width, height) {}
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

struct Chips {
    // Declared before the layout, whose initializer already takes its address. The host owns the
    // layout and the children, so nothing is deleted by hand.
    QWidget host;
    GithubFilterFlowLayout* layout = new GithubFilterFlowLayout(6, &host);
    QList<Fixed*> children;
    explicit Chips(const QList<QSize>& sizes) {
        for (QSize size : sizes) {
            children.append(new Fixed(size.width(), size.height(), &host));
            layout->addWidget(children.last());
        }
    }
    void place(int width) { layout->setGeometry(QRect(0, 0, width, 1000)); }
};

TEST(GithubFilterFlowLayout, WrapsAtTheWidthAndLinesUpAtTheLeadingEdge) {
    // Three children and two gaps take 312 of 330; a fourth would need 418 and wraps. Two lines of
    // 20 and a gap of 6 give 46.
    Chips chips(QList<QSize>(6, QSize(100, 20)));
    EXPECT_EQ(chips.layout->measure(330), QSize(330, 46));
    EXPECT_EQ(chips.layout->heightForWidth(330), 46);
    chips.place(330);
    const QList<QPoint> expected = {{0, 0}, {106, 0}, {212, 0}, {0, 26}, {106, 26}, {212, 26}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(chips.children[i]->geometry(), QRect(expected[i], QSize(100, 20))) << i;

    // Unconstrained: one line, the children and the gaps between them.
    EXPECT_EQ(chips.layout->measure(std::nullopt), QSize(630, 20));
    EXPECT_EQ(chips.layout->sizeHint(), QSize(630, 20));
    // The next line starts 6 below the tallest child of the line before.
    Chips mixed({{100, 20}, {100, 30}, {100, 20}});
    // Two children and a gap take 206 of 210, so the third wraps.
    EXPECT_EQ(mixed.layout->measure(210).height(), 30 + 6 + 20);
    EXPECT_EQ(Chips({}).layout->measure(50), QSize(50, 0));
}

TEST(GithubFilterFlowLayout, AnOverWideFirstChildStaysOnItsLine) {
    // Wider than the 330 available, yet no empty line is left before it.
    Chips chips({{400, 20}, {100, 20}});
    chips.place(330);
    EXPECT_EQ(chips.children[0]->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(chips.children[1]->geometry().topLeft(), QPoint(0, 26));
    EXPECT_EQ(chips.layout->measure(330), QSize(330, 46));
}

} // namespace
