#pragma once

#include <QCoroFwd>
#include <QWidget>
#include <exception>

class QComboBox;
class QLabel;

namespace tarvo {

// The language picker: a drop-down of the six languages by their own names,
// with a language icon in front, following l10n::language().
class LanguageSetting : public QWidget {
    Q_OBJECT
public:
    explicit LanguageSetting(QWidget* parent = nullptr);

Q_SIGNALS:
    // A short notice for the bottom of the window ("language_error" when a
    // choice could not be applied); the hosting window shows it.
    void noticeRaised(const QString& text);

private:
    void render();
    void chooseIndex(int index);
    // Coroutine: may resume after the picker is gone.
    QCoro::Task<void> choose(QString code);
    void showFailure(std::exception_ptr error);

    QLabel* m_icon = nullptr;
    QLabel* m_label = nullptr;
    QComboBox* m_box = nullptr;
};

}  // namespace tarvo
