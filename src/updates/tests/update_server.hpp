#pragma once

// A versions endpoint on loopback for tests: update_server.py in a child process of its own, with
// a fresh folder for its answer and its request log. The test thread only.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zelo_orbyx::tests {

enum class Transport {
    Http,
    // HTTPS with a self-signed certificate, which a verifying client refuses.
    SelfSignedHttps,
};

class UpdateServer {
public:
    // Starts the server and waits until it listens; the test fails when it cannot start.
    UpdateServer(std::string expected_key, Transport = Transport::Http);
    // Stops the server and removes its folder.
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    bool running() const { return m_port != 0; }
    // The versions endpoint: http(s)://127.0.0.1:<port>/api/versions.
    std::string endpoint() const;

    // What the next requests with the right key get, after `delay_seconds`; the body all at once, or
    // one byte every `drip_seconds`.
    void answer(int status, std::string_view body, double delay_seconds = 0, double drip_seconds = 0);
    // Every request so far, oldest first: {"method", "path", "headers": [[name, value]...], "body_length"}.
    std::vector<nlohmann::json> requests() const;

private:
    std::filesystem::path m_directory;
    Transport m_transport;
    pid_t m_pid { -1 };
    int m_port { 0 };
};

}
