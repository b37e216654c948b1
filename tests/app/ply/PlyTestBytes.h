#pragma once

// Bytes of PLY files for the reader's and the parser's tests.

#include <QByteArray>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

// Values in a binary body, in the byte order of the file.
template <std::endian order, typename... T>
QByteArray binary(T... values)
{
    QByteArray bytes;
    const auto append = [&](auto value) {
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        if (order != std::endian::native)
            std::reverse(std::begin(raw), std::end(raw));
        bytes.append(raw, qsizetype(sizeof value));
    };
    (append(values), ...);
    return bytes;
}
template <typename... T> QByteArray little(T... values) { return binary<std::endian::little>(values...); }
template <typename... T> QByteArray big(T... values) { return binary<std::endian::big>(values...); }

inline const QByteArray xyzHeader = "property float x\nproperty float y\nproperty float z\nend_header\n";
