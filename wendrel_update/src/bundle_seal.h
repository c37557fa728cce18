#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "wendrel_update/src/manifest.h"

// The Linux code signature of an app bundle: a list of every file, folder and symbolic link of
// the bundle with its SHA-256 (or link target) and permission bits, signed with Ed25519 under
// the same trusted keys as the update manifest. It lives in the bundle at kSealPath, in the same
// envelope as the manifest ({"schema":1,"key_id","payload","sig"}); the signed bytes are a
// fixed context followed by the payload, so a seal's signature and a manifest's never match.
// Set-id, sticky and group- or world-writable files and folders are refused outright.
inline constexpr char kSealPath[] = "Contents/_CodeSignature/QuarrowSeal.json";

// Lower-case hex SHA-256 of a file, streamed; none when it cannot be read.
std::optional<QString> sha256OfFile(const QString &path);

// The value of a top-level key of an XML property list ("CFBundleVersion"); none when the file
// is unreadable, not a property list or lacks the key. Strings and integers are returned as text.
std::optional<QString> readPlistValue(const QString &plistPath, const QString &key);

// Writes the seal of `bundle` signed with the Ed25519 private key in `privateKeyPem` (PEM
// text), after giving its files and folders the modes an unpacked archive has (755 for
// folders and executables, 644 otherwise). Throws std::runtime_error.
void sealBundle(const QString &bundle, const QByteArray &privateKeyPem,
                const QString &keyId = QStringLiteral("apps-1"));

// Checks the seal of `bundle` against `keys`: the signature, and that the bundle holds exactly
// the sealed files and links, unchanged. Returns the first problem found, or none.
std::optional<QString>
verifyBundleSeal(const QString &bundle,
                 const ManifestVerifier::Keys &keys = ManifestVerifier::buildKeys());
