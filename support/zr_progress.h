#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Progress of long work on a terminal: "label: 45% (115 of 256 MiB)" on one
// line of standard error, redrawn in place. Nothing is shown when the
// stream is not a terminal (scripts read it), when it is switched off, or
// before the work has taken showAfterMs: short runs stay silent.
//
// The line is drawn without a line feed, so whatever prints a line while it
// shows must clear it first (clearShown()): otherwise the text would follow
// the bar on the same line.
class ZR_Progress
{
public:
    static constexpr int DefaultShowAfterMs = 1000;
    // For tests only: a shorter showAfterMs (0 to DefaultShowAfterMs) for the
    // progress on standard error, so that a short run shows its line too.
    static constexpr const char *ShowAfterVariable = "ZR_PROGRESS_AFTER_MS";

    // On standard error, when it is a terminal and enabled is true.
    ZR_Progress(const QString &qsLabel, bool bEnabled);
    // On any stream, taken as a terminal or not; for tests.
    ZR_Progress(const QString &qsLabel, FILE *stream, bool bTerminal, int i32ShowAfterMs);
    ~ZR_Progress();

    ZR_Progress(const ZR_Progress &) = delete;
    ZR_Progress &operator=(const ZR_Progress &) = delete;

    void update(qint64 i64Done, qint64 i64Total);
    // Clears the line, if anything was shown.
    void finish();

    // Clears the line of whichever progress shows one now, if any; to be
    // called before anything else is written to the terminal. Main thread
    // only, like the progress itself.
    static void clearShown();

private:
    QString qsLabel;
    FILE *out = nullptr;
    bool bActive = false;
    int i32ShowAfterMs = DefaultShowAfterMs;
    QElapsedTimer started;
    qint64 i64LastDrawMs = -1;
    int i32LastWidth = 0;
};
