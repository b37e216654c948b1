#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <span>

// A call that genesor refuses: its arguments ("OUT" stands for the output
// file, "IN" for a good input), its exit status and a part of its message.
struct BadCall
{
    QStringList arguments;
    int status;
    const char* message;
};

// Runs each call (run: the arguments to an outcome with status, out and err)
// over an output file that holds "precious": each must exit with its status,
// say one line "genesor: ..." with its message, print nothing else, leave the
// output as it was and leave in its folder only the files (of nameFilters) listed.
template <typename Run>
void expectRefused(std::span<const BadCall> calls, const QString& output, const QString& input, Run&& run,
                   const QStringList& nameFilters, const QStringList& files)
{
    for (const BadCall& call : calls) {
        QFile kept(output);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("precious");
        kept.close();
        QStringList arguments = call.arguments;
        arguments.replaceInStrings(QStringLiteral("OUT"), output);
        for (QString& argument : arguments)
            if (argument == QLatin1String("IN"))
                argument = input;
        const auto result = run(arguments);
        EXPECT_EQ(result.status, call.status) << qPrintable(arguments.join(' ')) << "\n" << qPrintable(result.err);
        EXPECT_TRUE(result.err.startsWith(QLatin1String("genesor: "))) << qPrintable(result.err);
        EXPECT_TRUE(result.err.contains(QLatin1String(call.message))) << qPrintable(result.err);
        EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << qPrintable(result.err);
        EXPECT_TRUE(result.out.isEmpty());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("precious"));
        kept.close();
        EXPECT_EQ(QFileInfo(output).dir().entryList(nameFilters, QDir::Files), files);
    }
}
