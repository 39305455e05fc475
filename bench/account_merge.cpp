// What a synchronisation page costs the UI thread before its commit goes to
// the worker: merging 100 new records into a document of 1,000, 10,000 or
// 50,000 stored messages and making the texts the write needs, against the
// parse of the page's own JSON, which the page costs anyway.
// Run by hand: ./build-rel/bench/bench_account_merge
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/encoding/json.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPage = 100;
constexpr int kRounds = 31;

// A sealed direct message of about 900 bytes as the server stores it.
ordered_json record(int index) {
    const std::string hex = std::string(56, 'a') + std::to_string(10000000 + index);
    ordered_json metadata = {{"epk", std::string(130, 'b')}, {"nonce", std::string(24, 'c')}, {"key", "p256"}};
    ordered_json content = {{"version", 1},
                            {"content_type", "text/plain; charset=utf-8"},
                            {"body", std::string(320, 'Q')},
                            {"transforms", {{{"id", "dh-p256"}, {"version", 1}, {"metadata", metadata}}}}};
    return {{"id", hex.substr(0, 64)},
            {"sequence", index + 1},
            {"sender_id", index % 2 ? "alice" : "bob"},
            {"recipient_id", index % 2 ? "bob" : "alice"},
            {"client_message_id", hex.substr(0, 32)},
            {"content", content},
            {"created_at", "2024-05-01T10:00:00Z"}};
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run(int stored) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < stored; ++i) list.push_back(record(i));
    const ordered_json json = {{"version", 1},
                               {"cursor", stored},
                               {"outbox", ordered_json::array()},
                               {"messages", list},
                               {"user_id", "alice"}};
    const tarvo::AccountDocument base = tarvo::AccountDocument::fromText(tarvo::dumpJson(json));
    base.cacheText();

    std::vector<ordered_json> page;
    for (int i = stored; i < stored + kPage; ++i) page.push_back(record(i));
    const QByteArray pageText = tarvo::jsonBytes(ordered_json{{"messages", page}});

    std::vector<double> merges, parses;
    for (int round = 0; round < kRounds; ++round) {
        {
            const auto start = Clock::now();
            tarvo::AccountDocument next = base;
            if (!next.mergeMessages(page)) std::abort();
            next.cacheText();
            merges.push_back(millisecondsSince(start));
        }
        {
            const auto start = Clock::now();
            const ordered_json parsed = tarvo::parseJson(pageText);
            parses.push_back(millisecondsSince(start));
            if (!parsed.is_object()) std::abort();
        }
    }
    std::printf("%6d stored: merge of %d records %7.3f ms; parse of the page %7.3f ms; ratio %.2f\n", stored, kPage,
                median(merges), median(parses), median(merges) / median(parses));
}

}  // namespace

int main() {
    for (int stored : {1000, 10000, 50000}) run(stored);
    return 0;
}
