#include "zr_progress.h"

#include "zr_platform_terminal.h"

namespace {

// Redraws at most this often: a terminal is slower than the work.
constexpr qint64 RedrawMs = 100;

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 0);
}

// The progress whose line is on the terminal now: one at a time, as there
// is one terminal.
ZR_Progress *shownProgress = nullptr;

// The delay before the line shows. Tests that run a tool on a terminal ask
// for less, so that a short run shows its line as a long one does; a longer
// delay is not taken, so the variable cannot hide the line.
int showAfterMs()
{
    bool ok = false;
    const int requested = qEnvironmentVariableIntValue(ZR_Progress::ShowAfterVariable, &ok);
    return ok && requested >= 0 && requested < ZR_Progress::DefaultShowAfterMs ? requested
                                                                              : ZR_Progress::DefaultShowAfterMs;
}

} // namespace

ZR_Progress::ZR_Progress(const QString &qsLabelIn, bool bEnabled)
    : ZR_Progress(qsLabelIn, stderr, bEnabled && zr_platform::isTerminal(stderr), showAfterMs())
{
}

ZR_Progress::ZR_Progress(const QString &qsLabelIn, FILE *stream, bool bTerminal, int i32ShowAfter)
    : qsLabel(qsLabelIn)
    , out(stream)
    , bActive(bTerminal && stream)
    , i32ShowAfterMs(i32ShowAfter)
{
    started.start();
}

ZR_Progress::~ZR_Progress()
{
    finish();
}

void ZR_Progress::update(qint64 i64Done, qint64 i64Total)
{
    if (!bActive || i64Total <= 0)
        return;
    const qint64 now = started.elapsed();
    if (now < i32ShowAfterMs || (i64LastDrawMs >= 0 && now - i64LastDrawMs < RedrawMs && i64Done < i64Total))
        return;
    i64LastDrawMs = now;
    // Another progress's line would be overwritten only in part.
    if (shownProgress && shownProgress != this)
        shownProgress->finish();
    const qint64 percent = qBound<qint64>(0, i64Done * 100 / i64Total, 100);
    const QString line = QStringLiteral("%1: %2% (%3 of %4 MiB)")
                             .arg(qsLabel, QString::number(percent), mebibytes(i64Done), mebibytes(i64Total));
    // Blanks over what is left of a longer line drawn before.
    const int pad = qMax(0, i32LastWidth - line.size());
    std::fputs(("\r" + line + QString(pad, QLatin1Char(' '))).toLocal8Bit().constData(), out);
    std::fflush(out);
    i32LastWidth = line.size();
    shownProgress = this;
}

void ZR_Progress::finish()
{
    if (shownProgress == this)
        shownProgress = nullptr;
    if (!bActive || i32LastWidth == 0)
        return;
    std::fputs(("\r" + QString(i32LastWidth, QLatin1Char(' ')) + "\r").toLocal8Bit().constData(), out);
    std::fflush(out);
    i32LastWidth = 0;
}

void ZR_Progress::clearShown()
{
    if (shownProgress)
        shownProgress->finish();
}
