#pragma once

#include <QString>
#include <QtGlobal>

// Mix-in that keeps an object's last result code and error text.
// Recording a failure sets both and hands the code back, so a failing
// operation can record and return in one statement.
class zr_error
{
public:
    zr_error() = default;
    virtual ~zr_error() = default;

    qint32 errorCode() const { return i32ErrorCode; }
    const QString &errorText() const { return qsErrorText; }

    void setErrorCode(qint32 i32Code) { i32ErrorCode = i32Code; }
    void setErrorText(const QString &qsText) { qsErrorText = qsText; }

    qint32 setError(qint32 i32Code, const QString &qsText)
    {
        i32ErrorCode = i32Code;
        qsErrorText = qsText;
        return i32Code;
    }

    void clearError()
    {
        i32ErrorCode = 0;
        qsErrorText.clear();
    }

protected:
    qint32 i32ErrorCode = 0;
    QString qsErrorText;
};
