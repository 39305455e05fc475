// What a synchronisation page costs the UI thread before its commit goes to
// the worker: merging 100 new records into a document of 1,000, 10,000 or
// 50,000 stored messages and making the texts the write needs, against the
// parse of the page's own JSON, which the page costs anyway. Each page
// merges into the document the page before made, as synchronisation does.
// Run by hand: ./build-rel/bench/bench_account_merge
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "message_pipeline/account/account_document.h"
#include "message_pipeline/encoding/json.h"

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

using tarvo::bench::median;
using tarvo::bench::millisecondsSince;

constexpr int kPage = 100;
constexpr int kRounds = 31;

// A sealed message in a chat of alice and bob, about 900 bytes as a record.
ordered_json record(int index) {
    return tarvo::bench::sealedRecord(index, "alice", "bob", std::string(32, 'd'));
}

void run(int stored) {
    ordered_json list = ordered_json::array();
    for (int i = 0; i < stored; ++i) list.push_back(record(i));
    const ordered_json json = {{"version", 1},
                               {"cursor", stored},
                               {"outbox", ordered_json::array()},
                               {"messages", list},
                               {"user_id", "alice"}};
    tarvo::AccountDocument current = tarvo::AccountDocument::fromText(tarvo::dumpJson(json));
    current.cacheText();
    current.indexMessages();  // as the load does on its worker

    std::vector<double> merges, parses;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ordered_json> page;
        const int first = stored + round * kPage;
        for (int i = first; i < first + kPage; ++i) page.push_back(record(i));
        const QByteArray pageText = tarvo::jsonBytes(ordered_json{{"messages", page}});
        {
            const auto start = Clock::now();
            tarvo::AccountDocument next = current;
            if (!next.mergeMessages(page)) std::abort();
            next.cacheText();
            merges.push_back(millisecondsSince(start));
            current = std::move(next);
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
