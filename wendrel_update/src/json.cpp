/*
 * Parses strict JSON text into a tree of JsonValue, or gives nothing at all on the first error.
 * parseJson checks the whole input as UTF-8, then one Reader walks it with a single cursor: value
 * looks at the next byte and picks a method, and object and array call value again for their
 * contents. Each method leaves the cursor just behind what it accepted. After a failure the output
 * may be half filled, so parseJson drops it.
 */
#include "wendrel_update/src/json.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Bounds the recursion, so deeply nested input cannot exhaust the stack. The outermost value has
// depth 0: 65 nested empty arrays still parse, while a 66th, or a number inside the 65th, has
// depth 65 and fails.
constexpr int kMaxDepth = 64;

class Reader
{
public:
    Reader(const char *begin, const char *end) : _p(begin), _end(end) {}

    bool document(JsonValue &out)
    {
        skipSpace();
        if (!value(out, 0))
            return false;
        // After the value just white space may follow, so "{} x" is refused.
        skipSpace();
        return _p == _end;
    }

private:
    void skipSpace()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
    }

    // Moves the cursor only on a full match. What follows the word is left to the caller: in
    // "truex" the word matches and the x then fails as an unexpected character.
    bool literal(const char *word)
    {
        const char *q = _p;
        for (; *word; ++word, ++q) {
            if (q >= _end || *q != *word)
                return false;
        }
        _p = q;
        return true;
    }

    bool value(JsonValue &out, int depth)
    {
        if (depth > kMaxDepth || _p >= _end)
            return false;
        switch (*_p) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            out.kind = JsonValue::Kind::string;
            return string(out.string);
        case 't':
            out.kind = JsonValue::Kind::boolean;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = JsonValue::Kind::boolean;
            return literal("false");
        case 'n':
            out.kind = JsonValue::Kind::null;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool object(JsonValue &out, int depth)
    {
        out.kind = JsonValue::Kind::object;
        ++_p;
        skipSpace();
        if (_p < _end && *_p == '}') {
            ++_p;
            return true;
        }
        while (true) {
            skipSpace();
            if (_p >= _end || *_p != '"')
                return false;
            QString key;
            if (!string(key))
                return false;
            skipSpace();
            if (_p >= _end || *_p != ':')
                return false;
            ++_p;
            skipSpace();
            JsonValue member;
            if (!value(member, depth + 1))
                return false;
            // A repeated key replaces the earlier value: {"a":1,"a":2} gives 2.
            out.members.insert_or_assign(key, std::move(member));
            skipSpace();
            if (_p >= _end)
                return false;
            if (*_p == '}') {
                ++_p;
                return true;
            }
            if (*_p != ',')
                return false;
            // The loop now requires another key, so a comma before the closing brace is an error.
            ++_p;
        }
    }

    bool array(JsonValue &out, int depth)
    {
        out.kind = JsonValue::Kind::array;
        ++_p;
        skipSpace();
        if (_p < _end && *_p == ']') {
            ++_p;
            return true;
        }
        while (true) {
            skipSpace();
            JsonValue item;
            if (!value(item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
            skipSpace();
            if (_p >= _end)
                return false;
            if (*_p == ']') {
                ++_p;
                return true;
            }
            if (*_p != ',')
                return false;
            ++_p;
        }
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads four hex digits, and moves the cursor only if all four are valid. For 00e9 the unit
    // goes 0, 0, 14, 14 * 16 + 9 = 233, which is é.
    bool hex4(char16_t &unit)
    {
        if (_end - _p < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hex(_p[i]);
            if (v < 0)
                return false;
            unit = char16_t(unit * 16 + v);
        }
        _p += 4;
        return true;
    }

    bool string(QString &out)
    {
        ++_p; // opening quote
        // Collects UTF-8 bytes, not characters, so unescaped text is copied byte by byte and
        // converted once at the end.
        QByteArray raw;
        while (true) {
            if (_p >= _end)
                return false;
            const char c = *_p++;
            if (c == '"')
                break;
            // Where char is signed, bytes from 0x80 up are negative; without the cast, every
            // non-ASCII letter would be refused as a control character.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                raw.append(c);
                continue;
            }
            if (_p >= _end)
                return false;
            const char e = *_p++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                raw.append(e);
                break;
            case 'b':
                raw.append('\b');
                break;
            case 'f':
                raw.append('\f');
                break;
            case 'n':
                raw.append('\n');
                break;
            case 'r':
                raw.append('\r');
                break;
            case 't':
                raw.append('\t');
                break;
            case 'u': {
                char16_t units[2];
                if (!hex4(units[0]))
                    return false;
                int count = 1;
                if (QChar::isHighSurrogate(units[0])) {
                    if (_end - _p < 6 || _p[0] != '\\' || _p[1] != 'u')
                        return false;
                    _p += 2;
                    if (!hex4(units[1]) || !QChar::isLowSurrogate(units[1]))
                        return false;
                    count = 2;
                } else if (QChar::isLowSurrogate(units[0])) {
                    return false;
                }
                raw.append(QString(reinterpret_cast<const QChar *>(units), count).toUtf8());
                break;
            }
            default:
                return false;
            }
        }
        out = QString::fromUtf8(raw);
        return true;
    }

    bool number(JsonValue &out)
    {
        const char *start = _p;
        bool integral = true;
        if (_p < _end && *_p == '-')
            ++_p;
        if (_p >= _end)
            return false;
        // A leading zero stands alone: "012" ends after the 0, and the 1 is then refused by the
        // caller.
        if (*_p == '0') {
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        } else {
            return false;
        }
        if (_p < _end && *_p == '.') {
            integral = false;
            ++_p;
            const char *digits = _p;
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
            if (_p == digits)
                return false;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            integral = false;
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-'))
                ++_p;
            const char *digits = _p;
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
            if (_p == digits)
                return false;
        }
        // The copy ends in a NUL, which strtoll and strtod need; the input range is bounded only
        // by _end.
        const std::string text(start, _p);
        if (integral) {
            // strtoll sets errno on overflow but does not clear it on success. 9223372036854775807
            // stays an integer; one more overflows and is kept as a double below.
            errno = 0;
            char *stop = nullptr;
            const long long v = std::strtoll(text.c_str(), &stop, 10);
            if (errno == 0 && stop && *stop == '\0') {
                out.kind = JsonValue::Kind::integer;
                out.integer = v;
                out.number = double(v);
                return true;
            }
        }
        out.kind = JsonValue::Kind::number; // a fraction, an exponent or out of range
        out.number = std::strtod(text.c_str(), nullptr);
        return true;
    }

    const char *_p;
    const char *_end;
};

} // namespace

const JsonValue *JsonValue::find(const QString &key) const
{
    // Null stands both for a missing key and for a value that is not an object. The result points
    // into this value and must not outlive it.
    if (kind != Kind::object)
        return nullptr;
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error, where the decoder would otherwise
    // wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode does its work only when the result is converted to a QString, so hasError means
    // nothing without this line.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

std::optional<JsonValue> parseJson(const QByteArray &utf8)
{
    if (!isValidUtf8(utf8))
        return std::nullopt;
    JsonValue out;
    Reader reader(utf8.constData(), utf8.constData() + utf8.size());
    if (!reader.document(out))
        return std::nullopt;
    return out;
}
