#pragma once

#include "zr_error.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Command-line option table: each key ("-fw", written with its dash) maps to
// the values that followed it. Reading a key consumes it, so whatever the
// caller has not read at the end is exactly the set of options it does not
// know (getUnparsedArgs).
//
// Results: 0 success, -1 null output pointer, -19 key absent, -20 key
// without value or not a number, -23 key with more than one value.
class ZR_ARGSPARSE : public zr_error
{
public:
    explicit ZR_ARGSPARSE(const QStringList &qslArgs);

    void parseArgs(const QStringList &qslArgs);

    bool exists(const QString &qsKey) const;
    bool removeKey(const QString &qsKey);

    // A flag is true when present; values typed after it are dropped with it.
    bool getAloneArg(const QString &qsKey);

    int getArgStringList(const QString &qsKey, QStringList &qslValues);
    int getArgString(const QString &qsKey, QString &qsValue, const QString &qsDefault = QString());

    // Unsigned number with an optional unit letter ("K" = 1024, "M" = 2^20,
    // anywhere in the text; "K" wins over "M"). An absent key yields the
    // default with success. With bAttached the number is glued to the key
    // ("-reserve_size4K" read as "-reserve_size").
    int getArgUint32(const QString &qsKey, quint32 *pu32Value, quint32 u32Default = 0, int i32Base = 0,
                     bool bAttached = false);

    QStringList getUnparsedArgs() const;

private:
    QHash<QString, QStringList> argTable;
    // The keys in the order they first appeared on the command line, so
    // leftovers are reported and glued numbers matched in a stable order.
    QStringList keyOrder;
};
