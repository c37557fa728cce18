#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace devserver {

// A plain TCP relay in front of a listener, to make the network misbehave on purpose. While
// silent it forwards nothing in either direction: connections stay open, new ones are
// accepted and held, and bytes wait in the kernel's buffers, as on a path that silently stopped
// carrying them (no FIN, no RST). Ending the silence lets the held bytes through.
class TcpRelay
{
public:
    TcpRelay(std::string host, int port, int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    // Binds (port 0 picks a free one) and starts relaying; throws std::runtime_error.
    void start();
    void stop();
    int port() const { return _port; }

    void setSilent(bool silent);
    bool silent() const { return _silent; }
    // Relayed connections open now.
    int connections() const { return _connections; }

private:
    void run();
    void wake();

    std::string _host;
    int _port;
    int _targetPort;
    int _listenFd = -1;
    int _wakeFds[2] = {-1, -1};
    std::atomic<bool> _silent{false};
    std::atomic<bool> _stopping{false};
    std::atomic<int> _connections{0};
    std::thread _thread;
};

} // namespace devserver
