#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QDateTime>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/posts/media_fetcher.h"

class QThreadPool;
class QWidget;

namespace tarvo {

class DhController;
class Navigator;

// Everything a MessageBubble needs besides its message. The chat screen makes
// one per account and chat, and its timeline item builder copies it and fills
// the per-message fields before building each bubble:
//   [context](const nlohmann::ordered_json& m, QWidget* parent) -> QWidget* {
//       BubbleContext c = context;
//       c.senderLabel = ...; c.shareLink = ...; c.onReply = ...;
//       return new MessageBubble(c, m, parent);
//   }
// Empty callbacks mean the control is not offered.
struct BubbleContext {
    // Per account.
    DhController* dh = nullptr;  // opens messages and files; modes, processing
    // Where the picture viewer opens as a page; without one it opens as a window.
    Navigator* navigator = nullptr;
    // A short notice at the bottom of the window (copy, share, link failures).
    std::function<void(const QString& text)> showNotice;
    // Runs an action link (the chat screen's handler).
    std::function<QCoro::Task<void>(QString link)> onAction;
    // Opens the key dialog at a step: "keys", "verify" or "history".
    std::function<QCoro::Task<void>(QString step)> onKeys;
    // Opens the chat at a quoted sequence.
    std::function<void(qint64 sequence)> onQuote;
    // Opens bytes with the system's application through the desktop host;
    // empty when there is none (no open buttons then). Throws
    // ChannelException "no_app" when nothing can open the file.
    std::function<QCoro::Task<void>(QByteArray bytes, QString name)> openAttachment;
    // Voice notes: the player's view, until then a placeholder is shown.
    std::function<QWidget*(const nlohmann::ordered_json& message, QWidget* parent)> voicePlayer;
    // The pending mark of an unsent message (its sending time and retry).
    std::function<QWidget*(const nlohmann::ordered_json& message, QWidget* parent)> pendingStatus;
    // How post media reach the web; tests point it at a local server.
    MediaNetwork mediaNetwork;
    // Where long posts parse, off the UI thread; Qt's shared pool without one.
    QThreadPool* postParser = nullptr;

    // Per chat.
    bool autoImages = false;  // pictures load without a tap
    bool wide = false;        // channel posts take the full width

    // Per message.
    std::optional<QString> senderLabel;
    std::optional<QString> shareLink;
    std::function<void()> onReply;
    std::function<void()> onReport;  // none for pending messages
    std::function<void()> onBlock;   // none for pending and own messages
};

}  // namespace tarvo
