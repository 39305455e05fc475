#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace tarvo {

class DirectoryController;

// What the chat screen hands to a chat list: its directory and the callbacks
// that open, edit and delete chats and contacts. Built fresh for every build
// of the chat list.
struct DirectoryActions {
    DirectoryController& directory;
    // Opens the chat of a conversation key, at a message sequence when given.
    std::function<void(const QString& key, std::optional<qint64> sequence)> openPeer;
    // Shows the chats held with a contact and offers a new one.
    std::function<void(const QString& peerId)> openContact;
    // Confirms, then deletes the contact.
    std::function<void(const QString& peerId)> deleteContact;
    // Confirms, then deletes the chat (a community opens its info screen instead).
    std::function<void(const QString& key)> deleteChat;
    // Opens the contact dialog for a contact, or to add one when none is given.
    std::function<void(const std::optional<QString>& peerId)> editContact;
    // Opens the new-chat dialog, then the new chat.
    std::function<void()> newChat;
    // A short notice at the bottom of the window, already localised.
    std::function<void(const QString& text)> showNotice;
    // The screen's back navigation (Esc in a list).
    std::function<void()> back;
};

}  // namespace tarvo
