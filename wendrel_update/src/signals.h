#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>

// The update hints of one response's headers or trailers.
struct ServerSignals
{
    std::optional<int64_t> latestBuild;
    std::optional<int64_t> minimumBuild;
    std::optional<QString> refusal;

    bool isEmpty() const { return !latestBuild && !minimumBuild && !refusal; }
    bool operator==(const ServerSignals &) const = default;

    // Header names are lower case, as HTTP/2 carries them.
    static ServerSignals fromMetadata(const std::map<std::string, std::string> &metadata);
};

// Receives every non-empty ServerSignals on the GUI thread. The updater is the one sink.
class UpdateSignalSink
{
public:
    UpdateSignalSink() = default;
    UpdateSignalSink(const UpdateSignalSink &) : UpdateSignalSink() {}
    UpdateSignalSink &operator=(const UpdateSignalSink &) { return *this; }
    virtual ~UpdateSignalSink() { *_alive = false; }
    virtual void noteSignals(const ServerSignals &hints) = 0;

    // False once this sink is destroyed. Deliveries queued for later hold it and check it on
    // the GUI thread, where the sink is also destroyed, so they never reach a sink that is gone.
    std::shared_ptr<const bool> aliveFlag() const { return _alive; }

private:
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
