// The history's JSON matching (does an audit entry name the tenant?) against a plain reference
// of the rule: a member "tenant", white space around the colon, the tenant id in quotes, any
// letter case, the id taken literally. Input: the tenant id up to the first newline, then the
// entry's JSON. Only ASCII input is compared (the reference knows ASCII case and space only);
// any input must not crash.
#include "app/api/tenant_api.h"
#include "app/state/history_store.h"

#include <QCoreApplication>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool asciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool sameIgnoringCase(const std::string &text, size_t at, const std::string &word)
{
    if (at + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

bool referenceNames(const std::string &json, const std::string &id)
{
    for (size_t at = 0; at < json.size(); ++at) {
        if (!sameIgnoringCase(json, at, "\"tenant\""))
            continue;
        size_t i = at + 8;
        while (i < json.size() && asciiSpace(json[i]))
            ++i;
        if (i >= json.size() || json[i] != ':')
            continue;
        ++i;
        while (i < json.size() && asciiSpace(json[i]))
            ++i;
        if (sameIgnoringCase(json, i, "\"" + id + "\""))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "history_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static SignedOutApi api;

    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string::npos || newline == 0 || newline > 64)
        return 0;
    const std::string id = input.substr(0, newline);
    const std::string json = input.substr(newline + 1);
    HistoryStore store(api, QString::fromStdString(id));
    cv1::AuditEntry entry;
    entry.set_after_json(json);
    const bool names = store.namesTenant(entry);

    bool ascii = true;
    for (const unsigned char c : input)
        ascii = ascii && c < 0x80 && c != 0;
    if (ascii && names != referenceNames(json, id))
        std::abort();
    return 0;
}
