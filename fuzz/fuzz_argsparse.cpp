// Argument parser: the input, split at line feeds, is an argument list; a
// fixed sequence of reads (the add-file command's and a few more forms)
// runs on it, and the table keeps its invariants throughout.

#include "fuzz_check.h"
#include "zr_argsparse.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

void checkString(ZR_ARGSPARSE &args, const QString &key)
{
    const bool present = args.exists(key);
    QString value;
    const int result = args.getArgString(key, value, QStringLiteral("default"));
    FUZZ_CHECK(result == 0 || result == -19 || result == -20 || result == -23);
    FUZZ_CHECK((result == -19) == !present);
    if (result != 0)
        FUZZ_CHECK(value == QLatin1String("default"));
    // A read that found values consumes the key, even with too many values.
    FUZZ_CHECK(args.exists(key) == (result == -20));
}

void checkNumber(ZR_ARGSPARSE &args, const QString &key, int base, bool attached)
{
    const bool present = args.exists(key);
    quint32 value = 0;
    const int result = args.getArgUint32(key, &value, 77u, base, attached);
    FUZZ_CHECK(result == 0 || result == -20 || result == -23);
    if (result != 0)
        FUZZ_CHECK(value == 77u);
    if (!present && !attached)
        FUZZ_CHECK(result == 0 && value == 77u);
    // The attached form has no values to count.
    if (attached)
        FUZZ_CHECK(result != -23);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QStringList arguments = text.split(QLatin1Char('\n'));

    QSet<QString> typedKeys;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            typedKeys.insert(argument);
    }

    ZR_ARGSPARSE args(arguments);
    const QStringList initial = args.getUnparsedArgs();
    FUZZ_CHECK(QSet<QString>(initial.begin(), initial.end()) == typedKeys);
    FUZZ_CHECK(initial.size() == typedKeys.size());

    checkString(args, QStringLiteral("-fw"));
    checkString(args, QStringLiteral("-out"));
    checkString(args, QStringLiteral("-name"));
    const bool overwrite = args.exists(QStringLiteral("-overwrite"));
    FUZZ_CHECK(args.getAloneArg(QStringLiteral("-overwrite")) == overwrite);
    FUZZ_CHECK(!args.exists(QStringLiteral("-overwrite")));
    checkString(args, QStringLiteral("-add"));
    checkNumber(args, QStringLiteral("-type"), 0, false);
    checkNumber(args, QStringLiteral("-reserve_addr"), 16, false);
    checkNumber(args, QStringLiteral("-reserve_size"), 0, true);
    checkString(args, QStringLiteral("-reserve_name"));
    QStringList list{QStringLiteral("untouched")};
    const bool listPresent = args.exists(QStringLiteral("-list"));
    const int listResult = args.getArgStringList(QStringLiteral("-list"), list);
    FUZZ_CHECK(listResult == 0 || listResult == -19 || listResult == -20);
    FUZZ_CHECK((listResult == -19) == !listPresent);
    if (listResult == -19)
        FUZZ_CHECK(list == QStringList{QStringLiteral("untouched")});
    if (listResult == 0)
        FUZZ_CHECK(!list.isEmpty());
    args.getAloneArg(QStringLiteral("-noenc"));

    // Only keys as typed are left, each once, and each still readable.
    const QStringList leftover = args.getUnparsedArgs();
    FUZZ_CHECK(QSet<QString>(leftover.begin(), leftover.end()).size() == leftover.size());
    for (const QString &key : leftover) {
        FUZZ_CHECK(key.startsWith(QLatin1Char('-')));
        FUZZ_CHECK(typedKeys.contains(key));
        FUZZ_CHECK(args.exists(key));
    }
    FUZZ_CHECK(leftover.size() <= initial.size());
    return 0;
}
