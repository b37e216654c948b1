// The manual page against what `genesor --help` prints: every command-line
// option, every model, and each model's options with the same label, range
// and default.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString help()
{
    QProcess process;
    process.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("--help")});
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The page's source with groff's escaped hyphens as plain ones.
QString manPage()
{
    QFile file(QStringLiteral(GENESOR_MAN_PAGE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << GENESOR_MAN_PAGE;
    return QString::fromUtf8(file.readAll()).replace(QLatin1String("\\-"), QLatin1String("-"));
}

// The body of the page's subsection ".SS title", up to the next heading.
QString subsection(const QString& page, const QString& title)
{
    const QRegularExpression heading(QStringLiteral("^\\.SS %1\\n(.*?)(?=^\\.S[SH] )").arg(QRegularExpression::escape(title)),
                                     QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    return heading.match(page).captured(1);
}

} // namespace

TEST(ManPage, ListsEveryOptionAndModelOfHelpWithTheSameRangesAndDefaults)
{
    const QString usage = help();
    const QString page = manPage();
    ASSERT_FALSE(usage.isEmpty());

    // Every option named anywhere in the help.
    QRegularExpressionMatchIterator options = QRegularExpression(QStringLiteral("(?<![\\w-])(--?[a-z][a-z-]*)")).globalMatch(usage);
    int optionCount = 0;
    while (options.hasNext()) {
        const QString option = options.next().captured(1);
        ++optionCount;
        EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral("(?<![\\w-])%1(?![\\w-])").arg(QRegularExpression::escape(option)))))
            << qPrintable(option);
    }
    EXPECT_GT(optionCount, 10);

    // Each model's block of the help: its name, another name, and its options.
    const QRegularExpression modelLine(QStringLiteral("^  (\\w+)(?: \\(or (\\w+)\\))?  \\(\""), QRegularExpression::MultilineOption);
    const QRegularExpression rangeLine(QStringLiteral("^    --([a-z-]+) +(.+?) +(\\d+) to (\\d+), default (\\d+)$"),
                                       QRegularExpression::MultilineOption);
    const QRegularExpression plainLine(QStringLiteral("^    --([a-z-]+) (\\S+) (?!.*default \\d+$)"), QRegularExpression::MultilineOption);
    QStringList models;
    int rangeCount = 0;
    const QString modelPart = usage.section(QLatin1String("Models and their options"), 1);
    const QStringList blocks = modelPart.split(modelLine);
    QRegularExpressionMatchIterator names = modelLine.globalMatch(modelPart);
    for (const QString& block : blocks.mid(1)) {
        const QRegularExpressionMatch name = names.next();
        const QString model = name.captured(1);
        models << model;
        const QString section = subsection(page, model);
        ASSERT_FALSE(section.isEmpty()) << "no .SS " << qPrintable(model);
        if (name.hasCaptured(2)) {
            EXPECT_TRUE(section.contains(QStringLiteral(".BR %1").arg(name.captured(2)))) << qPrintable(name.captured(2));
        }
        for (QRegularExpressionMatchIterator it = rangeLine.globalMatch(block); it.hasNext(); ++rangeCount) {
            const QRegularExpressionMatch option = it.next();
            const QString entry = QStringLiteral(".BI --%1 \" N\"\n%2: %3 to %4, default %5.")
                                      .arg(option.captured(1), option.captured(2), option.captured(3), option.captured(4),
                                           option.captured(5));
            EXPECT_TRUE(section.contains(entry)) << qPrintable(model) << ": " << qPrintable(entry);
        }
        for (QRegularExpressionMatchIterator it = plainLine.globalMatch(block); it.hasNext();) {
            const QRegularExpressionMatch option = it.next();
            const QString entry = QStringLiteral(".BI --%1 \" %2\"").arg(option.captured(1), option.captured(2));
            EXPECT_TRUE(section.contains(entry)) << qPrintable(model) << ": " << qPrintable(entry);
        }
    }
    // The help was read: six models, thirteen spin boxes at least.
    EXPECT_GE(models.size(), 6) << qPrintable(models.join(QLatin1Char(' ')));
    EXPECT_GE(rangeCount, 13);
}
