#pragma once

// The navigation model of one main window: which columns show, what the
// content and detail columns show, the back and forward history, and the
// overlays (project picker, command palette, git-changes panel). Every view
// or command that changes what a window shows goes through it. Main thread
// only; nothing here throws.
//
// It keeps the two columns consistent: a view that assigns one column (a
// list bound to `content` or `detail`) gets the other derived by the change
// hooks; every settled selection is saved as the window's last selection in
// the configuration store and recorded in the history, exactly once.

#include "shell/ContentViewType.h"
#include "shell/DetailViewType.h"
#include "shell/WindowNavigationHistory.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class ConfigStore;
class SelectionResolver;

class WindowState : public QObject {
    Q_OBJECT
    Q_PROPERTY(ColumnVisibility columnVisibility READ columnVisibility WRITE setColumnVisibility NOTIFY
                   columnVisibilityChanged)
    Q_PROPERTY(bool showingProjectPicker READ showingProjectPicker WRITE setShowingProjectPicker NOTIFY
                   showingProjectPickerChanged)
    Q_PROPERTY(bool commandPalettePresented READ commandPalettePresented WRITE setCommandPalettePresented
                   NOTIFY commandPalettePresentedChanged)
    Q_PROPERTY(std::optional<ContentViewType> content READ content WRITE assignContent NOTIFY contentChanged)
    Q_PROPERTY(std::optional<DetailViewType> detail READ detail WRITE assignDetail NOTIFY detailChanged)
    Q_PROPERTY(WindowNavigationHistory history READ history NOTIFY historyChanged)
    Q_PROPERTY(std::optional<QUrl> gitChangesPath READ gitChangesPath WRITE assignGitChangesPath NOTIFY
                   gitChangesPathChanged)
    Q_PROPERTY(bool isSettingSelection READ isSettingSelection NOTIFY isSettingSelectionChanged)
    Q_PROPERTY(bool isOverlayPresented READ isOverlayPresented NOTIFY presentationChanged)
    Q_PROPERTY(bool isAnyModalPresented READ isAnyModalPresented NOTIFY presentationChanged)

public:
    // Which columns of the window's split view show.
    enum class ColumnVisibility { automatic, all, doubleColumn, detailOnly };
    Q_ENUM(ColumnVisibility)

    explicit WindowState(QObject* parent = nullptr);
    ~WindowState() override;

    ColumnVisibility columnVisibility() const { return m_columnVisibility; }
    void setColumnVisibility(ColumnVisibility value);
    bool showingProjectPicker() const { return m_showingProjectPicker; }
    void setShowingProjectPicker(bool value);
    bool commandPalettePresented() const { return m_commandPalettePresented; }
    void setCommandPalettePresented(bool value);

    const std::optional<ContentViewType>& content() const { return m_content; }
    const std::optional<DetailViewType>& detail() const { return m_detail; }
    // Plain assignments, as a bound list makes them: the other column follows
    // through the change hooks. Assigning the value already held notifies
    // nobody and settles nothing.
    void assignContent(const std::optional<ContentViewType>& value);
    void assignDetail(const std::optional<DetailViewType>& value);

    const WindowNavigationHistory& history() const { return m_history; }

    // The project folder whose git-changes panel shows; none without a panel.
    const std::optional<QUrl>& gitChangesPath() const { return m_gitChangesPath; }
    void assignGitChangesPath(const std::optional<QUrl>& value);

    bool isSettingSelection() const { return m_isSettingSelection; }
    // The list commands are unavailable while an overlay shows.
    bool isOverlayPresented() const { return m_commandPalettePresented || m_gitChangesPath.has_value(); }
    // Focus Input is unavailable while any modal shows.
    bool isAnyModalPresented() const { return isOverlayPresented() || m_showingProjectPicker; }

    // Where the last selection is saved; set by the window's root.
    ConfigStore* configStore() const;
    void setConfigStore(ConfigStore* store);
    // The window's store look-ups; set by the window's root. Without them
    // nothing opens by identifier and the list commands do nothing.
    SelectionResolver* resolver() const { return m_resolver.get(); }
    void setResolver(std::shared_ptr<SelectionResolver> resolver) { m_resolver = std::move(resolver); }

    // Selection.
    void setSelection(const std::optional<ContentViewType>& content,
                      const std::optional<DetailViewType>& detail);
    std::optional<DetailViewType> derivedDetail(const std::optional<ContentViewType>& content) const;
    std::optional<ContentViewType> owningContent(const std::optional<DetailViewType>& detail) const;
    void selectionDidChange();
    void setContent(const std::optional<ContentViewType>& content);
    void setDetail(const std::optional<DetailViewType>& detail);

    // Opening.
    void startNewConversation(const std::optional<PersistentIdentifier>& project);
    void switchToExistingConversation(const PersistentIdentifier& conversation);
    void openProject(const PersistentIdentifier& project);
    void openAllConversations();
    // Best-effort: an identifier that leads to nothing of the expected kind
    // (for a conversation: no unarchived one) does nothing.
    void openConversation(const PersistentIdentifier& id);
    void openPinnedItem(const PersistentIdentifier& id);
    void openIntegrationContent(const PersistentIdentifier& id);
    void openIntegrationDetail(const PersistentIdentifier& id);

    // History.
    void goBackInHistory();
    void goForwardInHistory();

    // Git-changes panel.
    void toggleGitChanges(const QUrl& path);
    void dismissGitChanges();

    // Keyboard list navigation.
    QList<DetailViewType> currentListItems() const;
    void selectAdjacentListItem(int offset);

    // Removals: move the selection off what is gone, then purge it from the history.
    void conversationWasArchived(const PersistentIdentifier& conversation,
                                 const std::optional<PersistentIdentifier>& successor);
    // Called before the project is deleted, while its conversations can still be read.
    void projectWasRemoved(const PersistentIdentifier& project);
    // After projects or accounts went from the store (the reset, a removal
    // made in another window): whatever the store no longer holds leaves the
    // selection and the history.
    void forgetWhatIsGone();

    // Shows again what was selected last (the configuration store's
    // lastSelection, else the older lastOpenConversationID), through the
    // window's resolver. Called once, when the window first shows, after
    // the root has set the store and the resolver.
    void restoreLastSelection();
    void restoreLastConversationFromLegacyKey();

Q_SIGNALS:
    void columnVisibilityChanged();
    void showingProjectPickerChanged();
    void commandPalettePresentedChanged();
    void contentChanged();
    void detailChanged();
    void historyChanged();
    void gitChangesPathChanged();
    void isSettingSelectionChanged();
    void presentationChanged();

private:
    void writeContent(const std::optional<ContentViewType>& value);
    void writeDetail(const std::optional<DetailViewType>& value);
    void contentDidChange(const std::optional<ContentViewType>& old);
    void detailDidChange(const std::optional<DetailViewType>& old);
    void gitChangesPathDidChange(const std::optional<QUrl>& old);
    void setSettingSelection(bool value);
    void changeHistory(const std::function<void(WindowNavigationHistory&)>& change);
    std::optional<PersistentIdentifier> ownerOf(const PersistentIdentifier& id) const;
    std::optional<QString> entityOf(const PersistentIdentifier& id) const;

    ColumnVisibility m_columnVisibility = ColumnVisibility::all;
    bool m_showingProjectPicker = false;
    bool m_commandPalettePresented = false;
    std::optional<ContentViewType> m_content;
    std::optional<DetailViewType> m_detail;
    WindowNavigationHistory m_history;
    std::optional<QUrl> m_gitChangesPath;
    QPointer<ConfigStore> m_configStore;
    std::shared_ptr<SelectionResolver> m_resolver;
    bool m_isSettingSelection = false;
};
