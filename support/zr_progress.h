#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Progress of long work on a terminal: "label: 45% (115 of 256 MiB)" on one
// line of standard error, redrawn in place. Nothing is shown when the
// stream is not a terminal (scripts read it), when it is switched off, or
// before the work has taken showAfterMs: short runs stay silent.
class ZR_Progress
{
public:
    static constexpr int DefaultShowAfterMs = 1000;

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

private:
    QString qsLabel;
    FILE *out = nullptr;
    bool bActive = false;
    int i32ShowAfterMs = DefaultShowAfterMs;
    QElapsedTimer started;
    qint64 i64LastDrawMs = -1;
    int i32LastWidth = 0;
};
