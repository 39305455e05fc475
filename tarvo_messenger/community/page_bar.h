#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tarvo {

// The top app bar of a page: a back arrow, the title in the title-large
// style (one line, elided, whole in its tooltip) and room for trailing icon
// buttons.
class PageBar : public QWidget {
    Q_OBJECT
public:
    explicit PageBar(const QString& title, QWidget* parent = nullptr);

    QToolButton* back() const { return m_back; }
    // Takes ownership of widget and shows it after the title.
    void addTrailing(QWidget* widget);

Q_SIGNALS:
    void backRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_back;
    QLabel* m_title;
    QHBoxLayout* m_layout;
    QString m_fullTitle;
};

}  // namespace tarvo
