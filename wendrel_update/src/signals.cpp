/*
 * Reads update hints out of response metadata: the latest build, the minimum build and a refusal
 * message. fromMetadata looks at each header independently, so a malformed one leaves its own
 * field empty without affecting the others. The refusal needs a certain gRPC status as well as a
 * prefix in the percent-decoded message.
 */
#include "wendrel_update/src/signals.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cctype>

namespace {

// An absent header gives none and a header without content an empty string, so callers can tell
// them apart.
std::optional<std::string> lookup(const std::map<std::string, std::string> &metadata,
                                  const char *name)
{
    const auto it = metadata.find(name);
    if (it == metadata.end())
        return std::nullopt;
    return it->second;
}

std::optional<int64_t> parseInteger(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Empty text, trailing characters and values beyond 64 bits clear ok and give none, not 0.
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

// Percent-decoding of a URI component as UTF-8; "+" stays "+". Absent on a malformed escape
// or bytes that are not UTF-8.
std::optional<QString> percentDecode(const std::string &raw)
{
    // Bytes are collected first and decoded together, since one character can span several
    // escapes: "%C3%A9" is two bytes and one "é".
    QByteArray bytes;
    bytes.reserve(qsizetype(raw.size()));
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // Two characters must follow the percent sign: "%41" passes, "%4" at the end does not.
        if (i + 2 >= raw.size())
            return std::nullopt;
        // isxdigit is undefined for negative values, which a plain char above 0x7F could be.
        const auto hi = static_cast<unsigned char>(raw[i + 1]);
        const auto lo = static_cast<unsigned char>(raw[i + 2]);
        // Tested by hand because toInt would also take a sign, as in "%+5".
        if (!std::isxdigit(hi) || !std::isxdigit(lo))
            return std::nullopt;
        bytes.append(char(QByteArray(raw.data() + i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

ServerSignals ServerSignals::fromMetadata(const std::map<std::string, std::string> &metadata)
{
    ServerSignals result;

    if (const auto latest = lookup(metadata, "x-wendrel-app-latest")) {
        const QString text = QString::fromStdString(*latest).trimmed();
        // The build follows the last plus sign: "2.3.1+145" gives 145. Text without a plus, or
        // with nothing before it, gives no build.
        const qsizetype plus = text.lastIndexOf(QLatin1Char('+'));
        if (plus > 0)
            result.latestBuild = parseInteger(text.mid(plus + 1));
    }

    if (const auto minimum = lookup(metadata, "x-wendrel-app-minimum"))
        result.minimumBuild = parseInteger(QString::fromStdString(*minimum).trimmed());

    // Status 9 is FAILED_PRECONDITION. A missing status compares unequal, so ordinary response
    // headers skip this block.
    if (lookup(metadata, "grpc-status") == std::optional<std::string>("9")) {
        const std::string raw = lookup(metadata, "grpc-message").value_or(std::string());
        // A message that is not valid percent-encoding is used as received, so a server that sends
        // plain text is still understood.
        QString message = percentDecode(raw).value_or(QString::fromStdString(raw));
        qsizetype start = 0;
        while (start < message.size() && message.at(start).isSpace())
            ++start;
        message = message.mid(start);
        static const QString kPrefix = QStringLiteral("app-update-required:");
        if (message.startsWith(kPrefix))
            result.refusal = message.mid(kPrefix.size()).trimmed();
    }
    return result;
}
