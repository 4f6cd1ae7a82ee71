#pragma once

#include <QFile>
#include <QMetaType>
#include <QObject>
#include <QString>

// One trace record: time since the trace object's creation (ms), the id of
// the thread that produced it, and the indented text.
struct ZR_TRACE_ITEM
{
    qint32 time = 0;
    qint32 threadId = 0;
    QString text;
};
Q_DECLARE_METATYPE(ZR_TRACE_ITEM)

// The process-wide call log. Traced operations test traceEnabled() before
// building any text, so tracing costs one flag test while it is off.
//
// Tracing is off unless the environment variable ZR_TRACE_LOG is set to a
// non-empty value other than "0" when the process starts; the first record
// then creates (or empties) "trace_log.txt" in the current directory.
class ZR_TRACE : public QObject
{
    Q_OBJECT

public:
    ZR_TRACE();
    ~ZR_TRACE() override;

    bool traceEnabled() const { return enabled; }
    void traceEnter(const QString &functionName);
    void traceReturn(const QString &text);

    // Switches tracing on or off (the environment switch calls this at start).
    void setTraceEnabled(bool on) { enabled = on; }
    qint32 depth() const { return traceDepth; }

    // Return texts of the three record kinds.
    static QString returnsValue(const char *name, qint64 value, int line);
    static QString returnsNothing(const char *name, int line);
    static QString returnsVar(const char *name, int line);

signals:
    void trace(ZR_TRACE_ITEM item);
    void sendErrorMessage(QString qsErrorMessage);

private slots:
    void handleTrace(ZR_TRACE_ITEM item);

private:
    void emitRecord(const QString &text);

    QString logFileName;
    QFile logFile;
    qint32 startTime;
    bool enabled = false;
    qint32 traceDepth = 0;
};

// The global trace object.
ZR_TRACE &zrTrace();

namespace zr_trace_detail {
inline bool on() { return zrTrace().traceEnabled(); }
template <typename T>
inline void returned(const char *name, const T &value, int line)
{
    if (on())
        zrTrace().traceReturn(ZR_TRACE::returnsValue(name, static_cast<qint64>(value), line));
}
inline void returnedVoid(const char *name, int line)
{
    if (on())
        zrTrace().traceReturn(ZR_TRACE::returnsNothing(name, line));
}
inline void returnedVar(const char *name, int line)
{
    if (on())
        zrTrace().traceReturn(ZR_TRACE::returnsVar(name, line));
}
} // namespace zr_trace_detail

// Tracing convention, one line on entry and one per return:
//   int zr_fw::unpackage(...) {
//       ZR_TRACE_FUNC("zr_fw::unpackage");
//       ...
//       ZR_RETURN(-1);          // "<name> returns -1 in <line>"
//   }
// ZR_RETURN_VOID() for constructors and void operations, ZR_RETURN_VAR(x)
// for lists and other objects. Booleans are written as 1 and 0.
#define ZR_TRACE_FUNC(nameText)                                                   \
    static constexpr const char *zr_trace_name_ = nameText;                        \
    do {                                                                          \
        if (zr_trace_detail::on())                                                \
            zrTrace().traceEnter(QString::fromUtf8(zr_trace_name_));             \
    } while (0)

#define ZR_RETURN(expr)                                                           \
    do {                                                                          \
        const auto zr_result_ = (expr);                                           \
        zr_trace_detail::returned(zr_trace_name_, zr_result_, __LINE__);          \
        return zr_result_;                                                        \
    } while (0)

#define ZR_RETURN_VOID()                                                          \
    do {                                                                          \
        zr_trace_detail::returnedVoid(zr_trace_name_, __LINE__);                  \
        return;                                                                   \
    } while (0)

#define ZR_RETURN_VAR(expr)                                                       \
    do {                                                                          \
        zr_trace_detail::returnedVar(zr_trace_name_, __LINE__);                   \
        return (expr);                                                            \
    } while (0)
