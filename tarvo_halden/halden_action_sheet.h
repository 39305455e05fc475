#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "tarvo_messenger/l10n/theme.h"
#include "tarvo_messenger/theme/material_icons.h"

namespace tarvo {

// A sheet of actions rising from the bottom of its parent over a scrim. A row
// closes the sheet first, then runs its action; a tap on the scrim or Esc
// closes it with nothing done. Deletes itself when closed.
class HaldenActionSheet : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString name;  // the row's object name
        Icon icon;     // shown in front of the text
        QString text;
        std::function<void()> action;
    };

    HaldenActionSheet(QList<Entry> entries, const Theme& theme, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_panel;
    QColor m_scrim;
};

}  // namespace tarvo
