// Holds the framework's Chinese catalogue to the tr() texts in the sources:
// lupdate merges the current texts into a copy of the catalogue, and every
// framework text must come out translated, with the same placeholders.
#include "translation_catalogue.h"
#include "zr_test_process.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

using translation_catalogue::Message;

const QStringList FrameworkContexts = {"ZR_Console", "ZR_File", "zr_fw", "ZR_hubClient", "ZR_Infuse",
                                       "ZR_hubFileClient", "QObject"};

QSet<QString> placeholders(const QString &qsText)
{
    QSet<QString> set;
    QRegularExpressionMatchIterator it = QRegularExpression("%[0-9]+").globalMatch(qsText);
    while (it.hasNext())
        set.insert(it.next().captured());
    return set;
}

bool isAscii(const QString &qsText)
{
    for (QChar c : qsText) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

} // namespace

class tst_FrameworkTranslation : public QObject
{
    Q_OBJECT

private slots:
    void catalogueEntriesAreComplete();
    void sourceTextsAreTranslated();
};

void tst_FrameworkTranslation::catalogueEntriesAreComplete()
{
    const QList<Message> messages = translation_catalogue::read(ZR_TS_FILE);
    QVERIFY(!messages.isEmpty());
    for (const Message &message : messages) {
        const QString qsWhere = message.context + ": " + message.source;
        QVERIFY2(FrameworkContexts.contains(message.context), qPrintable(qsWhere));
        QVERIFY2(!message.unfinished && !message.translation.isEmpty(), qPrintable(qsWhere));
        // A lost placeholder makes arg() append its value at the wrong place.
        QVERIFY2(placeholders(message.source) == placeholders(message.translation),
                 qPrintable(qsWhere));
        // Framework errors and warnings stay recognisable in Chinese.
        if (message.source.startsWith("ERROR: "))
            QVERIFY2(message.translation.startsWith(QString::fromUtf8("错误：")), qPrintable(qsWhere));
        if (message.source.startsWith("WARNING: "))
            QVERIFY2(message.translation.startsWith(QString::fromUtf8("警告：")), qPrintable(qsWhere));
    }
}

void tst_FrameworkTranslation::sourceTextsAreTranslated()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString qsMerged = dir.filePath("merged.ts");
    QVERIFY(QFile::copy(ZR_TS_FILE, qsMerged));
    QFile::setPermissions(qsMerged, QFile::ReadOwner | QFile::WriteOwner);

    QStringList qslArgs{"-silent", "-locations", "none", "-extensions", "cpp,h"};
    for (const char *subdir : {"app", "support", "tool", "fwformat", "service", "platform"})
        qslArgs << QString("%1/%2").arg(ZR_SOURCE_DIR, subdir);
    qslArgs << "-ts" << qsMerged;

    const zr_test_process::Result lupdate = zr_test_process::run(ZR_LUPDATE_PATH, qslArgs);
    QVERIFY2(lupdate.exited(), lupdate.reason());
    QVERIFY2(lupdate.exitCode == 0, lupdate.standardError.constData());

    // A merge that found no text would leave the copy as it was and pass:
    // a text the shell surely has must come out of the sources again.
    const QList<Message> merged = translation_catalogue::read(qsMerged);
    const auto known = std::find_if(merged.cbegin(), merged.cend(), [](const Message &message) {
        return message.context == QLatin1String("ZR_File")
               && message.source == QLatin1String("ERROR: Failed to read file data, error=%1");
    });
    QVERIFY2(known != merged.cend(), "lupdate did not extract the texts of the sources");
    QVERIFY2(!known->vanished, "lupdate did not find the texts of the sources");

    QStringList qslMissing;
    for (const Message &message : merged) {
        // Texts that are Chinese already need no entry.
        if (FrameworkContexts.contains(message.context) && message.unfinished
            && isAscii(message.source))
            qslMissing << message.context + ": " + message.source;
    }
    QVERIFY2(qslMissing.isEmpty(), qPrintable("not translated:\n" + qslMissing.join('\n')));
}

QTEST_GUILESS_MAIN(tst_FrameworkTranslation)
#include "tst_framework_translation.moc"
