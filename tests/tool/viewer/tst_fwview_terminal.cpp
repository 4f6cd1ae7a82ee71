#include "fw_reference.h"
#include "zr_test_process.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// zr_fwview on a terminal: util-linux script runs it on a pseudo-terminal
// with the progress line shown from the start (ZR_PROGRESS_AFTER_MS=0), and
// what it wrote there is played back as the terminal shows it: the same
// text as on a pipe, no progress left over on any line, one progress line
// whose percentage never goes back.

namespace {

const qint64 MiB = 1024 * 1024;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Large enough that each step takes a while: four plain items of 4 MiB.
QByteArray largeImage()
{
    fw_reference::Image image;
    for (quint8 i = 0; i < 4; ++i) {
        fw_reference::Item item;
        item.name = "part" + QByteArray::number(i) + ".bin";
        item.data = fw_reference::pattern(int(4 * MiB), i);
        item.plain = true;
        image.items.append(item);
    }
    return image.build();
}

QString shellQuoted(const QString &word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// What the session wrote, without the lines script adds before and after
// (the last on a line of its own).
QString sessionOf(const QByteArray &typescript)
{
    QString text = QString::fromUtf8(typescript);
    if (text.startsWith(QLatin1String("Script started")))
        text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
    const int done = text.lastIndexOf(QLatin1String("\nScript done"));
    if (done >= 0)
        text.truncate(done);
    return text;
}

// The screen after the session: a carriage return goes back to the start
// of the line, a line feed to a new line, everything else is written over
// what the line holds.
QString screenOf(const QString &session)
{
    QStringList lines{QString()};
    int column = 0;
    for (const QChar c : session) {
        if (c == QLatin1Char('\r')) {
            column = 0;
        } else if (c == QLatin1Char('\n')) {
            lines.append(QString());
            column = 0;
        } else {
            QString &line = lines.last();
            if (column < line.size())
                line[column] = c;
            else
                line += QString(column - line.size(), QLatin1Char(' ')) + c;
            ++column;
        }
    }
    QString screen;
    for (QString &line : lines) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        screen += line + QLatin1Char('\n');
    }
    screen.chop(1);
    return screen;
}

struct Draw
{
    int percent;
    int totalMiB;
};

// Every progress line drawn, in order.
QVector<Draw> drawsOf(const QString &session)
{
    static const QRegularExpression bar(QStringLiteral("zr_fwview: (\\d+)% \\(\\d+ of (\\d+) MiB\\)"));
    QVector<Draw> draws;
    QRegularExpressionMatchIterator it = bar.globalMatch(session);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        draws.append({match.captured(1).toInt(), match.captured(2).toInt()});
    }
    return draws;
}

} // namespace

class tst_fwview_terminal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clearsOneProgressLine_data();
    void clearsOneProgressLine();

private:
    QByteArray image;
};

void tst_fwview_terminal::initTestCase()
{
    image = largeImage();
}

void tst_fwview_terminal::clearsOneProgressLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The total the line must count at least: what every check and
    // comparison of the command reads.
    QTest::addColumn<int>("leastTotalMiB");

    // Both images checked, then compared byte for byte: one line over all.
    QTest::newRow("diff") << QStringList{"diff", "a.fw", "b.fw"} << 32;
    QTest::newRow("diff --json") << QStringList{"diff", "a.fw", "b.fw", "--json"} << 32;
    QTest::newRow("verify") << QStringList{"verify", "a.fw"} << 16;
    QTest::newRow("verify --json") << QStringList{"verify", "a.fw", "--json"} << 16;
    QTest::newRow("list") << QStringList{"list", "a.fw"} << 16;
}

void tst_fwview_terminal::clearsOneProgressLine()
{
#ifndef Q_OS_LINUX
    QSKIP("Linux only: util-linux script gives the tool its pseudo-terminal");
#endif
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    QVERIFY2(!script.isEmpty(), "script (util-linux) is missing: it gives the tool its pseudo-terminal");
    QFETCH(QStringList, arguments);
    QFETCH(int, leastTotalMiB);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("a.fw"), image));
    QVERIFY(writeFile(dir.filePath("b.fw"), image));

    // On a pipe: no progress, the text alone.
    zr_test_process::Options piped;
    piped.workingDirectory = dir.path();
    piped.mergedChannels = true;
    const zr_test_process::Result reference =
        zr_test_process::run(QStringLiteral(ZR_FWVIEW_PATH), arguments, piped);
    QVERIFY2(reference.exited(), reference.reason());
    QVERIFY(!reference.standardOutput.isEmpty());

    QString command = QStringLiteral("exec ") + shellQuoted(QStringLiteral(ZR_FWVIEW_PATH));
    for (const QString &argument : qAsConst(arguments))
        command += QLatin1Char(' ') + shellQuoted(argument);
    zr_test_process::Options terminal;
    terminal.workingDirectory = dir.path();
    terminal.environment.insert(QStringLiteral("ZR_PROGRESS_AFTER_MS"), QStringLiteral("0"));
    const QString typescript = dir.filePath("typescript");
    const zr_test_process::Result run =
        zr_test_process::run(script, {"-q", "-e", "-f", "-c", command, typescript}, terminal);
    QVERIFY2(run.exited(), run.reason());
    QCOMPARE(run.exitCode, reference.exitCode);
    QFile recorded(typescript);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QString session = sessionOf(recorded.readAll());

    const QVector<Draw> draws = drawsOf(session);
    QVERIFY2(!draws.isEmpty(), qPrintable(session));
    for (int i = 0; i < draws.size(); ++i) {
        QVERIFY2(draws.at(i).totalMiB == draws.first().totalMiB, qPrintable(session));
        QVERIFY2(i == 0 || draws.at(i).percent >= draws.at(i - 1).percent, qPrintable(session));
    }
    QVERIFY2(draws.first().totalMiB >= leastTotalMiB, qPrintable(session));

    // Each line as on the pipe: the progress was cleared before it.
    QCOMPARE(screenOf(session), QString::fromUtf8(reference.standardOutput));
}

QTEST_GUILESS_MAIN(tst_fwview_terminal)
#include "tst_fwview_terminal.moc"
