#pragma once

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::test {

class FakeTarvoServer;

// A development server's folder, which keeps its world between runs:
//   ca.pem                  the certificate authority the program trusts
//   server-certificate.pem  the server's certificate, signed by that authority
//   server-key.pem          its key (0600)
//   world.json              {"format":1,"port":43121,"world":<FakeTarvoServer::saveWorld()>}
// Every file is replaced whole (written to a temporary file, flushed, renamed),
// so a stop at any moment leaves the last complete state.
class DevServerFolder {
public:
    // Creates the folder (0700) when missing; throws std::runtime_error when it cannot.
    explicit DevServerFolder(std::string path);

    const std::string& path() const { return m_path; }
    std::string caPath() const;
    // Makes this process's TLS use the folder's material, made and kept first when
    // the folder has none; call before any server starts.
    void useTls() const;
    // The port and the world kept, as a server starts from them (an empty
    // world on a free port when nothing is kept).
    struct Kept {
        int port = 0;
        std::optional<nlohmann::ordered_json> world;
    };
    Kept kept() const;
    // Keeps server's world and port now.
    void save(const FakeTarvoServer& server) const;

private:
    std::string m_path;
};

// Keeps a server's world in its folder after each change, on a thread of its
// own, so that a burst of requests (an upload's pieces) costs one write; and
// once more when it stops.
class DevServerKeeper {
public:
    DevServerKeeper(const DevServerFolder& folder, FakeTarvoServer& server);
    ~DevServerKeeper();  // the last write
    DevServerKeeper(const DevServerKeeper&) = delete;
    DevServerKeeper& operator=(const DevServerKeeper&) = delete;

private:
    void run();

    const DevServerFolder& m_folder;
    FakeTarvoServer& m_server;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_changed = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace tarvo::test
