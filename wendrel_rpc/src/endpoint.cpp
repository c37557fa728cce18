/*
 * Builds the console and identity endpoints from host, port and server-name constants in the build
 * configuration, decoding the text as UTF-8.
 */
#include "wendrel_rpc/src/endpoint.h"

#include "quarrow/build_config.h"

Endpoint Endpoint::console()
{
    return {QString::fromUtf8(buildconfig::kConsoleHost), buildconfig::kConsolePort,
            QString::fromUtf8(buildconfig::kConsoleServerName)};
}

Endpoint Endpoint::identity()
{
    return {QString::fromUtf8(buildconfig::kIdentityHost), buildconfig::kIdentityPort,
            QString::fromUtf8(buildconfig::kIdentityServerName)};
}
