#pragma once

#include <QString>

#include "tarvo_messenger/presentation.h"

namespace tarvo {

// The edition's presentation: its title and its look. The app bar, the
// navigation frame and the chat list come with the chat screen.
class HaldenPresentation : public MessengerPresentation {
public:
    explicit HaldenPresentation(QString title);

    QString title() const override { return m_title; }
    Theme theme() const override;

private:
    QString m_title;
};

}  // namespace tarvo
