// Post parsing runs on every build of a Markdown post, on the UI thread, so a
// post of the largest size must parse within one frame (16 ms) and the cost
// must grow linearly with the text. Each case is timed at a quarter and at the
// full 65,536 UTF-16 units, the median of 15 parses; the ratio of the two
// shows linearity (about 4, less where the parse stops at the lines it can
// show). The last column is a parse of the whole full text, for comparison.

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "tarvo_messenger/posts/post_document.h"

namespace {

using Clock = std::chrono::steady_clock;

QString repeated(const QString& unit, qsizetype length) {
    QString text;
    text.reserve(length + unit.size());
    while (text.size() < length) text += unit;
    return text.left(length);
}

using Parse = tarvo::PostDocument (*)(const QString&, bool, bool);

// The median of 15 parses, in milliseconds: a best round would flatter a
// loaded machine.
double timeParse(Parse parse, const QString& text) {
    std::vector<double> runs;
    for (int run = 0; run < 15; ++run) {
        const auto start = Clock::now();
        const tarvo::PostDocument document = parse(text, true, false);
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        (void)document;
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    struct Case {
        const char* name;
        QString unit;
    };
    const std::vector<Case> cases = {
        {"ordinary post", QStringLiteral("# Title\n\nSome **bold** and *italic* text with `code` and a "
                                         "[link](https://example.com/page).\n\n- one\n- two\n\n")},
        {"deep nesting", QStringLiteral(">")},
        {"nested lists", QStringLiteral("- ")},
        {"long link list", QStringLiteral("[x](https://example.com/a) ")},
        {"bare addresses", QStringLiteral("www.example.com ")},
        {"open emphasis", QStringLiteral("*_")},
        {"brackets", QStringLiteral("[")},
        {"table", QStringLiteral("|a|b|\n|-|-|\n")},
        {"wide table", QStringLiteral("|a|b|c|d|e|f|g|h|\n|-|-|-|-|-|-|-|-|\n")},
        {"tight list", QStringLiteral("- an item of a long list\n")},
        {"one paragraph", QStringLiteral("a line of one long paragraph\n")},
    };
    constexpr qsizetype kFull = tarvo::PostDocument::kMaxTextUnits;
    // An argument picks the cases whose name starts with it (for a profiler).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::printf("%-16s %10s %10s %7s %12s\n", "case", "16K ms", "64K ms", "ratio", "whole 64K");
    for (const Case& c : cases) {
        if (!QString::fromLatin1(c.name).startsWith(only)) continue;
        const QString full = repeated(c.unit, kFull);
        const double quarterMs = timeParse(&tarvo::PostDocument::parse, repeated(c.unit, kFull / 4));
        const double fullMs = timeParse(&tarvo::PostDocument::parse, full);
        const double wholeMs = timeParse(&tarvo::PostDocument::parseWhole, full);
        std::printf("%-16s %10.2f %10.2f %7.2f %12.2f\n", c.name, quarterMs, fullMs,
                    quarterMs > 0 ? fullMs / quarterMs : 0.0, wholeMs);
    }
    return 0;
}
