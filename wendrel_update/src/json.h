#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// A strict JSON reader that keeps what the update rules need and Qt's reader loses: whether a
// number was written as an integer (10 is one, 10.0 and 1e1 are not) and its exact value.
struct JsonValue
{
    enum class Kind
    {
        null,
        boolean,
        integer,
        number,
        string,
        array,
        object
    };

    Kind kind = Kind::null;
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    QString string;
    std::vector<JsonValue> items;
    std::map<QString, JsonValue> members; // a repeated key keeps its last value

    bool isObject() const { return kind == Kind::object; }
    bool isArray() const { return kind == Kind::array; }
    bool isString() const { return kind == Kind::string; }
    bool isInteger() const { return kind == Kind::integer; }
    // The member `key` of an object, or null when absent or not an object.
    const JsonValue *find(const QString &key) const;
};

// Parses one JSON document from UTF-8 bytes; none on invalid UTF-8, a syntax error, trailing
// text or nesting deeper than 64 levels.
std::optional<JsonValue> parseJson(const QByteArray &utf8);

// Whether `bytes` is well-formed UTF-8.
bool isValidUtf8(const QByteArray &bytes);
