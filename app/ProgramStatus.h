#pragma once

#include <QString>

#include <cstdio>

// Exit statuses of the program.
enum ExitStatus { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2 };

// The text with control characters escaped (\n, \t, \xNN), so that an
// echoed value cannot break a message into several lines.
inline QString escapeControlCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Writes "genesor: message" as one line to err.
inline void reportError(std::FILE* err, const QString& message)
{
    std::fprintf(err, "genesor: %s\n", qUtf8Printable(escapeControlCharacters(message)));
}
