#pragma once

#include <grpcpp/impl/codegen/service_type.h>

#include <memory>
#include <vector>

namespace devserver {

class Accounts;
class CallControl;
class Delayer;
class Registry;
class WatchHub;

// What the services work on; owned by the DevServer, outlives every call.
struct ServiceContext
{
    Registry &registry;
    Accounts &accounts;
    CallControl &control;
    Delayer &delayer;
    WatchHub &hub;
};

// The five console services (AuthService, TenantService, EdgeService, AuditService,
// WatchService) and the identity AuthService, as gRPC callback services.
std::vector<std::unique_ptr<grpc::Service>> makeConsoleServices(ServiceContext &context);
std::unique_ptr<grpc::Service> makeIdentityService(ServiceContext &context);

} // namespace devserver
