/*
 * The what() text is built once, at construction; m_what must stay declared last, since
 * description() reads the members before it.
 */
#include "git/GitCommandError.h"

GitCommandError::GitCommandError(QString command, int status, QString output)
    : m_command(std::move(command)), m_status(status), m_output(std::move(output)),
      m_what(description().toStdString()) {}

QString GitCommandError::description() const {
    if (!m_output.isEmpty())
        return m_output;
    return m_command + QStringLiteral(" failed with exit ") + QString::number(m_status);
}
