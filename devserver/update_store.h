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
    // A built Quarrow.app to re-pack as the release on offer: stamped with `version` and
    // `build`, sealed with the signing key and zipped. Used when set and archiveFile is not.
    std::string bundleDir;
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
    std::string _keyFile;
};

// A zip archive (stored entries) with a minimal application bundle for `build`; it carries no
// seal, so an installer refuses it at the signature check.
std::string makeBundleArchive(const std::string &version, int64_t build);

struct ZipEntry
{
    std::string name;
    std::string data; // a link's target for links
    uint32_t mode;    // unix mode with the file type (0100644, 0100755, 0120777, 040755)
};
// A zip archive of stored entries in this order, exactly as given (names are not checked).
std::string makeZip(const std::vector<ZipEntry> &entries);

// Copies the bundle `bundleDir` to `workDir`/Quarrow.app, stamps `version` and `build` into its
// Info.plist and binaries, seals it with the Ed25519 key `keyPemFile`, and returns the zip of
// the folder (Quarrow.app/…). Throws std::runtime_error.
std::string packBundle(const std::string &bundleDir, const std::string &workDir,
                       const std::string &version, int64_t build, const std::string &keyPemFile);
// The zip of every entry under `root`, named `prefix`/relative path, sorted, links as links.
std::string zipFolder(const std::string &root, const std::string &prefix);
// Rewrites the build stamp in every file of `dir`; returns how many stamps were rewritten.
int stampBuild(const std::string &dir, const std::string &version, int64_t build);
std::string sha256Hex(const std::string &bytes);

} // namespace devserver
