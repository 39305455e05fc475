// Post parsing runs on every build of a Markdown post, on the UI thread, so a
// post of the largest size must parse within one frame (16 ms) and the cost
// must grow linearly with the text. Each case is timed at a quarter and at the
// full 65,536 UTF-16 units; the ratio of the two shows linearity (about 4).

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

// Best of several runs, in milliseconds.
double timeParse(const QString& text) {
    double best = 1e9;
    for (int run = 0; run < 7; ++run) {
        const auto start = Clock::now();
        const tarvo::PostDocument document = tarvo::PostDocument::parse(text, true, false);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        best = std::min(best, ms);
        (void)document;
    }
    return best;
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
    };
    constexpr qsizetype kFull = tarvo::PostDocument::kMaxTextUnits;
    // An argument picks the cases whose name starts with it (for a profiler).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::printf("%-16s %10s %10s %7s\n", "case", "16K ms", "64K ms", "ratio");
    for (const Case& c : cases) {
        if (!QString::fromLatin1(c.name).startsWith(only)) continue;
        const double quarter = timeParse(repeated(c.unit, kFull / 4));
        const double full = timeParse(repeated(c.unit, kFull));
        std::printf("%-16s %10.2f %10.2f %7.2f\n", c.name, quarter, full, quarter > 0 ? full / quarter : 0.0);
    }
    return 0;
}
