#pragma once

#include "devserver/http_server.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

struct StoreOptions
{
    int64_t seq = 1;
    std::string version = "1.0.1"; // the latest release on offer
    int64_t build = 11;
    std::string notes = "Faster tenant list and a clearer health column.";
    std::optional<int64_t> minimumBuild;
    std::string minimumReason;
    std::vector<std::pair<int64_t, std::string>> withdrawn; // build, reason
    std::string archiveFile; // served instead of the generated archive when set
    std::string keyId = "apps-1";
};

// The update store's content: a manifest signed with the development key, as the envelope
// {"schema":1,"key_id","payload","sig"}, and the archive it names.
class UpdateStore
{
public:
    // `signingKeyPem`: an Ed25519 private key in PEM. Throws std::runtime_error when unusable.
    UpdateStore(StoreOptions options, const std::string &signingKeyPem);
    ~UpdateStore();

    // The base of the archive address ("https://127.0.0.1:9443"); known once the port is.
    void setBaseUrl(std::string baseUrl);
    // Replaces what is published (a new seq, release, minimum …).
    void publish(StoreOptions options);
    StoreOptions options() const;

    std::string manifest() const; // the envelope as served
    std::string archivePath() const;
    std::shared_ptr<const std::string> archive() const;

    HttpResponse handle(const HttpRequest &request) const;

private:
    void rebuild();

    mutable std::mutex _mutex;
    StoreOptions _options;
    std::string _baseUrl;
    struct Key;
    std::unique_ptr<Key> _key;
    std::shared_ptr<const std::string> _manifest;
    std::shared_ptr<const std::string> _archive;
    std::string _archivePath;
};

// A zip archive (stored entries) with a minimal application bundle for `build`.
std::string makeBundleArchive(const std::string &version, int64_t build);
std::string sha256Hex(const std::string &bytes);

} // namespace devserver
