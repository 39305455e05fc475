/*
 * Plays the edition in chat screen tests: it returns bare widgets with fixed object names and
 * keeps the arguments a test wants to look at or trigger. The overrides are const, so the recorded
 * state is mutable, and a later call overwrites what an earlier one left.
 */
#pragma once

#include <QAction>
#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include "tarvo_messenger/directory/directory_actions.h"
#include "tarvo_messenger/l10n/theme.h"
#include "tarvo_messenger/presentation.h"

namespace tarvo::test {

using namespace Qt::Literals::StringLiterals;

// The edition's list as the chat screen sees it: a widget holding the actions.
class EditionList : public QWidget {
public:
    explicit EditionList(DirectoryActions a) : actions(std::move(a)) { setObjectName(u"editionList"_s); }
    DirectoryActions actions;
};

// An edition that records what the chat screen hands it.
class RecordingPresentation : public MessengerPresentation {
public:
    QString title() const override { return u"Tarvo Halden"_s; }
    Theme theme() const override { return Theme{}; }
    std::optional<PresetBot> presetBot() const override {
        return PresetBot{u"Quillmate"_s, u"https://bots.example/webhook"_s};
    }
    QWidget* directory(DirectoryActions actions) const override {
        // The widget starts without a parent, so the caller has to take it over. The list member
        // only observes it and dangles once the widget is deleted.
        list = new EditionList(std::move(actions));
        return list;
    }
    QWidget* appBar(QList<QAction*> actions, bool, std::function<void()>, QString subtitle, QString title,
                    QWidget* parent) const override {
        barActions = actions;
        barSubtitle = subtitle;
        barTitle = title;
        // Only the latest bar's arguments are kept, so this counter is what shows that a bar was
        // built again.
        ++bars;
        auto* bar = new QWidget(parent);
        bar->setObjectName(u"editionBar"_s);
        return bar;
    }
    QWidget* navigation(QWidget* scaffold, std::function<bool()>, std::function<void()>,
                        QWidget* parent) const override {
        // Adding the scaffold to the frame's layout reparents it, so deleting the frame deletes
        // the scaffold too.
        auto* frame = new QWidget(parent);
        frame->setObjectName(u"editionFrame"_s);
        (new QVBoxLayout(frame))->addWidget(scaffold);
        return frame;
    }

    mutable EditionList* list = nullptr;
    mutable QList<QAction*> barActions;
    mutable QString barSubtitle;
    mutable QString barTitle;
    mutable int bars = 0;
};

}  // namespace tarvo::test
