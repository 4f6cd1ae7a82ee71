/*
 * Splits a command line into keys, which start with a dash, and the values after each, then hands
 * them out on request. argTable holds the values and keyOrder the order in which keys were first
 * typed; both must change together. A successful getter removes its key, so getUnparsedArgs,
 * called last, lists what nobody asked for.
 */
#include "zr_argsparse.h"

#include "zr_trace.h"

#include <QObject>

namespace {

bool isKey(const QString &qsArg)
{
    // A negative number such as "-5" counts as a key too.
    return qsArg.startsWith(QLatin1Char('-'));
}

} // namespace

ZR_ARGSPARSE::ZR_ARGSPARSE(const QStringList &qslArgs)
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::ZR_ARGSPARSE");
    parseArgs(qslArgs);
    ZR_RETURN_VOID();
}

void ZR_ARGSPARSE::parseArgs(const QStringList &qslArgs)
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::parseArgs");
    QStringList qslWords = qslArgs;
    // Empty words are dropped first, so a key followed only by "" has no value.
    qslWords.removeAll(QString());

    int i = 0;
    while (i < qslWords.size()) {
        // The program path and stray words before the first key belong to no key.
        if (!isKey(qslWords.at(i))) {
            ++i;
            continue;
        }
        const QString qsKey = qslWords.at(i++);
        QStringList qslValues;
        // The dash test is made on the text as typed; trimming comes after,
        // so "  -5" is a value.
        while (i < qslWords.size() && !isKey(qslWords.at(i)))
            qslValues.append(qslWords.at(i++).trimmed());
        // A repeated key keeps its first place in the order, but its last values win.
        if (!argTable.contains(qsKey))
            keyOrder.append(qsKey);
        argTable.insert(qsKey, qslValues);
    }
    ZR_RETURN_VOID();
}

bool ZR_ARGSPARSE::exists(const QString &qsKey) const
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::exists");
    ZR_RETURN(argTable.contains(qsKey));
}

bool ZR_ARGSPARSE::removeKey(const QString &qsKey)
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::removeKey");
    keyOrder.removeOne(qsKey);
    ZR_RETURN(argTable.remove(qsKey) > 0);
}

bool ZR_ARGSPARSE::getAloneArg(const QString &qsKey)
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::getAloneArg");
    ZR_RETURN(removeKey(qsKey));
}

int ZR_ARGSPARSE::getArgStringList(const QString &qsKey, QStringList &qslValues)
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::getArgStringList");
    if (!exists(qsKey))
        ZR_RETURN(-19);
    qslValues = argTable.value(qsKey);
    if (!qslValues.isEmpty()) {
        removeKey(qsKey);
        ZR_RETURN(0);
    }
    // The key stays, so the caller's leftover list still shows it.
    ZR_RETURN(setError(-20, QObject::tr("ERROR: %1 need more params").arg(qsKey)));
}

int ZR_ARGSPARSE::getArgString(const QString &qsKey, QString &qsValue, const QString &qsDefault)
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::getArgString");
    // The default is in place before the lookup, so it also stands after a failure.
    qsValue = qsDefault;
    QStringList qslValues;
    const int i32Result = getArgStringList(qsKey, qslValues);
    if (i32Result != 0)
        ZR_RETURN(i32Result);
    if (qslValues.size() == 1) {
        qsValue = qslValues.first();
        ZR_RETURN(0);
    }
    // The key has already been removed by getArgStringList, so it no longer counts as left over.
    ZR_RETURN(setError(-23, QObject::tr("WARNING: more params to %1").arg(qsKey)));
}

int ZR_ARGSPARSE::getArgUint32(const QString &qsKey, quint32 *pu32Value, quint32 u32Default, int i32Base,
                               bool bAttached)
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::getArgUint32");
    if (pu32Value == nullptr)
        ZR_RETURN(-1);
    *pu32Value = u32Default;

    QString qsText;
    if (!bAttached) {
        const int i32Result = getArgString(qsKey, qsText, QString());
        // A missing key, -19, is no error here: the text stays empty and the default is returned
        // with 0.
        if (i32Result != 0 && i32Result != -19)
            ZR_RETURN(i32Result);
    } else {
        QString qsMatched;
        for (const QString &qsStored : qAsConst(keyOrder)) {
            if (qsStored.contains(qsKey)) {
                qsMatched = qsStored;
                break;
            }
        }
        if (!qsMatched.isEmpty()) {
            // With key "-j", the stored word "-j8" leaves "8". The first match in typed order is
            // used.
            qsText = qsMatched.right(qsMatched.size() - qsKey.size());
            argTable.remove(qsMatched);
            keyOrder.removeOne(qsMatched);
        }
    }
    if (qsText.isEmpty())
        ZR_RETURN(0);

    quint64 u64Multiplier = 1;
    if (qsText.contains(QLatin1Char('M'))) {
        qsText.remove(QLatin1Char('M'));
        u64Multiplier = 1048576;
    }
    if (qsText.contains(QLatin1Char('K'))) {
        qsText.remove(QLatin1Char('K'));
        u64Multiplier = 1024;
    }

    bool bOk = false;
    // "16K" in base 10 gives 16 * 1024 = 16384. The number is limited to 32 bits and the
    // multiplier to 2^20, so the 64-bit product cannot overflow before it is tested.
    const quint64 u64Number = qsText.toUInt(&bOk, i32Base);
    // A product past 32 bits would wrap silently ("4096M" to 0), so it is
    // refused like any other bad number.
    const quint64 u64Product = u64Multiplier * u64Number;
    if (!bOk || u64Product > 0xFFFFFFFFull) {
        setError(-23, QObject::tr("ERROR: Invalid param to %1").arg(qsKey));
        ZR_RETURN(-20);
    }
    *pu32Value = quint32(u64Product);
    ZR_RETURN(0);
}

QStringList ZR_ARGSPARSE::getUnparsedArgs() const
{
    ZR_TRACE_FUNC("ZR_ARGSPARSE::getUnparsedArgs");
    ZR_RETURN_VAR(keyOrder);
}
