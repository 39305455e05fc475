#pragma once

#include <QString>

namespace tarvo::directory_icons {

// The lists' symbols as text glyphs of the shipped fonts, in one place so an
// icon font can take their place later.
inline const QString kChannel = QStringLiteral("\u25C9");   // megaphone stand-in
inline const QString kGroup = QStringLiteral("\u2237");     // group stand-in
inline const QString kMore = QStringLiteral("\u22EE");      // vertical ellipsis
inline const QString kPending = QStringLiteral("\u25F7");   // clock
inline const QString kPinned = QStringLiteral("\u2020");    // pin stand-in
inline const QString kSearch = QStringLiteral("\u2315");    // search
inline const QString kCompose = QStringLiteral("\u270E");   // edit
inline const QString kAddPerson = QStringLiteral("+");      // add person
inline const QString kChats = QStringLiteral("\u2709");     // chat bubble stand-in
inline const QString kContacts = QStringLiteral("\u263A");  // contacts stand-in

}  // namespace tarvo::directory_icons
