// Import and unlock of a 4,096-row pad (a pad file of about 45 MB), as a ratio
// to the floor: one PBKDF2 derivation, Base64 decoding and AES-256-GCM over the
// same number of bytes. Goals: at most 2x the floor each, and a peak of at most
// 3x the pad file's size in memory above what the process held before.
// The controller's import (parse, seal, the vault written to its own file and
// the module committed) against the same crypto floor, and against that floor
// plus writing and flushing the vault's bytes to a new file once.

#include <unistd.h>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/background.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/otp/otp_vault.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/storage/file_account_storage.h"

namespace {

using tarvo::bench::median;

using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr qint64 kRows = 4096;
constexpr int kRounds = 5;
const QString kPassword = QStringLiteral("bench password 1234");
const QString kUser = QStringLiteral("alice");

// Resident memory in bytes: the current value and the peak since the last reset.
qint64 statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    }
    return -1;
}
qint64 residentBytes() {
    return statusKb("VmRSS:") * 1024;
}
qint64 peakBytes() {
    return statusKb("VmHWM:") * 1024;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

const std::string kHead = R"({"format":"tarvo-otp-v1","pad_id":"0123456789abcdef0123456789abcdef",)"
                          R"("users":["alice","bob"],"rows":4096,"row_bytes":4132,)"
                          R"("server":"https://bench.invalid","material":")";
const std::string kTail = "\"}";

SecretBytes makePadFile() {
    QByteArray material(kRows * 2 * OtpPad::kRowBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < material.size(); ++i) material[i] = char((i * 2654435761u) >> 13);
    const qsizetype base64 = base64EncodedSize(material.size());
    SecretBytes text(qsizetype(kHead.size()) + base64 + qsizetype(kTail.size()));
    char* out = reinterpret_cast<char*>(text.data());
    std::copy(kHead.begin(), kHead.end(), out);
    encodeBase64To(material, out + kHead.size());
    std::copy(kTail.begin(), kTail.end(), out + kHead.size() + base64);
    wipe(material);
    return text;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// What import and unlock cannot avoid: one derivation, one Base64 pass and one
// AES-GCM pass over the file's bytes.
double floorSeconds() {
    const SecretBytes file = makePadFile();
    const QByteArrayView base64 =
        file.view().sliced(qsizetype(kHead.size()), file.size() - qsizetype(kHead.size() + kTail.size()));
    QByteArray decoded(base64DecodedSize(base64), Qt::Uninitialized);
    const auto start = Clock::now();
    const SecretBytes key = crypto::pbkdf2Sha256(SecretBytes("password", 8), QByteArray(32, 's'), 600'000, 32);
    decodeBase64To(base64, decoded.data());
    crypto::aes256GcmSeal(key, QByteArray(12, 'n'), file.view(), {});
    return seconds(start);
}

// Writing and flushing bytes of the vault's size to a new file, as the
// import must do once.
double writeSeconds(const QString& folder, qint64 bytes) {
    const QByteArray data(bytes, 'v');
    const auto start = Clock::now();
    QFile file(QDir(folder).filePath(QStringLiteral("floor.bin")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    if (file.write(data) != data.size() || !file.flush() || ::fsync(file.handle()) != 0) std::abort();
    file.close();
    const double elapsed = seconds(start);
    QFile::remove(file.fileName());
    return elapsed;
}

// The size of the vault file the controller wrote (the largest of the
// account's files, in the folder named after its document).
qint64 vaultFileBytes(const QString& folder) {
    qint64 largest = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) largest = std::max(largest, QFileInfo(files.next()).size());
    return largest;
}

struct Sample {
    double seconds = 0;
    qint64 extraBytes = 0;  // peak above the resident size at the start
};

// Runs one phase and measures its time and its peak memory.
Sample measure(const std::function<void()>& phase) {
    resetPeak();
    const qint64 before = residentBytes();
    const auto start = Clock::now();
    phase();
    return {seconds(start), peakBytes() - before};
}

template <typename T>
QCoro::Task<void> store(QCoro::Task<T> task, std::optional<T>* out) {
    T value = co_await std::move(task);
    out->emplace(std::move(value));
}

// Runs the task to its end on a nested event loop (fine in a benchmark).
template <typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> result;
    QCoro::waitFor(store(std::move(task), &result));
    return std::move(*result);
}

// The median time of the rounds (a best round would flatter a loaded machine)
// and the largest peak.
struct Summary {
    std::vector<double> rounds;
    qint64 extraBytes = 0;
    void add(const Sample& s) {
        rounds.push_back(s.seconds);
        extraBytes = std::max(extraBytes, s.extraBytes);
    }
    double seconds() const { return median(rounds); }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 fileBytes = makePadFile().size();
    std::printf("pad file: %lld rows, %.1f MB\n", static_cast<long long>(kRows), fileBytes / 1e6);

    std::vector<double> floors;
    for (int round = 0; round < kRounds; ++round) floors.push_back(floorSeconds());
    const double floor = median(floors);

    Summary import, unlock;
    std::shared_ptr<const nlohmann::ordered_json> vault;
    for (int round = 0; round < kRounds; ++round) {
        SecretBytes padFile = makePadFile();
        import.add(measure([&] {
            auto file = std::make_shared<SecretBytes>(std::move(padFile));
        const OtpPad pad = wait(runOnWorker<OtpPad>([file] { return OtpPad::parse(std::move(*file)); }));
        vault = std::make_shared<const nlohmann::ordered_json>(wait(sealOtp(pad, kPassword, kUser)));
    }));
}
for (int round = 0; round < kRounds; ++round) {
    unlock.add(measure([&] {
        const OtpPad pad = wait(openOtp(vault, kPassword, QStringLiteral("https://bench.invalid"), kUser,
                                        QStringLiteral("0123456789abcdef0123456789abcdef")));
        if (pad.rows() != kRows) std::abort();
    }));
}

// The controller's import into a fresh account each round.
Summary controllerImport;
std::vector<double> writeFloors;
for (int round = 0; round < kRounds; ++round) {
    QTemporaryDir folder;
    FileAccountStorage storage(folder.filePath(QStringLiteral("account.json")));
    bench::NoServer server;
    ReliableClient client(storage, server, kUser);
    QCoro::waitFor(client.load());
    OtpController controller(client, server);
    SecretBytes padFile = makePadFile();
    controllerImport.add(measure(
        [&] { QCoro::waitFor(controller.importPad(std::move(padFile), kPassword, QStringLiteral("bench.pad"))); }));
    if (controller.unlocked().size() != 1) std::abort();
    writeFloors.push_back(writeSeconds(folder.path(), vaultFileBytes(folder.path())));
}
const double writeFloor = median(writeFloors);

const auto report = [&](const char* name, const Summary& s) {
    std::printf("%-8s %7.3f s  %5.2fx floor  peak +%6.1f MB = %4.2fx file\n", name, s.seconds(), s.seconds() / floor,
                s.extraBytes / 1e6, double(s.extraBytes) / double(fileBytes));
};
std::printf("%-8s %7.3f s\n", "floor", floor);
report("import", import);
report("unlock", unlock);
std::printf("%-8s %7.3f s  (write and flush of the vault's bytes %.3f s)\n", "floor+w", floor + writeFloor, writeFloor);
report("ctl imp.", controllerImport);
std::printf("%-8s %5.2fx floor plus the vault's write\n", "", controllerImport.seconds() / (floor + writeFloor));
return 0;
}
