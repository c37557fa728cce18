#pragma once

#include <QString>

#include <map>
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
    virtual ~UpdateSignalSink() = default;
    virtual void noteSignals(const ServerSignals &hints) = 0;
};
