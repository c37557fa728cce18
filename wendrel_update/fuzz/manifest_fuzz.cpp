// libFuzzer target: the manifest envelope and, since a fuzzer cannot forge signatures, the
// payload and entry readers on the same bytes. Any outcome but a ManifestException or a
// record is a finding.
#include "wendrel_update/src/manifest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ManifestVerifier verifier(
        {{QStringLiteral("apps-1"),
          QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")}});
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        verifier.verify(bytes);
    } catch (const ManifestException &) {
    }
    const std::optional<JsonValue> document = parseJson(bytes);
    if (!document)
        return 0;
    try {
        Manifest manifest;
        if (const JsonValue *apps = document->find(QStringLiteral("apps")))
            manifest.apps = *apps;
        if (const auto entry = manifest.app()) {
            if (entry->latest.zip_sha256.size() != 64 || entry->latest.zip_size < 1 ||
                entry->bundle_id.isEmpty())
                __builtin_trap(); // the reader let a bad release through
        }
        AppEntry::fromJson(*document);
    } catch (const ManifestException &) {
    }
    return 0;
}
