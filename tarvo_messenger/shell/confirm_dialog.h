#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tarvo {

// One question with a cancel and a confirm button (object names "cancel" and
// "confirm"; the body label "body"), over context's window.
struct ConfirmQuestion {
    QString objectName;
    QString title;
    QString body;
    QString cancel;
    QString confirm;
};

// True only for a clear yes; false when context is null or goes while asking.
QCoro::Task<bool> confirmQuestion(QWidget* context, ConfirmQuestion question);

}  // namespace tarvo
