#pragma once

#include <QObject>

namespace tarvo::bench {

// Installed on the application: at the first paint of any widget it lets
// that frame finish, prints the process's resident memory in kB and the
// number of shared libraries it has loaded, on one line, and ends the process
// at once (no teardown is timed).
class FirstFrameExit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_seen = false;
};

}  // namespace tarvo::bench
