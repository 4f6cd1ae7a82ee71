/*
 * Builds the call log: function names and return texts become records indented by call depth and
 * end up as lines in a log file. traceEnter() and traceReturn() build the text, emitRecord() adds
 * time and thread id, and the trace signal takes the record to handleTrace(), which opens the file
 * at the first one. Entries and returns share one depth counter, so they must come in pairs.
 */
#include "zr_trace.h"

#include "zr_platform_thread.h"

#include <QTime>

namespace {

qint32 millisecondsSinceMidnight()
{
    const QTime now = QTime::currentTime();
    return now.isValid() ? now.msecsSinceStartOfDay() : -1;
}

bool switchedOnByEnvironment()
{
    const QByteArray value = qgetenv("ZR_TRACE_LOG");
    return !value.isEmpty() && value != "0";
}

} // namespace

ZR_TRACE::ZR_TRACE()
    : logFileName(QStringLiteral("trace_log.txt"))
    , startTime(millisecondsSinceMidnight())
{
    // Needed for queued delivery: a record emitted on a thread other than this object's own waits
    // for the object's event loop, while on its own thread handleTrace() runs at once.
    qRegisterMetaType<ZR_TRACE_ITEM>("ZR_TRACE_ITEM");
    connect(this, &ZR_TRACE::trace, this, &ZR_TRACE::handleTrace);
    enabled = switchedOnByEnvironment();
}

ZR_TRACE::~ZR_TRACE()
{
    if (logFile.isOpen())
        logFile.close();
}

ZR_TRACE &zrTrace()
{
    static ZR_TRACE instance;
    return instance;
}

// Created during static initialization, before main, as the one trace object.
static ZR_TRACE &zrTraceAtStartup = zrTrace();

void ZR_TRACE::traceEnter(const QString &functionName)
{
    QString text(traceDepth > 0 ? traceDepth : 0, QLatin1Char('\t'));
    ++traceDepth;
    text += QStringLiteral("---> %1 function enter").arg(functionName);
    emitRecord(text);
}

void ZR_TRACE::traceReturn(const QString &returnText)
{
    // Lowered before indenting, the mirror of traceEnter(), so both lines of a call align: entered
    // at depth 1 with one tab, the depth rises to 2, and the return brings it back to 1 and one
    // tab.
    --traceDepth;
    QString text(traceDepth > 0 ? traceDepth : 0, QLatin1Char('\t'));
    text += QStringLiteral("<--- %1").arg(returnText);
    emitRecord(text);
}

QString ZR_TRACE::returnsValue(const char *name, qint64 value, int line)
{
    return QStringLiteral("%1 returns %2 in %3").arg(QString::fromUtf8(name), QString::number(value), QString::number(line));
}

QString ZR_TRACE::returnsNothing(const char *name, int line)
{
    return QStringLiteral("%1 returns in %2").arg(QString::fromUtf8(name), QString::number(line));
}

QString ZR_TRACE::returnsVar(const char *name, int line)
{
    return QStringLiteral("%1 returns var in %2").arg(QString::fromUtf8(name), QString::number(line));
}

void ZR_TRACE::emitRecord(const QString &text)
{
    qint32 now = millisecondsSinceMidnight();
    if (now < 0)
        now = 0;
    ZR_TRACE_ITEM item;
    item.time = now - (startTime < 0 ? 0 : startTime);
    item.threadId = zr_platform::currentThreadId();
    item.text = text;
    emit trace(item);
}

void ZR_TRACE::handleTrace(ZR_TRACE_ITEM item)
{
    if (!logFile.isOpen()) {
        logFile.setFileName(logFileName);
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate)) {
            // Callers test this flag first, so a failed open stops further records until
            // setTraceEnabled(true) lets the next one try again.
            enabled = false;
            emit sendErrorMessage(
                QStringLiteral("ZR_TRACE module internal error: Failed to open log file - %1, error code:%2, error message:%3")
                    .arg(logFileName, QString::number(int(logFile.error())), logFile.errorString()));
            return;
        }
        enabled = true;
    }
    // One arg() call fills all three markers in a single pass, so a "%2" inside the traced text
    // stays as it is.
    const QString line = QStringLiteral("%1 tid:0x%2 time:%3\r\n")
                             .arg(item.text, QString::number(quint32(item.threadId), 16),
                                  QString::number(item.time));
    const QByteArray bytes = line.toUtf8();
    const qint64 written = logFile.write(bytes);
    if (written != bytes.size()) {
        emit sendErrorMessage(QStringLiteral("ZR_TRACE module internal error: Failed to write trace log - %1, [%2!=%3]")
                                  .arg(line, QString::number(written), QString::number(bytes.size())));
    }
    logFile.flush();
}
