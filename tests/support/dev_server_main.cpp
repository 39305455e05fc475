// A development server for running the program by hand: the fake server as a
// program on 127.0.0.1, serving until it is stopped (SIGINT or SIGTERM). Not
// part of the product. Usage:
//   tarvo_dev_server --data <folder> [--ca <file>] [--origin-file <file>]
//   tarvo_dev_server --ca <file> [--origin-file <file>]
// With --data it keeps its world, its certificate authority and its port in
// the folder and starts from them the next time; the CA's PEM is
// <folder>/ca.pem. Without, it starts empty with a throw-away CA and a free
// port, and the world goes when it stops. --ca writes the CA's PEM there too.
// It prints the origin and the CA's file, one a line, once it is ready.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/dev_server_folder.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_version.h"
#include "tests/support/test_tls.h"

namespace {

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    return bool(file.flush());
}

struct Options {
    std::string data;
    std::string ca;
    std::string origin;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return std::nullopt;
        if (std::strcmp(argv[i], "--data") == 0) {
            options.data = argv[i + 1];
        } else if (std::strcmp(argv[i], "--ca") == 0) {
            options.ca = argv[i + 1];
        } else if (std::strcmp(argv[i], "--origin-file") == 0) {
            options.origin = argv[i + 1];
        } else {
            return std::nullopt;
        }
    }
    if (options.data.empty() && options.ca.empty()) return std::nullopt;
    return options;
}

int serve(const Options& options, const sigset_t& stops) {
    using namespace tarvo::test;
    std::optional<DevServerFolder> folder;
    DevServerFolder::Kept kept;
    if (!options.data.empty()) {
        folder.emplace(options.data);
        folder->useTls();
        kept = folder->kept();
    }
    std::unique_ptr<FakeTarvoServer> server;
    try {
        server = std::make_unique<FakeTarvoServer>(FakeServerStart{kept.port, kept.world ? &*kept.world : nullptr});
    } catch (const std::runtime_error& error) {
        if (kept.port == 0) throw;
        // The program knows the server by its origin, so another port would lose its saved login.
        std::fprintf(stderr, "tarvo_dev_server: %s; port %d is kept in %s: is it taken by another program?\n",
                     error.what(), kept.port, options.data.c_str());
        return 1;
    }
    // A server that runs for days keeps no log of its requests.
    server->setRecording(false);
    server->withLock([&] {
        server->directory().groupBotsForNew = true;
        server->version().setVersion(nlohmann::ordered_json(1));
    });
    std::optional<DevServerKeeper> keeper;
    if (folder) {
        folder->save(*server);  // the port, from the start
        keeper.emplace(*folder, *server);
    }

    const std::string caPath = folder && options.ca.empty() ? folder->caPath() : options.ca;
    const std::string origin = server->origin().toStdString();
    if (!options.ca.empty() && !writeFile(options.ca, testCertificateAuthorityPem().toStdString())) {
        std::fprintf(stderr, "tarvo_dev_server: cannot write %s\n", options.ca.c_str());
        return 1;
    }
    if (!options.origin.empty() && !writeFile(options.origin, origin + "\n")) {
        std::fprintf(stderr, "tarvo_dev_server: cannot write %s\n", options.origin.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", origin.c_str(), caPath.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stops, &signal);
    keeper.reset();  // the last write, before the server goes
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s --data <folder> [--ca <file>] [--origin-file <file>]\n", argv[0]);
        std::fprintf(stderr, "       %s --ca <file> [--origin-file <file>]\n", argv[0]);
        return 2;
    }

    // Block the stop signals before the server's threads start, so that only sigwait sees them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    try {
        return serve(*options, stops);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvo_dev_server: %s\n", error.what());
        return 1;
    }
}
