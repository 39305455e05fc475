#pragma once

#include <QPushButton>
#include <optional>

#include "tarvo_messenger/theme/material_icons.h"

namespace tarvo {

// A Material list item that acts as a button: a leading icon, a headline in
// the body-large style, an optional supporting line beneath it and an
// optional trailing icon. One line is 56 px high, two lines 72 px. Its text()
// is the headline, a line feed and the supporting line, as read aloud.
class ListRow : public QPushButton {
    Q_OBJECT
public:
    explicit ListRow(std::optional<Icon> leading, QWidget* parent = nullptr);
    // A row whose leading icon is given whole (an action's icon); a null icon leaves the room empty.
    explicit ListRow(const QIcon& leading, QWidget* parent = nullptr);

    void setHeadline(const QString& headline);
    void setSupportingText(const QString& supporting);
    void setTrailingIcon(std::optional<Icon> trailing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateText();

    QIcon m_leading;
    bool m_hasLeading = false;
    std::optional<Icon> m_trailing;
    QString m_headline;
    QString m_supporting;
};

}  // namespace tarvo
