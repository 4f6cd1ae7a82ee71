#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <initializer_list>

#include <nlohmann/json.hpp>

// Edit files and manifests come from elsewhere (a review, a ticket, another
// team), so they are read as they were meant or not at all: UTF-8 only,
// every key once, integers written as integers in their field's range,
// flags as true or false, texts as strings without NUL, and no key the
// format does not know. Nothing is coerced, cut or ignored.
namespace zr_strict_json {

// Parses a whole document. False, with the reason in why ("not valid JSON
// at line 3, column 7: ..."), for anything that is not one strict document.
bool parse(const QByteArray &qbaText, nlohmann::json &document, QString &why);

// Reads the members of one object of the document. Each failed read keeps
// the first problem as "<where>.<key>: <why>", for example
// "edits[3].reserveAddress: 4294967297 is past 32 bits".
class Object
{
public:
    // where names the object in messages ("edits[3]", "items[0]", "" for
    // the document itself).
    Object(const nlohmann::json &value, const QString &qsWhere);

    bool isObject() const { return bObject; }
    bool has(const char *key) const;
    // The key as it appears in messages.
    QString where(const char *key) const;

    // False when a key is not one of these.
    bool onlyKeys(std::initializer_list<const char *> keys);
    // False when the key is present: it has no meaning here (why says so).
    bool absent(const char *key, const QString &qsWhy);

    // An integer from min to max. A missing optional member leaves value.
    bool integer(const char *key, bool bRequired, qint64 i64Min, qint64 i64Max, qint64 &value);
    bool u32(const char *key, bool bRequired, quint32 &value);
    // true or false.
    bool flag(const char *key, bool bRequired, bool &value);
    // A string without NUL.
    bool text(const char *key, bool bRequired, QString &value);
    // The member itself; null when missing.
    const nlohmann::json *member(const char *key) const;

    // Records a problem with a member; always false.
    bool refuse(const char *key, const QString &qsWhy);
    // Takes the problem of a nested reader; always false.
    bool refuseAs(const Object &nested);
    const QString &problem() const { return qsProblem; }

private:
    const nlohmann::json &object;
    QString qsWhereObject;
    QString qsProblem;
    bool bObject = false;
};

// What a value is, for messages: "a string", "a number", "an array", ...
QString kindOf(const nlohmann::json &value);
// A string member as text; false when it holds a NUL (checked by parse()
// for valid UTF-8 already).
bool textOf(const nlohmann::json &value, QString &text, QString &why);

} // namespace zr_strict_json
