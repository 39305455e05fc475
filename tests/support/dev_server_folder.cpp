/*
 * Keeps a development server's TLS material and world on disk, and writes the world again as it
 * changes. The server's change listener only sets a flag and wakes the keeper's thread, which does
 * the slow saving outside the keeper's lock. Stopping goes in a fixed order: detach the listener,
 * end the thread, then save once more. The keeper holds references, so the folder and the server
 * must both outlive it.
 */
#include "tests/support/dev_server_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "tests/support/fake_server.h"
#include "tests/support/test_tls.h"

namespace tarvo::test {

namespace {

constexpr int kFormat = 1;
const char* const kCaFile = "ca.pem";
const char* const kCertificateFile = "server-certificate.pem";
const char* const kKeyFile = "server-key.pem";
const char* const kWorldFile = "world.json";

[[noreturn]] void failed(const std::string& what, const std::string& path) {
    throw std::runtime_error("dev server folder: " + what + " " + path + ": " + std::strerror(errno));
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) failed("cannot read", path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces path whole: a reader (or the next start after a crash) sees the
// old content or the new one, never a part.
void writeFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    // O_TRUNC clears what an interrupted run may have left here. The rename keeps this file's
    // mode, so the key stays readable by its owner only.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) failed("cannot write", temporary);
    std::size_t written = 0;
    while (written < content.size()) {
        // write() may take only part of the content, so each pass goes on from the bytes already
        // written.
        const ssize_t step = ::write(fd, content.data() + written, content.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) {
            ::close(fd);
            failed("cannot write", temporary);
        }
        written += static_cast<std::size_t>(step);
    }
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
        ::close(fd);
        failed("cannot flush", temporary);
    }
    if (::close(fd) != 0) failed("cannot write", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) failed("cannot replace", path);
}

}  // namespace

DevServerFolder::DevServerFolder(std::string path) : m_path(std::move(path)) {
    // A folder that already exists is accepted and keeps the mode it has.
    if (::mkdir(m_path.c_str(), 0700) != 0 && errno != EEXIST) failed("cannot create", m_path);
}

std::string DevServerFolder::caPath() const {
    return m_path + "/" + kCaFile;
}

void DevServerFolder::useTls() const {
    const std::string certificatePath = m_path + "/" + kCertificateFile;
    const std::string keyPath = m_path + "/" + kKeyFile;
    if (exists(caPath()) && exists(certificatePath) && exists(keyPath)) {
        useTestTls({QByteArray::fromStdString(readFile(caPath())), QByteArray::fromStdString(readFile(certificatePath)),
                    QByteArray::fromStdString(readFile(keyPath))});
        return;
    }
    // The CA file is written last: if the first creation stops partway, ca.pem is missing and the
    // next start makes a whole new set, not a certificate and key that don't belong together.
    const TestTlsPem made = testTlsPem();
    writeFile(keyPath, made.serverKey.toStdString());
    writeFile(certificatePath, made.serverCertificate.toStdString());
    writeFile(caPath(), made.caCertificate.toStdString());
}

DevServerFolder::Kept DevServerFolder::kept() const {
    const std::string worldPath = m_path + "/" + kWorldFile;
    if (!exists(worldPath)) return {};
    auto text = nlohmann::ordered_json::parse(readFile(worldPath));
    if (text.at("format") != kFormat) throw std::runtime_error("dev server folder: unknown format in " + worldPath);
    return {text.at("port").get<int>(), std::move(text.at("world"))};
}

void DevServerFolder::save(const FakeTarvoServer& server) const {
    const nlohmann::ordered_json kept = {{"format", kFormat}, {"port", server.port()}, {"world", server.saveWorld()}};
    writeFile(m_path + "/" + kWorldFile, kept.dump());
}

DevServerKeeper::DevServerKeeper(const DevServerFolder& folder, FakeTarvoServer& server)
    : m_folder(folder), m_server(server) {
    m_thread = std::thread([this] { run(); });
    // Runs under the server's state mutex: only note the change, the thread writes.
    m_server.setChangeListener([this] {
        {
            std::lock_guard lock(m_mutex);
            m_changed = true;
        }
        m_wake.notify_one();
    });
}

DevServerKeeper::~DevServerKeeper() {
    // Detached first, so that later changes no longer call into members that are about to be
    // destroyed.
    m_server.setChangeListener(nullptr);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    try {
        // The thread has ended, so this is the only writer. It also covers a change noted just
        // before the stop, because run() returns on m_stopping without saving. The catch keeps the
        // exception from leaving the destructor.
        m_folder.save(m_server);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

void DevServerKeeper::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_changed || m_stopping; });
        if (m_stopping) return;
        // Cleared before the save, so a change that arrives during it sets the flag again and gets
        // another round. Ten changes during one save cost one more save, not ten.
        m_changed = false;
        // The listener takes m_mutex while the server's state mutex is held; keeping it locked
        // here would make requests wait for the disk.
        lock.unlock();
        try {
            m_folder.save(m_server);
        } catch (const std::exception& error) {
            // The server goes on serving; the next change tries again.
            std::fprintf(stderr, "%s\n", error.what());
        }
        lock.lock();
    }
}

}  // namespace tarvo::test
