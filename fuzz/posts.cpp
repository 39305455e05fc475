// Markdown posts as received in messages, and the media addresses in them.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tarvo_messenger/posts/post_document.h"
#include "tarvo_messenger/posts/post_media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    fuzz::ensureApplication();  // the action buttons' labels are localised
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const PostDocument document = PostDocument::parse(text, true, true);
    int pictures = 0;
    for (const PostSpan& span : document.spans) {
        if (span.kind == PostSpan::Kind::Image || (span.kind == PostSpan::Kind::Video && span.poster)) ++pictures;
        // A video control is only ever made for an address the media rule admits.
        if (span.kind == PostSpan::Kind::Video && !externalVideoUri(span.target)) std::abort();
        if (span.kind == PostSpan::Kind::LinkButton && !externalPostLink(span.target)) std::abort();
    }
    if (pictures > PostDocument::kMaxImages) std::abort();
    if (document.plainText.size() > 4 * PostDocument::kMaxTextUnits) std::abort();
    // A long text is parsed from its leading lines when the rest cannot
    // change what is shown: the input repeated past the first of those cuts
    // must show what a parse of the whole shows.
    if (text.contains(u'\n')) {
        QString repeated = text;
        while (repeated.size() < 12000) repeated += text;
        if (!(PostDocument::parse(repeated, true, true) == PostDocument::parseWhole(repeated, true, true))) {
            std::abort();
        }
    }
    return 0;
}
