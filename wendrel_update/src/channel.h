#pragma once

#include "wendrel_update/src/signals.h"

// The process-wide sink of the servers' update hints (the updater registers itself once at
// start-up, before any channel exists). From the first call on, every gRPC channel the process
// makes carries
// "x-wendrel-app" on its calls and hands the hints of their answers to the sink on the GUI
// thread, while a sink is set; the sink must outlive the calls it observes.
void setProcessSignalSink(UpdateSignalSink *sink);
UpdateSignalSink *processSignalSink();
