#pragma once

#include <QCoroFwd>
#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;

namespace tarvo {

// Edits the server address; closes with the normalised HTTPS origin.
class ServerSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerSettingsDialog(const QString& address, QWidget* parent = nullptr);

    // The normalised origin once applied.
    const std::optional<QString>& result() const { return m_result; }
    // Closes with the normalised address, or shows "s268" and stays open.
    void apply();

private:
    QLineEdit* m_address = nullptr;
    QLabel* m_error = nullptr;
    std::optional<QString> m_result;
};

// Shows the dialog; the new origin, or none when cancelled.
QCoro::Task<std::optional<QString>> editServer(QWidget* context, QString currentAddress);

}  // namespace tarvo
