#pragma once

#include <QString>
#include <optional>

#include "message_pipeline/errors.h"

namespace tarvo {

// A reply being composed: the quoted message's sequence, author and full text.
// Its JSON form in the drafts is {"sequence","author","text"}.
struct ComposerQuote {
    qint64 sequence = 0;
    QString author;
    QString text;

    bool operator==(const ComposerQuote&) const = default;
};

// The composer row as the view draws it.
struct ComposerState {
    // The text and its selection in UTF-16 units; textRevision grows whenever
    // the controller (not the user) changed them, so the view knows to copy.
    QString text;
    int selectionStart = -1;
    int selectionEnd = -1;
    quint64 textRevision = 0;

    bool open = false;      // a chat is open
    bool canWrite = false;  // its entry allows writing
    bool canAttach = false;
    bool canRecord = false;
    bool sending = false;
    bool markdown = false;
    bool trim = false;
    bool signature = false;
    std::optional<ComposerQuote> reply;

    // The pending bubble: shown 2 s after a send started, while it runs.
    bool pendingVisible = false;
    QString pendingText;
    bool outgoingProcessing = false;  // the cancel control is offered

    std::optional<LocalizedText> draftError;

    bool operator==(const ComposerState&) const = default;
};

// Replaces [start, end) of text by inserted; a negative bound inserts at the
// end. Returns the new text and the caret after the insertion (UTF-16 units).
struct TextInsertion {
    QString text;
    int caret = 0;
};
TextInsertion insertAtSelection(const QString& text, int start, int end, const QString& inserted);

}  // namespace tarvo
