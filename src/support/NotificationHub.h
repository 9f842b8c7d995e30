#pragma once

// The app-wide notification hub: components that do not call each other meet
// here. One signal per notification name; receivers on other threads get the
// signal queued.

#include "support/IntegrationContentUpdate.h"
#include "support/PersistentIdentifier.h"

#include <QObject>
#include <QString>

namespace Notifications {
inline constexpr auto shellPromptFinished = "zorvan_shell_prompt_finished";
inline constexpr auto promptEndReasonKey = "zorvan_prompt_end_reason";
inline constexpr auto focusConversationInput = "zorvan_focus_conversation_input";
inline constexpr auto blurConversationInput = "zorvan_blur_conversation_input";
inline constexpr auto repeatUserMessage = "zorvan_repeat_user_message";
inline constexpr auto messageKey = "message";
inline constexpr auto openConversation = "zorvan_open_conversation";
inline constexpr auto openIntegrationContent = "zorvan_open_integration_content";
inline constexpr auto integrationContentUpdated = "zorvan_integration_content_updated";
} // namespace Notifications

class NotificationHub : public QObject {
    Q_OBJECT
public:
    static NotificationHub& instance();

Q_SIGNALS:
    // zorvan_shell_prompt_finished: the conversation, and the end reason
    // ("finished", "failed" or "cancelled").
    void shellPromptFinished(const PersistentIdentifier& conversation, const QString& reason);
    // zorvan_focus_conversation_input / zorvan_blur_conversation_input
    void focusConversationInput();
    void blurConversationInput();
    // zorvan_repeat_user_message: the conversation, and the text of the message to repeat.
    void repeatUserMessage(const PersistentIdentifier& conversation, const QString& message);
    // zorvan_open_conversation / zorvan_open_integration_content
    void openConversation(const PersistentIdentifier& conversation);
    void openIntegrationContent(const PersistentIdentifier& integration);
    // zorvan_integration_content_updated: a background sync saw new titles.
    void integrationContentUpdated(const IntegrationContentUpdate& update);

private:
    NotificationHub();
};
