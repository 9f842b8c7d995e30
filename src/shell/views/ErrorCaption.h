#pragma once

// A failure's text under the control it concerns: caption size, red, plain
// text, wrapped; hidden while there is nothing to say.
//
//   auto* error = new ErrorCaption;            // hidden
//   error->setError(QStringLiteral("Keychain error: …"));
//   error->setError(std::nullopt);             // hidden again

#include <QLabel>

#include <optional>

class ErrorCaption : public QLabel {
    Q_OBJECT
public:
    explicit ErrorCaption(QWidget* parent = nullptr);

    void setError(const std::optional<QString>& text);
    std::optional<QString> error() const { return m_error; }

private:
    std::optional<QString> m_error;
};
