// Post parsing runs on every build of a Markdown post. Each case is parsed at
// a quarter and at the full 65,536 UTF-16 units, the median of 15 parses; the
// ratio of the two shows linearity (about 4, less where the parse stops at the
// lines it can show), and a parse of the whole full text stands beside them.
// "at cut" is a parse of the longest text a view still parses at once on the
// UI thread; longer posts go to a worker.
//
// The view columns are what the UI thread pays for a full-length post in a
// post view, offscreen at a bubble's width, the median of 9 rounds: "view"
// from construction to the first paint (a long post shows its placeholder),
// and "arrival" for the longest event-loop pass from the one that takes the
// document from the worker until the post is shown, and the one after, each
// with its layout and paint ("passes" counts them: a long post is built a few
// labels per pass, hidden, and shown at once).
// The goal is that each stays well under one frame (16 ms) whatever the
// shape.

#include <QApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "tarvo_messenger/bubbles/bubble_context.h"
#include "tarvo_messenger/posts/post_document.h"
#include "tarvo_messenger/posts/post_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString repeated(const QString& unit, qsizetype length) {
    QString text;
    text.reserve(length + unit.size());
    while (text.size() < length) text += unit;
    return text.left(length);
}

double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

using Parse = tarvo::PostDocument (*)(const QString&, bool, bool);

// The median of 15 parses, in milliseconds: a best round would flatter a
// loaded machine.
double timeParse(Parse parse, const QString& text) {
    std::vector<double> runs;
    for (int run = 0; run < 15; ++run) {
        const auto start = Clock::now();
        const tarvo::PostDocument document = parse(text, true, false);
        runs.push_back(millisecondsSince(start));
        (void)document;
    }
    return median(std::move(runs));
}

struct ViewCost {
    double view = 0;     // construction to first paint
    double arrival = 0;  // the longest pass once the parsed post arrived, with its layout and paint
    double passes = 0;   // passes from the document's arrival until the post is built
};

// A bubble's text column on a wide window, and the timeline's height.
constexpr int kViewWidth = 600;
constexpr int kViewHeight = 800;

ViewCost timeView(const QString& text, bool markdown) {
    // A shown window the view joins as a bubble joins the shown timeline,
    // which places each row at the height it asks for at the list's width
    // and shows what falls into its viewport.
    QWidget window;
    window.setFixedSize(kViewWidth, kViewHeight);
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> views;
    std::vector<double> arrivals;
    std::vector<double> steps;
    for (int run = 0; run < 9; ++run) {
        tarvo::PostViewConfig config;
        config.text = text;
        config.markdown = markdown;
        auto start = Clock::now();
        auto* view = new tarvo::PostView(tarvo::BubbleContext{}, config, &window);
        // As a bubble: as wide as the post asks, up to the column's width.
        const auto place = [view] {
            const int width = std::min(kViewWidth, view->sizeHint().width());
            view->setGeometry(0, 0, width, view->heightForWidth(width));
        };
        place();
        view->show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.repaint();
        views.push_back(millisecondsSince(start));
        // Each pass of the event loop while the worker parses and the post
        // is built, with the layout and the paint it causes; the longest of
        // those from the document's arrival on (its first labels) is what the
        // window waits for at worst.
        double longest = 0;
        int passes = 0;
        while (view->isParsing()) {
            start = Clock::now();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            place();
            if (!view->isParsing()) window.repaint();
            if (!view->findChildren<QWidget*>(QStringLiteral("postText")).isEmpty()) {
                longest = std::max(longest, millisecondsSince(start));
                ++passes;
            }
        }
        // The pass after: what showing the post left to lay out and paint.
        start = Clock::now();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        place();
        window.repaint();
        longest = std::max(longest, millisecondsSince(start));
        arrivals.push_back(longest);
        steps.push_back(passes);
        delete view;
    }
    return {median(std::move(views)), median(std::move(arrivals)), median(std::move(steps))};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
        {"plain words", QStringLiteral("word ")},
    };
    constexpr qsizetype kFull = tarvo::PostDocument::kMaxTextUnits;
    constexpr qsizetype kCut = tarvo::PostView::kWorkerParseUnits;
    // An argument picks the cases whose name starts with it (for a profiler).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::printf("%-16s %8s %8s %8s %6s %10s | %8s %8s %6s\n", "case", "at cut", "16K ms", "64K ms", "ratio",
                "whole 64K", "view", "arrival", "passes");
    for (const Case& c : cases) {
        if (!QString::fromLatin1(c.name).startsWith(only)) continue;
        const QString full = repeated(c.unit, kFull);
        const double cutMs = timeParse(&tarvo::PostDocument::parse, repeated(c.unit, kCut));
        const double quarterMs = timeParse(&tarvo::PostDocument::parse, repeated(c.unit, kFull / 4));
        const double fullMs = timeParse(&tarvo::PostDocument::parse, full);
        const double wholeMs = timeParse(&tarvo::PostDocument::parseWhole, full);
        const ViewCost view = timeView(full, true);
        std::printf("%-16s %8.2f %8.2f %8.2f %6.2f %10.2f | %8.2f %8.2f %6.0f\n", c.name, cutMs, quarterMs, fullMs,
                    quarterMs > 0 ? fullMs / quarterMs : 0.0, wholeMs, view.view, view.arrival, view.passes);
    }
    // A plain (not Markdown) message of the same length: nothing to parse,
    // only its text to lay out and paint.
    const std::vector<Case> plainCases = {
        {"plain lines", QStringLiteral("a line of a long plain message\n")},
        {"plain words", QStringLiteral("word ")},
    };
    std::printf("\n%-16s %8s %8s %6s\n", "plain message", "view", "arrival", "passes");
    for (const Case& c : plainCases) {
        if (!QString::fromLatin1(c.name).startsWith(only)) continue;
        const ViewCost view = timeView(repeated(c.unit, kFull), false);
        std::printf("%-16s %8.2f %8.2f %6.0f\n", c.name, view.view, view.arrival, view.passes);
    }
    return 0;
}
