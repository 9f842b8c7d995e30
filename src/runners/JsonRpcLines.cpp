#include "runners/JsonRpcLines.h"

#include "runners/AgentRunnerJson.h"

#include <QProcess>

QByteArray JsonRpcLines::encode(const nlohmann::json& message) {
    const std::string text = message.dump();
    QByteArray line(text.data(), qsizetype(text.size()));
    line.append('\n');
    return line;
}

bool JsonRpcLines::write(QProcess& process, const nlohmann::json& message) {
    const QByteArray line = encode(message);
    if (process.state() != QProcess::Running)
        return false;
    return process.write(line) == line.size();
}

std::optional<nlohmann::json> JsonRpcLines::parseObject(const QByteArray& line) {
    return AgentRunnerJson::parseObject(line);
}

void JsonRpcLines::append(const QByteArray& chunk) {
    if (m_consumed > 0 && m_consumed == m_buffer.size()) {
        m_buffer.clear();
        m_consumed = 0;
    }
    m_buffer.append(chunk);
}

std::optional<QByteArray> JsonRpcLines::takeLine() {
    const qsizetype end = m_buffer.indexOf('\n', m_consumed);
    if (end < 0) {
        // Keep only the unfinished line.
        if (m_consumed > 0) {
            m_buffer.remove(0, m_consumed);
            m_consumed = 0;
        }
        return std::nullopt;
    }
    QByteArray line = m_buffer.mid(m_consumed, end - m_consumed);
    m_consumed = end + 1;
    return line;
}
