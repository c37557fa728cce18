#pragma once

#include "wendrel_rpc/src/channel.h"
#include "wendrel_update/src/signals.h"

#include <QByteArray>

#include <functional>

using SignalSinkLookup = std::function<UpdateSignalSink *()>;

// The process-wide sink (the updater registers itself once at start-up).
void setProcessSignalSink(UpdateSignalSink *sink);
UpdateSignalSink *processSignalSink();

// The one way the app makes a gRPC channel: an rpc::EndpointChannel whose calls carry
// "x-wendrel-app" and whose answers' update hints reach the sink on the GUI thread. The sink
// must outlive the calls it observes. Throws std::invalid_argument when `ca` holds no
// certificate.
class UpdateChannel final : public rpc::EndpointChannel
{
public:
    UpdateChannel(Endpoint endpoint, QByteArray ca, ChannelSettings settings = {},
                  SignalSinkLookup lookup = processSignalSink);
};
