/*
 * Answers three questions for the desktop from the arguments alone: which action an incoming link
 * stands for, whether a received file may be opened, and whether a key press sends the message. A
 * link is screened for length, strict syntax, user info and fragments; a desktop link is then
 * rewritten to its https form, so both forms end in the same ActionLink parser. A refusal is an
 * empty optional or false.
 */
#include "tarvo_desktop/platform_rules.h"

#include <QStringList>
#include <QUrl>

#include "tarvo_messenger/actions/action_link.h"

namespace tarvo {

namespace {
constexpr qsizetype kMaxLinkLength = 4096;
}  // namespace

std::optional<QString> desktopAction(const QString& link) {
    if (link.size() > kMaxLinkLength) return std::nullopt;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // QUrl drops an empty user-info ("x://@host"); the raw authority keeps it.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'))) {
        return std::nullopt;
    }
    if (url.hasFragment()) return std::nullopt;

    QString text = link;
    if (url.scheme() == kDesktopLinkScheme) {
        if (url.host() != kDesktopLinkHost || url.port() != -1) return std::nullopt;
        QUrl https;
        https.setScheme(QStringLiteral("https"));
        https.setHost(QString(kPublicLinkHost));
        // In a desktop link the word action is the host, so it goes back in front as the first
        // path segment: /contact becomes /action/contact.
        https.setPath(QLatin1String("/action") + url.path(QUrl::FullyEncoded), QUrl::StrictMode);
        if (url.hasQuery()) https.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
        text = https.toString(QUrl::FullyEncoded);
    }
    const auto action = ActionLink::parse(text);
    if (!action) return std::nullopt;
    return action->uri().toString(QUrl::FullyEncoded);
}

bool desktopOpenable(const QString& fileName) {
    static const QStringList extensions{
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("bmp"),  QStringLiteral("pdf"),  QStringLiteral("mp4"),
        QStringLiteral("webm"), QStringLiteral("mkv"),  QStringLiteral("mov"),  QStringLiteral("avi"),
        QStringLiteral("mp3"),  QStringLiteral("wav"),  QStringLiteral("ogg"),  QStringLiteral("opus"),
        QStringLiteral("m4a"),  QStringLiteral("flac"), QStringLiteral("txt"),  QStringLiteral("csv"),
        QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"), QStringLiteral("odt"),
        QStringLiteral("ods"),  QStringLiteral("odp")};
    // The last dot counts: photo.jpg.exe is judged as exe and refused, while Report.PDF is lowered
    // to pdf and accepted.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return extensions.contains(fileName.mid(dot + 1).toLower());
}

bool desktopSendKey(int key, ComposingRange composing, Qt::KeyboardModifiers modifiers) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    // Keypad Enter carries KeypadModifier; only these four hold the message back.
    if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // An empty range such as 3/3 holds no composed text, so Enter sends, as with -1/-1; a range of
    // 2/5 holds the message back.
    const bool composingNow = composing.start >= 0 && composing.end >= 0 && composing.start != composing.end;
    return !composingNow;
}

}  // namespace tarvo
