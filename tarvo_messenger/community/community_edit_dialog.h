#pragma once

#include <QCoroFwd>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/shell/request_dialog.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tarvo {

class CommunityEditController;
class DirectoryController;
struct CommunityEditState;

// The community edit dialog: creates a community (with its kind) or changes
// the title and description of one. The server's record is its result.
class CommunityEditDialog : public RequestDialog {
    Q_OBJECT
public:
    static constexpr int kMaxTitle = 80;
    static constexpr int kMaxDescription = 1000;

    // record: the community to edit; none to create one.
    CommunityEditDialog(DirectoryController& directory, std::optional<nlohmann::ordered_json> record,
                        QWidget* parent = nullptr);
    ~CommunityEditDialog() override;

    CommunityEditController& controller() const { return *m_controller; }
    // The server's record once saved.
    const std::optional<nlohmann::ordered_json>& saved() const;

private:
    void render(const CommunityEditState& state);
    void limitDescription();
    QCoro::Task<void> saveTask();
    void failed(std::exception_ptr error);

    CommunityEditController* m_controller;
    QButtonGroup* m_types = nullptr;
    QLineEdit* m_title;
    QLabel* m_titleCount;
    QPlainTextEdit* m_description;
    QLabel* m_descriptionCount;
    QLabel* m_error;
    QProgressBar* m_progress;
    QPushButton* m_cancel;
    QPushButton* m_save;
    std::unique_ptr<std::optional<nlohmann::ordered_json>> m_saved;
};

// Shows the edit dialog over context; the server's record, or nothing when
// it was cancelled or dismissed.
QCoro::Task<std::optional<nlohmann::ordered_json>> editCommunity(QWidget* context, DirectoryController& directory,
                                                                 std::optional<nlohmann::ordered_json> record);

}  // namespace tarvo
