/*
 * Turns JSON text into a document under stricter rules than the library's own, then reads typed
 * members out of it. parse() feeds the library's events through a builder that can stop at any of
 * them, and reports the reason as text. Object then wraps one value of the document: its typed
 * reads look the key up through member() and report failures through refuse(), which keeps the
 * first problem. A caller can therefore chain reads and ask for problem() once at the end. The
 * document must outlive each Object made on it.
 */
#include "zr_strict_json.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace zr_strict_json {

namespace {

using json = nlohmann::json;

// Far deeper than any edit file or manifest nests; a document nested
// deeper is no edit file, and is refused before it costs anything.
constexpr int MaxDepth = 32;

QString positionOf(const QByteArray &text, std::size_t byte)
{
    const int end = int(qMin<std::size_t>(byte, std::size_t(text.size())));
    int line = 1;
    int column = 1;
    for (int i = 0; i + 1 < end; ++i) {
        if (text.at(i) == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return QStringLiteral("line %1, column %2").arg(QString::number(line), QString::number(column));
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse
// error at line 1, column 5: "; the position is given in our own words.
QString reasonOf(const char *what)
{
    QString reason = QString::fromUtf8(what);
    const int colon = reason.indexOf(QLatin1String(": "));
    // A message without the bracketed prefix or without ": " is kept whole.
    if (reason.startsWith(QLatin1Char('[')) && colon > 0)
        reason = reason.mid(colon + 2);
    return reason;
}

} // namespace

namespace {

// Builds the document as nlohmann's own DOM builder does, refusing a key
// given twice in one object and nesting past MaxDepth as it goes. (Its
// callback parser would do too, but looks through the whole parent at the
// end of every object: quadratic in an edit file's length.)
class StrictBuilder
{
public:
    explicit StrictBuilder(json &document)
        : dom(document, false)
    {
    }

    bool null() { return dom.null(); }
    bool boolean(bool value) { return dom.boolean(value); }
    bool number_integer(json::number_integer_t value) { return dom.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return dom.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t &text) { return dom.number_float(value, text); }
    bool string(json::string_t &value) { return dom.string(value); }
    bool binary(json::binary_t &value) { return dom.binary(value); }
    bool start_object(std::size_t elements)
    {
        if (!deeper())
            return false;
        // One key set is pushed for each object opened and popped in end_object(), so keys.back()
        // belongs to the innermost open object.
        keys.emplace_back();
        return dom.start_object(elements);
    }
    bool key(json::string_t &value)
    {
        // Returning false stops the parse. {"a":1,"a":2} is refused, while {"a":{"a":1}} passes
        // because the inner object has its own set.
        if (!keys.back().insert(value).second) {
            why = QStringLiteral("the key \"%1\" appears twice in one object").arg(QString::fromStdString(value));
            return false;
        }
        return dom.key(value);
    }
    bool end_object()
    {
        keys.pop_back();
        --depth;
        return dom.end_object();
    }
    // Arrays count towards the same depth as objects but have no keys, so they leave the key sets
    // alone.
    bool start_array(std::size_t elements) { return deeper() && dom.start_array(elements); }
    bool end_array()
    {
        --depth;
        return dom.end_array();
    }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &error)
    {
        errorPosition = position;
        why = reasonOf(error.what());
        // Marks errorPosition as meaningful. A repeated key or too deep nesting leaves this false,
        // and parse() then gives the reason without a position.
        syntax = true;
        return false;
    }

    QString why;
    bool syntax = false;
    std::size_t errorPosition = 0;

private:
    bool deeper()
    {
        // Counts before comparing: the 32nd open level passes and the 33rd is refused.
        if (++depth <= MaxDepth)
            return true;
        why = QStringLiteral("nested deeper than %1 levels").arg(MaxDepth);
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom;
    std::vector<std::set<std::string>> keys; // of each object still open
    int depth = 0;
};

} // namespace

bool parse(const QByteArray &qbaText, nlohmann::json &document, QString &why)
{
    document = json();
    StrictBuilder builder(document);
    bool parsed = false;
    try {
        // sax_parse reads to the end of the input by default, so text after the first complete
        // value is an error too.
        parsed = json::sax_parse(qbaText.constData(), qbaText.constData() + qbaText.size(), &builder);
    } catch (const json::exception &error) {
        why = QStringLiteral("not valid JSON: %1").arg(reasonOf(error.what()));
        return false;
    }
    if (parsed && !document.is_discarded())
        return true;
    if (builder.syntax)
        why = QStringLiteral("not valid JSON at %1: %2").arg(positionOf(qbaText, builder.errorPosition), builder.why);
    else
        why = builder.why.isEmpty() ? QStringLiteral("not valid JSON") : builder.why;
    // The builder writes straight into document, so a refused parse has left a partial tree there,
    // which is dropped.
    document = json();
    return false;
}

QString kindOf(const nlohmann::json &value)
{
    switch (value.type()) {
    case json::value_t::null:
        return QStringLiteral("null");
    case json::value_t::object:
        return QStringLiteral("an object");
    case json::value_t::array:
        return QStringLiteral("an array");
    case json::value_t::string:
        return QStringLiteral("a string");
    case json::value_t::boolean:
        return QStringLiteral("a boolean");
    // The library's three number types share one wording, as the difference between them means
    // nothing to someone editing the text.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return QStringLiteral("a number");
    case json::value_t::binary:
    case json::value_t::discarded:
        break;
    }
    return QStringLiteral("no value");
}

bool textOf(const nlohmann::json &value, QString &text, QString &why)
{
    if (!value.is_string()) {
        why = QStringLiteral("must be a string, not %1").arg(kindOf(value));
        return false;
    }
    // Borrows the stored string without copying it. text is assigned only after both checks, so a
    // refused value leaves the caller's text as it was.
    const std::string &bytes = value.get_ref<const std::string &>();
    // A NUL would end the stored field early: the reader sees another name
    // than the one written.
    if (bytes.find('\0') != std::string::npos) {
        why = QStringLiteral("contains a NUL character");
        return false;
    }
    text = QString::fromUtf8(bytes.data(), int(bytes.size()));
    return true;
}

// Keeps a reference to value, not a copy. A value that is no object is accepted here: lookups then
// find nothing, and onlyKeys() reports the wrong kind.
Object::Object(const nlohmann::json &value, const QString &qsWhere)
    : object(value)
    , qsWhereObject(qsWhere)
    , bObject(value.is_object())
{
}

bool Object::has(const char *key) const
{
    return member(key) != nullptr;
}

// The pointer leads into the document itself. A member whose value is null counts as present, so
// {"a":null} fails a typed read with "not null" even when the member is optional.
const nlohmann::json *Object::member(const char *key) const
{
    if (!bObject)
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

QString Object::where(const char *key) const
{
    const QString name = QString::fromUtf8(key);
    return qsWhereObject.isEmpty() ? name : qsWhereObject + QLatin1Char('.') + name;
}

bool Object::refuse(const char *key, const QString &qsWhy)
{
    // Later problems still return false but do not replace the first. Both texts go into one arg()
    // call, so a "%2" inside the first is not taken for a placeholder.
    if (qsProblem.isEmpty())
        qsProblem = QStringLiteral("%1: %2").arg(where(key), qsWhy);
    return false;
}

bool Object::refuseAs(const Object &nested)
{
    // The nested reader's text already carries its full path, so no prefix is added.
    if (qsProblem.isEmpty())
        qsProblem = nested.problem();
    return false;
}

// Rejects keys outside the list but does not require the listed ones; the typed reads do that
// through bRequired.
bool Object::onlyKeys(std::initializer_list<const char *> keys)
{
    if (!bObject) {
        if (qsProblem.isEmpty())
            qsProblem = QStringLiteral("%1: must be an object, not %2")
                            .arg(qsWhereObject.isEmpty() ? QStringLiteral("the document") : qsWhereObject,
                                 kindOf(object));
        return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char *key : keys)
            known = known || it.key() == key;
        if (!known) {
            // The key is outside text: shown escaped.
            const QString shown = QString::fromStdString(json(it.key()).dump(-1, ' ', true));
            if (qsProblem.isEmpty())
                qsProblem = QStringLiteral("%1: unknown key %2")
                                .arg(qsWhereObject.isEmpty() ? QStringLiteral("the document") : qsWhereObject, shown);
            return false;
        }
    }
    return true;
}

bool Object::absent(const char *key, const QString &qsWhy)
{
    return has(key) ? refuse(key, qsWhy) : true;
}

bool Object::integer(const char *key, bool bRequired, qint64 i64Min, qint64 i64Max, qint64 &value)
{
    const json *m = member(key);
    if (!m)
        return bRequired ? refuse(key, QStringLiteral("is missing")) : true;
    const QString shown = QString::fromStdString(m->dump());
    auto outOfRange = [&]() {
        // The shorter wording is for the full 32-bit range: 4294967297 gives "is past 32 bits",
        // while -1 gives "is not from 0 to 4294967295".
        if (i64Min == 0 && i64Max == qint64(std::numeric_limits<quint32>::max()) && !shown.startsWith(QLatin1Char('-')))
            return refuse(key, QStringLiteral("%1 is past 32 bits").arg(shown));
        return refuse(key, QStringLiteral("%1 is not from %2 to %3")
                               .arg(shown, QString::number(i64Min), QString::number(i64Max)));
    };
    // Must come before the is_number_integer() test, which is true for unsigned numbers as well;
    // reading a value above the signed 64-bit range as qint64 would change it.
    if (m->is_number_unsigned()) {
        const quint64 number = m->get<quint64>();
        // The upper limit is compared unsigned first, so the cast to qint64 on the right sees only
        // values that fit. This presumes a maximum of 0 or more.
        if (number > quint64(i64Max) || qint64(number) < i64Min)
            return outOfRange();
        value = qint64(number);
        return true;
    }
    if (m->is_number_integer()) {
        const qint64 number = m->get<qint64>();
        if (number > i64Max || number < i64Min)
            return outOfRange();
        value = number;
        return true;
    }
    if (m->is_number_float()) {
        // A whole number too large for a 64-bit integer is read as a double:
        // still out of range, not "no integer".
        const double number = m->get<double>();
        // For a 32-bit field 1e30 is whole and too large, so it is out of range. 1.5 and 1000.0
        // fall through to "is not an integer", the latter because it was written as a float.
        if (std::isfinite(number) && std::floor(number) == number && (number > double(i64Max) || number < double(i64Min)))
            return outOfRange();
        return refuse(key, QStringLiteral("%1 is not an integer").arg(shown));
    }
    return refuse(key, QStringLiteral("must be an integer, not %1").arg(kindOf(*m)));
}

bool Object::u32(const char *key, bool bRequired, quint32 &value)
{
    // Starts from the caller's value, so a missing optional member writes the same number back.
    qint64 number = value;
    if (!integer(key, bRequired, 0, qint64(std::numeric_limits<quint32>::max()), number))
        return false;
    // The range check above makes this narrowing lossless.
    value = quint32(number);
    return true;
}

bool Object::flag(const char *key, bool bRequired, bool &value)
{
    const json *m = member(key);
    if (!m)
        return bRequired ? refuse(key, QStringLiteral("is missing")) : true;
    // Numbers and strings are not converted: 1 or "true" is refused.
    if (!m->is_boolean())
        return refuse(key, QStringLiteral("must be true or false, not %1").arg(kindOf(*m)));
    value = m->get<bool>();
    return true;
}

bool Object::text(const char *key, bool bRequired, QString &value)
{
    const json *m = member(key);
    if (!m)
        return bRequired ? refuse(key, QStringLiteral("is missing")) : true;
    QString why;
    if (!textOf(*m, value, why))
        return refuse(key, why);
    return true;
}

} // namespace zr_strict_json
