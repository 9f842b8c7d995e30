// The content and detail columns choose the page of the window's selection.

#include "StoreFixture.h"
#include "app/views/ContentView.h"
#include "app/views/DetailView.h"
#include "shell/WindowState.h"
#include "shell/views/Pages.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

using C = ContentViewType;
using D = DetailViewType;

// Sets selections on a WindowState and checks which page ContentView and DetailView then show,
// told apart by object name. The tests never turn the event loop, so a view has to swap its page
// before the assigning call returns. Factories installed through Pages outlive the fixture, so a
// test that installs one has to remove it again.
class RoutingTest : public testing::Test {
protected:
    // Declared before the views, which take it by reference: it is built first and destroyed last.
    WindowState window;
    ContentView content{window};
    DetailView detail{window};
    // One identifier serves kinds as different as a project and a pull request, since the default
    // page depends on the selection's kind.
    const PersistentIdentifier some{QStringLiteral("Project"), 3};
};

TEST_F(RoutingTest, EmptySelectionsShowTheEmptyStates) {
    EXPECT_EQ(content.page()->objectName(), QStringLiteral("content.empty"));
    EXPECT_TRUE(content.page()->findChild<QWidget*>(QStringLiteral("content.empty.eyes")));
    EXPECT_EQ(detail.page()->objectName(), QStringLiteral("detail.empty"));
    EXPECT_EQ(content.minimumWidth(), 380);
    EXPECT_EQ(content.maximumWidth(), 500);
}

TEST_F(RoutingTest, EveryKindGetsItsPage) {
    // Each name is also the prefix of a child looked up below: page.github has to contain
    // page.github.eyes.
    const std::pair<C, const char*> contents[] = {
        {C::github(some), "page.github"},
        {C::linear(some), "page.linear"},
        {C::project(some), "page.project"},
        {C::pinned(some), "page.pinned"},
        {C::latestConversations(), "page.latestConversations"},
    };
    for (const auto& [selection, name] : contents) {
        window.assignContent(selection);
        EXPECT_EQ(content.page()->objectName(), QLatin1String(name));
        // A page not built yet is the empty state, with no text of the selection.
        EXPECT_TRUE(content.page()->findChild<QWidget*>(QLatin1String(name) + QStringLiteral(".eyes")));
        for (QLabel* label : content.page()->findChildren<QLabel*>())
            EXPECT_TRUE(label->text().isEmpty()) << label->text().toStdString();
    }
    const std::pair<D, const char*> details[] = {
        {D::githubPull(some), "page.githubPull"},
        {D::linearIssue(some), "page.linearIssue"},
        {D::conversation(some), "page.conversation"},
        {D::newConversation(some), "page.newConversation"},
    };
    for (const auto& [selection, name] : details) {
        window.assignDetail(selection);
        EXPECT_EQ(detail.page()->objectName(), QLatin1String(name));
    }
    window.setSelection(std::nullopt, std::nullopt);
    EXPECT_EQ(content.page()->objectName(), QStringLiteral("content.empty"));
    EXPECT_EQ(detail.page()->objectName(), QStringLiteral("detail.empty"));
}

TEST_F(RoutingTest, AnotherConversationGetsAFreshPageAndAnInstalledFactoryIsUsed) {
    int built = 0;
    // The page carries its selection's id as a property, so the test can tell which conversation
    // it was built for.
    Pages::setDetailPage(D::Kind::conversation, [&](const D& selection, WindowState&) {
        ++built;
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("conversationPage"));
        page->setProperty("conversation", selection.id().toText());
        return page;
    });
    const PersistentIdentifier one{QStringLiteral("Conversation"), 1}, two{QStringLiteral("Conversation"), 2};
    window.assignDetail(D::conversation(one));
    QWidget* first = detail.page();
    EXPECT_EQ(first->property("conversation").toString(), QStringLiteral("Conversation/1"));
    // Same kind, other id: the view has to compare the whole selection, or it would keep showing
    // conversation 1.
    window.assignDetail(D::conversation(two));
    EXPECT_NE(detail.page(), first);
    EXPECT_EQ(detail.page()->property("conversation").toString(), QStringLiteral("Conversation/2"));
    window.assignDetail(D::newConversation(some));
    EXPECT_EQ(detail.page()->objectName(), QStringLiteral("page.newConversation"));
    // One build for each of the two conversations; newConversation is a kind of its own and falls
    // back to its default page.
    EXPECT_EQ(built, 2);
    // An empty factory uninstalls the lambda, which refers to the local counter and must not be
    // called after this test returns.
    Pages::setDetailPage(D::Kind::conversation, {});
}

} // namespace
