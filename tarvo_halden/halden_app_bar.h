#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QToolButton;

namespace tarvo {

// The edition's app bar over the chat screen: a back arrow while a chat is
// open, the title (bold, one line) over the subtitle (small, one line), and
// one menu button that lists the given actions in the menu sheet. The actions
// themselves never show in the bar.
class HaldenAppBar : public QWidget {
    Q_OBJECT
public:
    HaldenAppBar(QList<QAction*> actions, bool showingList, std::function<void()> onBack, QString subtitle,
                 QString title, QWidget* parent = nullptr);

    QList<QAction*> actions() const { return m_actions; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QList<QAction*> m_actions;
    QString m_title;
    QString m_subtitle;
    QToolButton* m_back = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    QToolButton* m_menu = nullptr;
};

}  // namespace tarvo
