#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tarvo {

// The app bar of a community page: a back arrow, the title and room for
// trailing buttons.
class PageBar : public QWidget {
    Q_OBJECT
public:
    explicit PageBar(const QString& title, QWidget* parent = nullptr);

    QToolButton* back() const { return m_back; }
    // Takes ownership of widget and shows it after the title.
    void addTrailing(QWidget* widget);

Q_SIGNALS:
    void backRequested();

private:
    QToolButton* m_back;
    QLabel* m_title;
    QHBoxLayout* m_layout;
};

}  // namespace tarvo
