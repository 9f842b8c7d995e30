#pragma once

// A varint of SQLite's file format (b-tree cells, record headers): big-endian
// groups of seven bits, the ninth byte whole.

#include <QtGlobal>

namespace SqliteVarint {

// The varint at `at`, not reading at or past `end`; advances `at`. False
// where it would run past `end`.
inline bool read(const unsigned char* data, qint64& at, qint64 end, quint64* value) {
    quint64 result = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end)
            return false;
        const unsigned char byte = data[at++];
        if (i == 8) {
            *value = (result << 8) | byte;
            return true;
        }
        result = (result << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) {
            *value = result;
            return true;
        }
    }
    return false;
}

} // namespace SqliteVarint
